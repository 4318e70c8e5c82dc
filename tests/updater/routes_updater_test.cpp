// GET /api/update-check and POST /api/update-apply, with the test key, against the fake hosted
// service; the end of the process is recorded instead of carried out.

#include "apps/components.h"
#include "core/http_client.h"
#include "fakes/hosted_fake.h"
#include "installer_script.h"
#include "release_signing.h"
#include "service/app.h"
#include "service/routes/updater.h"
#include "support/child_process.h"
#include "support/requests.h"
#include "support/scoped_settings.h"
#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace orvant;
using namespace orvant::testing_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Body of the 400 answer when there is no valid manifest to apply. Tests compare the whole body,
// so a change of wording has to be made here too.
const Json NOT_AVAILABLE = Json{{"error", "No verified update is available."}};
// Body of the 502 answer: the manifest was valid, but the installer could not be fetched or did
// not match its digest.
const Json NOT_DOWNLOADED =
    Json{{"error", "The update could not be downloaded and verified - it will be offered again next launch."}};

// Polls every 20 ms until the condition holds or the limit has passed. The condition runs on the
// test's thread, so whatever it reads from other threads must be atomic or otherwise guarded. The
// steady clock keeps the limit right when the system time is changed.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last look, so that a condition met during the final sleep still counts.
    return done();
}

// Chooses the path from the method: GET asks for the check, anything else for the apply.
void app_response_is(const service::App& app, const char* method, int status, const Json& body) {
    service::Response r = call(app, method, std::string(method) == "GET" ? "/api/update-check" : "/api/update-apply");
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(json_of(r), body);
}

// Members are built in the order they are declared and destroyed in reverse. The fake service and
// the two folders must therefore stay above the settings that use their addresses and paths. The
// hooks made in make_app hold a pointer to this fixture, so an app may not outlive it.
class UpdateRoutes : public ::testing::Test {
protected:
    fakes::FakeHosted hosted;
    TempDir data;
    TempDir runtime;
    ScopedEnv data_env{"ORVANT_PRO_DATA_DIR", data.path().c_str()};
    ScopedEnv runtime_env{"XDG_RUNTIME_DIR", runtime.path().c_str()};
    // Points the updater at the fake service's manifest address; a test may lay its own setting
    // over this one.
    ScopedSettings url_setting{[this](settings::Settings& s) { s.update_url = hosted.url("/api/v1/update"); }};
    ScopedEnv mode_env{"ORVANT_PRO_MODE", nullptr};
    // Counts calls of the hook that stands in for ending the process. It is atomic because the
    // hook runs after the answer, on a timer, while the test's thread is reading.
    std::atomic<int> ends{0};

    // The system's components, the updater trusting the test key and recording the end of the process.
    std::unique_ptr<service::App> make_app(service::Options options = {}) {
        options.program_dir = data.path();
        service::System system = apps::system();
        for (auto& row : system.components) {
            // Only the updater's row gets new routes, and the other components stay as the program
            // has them. The row is found by its label: if the label changed, the build's own
            // routes would remain and refuse what the test key signed.
            if (row.label == "updater client") {
                row.define_routes = [this](service::RouteTable& routes, const service::App& app) {
                    service::define_updater_routes_with(
                        routes, app,
                        service::UpdaterRouteHooks{updater::Trust{public_hex(test_release_key()), "0.3.4"},
                                                   [this] { ++ends; }});
                };
            }
        }
        return std::make_unique<service::App>(std::move(system), options);
    }

    // The file name carries the version from the manifest, so it has to agree with the 0.3.5 that
    // offer() signs.
    fs::path installer() const { return runtime.path() / "orvant-pro-updates" / "OrvantProSetup-0.3.5.exe"; }

