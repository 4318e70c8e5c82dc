// Standard input read a byte at a time, and Ctrl+C handed to a function outside the signal handler.

#include "platform/console_keys.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace orvant::platform;
namespace fs = std::filesystem;

namespace {

// Standard input replaced by a pipe holding `bytes` while it exists; its end comes after them unless
// the pipe is kept open.
class InputFrom {
public:
    enum class End { Closed, KeptOpen };
    explicit InputFrom(const std::string& bytes, End end = End::Closed) {
        int p[2];
        EXPECT_EQ(::pipe(p), 0);
        EXPECT_EQ(::write(p[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        if (end == End::Closed)
            ::close(p[1]);
        else
            m_write = p[1];
        m_saved = ::dup(STDIN_FILENO);
        ::dup2(p[0], STDIN_FILENO);
        ::close(p[0]);
    }
    ~InputFrom() {
        ::dup2(m_saved, STDIN_FILENO);
        ::close(m_saved);
        if (m_write >= 0)
            ::close(m_write);
    }

private:
    int m_saved = -1;
    int m_write = -1;
};

std::set<std::string> threads() {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator("/proc/self/task"))
        out.insert(entry.path().filename().string());
    return out;
}

// How often a thread has given up the processor of its own accord (it wakes each time it waits anew).
long voluntary_switches(const std::string& tid) {
    std::ifstream in("/proc/self/task/" + tid + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("voluntary_ctxt_switches:"))
            return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

struct Calls {
    std::mutex m;
    std::condition_variable changed;
    std::vector<std::thread::id> on;

    void record() {
        {
            std::lock_guard lock(m);
            on.push_back(std::this_thread::get_id());
        }
        changed.notify_all();
    }
    // Waits (at most long enough to tell a hang) until there have been `n` calls.
    bool wait_for(std::size_t n) {
        std::unique_lock lock(m);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return on.size() >= n; });
    }
};

} // namespace

TEST(ReadInputByte, EveryByteAsItsValueThenTheEnd) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<int> read;
    };
    const std::vector<Case> cases = {
        {"nothing", "", {-1}},
        {"text and a line break", "a\n", {'a', '\n', -1}},
        {"bytes above 127 are not the end", "\xff\xc3\xa9", {255, 0xc3, 0xa9, -1}},
        {"a zero byte and Ctrl+C", std::string("\0\x03", 2), {0, 3, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InputFrom input(c.bytes);
        std::vector<int> got;
        for (std::size_t i = 0; i < c.read.size(); ++i)
            got.push_back(read_input_byte());
        EXPECT_EQ(got, c.read);
    }
}

TEST(WatchInterrupts, EachCtrlCCallsTheFunctionOnTheWatchersThreadWhichEndsWhenStopped) {
    const auto before = threads();
    Calls calls;
    watch_interrupts([&] { calls.record(); });
    std::set<std::string> added;
    for (const auto& tid : threads())
        if (!before.count(tid))
            added.insert(tid);
    ASSERT_EQ(added.size(), 1u);
    const std::string watcher = *added.begin();

    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(::raise(SIGINT), 0);
    ASSERT_TRUE(calls.wait_for(3));
    for (const auto& id : calls.on)
        EXPECT_NE(id, std::this_thread::get_id());

    // Idle, it waits on the pipe and nothing wakes it.
    const long switches = voluntary_switches(watcher);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(voluntary_switches(watcher), switches);

    // A later call replaces the function and starts no second thread.
    Calls later;
    watch_interrupts([&] { later.record(); });
    EXPECT_EQ(threads().size(), before.size() + 1);
    ASSERT_EQ(::raise(SIGINT), 0);
    ASSERT_TRUE(later.wait_for(1));
    EXPECT_EQ(calls.on.size(), 3u);

    stop_watching_interrupts();
    EXPECT_EQ(threads(), before);
    struct sigaction now {};
    ::sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    stop_watching_interrupts();

    // Watching can begin again.
    Calls again;
    watch_interrupts([&] { again.record(); });
    ASSERT_EQ(::raise(SIGINT), 0);
    ASSERT_TRUE(again.wait_for(1));
    stop_watching_interrupts();
    EXPECT_EQ(threads(), before);
}

TEST(WaitForInput, AByteAWakeOrTheTime) {
    {
        SCOPED_TRACE("a byte waiting, and the end of input");
        InputFrom input("x");
        EXPECT_EQ(wait_for_input(-1), InputWait::Byte);
        EXPECT_EQ(read_input_byte(), 'x');
        EXPECT_EQ(wait_for_input(-1), InputWait::Byte);
        EXPECT_EQ(read_input_byte(), -1);
    }
    InputFrom open("", InputFrom::End::KeptOpen);
    EXPECT_EQ(wait_for_input(0), InputWait::TimedOut);
    EXPECT_EQ(wait_for_input(30), InputWait::TimedOut);
    // A wake before the wait ends the next one, once, however many came.
    wake_input_wait();
    wake_input_wait();
    EXPECT_EQ(wait_for_input(-1), InputWait::Woken);
    EXPECT_EQ(wait_for_input(0), InputWait::TimedOut);
    // From another thread while it waits without a limit.
    std::thread waker([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        wake_input_wait();
    });
    EXPECT_EQ(wait_for_input(-1), InputWait::Woken);
    waker.join();
}
