/*
 * Sends requests straight to the service's handler and checks the status and JSON of the provider
 * and preflight routes, with no socket between. The provider tests work in a temporary data folder
 * and follow settings and key from the POST to the files and back through the GET. The preflight
 * tests point the global model settings at fake servers, which has to happen after the service is
 * built because building it loads the settings from the environment. Whoever changes those globals
 * resets them at the end.
 */
#include "apps/components.h"
#include "core/files.h"
#include "desk/failures.h"
#include "fakes/keyring_session.h"
#include "models/keystore.h"
#include "service/app.h"
#include "support/temp_dir.h"
#include "test_support.h"

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace orvant {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// The ending "4242" is searched for on its own in a response, to catch a partly shown key.
const std::string KEY = "sk-route-secret-4242";

// The Host header names the loopback address whatever the peer is, so a refusal in these tests
// depends on the peer address and not on the header.
service::Request request(std::string method, std::string path, std::string body = "", std::string peer = "127.0.0.1") {
    service::Request r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.body = std::move(body);
    r.remote_addr = std::move(peer);
    r.headers = {{"host", "127.0.0.1:7878"}};
    return r;
}

// Throws if the body is not JSON, so using it also checks that an answer is well formed.
Json body_of(const service::Response& r) {
    return Json::parse(r.body);
}

class ModelRoutesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fakes::KeyringSession::shared(); }
    void SetUp() override { models::_set_data_dir(dir.path()); }
    // The settings are reset too, because constructing the fixture's service loads them from the
    // environment.
    void TearDown() override {
        models::_set_data_dir(std::nullopt);
        models::_set_settings(models::LocalSettings{});
    }

    service::Response post_provider(const Json& body, const std::string& peer = "127.0.0.1") {
        return service.handle(request("POST", "/api/provider", body.dump(), peer));
    }

    testing::TempDir dir;
    // Built with the fixture, before SetUp sets the data folder, so the routes have to look the
    // folder up when a request arrives.
    service::App service{apps::system()};
};