    // Serves `bytes` as the installer of a well-signed 0.3.5 (signed for `signed_bytes` when given).
    Json offer(const std::string& bytes, std::optional<std::string> signed_bytes = std::nullopt,
               fakes::HostedFile file = {}) {
        // When signed_bytes is given, the manifest carries the digest of those bytes while the
        // service hands out others. The signature is then good and the download does not match,
        // which is how the digest mismatch case is made.
        file.bytes = bytes;
        std::string url = hosted.set_file("setup.exe", file);
        Json manifest = signed_manifest("0.3.5", sha256_hex(signed_bytes.value_or(bytes)), url);
        // Added after signing, which is allowed because the signature does not cover the notes.
        manifest["notes"] = "Shorter start-up";
        hosted.set_update(200, manifest.dump());
        return manifest;
    }
};

} // namespace

TEST_F(UpdateRoutes, TheUpdaterIsAvailable) {
    ::testing::internal::CaptureStdout();
    service::Options options;
    options.program_dir = data.path();
    service::App service(apps::system(), options);
    // Capture has to begin before the app is built, since its constructor is where an unavailable
    // component would be reported.
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("updater client unavailable"), std::string::npos) << out;
    EXPECT_TRUE(service.has("updater client"));
    // The build's own routes answer (and trust the build's key, not the test key).
    Json manifest = offer("installer");
    service::Response r = call(service, "GET", "/api/update-check");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(json_of(r), (Json{{"update", nullptr}, {"current", "0.3.4"}}));
    // One request shows that the manifest was fetched and then refused; without this check, a
    // route that never asked would give the same answer.
    EXPECT_EQ(hosted.requests_to("/api/v1/update").size(), 1u);
}

