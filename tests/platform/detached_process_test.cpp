// Starting a program that shares nothing with us: its arguments as given, a session of its own, none of
// our descriptors, not our child.

#include "core/error.h"
#include "platform/detached_process.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace orvant;
using namespace orvant::testing_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Waits up to ten seconds by the steady clock, which a change of the system time does not disturb.
// The last look after the loop counts a file that turned up during the final sleep.
bool appears(const fs::path& p) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(p) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    return fs::exists(p);
}

} // namespace

TEST(StartIndependent, ArgumentsSessionAndDescriptors) {
    TempDir dir;
    const fs::path record = dir.path() / "record.txt";
    // Writes to a ".part" file and renames it when complete, so the record is whole as soon as its
    // name exists. In /proc/<pid>/stat, field 6 is the session and field 4 the parent.
    const fs::path script = dir.write("program.sh", "#!/bin/sh\n"
                                                    "{ for a in \"$@\"; do echo \"arg: [$a]\"; done\n"
                                                    "  echo \"session: $(awk '{print $6}' /proc/$$/stat)\"\n"
                                                    "  echo \"parent: $(awk '{print $4}' /proc/$$/stat)\"\n"
                                                    "  ls -l /proc/$$/fd/; } > '" +
                                                        record.string() + ".part'\nmv '" + record.string() +
                                                        ".part' '" + record.string() + "'\n");
    ::chmod(script.c_str(), 0700);
    // A socket without close-on-exec, as a listening socket of the service would be.
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);

    // The space, the empty text and the quote would be split, dropped or changed if the arguments
    // passed through a shell unquoted.
    platform::start_independent(script, {"/SILENT", "two words", "", "quote\"d"});
    // The socket stays open until the record exists, so it was there to be inherited during the
    // whole start.
    ASSERT_TRUE(appears(record));
    ::close(sock);
    std::string out = read_file(record);
    EXPECT_NE(out.find("arg: [/SILENT]\narg: [two words]\narg: []\narg: [quote\"d]\n"), std::string::npos) << out;
    // The newline belongs to the search, or session 12 would also be found in 123.
    EXPECT_EQ(out.find("session: " + std::to_string(::getsid(0)) + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("parent: " + std::to_string(::getpid()) + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("socket:"), std::string::npos) << out;
}

TEST(StartIndependent, AProgramThatCannotStartIsAnError) {
    TempDir dir;
    // Not made executable, unlike the script above. The file is found, so the failure comes only
    // when it is executed and has to find its way back to the caller.
    const fs::path not_executable = dir.write("setup.exe", "#!/bin/sh\nexit 0\n");
    for (const fs::path& program : {dir.path() / "missing.exe", not_executable}) {
        SCOPED_TRACE(program.string());
        EXPECT_THROW(platform::start_independent(program, {"/SILENT"}), OrvantError);
    }
}