TEST_F(ModelRoutesTest, ProviderRoutesRefuseANonLoopbackPeerBeforeReadingAnything) {
    // Two private addresses, one of them also in its IPv4-mapped IPv6 form, and an empty peer: an
    // unknown origin is refused like a remote one.
    for (const char* peer : {"192.168.1.20", "10.0.0.1", "::ffff:192.168.1.20", ""}) {
        SCOPED_TRACE(peer);
        // a body that is neither JSON nor small enough must not matter: it is never read
        auto post = service.handle(request("POST", "/api/provider", "\xff{not json", peer));
        EXPECT_EQ(post.status, 403);
        EXPECT_EQ(body_of(post), (Json{{"error", "provider settings are local-only"}}));
        auto get = service.handle(request("GET", "/api/provider", "", peer));
        EXPECT_EQ(get.status, 403);
        EXPECT_EQ(body_of(get), (Json{{"error", "provider settings are local-only"}}));
    }
    // The refused POSTs must not have created so much as a folder.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(ModelRoutesTest, SavingAndReadingProviderSettings) {
    auto empty = service.handle(request("GET", "/api/provider"));
    // Before the first save the address and model are empty texts, while the preset is null.
    EXPECT_EQ(body_of(empty), (Json{{"configured", false}, {"preset", nullptr}, {"base_url", ""}, {"model", ""}}));

    auto saved = post_provider(Json{{"preset", "openai"}, {"api_key", KEY}});
    EXPECT_EQ(saved.status, 200);
    EXPECT_EQ(body_of(saved), (Json{{"ok", true}}));

    auto got = service.handle(request("GET", "/api/provider"));
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(body_of(got), (Json{{"configured", true},
                                  {"preset", "openai"},
                                  {"base_url", "https://api.openai.com/v1"},
                                  {"model", "gpt-5"}}));
    // neither the key nor any part of it leaves the service or sits in the clear on disk
    EXPECT_EQ(got.body.find("4242"), std::string::npos);
    // Walks the whole folder rather than the two known files, so a temporary or backup copy
    // containing the key would be found as well.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        if (!entry.is_regular_file())
            continue;
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(files::read_bytes(entry.path())->find(KEY), std::string::npos);
    }

    struct Case {
        const char* name;
        Json body;
        int status;
        Json answer;
    };
    // The cases run in order on the same stored settings. The first three are refused and leave
    // the preset's address in place, which is why the fourth needs no key. In the third, 7 and
    // false are dropped as if not sent, so no address remains. The last one changes both address
    // and key.
    const Case cases[] = {
        {"new address without the key", Json{{"base_url", "http://127.0.0.1:9/v1"}, {"model", "m"}}, 400,
         Json{{"error", "Changing the AI endpoint requires re-entering your API key."}}},
        {"a preset value that is no preset, no address", Json{{"preset", "mine"}}, 400,
         Json{{"error", "base_url and model are required"}}},
        {"members of the wrong type count as absent", Json{{"preset", 7}, {"base_url", false}}, 400,
         Json{{"error", "base_url and model are required"}}},
        {"same address, new model, no key", Json{{"base_url", "https://api.openai.com/v1"}, {"model", "gpt-5-mini"}},
         200, Json{{"ok", true}}},
        {"new address with a key", Json{{"base_url", "http://127.0.0.1:9/v1"}, {"model", "m"}, {"api_key", "sk-2"}},
         200, Json{{"ok", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = post_provider(c.body);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(body_of(r), c.answer);
    }
    EXPECT_EQ(models::load_key("provider"), "sk-2");
    // The last save named no preset, so the earlier "openai" must be gone rather than carried
    // over.
    EXPECT_EQ(body_of(service.handle(request("GET", "/api/provider")))["preset"], nullptr);
}

TEST_F(ModelRoutesTest, UnreadableSettingsOrKeyFailTheRoutes) {
    files::write_atomic(dir.path() / "provider.json", "{broken");
    EXPECT_EQ(service.handle(request("GET", "/api/provider")).status, 500);

    // A complete save replaces the unreadable settings file; the GET below confirms that it can be
    // read again.
    post_provider(Json{{"preset", "openai"}, {"api_key", KEY}});
    ASSERT_EQ(service.handle(request("GET", "/api/provider")).status, 200);
    // a key file that does not open for this user
    files::write_atomic(dir.path() / "keys" / "provider.bin", "OVK1garbage-garbage-garbage-garbage");
    EXPECT_EQ(service.handle(request("GET", "/api/provider")).status, 500);
    // Without a new key this save relies on the stored one, which cannot be opened, so it fails
    // although the address stays the same.
    EXPECT_EQ(post_provider(Json{{"preset", "openai"}, {"model", "gpt-5-mini"}}).status, 500);
    // a new key replaces the broken one
    EXPECT_EQ(post_provider(Json{{"preset", "openai"}, {"api_key", "sk-fresh"}}).status, 200);
    EXPECT_EQ(models::load_key("provider"), "sk-fresh");
}

// With the client left out, reading looks the same as nothing being configured, but saving fails
// openly. The POST carries a preset and a key, so the error is not about incomplete settings.
TEST(ModelRoutesAbsentTest, ProviderClientAbsent) {
    service::Options options;
    options.without = {"provider client"};
    service::App service(apps::system(), options);
    EXPECT_EQ(body_of(service.handle(request("GET", "/api/provider"))),
              (Json{{"configured", false}, {"preset", nullptr}, {"base_url", ""}, {"model", ""}}));
    auto post = service.handle(request("POST", "/api/provider", R"({"preset":"openai","api_key":"k"})"));
    EXPECT_EQ(post.status, 500);
    EXPECT_EQ(body_of(post), (Json{{"error", "provider client unavailable"}}));
}

TEST(PreflightRouteTest, AnswersFromTheWritingDesk) {
    fakes::FakeModelServer model;
    fakes::FakeImageServer image;
    service::App service{apps::system()}; // loads the settings from the environment: point them at the fakes afterwards
    models::_set_settings(testing::settings_for(model, image));
    {
        // The blocks limit each mode to its own checks.
        ScopedEnv mode("ORVANT_PRO_MODE", "dev");
        model.set_models({"gemma3:12b"});
        EXPECT_EQ(body_of(service.handle(request("GET", "/api/preflight"))), (Json{{"ready", true}, {"message", ""}}));
        model.stop();
        // A desk that is not ready is a normal answer: the status stays 200 and the body carries
        // the message.
        auto r = service.handle(request("GET", "/api/preflight"));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(body_of(r), (Json{{"ready", false}, {"message", desk::DESK_NOT_READY_MSG}}));
    }
    {
        // The model server is still stopped here, so in this mode the answer does not depend on
        // it.
        ScopedEnv mode("ORVANT_PRO_MODE", "prod");
        EXPECT_EQ(body_of(service.handle(request("GET", "/api/preflight"))), (Json{{"ready", true}, {"message", ""}}));
    }
    // There is no fixture to do this, and later tests would otherwise be left with the addresses
    // of fakes that are gone.
    models::_set_settings(models::LocalSettings{});
}

TEST(PreflightRouteTest, StartupProbeRunsOnceTheServiceHasStarted) {
    fakes::FakeModelServer model;
    fakes::FakeImageServer image;
    ScopedEnv mode("ORVANT_PRO_MODE", "dev");
    service::App service{apps::system()};
    models::_set_settings(testing::settings_for(model, image));
    // Stopped before the background tasks start, so the probe can have just one outcome.
    model.stop();
    // Port 0 lets the system choose a free port. A failure returns here, before standard output is
    // redirected, so there is nothing to restore.
    ASSERT_GT(service.bind("127.0.0.1", 0), 0);
    // Standard output goes to a file while the probe runs on its own thread, so nothing it prints
    // is lost between two looks, however slow the machine.
    testing_support::TempDir capture_dir;
    const auto capture = capture_dir.path() / "stdout.txt";
    // Empties the buffer first, or text printed earlier would end up in the capture file and spoil
    // the exact comparison.
    std::fflush(stdout);
    // Keeps a second descriptor for the real standard output, needed to put it back afterwards.
    int saved = ::dup(STDOUT_FILENO);
    int fd = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
    service.start_background_tasks();
    std::string out;
    // Waits for two complete lines, looking every 10 milliseconds up to 3000 times, so about 30
    // seconds at most. A probe that prints less fails the comparison below instead of hanging the
    // test.
    for (int i = 0; i < 3000 && std::count(out.begin(), out.end(), '\n') < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        out = files::read_text_or_empty(capture);
    }
    // Flushed before the descriptor is switched back, so buffered text still goes to the file and
    // not to the console.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    // The window's sentence, then what to do for whoever reads the console.
    EXPECT_EQ(out, "[orvant] writing desk NOT ready: " + desk::DESK_NOT_READY_MSG + "\n[orvant] " +
                       models::local_not_ready_advice("unreachable") + "\n");
    models::_set_settings(models::LocalSettings{});
}

} // namespace
} // namespace orvant
