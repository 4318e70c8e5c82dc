/*
 * Drives Voice against a loopback fake and against an address where nothing listens. Settings come
 * from quick(), ensure_voice() runs first on each Voice, and the results are read back from the
 * requests the fake recorded or from the files and process a launcher script leaves behind.
 */
#include "console/clients.h"
#include "fakes/voice_fake.h"
#include "support/closed_port.h"
#include "support/temp_dir.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

using namespace orvant::console;
using orvant::fakes::FakeVoice;
using orvant::testing_support::TempDir;

namespace {

// Four checks 0.05 s apart keep a failing start to roughly 0.2 s of waiting.
Voice::Config quick(std::string url, fs::path launcher = {}, fs::path script = {}) {
    Voice::Config c;
    c.url = std::move(url);
    c.launcher = std::move(launcher);
    c.script = std::move(script);
    c.check_interval = 0.05;
    c.max_checks = 4;
    return c;
}

std::string closed_url() {
    return "http://127.0.0.1:" + std::to_string(orvant::testing_support::closed_loopback_port());
}

// Signal 0 delivers nothing and just asks whether the pid exists. An ended child that was not
// reaped still counts as existing.
bool process_runs(long pid) {
    return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

} // namespace

TEST(Voice, AliveCompanionIsUsedAsItIs) {
    FakeVoice fake;
    Voice voice(quick(fake.url()));
    EXPECT_TRUE(voice.ensure_voice());
    voice.speak("Grace to you");
    voice.speak(""); // nothing sent for an empty text
    voice.stop_speaking();
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, "/health");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].path, "/speak");
    EXPECT_EQ(nlohmann::json::parse(requests[1].body), (nlohmann::json{{"text", "Grace to you"}}));
    EXPECT_EQ(requests[2].path, "/stop");
}

TEST(Voice, AbsenceGivesFalseOrSilence) {
    // An error status is not alive; no launcher: false at once.
    FakeVoice sick(503);
    Voice voice(quick(sick.url(), "/no/such/launcher"));
    EXPECT_FALSE(voice.ensure_voice());
    // One request means the 503 was not followed by repeated checks, since no launcher could be
    // started.
    EXPECT_EQ(sick.request_count(), 1u);

    Voice nobody(quick(closed_url()));
    EXPECT_FALSE(nobody.ensure_voice());
    nobody.speak("unheard");
    nobody.stop_speaking();
}

TEST(Voice, StartsTheLauncherChecksAndEndsWhatItStarted) {
    TempDir dir;
    // The script writes $$ before exec, and exec keeps the pid, so this file names the sleeping
    // process itself.
    const fs::path pid_file = dir.path() / "pid";
    // A launcher that records its arguments and its process id, then waits.
    const auto launcher = dir.write("launcher.sh", "#!/bin/sh\necho \"$@\" > '" + (dir.path() / "args").string() +
                                                       "'\necho $$ > '" + pid_file.string() + "'\nexec sleep 30\n");
    // Without the execute bit the script could not be started directly.
    fs::permissions(launcher, fs::perms::owner_all);
    FakeVoice fake(503);
    Voice voice(quick(fake.url(), launcher, dir.path() / "companion.py"));
    EXPECT_FALSE(voice.ensure_voice());  // never healthy within the checks
    // 1 first look + 4 from max_checks = 5.
    EXPECT_EQ(fake.request_count(), 5u); // the first look, then every check
    std::ifstream args_in(dir.path() / "args");
    std::string args;
    std::getline(args_in, args);
    EXPECT_EQ(args, "-u " + (dir.path() / "companion.py").string());
    long pid = 0;
    std::ifstream(pid_file) >> pid;
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(process_runs(pid));
    voice.end_companion();
    // Ending may take a moment, so poll for up to 100 x 20 ms = 2 s.
    for (int i = 0; i < 100 && process_runs(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(process_runs(pid));

    // Healthy after the start: true at the first check that finds it alive.
    fake.set_health(200);
    fake.clear_requests();
    Voice second(quick(fake.url(), launcher, dir.path() / "companion.py"));
    EXPECT_TRUE(second.ensure_voice());
    second.end_companion();
}
