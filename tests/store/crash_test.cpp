// A writer killed at a random moment never leaves a store file half written.

#include "crash_payload.h"
#include "store/orvant_store.h"
#include "support/temp_dir.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace orvant::store {
namespace {

// Binary mode keeps the bytes exactly as stored. A file that cannot be opened gives an empty
// string, which matches neither payload and so fails the test.
std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Starts the writer on `target`; returns its pid once it has announced itself.
pid_t start_writer(const fs::path& target) {
    int out[2];
    if (::pipe(out) != 0)
        return -1;
    pid_t pid = ::fork();
    // In the child, standard output becomes the pipe before the writer program takes over. _exit
    // is reached only if execl failed, and it skips the exit handlers inherited from the test
    // process.
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execl(STORE_CRASH_WRITER, STORE_CRASH_WRITER, target.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    // The parent's write end must be closed before this read. Otherwise a child that died silently
    // would leave the read waiting forever instead of returning end of file.
    char c = 0;
    bool started = pid > 0 && ::read(out[0], &c, 1) == 1;
    ::close(out[0]);
    if (!started && pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    // The caller now has to kill the writer and wait for it.
    return pid;
}

TEST(CrashSafety, KilledWriterLeavesOldOrNewFileAndNoTemporaryIsRead) {
    testing_support::TempDir dir;
    Store store(dir.path());
    const Json payloads[2] = {test::crash_payload(0), test::crash_payload(1)};
    const std::string encoded[2] = {json_text::store(payloads[0]), json_text::store(payloads[1])};
    const fs::path target = store.projects_dir("local") / "sermon.json";
    // Gives the target complete contents before the first round, so even a kill ahead of any write
    // finds a valid file.
    write_json(target, payloads[0]);

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delay_us(0, 40000);
    int left_temporaries = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        pid_t pid = start_writer(target);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // Confirms that the signal ended the writer, not an exit of its own.
        ASSERT_TRUE(WIFSIGNALED(status));

        std::string bytes = file_bytes(target);
        ASSERT_TRUE(bytes == encoded[0] || bytes == encoded[1]) << "torn file of " << bytes.size() << " bytes";
        int which = bytes == encoded[0] ? 0 : 1;

        // Runs before the cleanup below, so a temporary left by the kill is still in the folder
        // and must not be listed as a second project.
        Json listed = store.list_states("local");
        ASSERT_EQ(listed.size(), 1u) << listed.dump();
        EXPECT_EQ(listed["sermon"]["topic"], payloads[which]["snapshot"]["topic"]);
        EXPECT_EQ(store.load_state("local", "sermon"), payloads[which]["snapshot"]);

        for (const auto& e : fs::directory_iterator(target.parent_path()))
            if (e.path().extension() == ".tmp") {
                ++left_temporaries;
                // Removed each round so that the next one counts only its own.
                fs::remove(e.path());
            }
    }
    // How many kills landed inside a write (typically several of the 40), for the test report.
    RecordProperty("left_temporaries", left_temporaries);

    // The next write replaces the file cleanly.
    store.save_state("local", "sermon", {{"topic", "After"}});
    EXPECT_EQ(store.load_state("local", "sermon"), (Json{{"topic", "After"}}));
}

} // namespace
} // namespace orvant::store
