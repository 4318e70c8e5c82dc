// A writer killed at a random moment never leaves a store file half written.

#include "core/text.h"
#include "crash_payload.h"
#include "store/orvant_store.h"
#include "store/saved_pieces.h"
#include "support/temp_dir.h"

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <random>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace orvant::store {
namespace {

using testing_support::file_bytes;

// Starts the writer on `target`; returns its pid once it has announced itself.
pid_t start_writer(const fs::path& target) {
    // The child's standard output becomes this pipe, and its first byte is the sign that it has
    // started.
    int out[2];
    if (::pipe(out) != 0)
        return -1;
    pid_t pid = ::fork();
    // Only dup2, close, execl and _exit run in the child. _exit, unlike exit, skips the exit
    // handlers and buffered output copied from the test process; it is reached only if execl
    // fails.
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execl(STORE_CRASH_WRITER, STORE_CRASH_WRITER, target.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    // The parent has closed its own write end by now, so if the child dies early the read returns
    // 0 at end of file instead of waiting forever.
    char c = 0;
    // One byte is enough. In this mode the writer prints nothing after its first line, so closing
    // the read end cannot stop it with SIGPIPE.
    bool started = pid > 0 && ::read(out[0], &c, 1) == 1;
    ::close(out[0]);
    // A child that never announced itself is killed and reaped here, because the caller gets -1
    // and no pid to clean up.
    if (!started && pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

TEST(CrashSafety, KilledWriterLeavesOldOrNewFileAndNoTemporaryIsRead) {
    testing_support::TempDir dir;
    Store store(dir.path());
    const Json payloads[2] = {test::crash_payload(0), test::crash_payload(1)};
    // The two possible contents as exact bytes, so a file that mixes or cuts them equals neither.
    const std::string encoded[2] = {json_text::store(payloads[0]), json_text::store(payloads[1])};
    const fs::path target = store.projects_dir("local") / "sermon.json";
    // Written before the first round, so that even a kill before the writer's first save leaves a
    // whole file to find.
    write_json(target, payloads[0]);

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delay_us(0, 40000);
    int left_temporaries = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        pid_t pid = start_writer(target);
        ASSERT_GT(pid, 0);
        // The wait, from 0 to 40 milliseconds, counts from the announcement, so program start-up
        // does not use it up.
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The writer's loop has no end, so a normal exit would mean it had stopped before the
        // kill.
        ASSERT_TRUE(WIFSIGNALED(status));

        // Read only after waitpid, when no writer can still be changing the file.
        std::string bytes = file_bytes(target);
        ASSERT_TRUE(bytes == encoded[0] || bytes == encoded[1]) << "torn file of " << bytes.size() << " bytes";
        int which = bytes == encoded[0] ? 0 : 1;

        // Exactly one entry: a temporary left beside the target must not be listed as a second
        // project.
        Json listed = store.list_states("local");
        ASSERT_EQ(listed.size(), 1u) << listed.dump();
        EXPECT_EQ(listed["sermon"]["topic"], payloads[which]["snapshot"]["topic"]);
        EXPECT_EQ(store.load_state("local", "sermon"), payloads[which]["snapshot"]);

        for (const auto& e : fs::directory_iterator(target.parent_path()))
            if (e.path().extension() == ".tmp") {
                // Each leftover is removed after counting, so the next round counts only its own.
                ++left_temporaries;
                fs::remove(e.path());
            }
    }
    // How many kills landed inside a write (typically several of the 40), for the test report.
    RecordProperty("left_temporaries", left_temporaries);

    // The next write replaces the file cleanly.
    store.save_state("local", "sermon", {{"topic", "After"}});
    // The state equals the new value alone; nothing of the earlier snapshot, such as its notes, is
    // merged in.
    EXPECT_EQ(store.load_state("local", "sermon"), (Json{{"topic", "After"}}));
}

// Starts the pieces writer with `writers` threads on `root`; `out` is the read end of its output, past the
// "started" line.
pid_t start_pieces_writer(const fs::path& root, int writers, int& out) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        return -1;
    // Built before the fork, so the child has nothing to allocate before it calls execl.
    const std::string count = std::to_string(writers);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        ::execl(STORE_CRASH_WRITER, STORE_CRASH_WRITER, "--pieces", root.c_str(), count.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    out = pipe_fds[0];
    // "started\n" is exactly 8 bytes. Reading no more leaves the acknowledgements that follow in
    // the pipe for read_until.
    char line[8] = {};
    if (pid > 0 && ::read(out, line, 8) == 8 && std::string_view(line, 8) == "started\n")
        return pid;
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ::close(out);
    return -1;
}

// Everything the writer printed, read until `deadline`, then (after the kill) to the end.
std::string read_until(int fd, std::chrono::steady_clock::time_point deadline, std::string so_far = {}) {
    char buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return so_far;
        pollfd p{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, and the deadline check at the top
        // decides whether to stop.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // Zero means every write end is closed, which after the kill marks the end of the output.
        if (n <= 0)
            return so_far;
        so_far.append(buffer, static_cast<std::size_t>(n));
    }
}

TEST(CrashSafety, PiecesSavedUnderKillKeepAnAcknowledgedVersionWhole) {
    // With 3 pieces for each writer, 60 titles are being saved at once.
    constexpr int WRITERS = 20;
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> run_ms(30, 250);
    for (int trial = 0; trial < 10; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        testing_support::TempDir root;
        int out = -1;
        pid_t pid = start_pieces_writer(root.path(), WRITERS, out);
        ASSERT_GT(pid, 0);
        // Reading while the writers run also keeps the pipe from filling up, which would block
        // them in their announcements.
        std::string acks =
            read_until(out, std::chrono::steady_clock::now() + std::chrono::milliseconds(run_ms(random)));
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status));
        // Output written before the kill is still in the pipe. The killed process held the last
        // write end, so this ends at end of file and the five seconds are only a ceiling. Passing
        // the earlier text in lets a line split between the two reads join up.
        acks = read_until(out, std::chrono::steady_clock::now() + std::chrono::seconds(5), std::move(acks));
        ::close(out);

        // The last acknowledged version of each piece; a line cut by the kill is not an acknowledgement.
        std::map<std::pair<int, int>, int> acknowledged;
        // Only whole lines are kept: a cut "3 1 12" could otherwise be read as version 1. With no
        // newline at all, rfind gives npos, npos + 1 is 0, and the text is empty.
        std::istringstream lines(acks.substr(0, acks.rfind('\n') + 1));
        // One thread saves a given piece with rising version numbers, so the last line for it
        // holds the highest acknowledged one.
        for (int w, t, v; lines >> w >> t >> v;)
            acknowledged[{w, t}] = v;
        ASSERT_FALSE(acknowledged.empty()) << "the writer saved nothing before the kill";

        const SermonLibrary library(root.path());
        for (const auto& [piece, version] : acknowledged) {
            const auto [w, t] = piece;
            SCOPED_TRACE(test::piece_title(w, t));
            // The title contains a colon, so the id is built from piece_file_name, not from the
            // title itself.
            const Json read = library.read("sermons/" + piece_file_name(test::piece_title(w, t)));
            const std::string text = read["text"].get<std::string>();
            // Saves of one title follow each other, so the file holds the acknowledged version or the next.
            EXPECT_TRUE(text == text::strip(test::piece_text(w, t, version)) ||
                        text == text::strip(test::piece_text(w, t, version + 1)))
                << "torn or stale piece of " << text.size() << " bytes";
            EXPECT_EQ(read["title"], test::piece_title(w, t));
        }
        // Every piece listed (acknowledged or not yet) is whole.
        for (const auto& listed : library.list()) {
            // A piece listed without an acknowledgement has no known version to compare with. Each
            // line of the text ends in a full stop, so a piece cut inside a line would not end in
            // one.
            const std::string text = library.read(listed["id"].get<std::string>())["text"].get<std::string>();
            EXPECT_FALSE(text.empty()) << listed["id"];
            EXPECT_TRUE(text.ends_with(".")) << listed["id"];
        }
    }
}

} // namespace
} // namespace orvant::store