// The check answers 200 whether or not there is an update. What differs is the update field, which
// holds the complete manifest or null.
TEST_F(UpdateRoutes, CheckOffersOnlyAValidManifest) {
    auto service = make_app();
    struct Case {
        const char* name;
        int status;
        std::function<Json()> manifest;
        bool offered;
    };
    const std::string digest = sha256_hex("installer");
    const Case cases[] = {
        {"0.3.5 well signed", 200, [&] { return signed_manifest("0.3.5", digest, hosted.url("/files/x")); }, true},
        {"equal version", 200, [&] { return signed_manifest("0.3.4", digest, hosted.url("/files/x")); }, false},
        {"older version", 200, [&] { return signed_manifest("0.3.3", digest, hosted.url("/files/x")); }, false},
        {"another key", 200, [&] { return signed_manifest("0.3.5", digest, hosted.url("/files/x"), fresh_key()); },
         false},
        {"an error status", 503, [&] { return signed_manifest("0.3.5", digest, hosted.url("/files/x")); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json manifest = c.manifest();
        // An unsigned extra field has to reach the caller unchanged, because the expected answer
        // is the manifest as it was served.
        manifest["notes"] = "passed through";
        // The row with status 503 serves a manifest that would otherwise be valid, so the status
        // alone must make the updater drop it.
        hosted.set_update(c.status, manifest.dump());
        service::Response r = call(*service, "GET", "/api/update-check");
        EXPECT_EQ(r.status, 200);
        Json expected = {{"update", c.offered ? manifest : Json(nullptr)}, {"current", "0.3.4"}};
        EXPECT_EQ(json_of(r), expected);
    }
    // A body that cannot be parsed counts as no update and does not turn into an error answer.
    hosted.set_update(200, "not json");
    EXPECT_EQ(json_of(call(*service, "GET", "/api/update-check")), (Json{{"update", nullptr}, {"current", "0.3.4"}}));
}

TEST_F(UpdateRoutes, AnotherSiteCannotStartACheck) {
    auto service = make_app();
    offer("installer");
    struct Case {
        const char* name;
        service::Headers headers;
        int status;
    };
    // An origin equal to the host header is the program's own page. Requests with neither an
    // origin nor a sec-fetch-site header pass, because programs other than browsers do not send
    // them.
    const Case cases[] = {
        {"a page of another site", {{"host", "127.0.0.1:7878"}, {"origin", "http://evil.example"}}, 403},
        {"a cross-site fetch without an origin", {{"host", "127.0.0.1:7878"}, {"sec-fetch-site", "cross-site"}}, 403},
        {"the program's own page", {{"host", "127.0.0.1:7878"}, {"origin", "http://127.0.0.1:7878"}}, 200},
        {"no origin (the window, curl)", {{"host", "127.0.0.1:7878"}}, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each row, so that the count below belongs to this request alone.
        hosted.clear_requests();
        service::Response r = service->handle(get("/api/update-check", c.headers));
        EXPECT_EQ(r.status, c.status);
        // A refused check never reaches out.
        EXPECT_EQ(hosted.requests_to("/api/v1/update").size(), c.status == 200 ? 1u : 0u);
    }
}

TEST_F(UpdateRoutes, NoAddressNoRequest) {
    // Takes away the address that the fixture has set.
    ScopedSettings url([](settings::Settings& s) { s.update_url.reset(); });
    // The general server address still leads to the fake, so an updater that fell back on it would
    // show up in the request count.
    ScopedEnv server("ORVANT_PRO_SERVER", hosted.url().c_str());
    auto service = make_app();
    offer("installer");
    EXPECT_EQ(json_of(call(*service, "GET", "/api/update-check")), (Json{{"update", nullptr}, {"current", "0.3.4"}}));
    service::Response apply = call(*service, "POST", "/api/update-apply");
    EXPECT_EQ(apply.status, 400);
    EXPECT_EQ(json_of(apply), NOT_AVAILABLE);
    // Covers both calls above: neither the check nor the apply may reach out without an address of
    // its own.
    EXPECT_EQ(hosted.request_count(), 0u);
}

TEST_F(UpdateRoutes, ApplyFromAnotherComputerIsRefusedBeforeAnyFetch) {
    auto service = make_app();
    offer("installer");
    for (const char* peer : {"192.168.1.20", "10.0.0.1", "", "127.0.0.2", "::ffff:192.168.1.20"}) {
        SCOPED_TRACE(peer);
        service::Request request = make_request("POST", "/api/update-apply");
        request.remote_addr = peer;
        service::Response r = service->handle(request);
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(json_of(r), (Json{{"error", "update is local-only"}}));
    }
    // A count of zero shows that the peer is checked before the manifest is fetched, not merely
    // before the installer is started.
    EXPECT_EQ(hosted.request_count(), 0u);
    EXPECT_FALSE(fs::exists(installer()));
    EXPECT_EQ(ends.load(), 0);
}

TEST_F(UpdateRoutes, ApplyWithoutAVerifiedUpdate) {
    auto service = make_app();
    struct Case {
        const char* name;
        int status;
        std::string body;
    };
    const std::string digest = sha256_hex("installer");
    const Case cases[] = {
        {"not newer", 200, signed_manifest("0.3.4", digest, hosted.url("/files/setup.exe")).dump()},
        {"bad signature", 200, signed_manifest("0.3.5", digest, hosted.url("/files/setup.exe"), fresh_key()).dump()},
        {"no manifest", 404, R"({"error":"no update"})"},
        {"not JSON", 200, "]"},
    };
    // The installer is really on offer, so a mistaken download would succeed and be seen in the
    // recorded requests.
    hosted.set_file("setup.exe", {"installer"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hosted.set_update(c.status, c.body);
        hosted.clear_requests();
        service::Response r = call(*service, "POST", "/api/update-apply");
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(json_of(r), NOT_AVAILABLE);
        // Nothing is downloaded for a manifest that is not valid.
        EXPECT_TRUE(hosted.requests_to("/files/setup.exe").empty());
    }
    // A manifest in the request body is never used.
    service::Response r =
        call(*service, "POST", "/api/update-apply", signed_manifest("0.3.5", digest, hosted.url("/files/setup.exe")));
    // The service still serves the "]" of the last row, while the request body holds a well-signed
    // 0.3.5. The 400 therefore shows that the body was not consulted.
    EXPECT_EQ(r.status, 400);
    // An updater left out of the run offers nothing and fetches nothing.
    service::Options without;
    // Components are left out by label, the same text that make_app looks for.
    without.without = {"updater client"};
    auto absent = make_app(without);
    offer("installer");
    hosted.clear_requests();
    // Both paths still give their usual answers instead of a 404, so the page needs no special
    // case for a missing updater.
    app_response_is(*absent, "POST", 400, NOT_AVAILABLE);
    app_response_is(*absent, "GET", 200, Json{{"update", nullptr}, {"current", "0.3.4"}});
    EXPECT_EQ(hosted.request_count(), 0u);
    EXPECT_EQ(ends.load(), 0);
}

TEST_F(UpdateRoutes, ApplyWhenTheDownloadFails) {
    auto service = make_app();
    struct Case {
        const char* name;
        std::string bytes;
        std::string signed_bytes;
        fakes::HostedFile file;
    };
    // The first field of each file is left empty because offer() fills in the bytes. In the last
    // two rows the digest fits the full bytes, so the failed transfer alone has to cause the 502.
    const Case cases[] = {
        {"digest mismatch", "tampered installer", "installer", {}},
        {"download error status", "installer", "installer", {"", 500}},
        {"connection cut", std::string(100000, 'x'), std::string(100000, 'x'), {"", 200, 1000, 0, 5000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        offer(c.bytes, c.signed_bytes, c.file);
        service::Response r = call(*service, "POST", "/api/update-apply");
        EXPECT_EQ(r.status, 502);
        EXPECT_EQ(json_of(r), NOT_DOWNLOADED);
        // A failed download must leave nothing under the final name, where it could be taken for a
        // checked installer.
        EXPECT_FALSE(fs::exists(installer()));
    }
    EXPECT_EQ(ends.load(), 0);
}

TEST_F(UpdateRoutes, ApplyStartsTheInstallerThenEndsTheProcess) {
    auto service = make_app();
    const fs::path record = data.path() / "installer-ran.txt";
    // The installer is a script that writes its arguments, session and open sockets to the record
    // file, which the test reads back below.
    offer(installer_script(record));
    service::Response r = call(*service, "POST", "/api/update-apply");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json_of(r), (Json{{"ok", true}}));
    // The answer comes first; the end follows on its timer.
    EXPECT_EQ(ends.load(), 0);
    // The installer runs as a separate process after the answer, so its record has to be waited
    // for. The assertion stops the test here because there would be nothing to read.
    ASSERT_TRUE(eventually([&] { return fs::exists(record); })) << "the installer did not run";
    std::string ran = read_file(record);
    EXPECT_NE(ran.find("args: /SILENT /CLOSEAPPLICATIONS\n"), std::string::npos) << ran;
    // Its own session, and none of our sockets (the fake's listening one is open in this process).
    EXPECT_EQ(ran.find("session: " + std::to_string(::getsid(0)) + "\n"), std::string::npos) << ran;
    // An inherited listening socket would keep the port taken for as long as the installer runs,
    // even after this process has ended.
    EXPECT_EQ(ran.find("socket:"), std::string::npos) << ran;
    EXPECT_TRUE(eventually([&] { return ends.load() == 1; }));
    // Starting the installer does not remove its file.
    EXPECT_TRUE(fs::exists(installer()));
}

TEST_F(UpdateRoutes, TwoAppliesAtOnceDownloadOneAfterTheOther) {
    auto service = make_app();
    const fs::path record = data.path() / "installer-ran.txt";
    // About a second of download; a second download at the same time would replace the file that the
    // first has checked before it is started.
    offer(installer_script(record) + "#" + std::string(100000, 'x') + "\n", std::nullopt, {"", 200, 5000, 50});
    // Raised by each thread once its answer is there, so zero means that both applies are still
    // under way.
    std::atomic<int> done{0};
    // Each thread writes its own element, and the test reads them after both joins, so no lock is
    // needed.
    std::vector<int> statuses(2);
    std::thread first([&] {
        statuses[0] = call(*service, "POST", "/api/update-apply").status;
        ++done;
    });
    // The second apply may start only when the first is known to be downloading; otherwise the
    // order of the two would be left to chance.
    ASSERT_TRUE(eventually([&] { return hosted.requests_to("/files/setup.exe").size() == 1; }));
    std::thread second([&] {
        statuses[1] = call(*service, "POST", "/api/update-apply").status;
        ++done;
    });
    // The second manifest request shows that the second apply has reached the updater. The pause
    // after it leaves time for a wrongly parallel download to begin.
    ASSERT_TRUE(eventually([&] { return hosted.requests_to("/api/v1/update").size() == 2; }));
    std::this_thread::sleep_for(300ms);
    // Holds only while the first download outlasts the pause, so the served file must stay slow
    // enough if its size or pace is changed.
    EXPECT_EQ(done.load(), 0);
    EXPECT_EQ(hosted.requests_to("/files/setup.exe").size(), 1u) << "the second download began during the first";
    first.join();
    second.join();
    EXPECT_EQ(statuses, (std::vector<int>{200, 200}));
    EXPECT_EQ(hosted.requests_to("/files/setup.exe").size(), 2u);
    // Each successful apply schedules an end of its own. In the real program the first one would
    // already have ended the process.
    EXPECT_TRUE(eventually([&] { return ends.load() == 2; }));
}

TEST_F(UpdateRoutes, ASlowDownloadOrAMissingManifestBlocksNothingElse) {
    auto service = make_app();
    // Port 0 lets the system choose a free one, and bind returns the port it got. Real connections
    // are needed here, because the test is about requests served at the same time.
    int port = service->bind("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    // serve() blocks until stop() is called, so it needs a thread of its own.
    std::thread server([&] { service->serve(); });
    auto url = [port](const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; };

    const fs::path record = data.path() / "installer-ran.txt";
    // About two seconds of download.
    std::string script = installer_script(record) + "#" + std::string(100000, 'x') + "\n";
    // The padding after "#" is a comment line of the script: it lengthens the download without
    // changing what the installer does.
    offer(script, std::nullopt, {"", 200, 5000, 100});
    // Atomic because it is read while the client thread is running. The response itself is a plain
    // object and may be read only after the join.
    std::atomic<bool> applied{false};
    http::Response apply;
    std::thread client([&] {
        http::Request request;
        request.method = "POST";
        request.url = url("/api/update-apply");
        request.timeout = 60;
        apply = http::fetch(request);
        applied = true;
    });
    ASSERT_TRUE(eventually([&] { return !hosted.requests_to("/files/setup.exe").empty(); }));
    http::Request me;
    me.url = url("/api/me");
    me.timeout = 10;
    // An unrelated route has to answer while the apply is still waiting for its download.
    EXPECT_EQ(http::fetch(me).status, 200);
    EXPECT_FALSE(applied.load()) << "the download ended before the other request was answered";
    client.join();
    EXPECT_EQ(apply.status, 200) << apply.body;
    EXPECT_TRUE(eventually([&] { return fs::exists(record); }));

    // A manifest that never comes is given up on within its limit.
    hosted.set_update_delay(60s);
    http::Request check;
    check.url = url("/api/update-check");
    // Longer than the 10 seconds allowed below, so it is the service's own limit that gets
    // measured and not this client's.
    check.timeout = 30;
    auto start = std::chrono::steady_clock::now();
    http::Response checked = http::fetch(check);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // A manifest that comes too late gives the same answer as no update.
    EXPECT_EQ(Json::parse(checked.body), (Json{{"update", nullptr}, {"current", "0.3.4"}}));

    // Stopping comes first, because the join waits for serve() to return.
    service->stop();
    server.join();
    EXPECT_TRUE(eventually([&] { return ends.load() == 1; }));
}
