// After an applied update the service process itself ends, with status 0, once its answer has left.

#include "core/http_client.h"
#include "fakes/hosted_fake.h"
#include "installer_script.h"
#include "release_signing.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace orvant;
using namespace orvant::testing_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(UpdateApply, TheServiceEndsWithStatusZeroAfterTheAnswer) {
    fakes::FakeHosted hosted;
    TempDir data;
    TempDir runtime;
    const fs::path record = data.path() / "installer-ran.txt";
    const std::string script = installer_script(record);
    Json manifest = signed_manifest("0.3.5", sha256_hex(script), hosted.set_file("setup.exe", {script}));
    hosted.set_update(200, manifest.dump());

    ChildProcess child(UPDATE_SERVICE_CHILD,
                       {"ORVANT_PRO_DATA_DIR=" + data.path().string(), "XDG_RUNTIME_DIR=" + runtime.path().string(),
                        "ORVANT_PRO_UPDATE_URL=" + hosted.url("/api/v1/update"), "ORVANT_PRO_MODE="},
                       data.path() / "service.log");
    auto port = child.wait_listen_port(20s);
    ASSERT_TRUE(port.has_value()) << read_file(data.path() / "service.log");
    auto url = [&](const std::string& path) { return "http://127.0.0.1:" + std::to_string(*port) + path; };

    http::Request apply;
    apply.method = "POST";
    apply.url = url("/api/update-apply");
    apply.timeout = 60;
    http::Response answer = http::fetch(apply);
    // Taken as soon as the answer is in, because the lower bound of one second further down counts
    // from here.
    auto answered = std::chrono::steady_clock::now();
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(Json::parse(answer.body), (Json{{"ok", true}}));

    // Still serving right after the answer, then gone on its timer.
    http::Request me;
    me.url = url("/api/me");
    me.timeout = 5;
    EXPECT_EQ(http::fetch(me).status, 200);
    auto status = child.wait_exit(15s);
    ASSERT_TRUE(status.has_value()) << "the service did not end";
    EXPECT_EQ(*status, 0);
    EXPECT_GE(std::chrono::steady_clock::now() - answered, 1s);

    // The installer, detached, outlived the service and ran with the two switches.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // The installer may still be at work when the service is gone, hence the wait. It writes to a
    // .part file and renames it, so a record that exists is complete.
    while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(record));
    EXPECT_NE(read_file(record).find("args: /SILENT /CLOSEAPPLICATIONS\n"), std::string::npos);
}
