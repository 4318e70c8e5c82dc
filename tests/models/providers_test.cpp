/*
 * Checks how provider settings and an API key are saved, read back and used for chat requests,
 * against a fake HTTP provider and a temporary data folder. Settings go to provider.json and the
 * key to keys/provider.bin, and a chat needs both. The data folder is shared global state, so the
 * fixture sets it before a test and clears it afterwards. Most chat tests first save the fake's
 * address and a key, then queue a reply, make the call and look at the recorded request or at the
 * error text. The last test works without a Secret Service and therefore runs in a process of its
 * own.
 */
#include "core/files.h"
#include "fakes/keyring_session.h"
#include "fakes/provider_fake.h"
#include "models/deep.h"
#include "models/keystore.h"
#include "models/providers.h"
#include "test_support.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace orvant {
namespace {

namespace fs = std::filesystem;
using fakes::ProviderReply;

// The length matters to the tests below: 24 characters, so 290 filler characters plus the key
// cross the 300-character cut of error bodies.
const std::string KEY = "sk-test-0123456789abcdef";

// Turns the outcome of a call into text that can be compared directly. The specific handler must
// stay first: any other std::exception gets the "other error: " prefix, so a right sentence thrown
// as the wrong type still fails the comparison. A call that does not throw gives "no error".
std::string provider_error(const std::function<void()>& call) {
    try {
        call();
    } catch (const models::ProviderError& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("other error: ") + e.what();
    }
    return "no error";
}

// The key store and the provider settings in a temporary data folder, with a private Secret Service.
class ProviderTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the session is in place before a test
    // touches the key store.
    static void SetUpTestSuite() { fakes::KeyringSession::shared(); }
    // The members are constructed before SetUp and destroyed after TearDown, so the folder exists
    // for as long as the override points to it.
    void SetUp() override { models::_set_data_dir(dir.path()); }
    void TearDown() override { models::_set_data_dir(std::nullopt); }

    fs::path config_file() const { return dir.path() / "provider.json"; }
    fs::path key_file() const { return dir.path() / "keys" / "provider.bin"; }
    // A missing file reads as JSON null instead of throwing, so a comparison with an object fails
    // with a readable message.
    Json saved() const { return Json::parse(files::read_text(config_file()).value_or("null")); }

    // The key has to be passed along with the address: saving an address that differs from the
    // stored one is refused without it.
    void configure_fake(const std::string& key = KEY) {
        models::set_config(std::nullopt, provider.base_url(), "fake-model", key);
    }

    testing::TempDir dir;
    fakes::FakeProvider provider;
};

// Looks for the key in the raw stored bytes, both whole and by its 16-character tail, so that a
// file holding just part of it in the clear would fail too.
TEST_F(ProviderTest, KeyIsProtectedAtRestAndComesBackWhole) {
    EXPECT_EQ(models::load_key("provider"), std::nullopt);
    models::save_key("provider", KEY);
    auto stored = files::read_bytes(key_file());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->find(KEY), std::string::npos);
    EXPECT_EQ(stored->find("0123456789abcdef"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions, which must let the owner read
    // and write and nobody else.
    EXPECT_EQ(st.st_mode & 0777, 0600);
    EXPECT_EQ(models::load_key("provider"), KEY);

    // The second key is shorter, 14 characters against 24, so bytes left over from the first would
    // show up in the loaded value.
    models::save_key("provider", "sk-replacement");
    EXPECT_EQ(models::load_key("provider"), "sk-replacement");
}

TEST_F(ProviderTest, DamagedKeyFileFailsToUnprotect) {
    models::save_key("provider", KEY);
    std::string bytes = *files::read_bytes(key_file());
    // Flips a single bit and keeps the length, so the damage can be noticed by the content alone.
    // Loading must throw rather than return a slightly different key.
    bytes[bytes.size() / 2] ^= 0x01;
    files::write_atomic(key_file(), bytes);
    EXPECT_THROW(models::load_key("provider"), models::KeyStoreError);
    files::write_atomic(key_file(), KEY); // a key written in the clear is not accepted either
    EXPECT_THROW(models::load_key("provider"), models::KeyStoreError);
}

// The steps build on each other: each save is judged against the address and key left by the one
// before, so their order cannot be changed freely.
TEST_F(ProviderTest, SavingSettingsFollowsPresetsAndTheReentryRule) {
    // preset "openai" and only a key
    models::set_config("openai", std::nullopt, std::nullopt, KEY);
    EXPECT_EQ(saved(), (Json{{"base_url", "https://api.openai.com/v1"}, {"model", "gpt-5"}, {"preset", "openai"}}));
    EXPECT_TRUE(models::configured());
    EXPECT_EQ(files::read_text(config_file())->find(KEY), std::string::npos);

    // the preset with another model keeps the preset's address
    models::set_config("openai", std::nullopt, "gpt-5-mini", std::nullopt);
    EXPECT_EQ(saved()["base_url"], "https://api.openai.com/v1");
    EXPECT_EQ(saved()["model"], "gpt-5-mini");

    // same address, new model, no key: accepted and the key is kept
    models::set_config("openai", "https://api.openai.com/v1", "gpt-5", std::nullopt);
    EXPECT_EQ(models::load_key("provider"), KEY);

    // a new address without the key is refused and nothing changes
    std::string before = *files::read_text(config_file());
    // The refusal has to come before either file is written. Otherwise the stored key could end up
    // paired with an address it was not entered for.
    EXPECT_EQ(provider_error([&] { models::set_config(std::nullopt, provider.base_url(), "m", std::nullopt); }),
              "Changing the AI endpoint requires re-entering your API key.");
    EXPECT_EQ(*files::read_text(config_file()), before);
    EXPECT_EQ(models::load_key("provider"), KEY);

    // with the key it goes through and replaces the key
    models::set_config(std::nullopt, provider.base_url(), "m", "sk-new");
    EXPECT_EQ(saved(), (Json{{"base_url", provider.base_url()}, {"model", "m"}, {"preset", nullptr}}));
    EXPECT_EQ(models::load_key("provider"), "sk-new");
}

// Eight threads save ten times each into the same two files. Whichever save comes last may win,
// but the key read back must be one of the eight, complete.
TEST_F(ProviderTest, ConcurrentSavesLeaveOneWholeKeyAndSettings) {
    // Keys of different lengths, so that two writers sharing one file would leave a damaged blob.
    std::vector<std::string> keys;
    // Key lengths run from 11 characters (i = 0: "sk-" and 8 letters) to 74 (i = 7: "sk-" and 71
    // letters), each with its own letter, so a mixture of two keys matches none of them.
    for (int i = 0; i < 8; ++i)
        keys.push_back("sk-" + std::string(static_cast<std::size_t>(8 + 9 * i), static_cast<char>('a' + i)));
    std::atomic<int> failures{0};
    std::vector<std::thread> savers;
    for (const auto& key : keys)
        savers.emplace_back([&, key] {
            for (int round = 0; round < 10; ++round) {
                try {
                    // Every save brings its key, so the re-entry rule cannot refuse one and a
                    // counted failure comes from the concurrent saving itself.
                    models::set_config(std::nullopt, provider.base_url(), "m" + key, key);
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    for (auto& t : savers)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    std::optional<std::string> stored;
    // A damaged blob makes load_key throw. The fatal assertion stops here, before the empty
    // optional is used.
    ASSERT_NO_THROW(stored = models::load_key("provider"));
    ASSERT_TRUE(stored);
    EXPECT_NE(std::find(keys.begin(), keys.end(), *stored), keys.end()) << *stored;
    EXPECT_TRUE(saved().is_object());
}

TEST_F(ProviderTest, SavingRefusesIncompleteSettingsAndWritesNothing) {
    struct Case {
        const char* name;
        std::optional<std::string> preset, base_url, model;
    };
    // An unknown preset supplies no default address or model, and an empty text counts as missing.
    const Case cases[] = {
        {"no preset, no address", std::nullopt, std::nullopt, "m"},
        {"a preset value that is no preset", "custom", std::nullopt, std::nullopt},
        {"an address but no model", "custom", "http://127.0.0.1:9/v1", ""},
        {"empty texts", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A usable key is passed every time, so the settings must be validated before the key is
        // stored. If the key were saved first, the check on the key file below would fail.
        EXPECT_EQ(provider_error([&] { models::set_config(c.preset, c.base_url, c.model, KEY); }),
                  "base_url and model are required");
        EXPECT_FALSE(fs::exists(config_file()));
        EXPECT_FALSE(fs::exists(key_file()));
    }
    // a preset value that is no preset key is still stored as received
    models::set_config("custom", "http://127.0.0.1:9/v1", "m", KEY);
    EXPECT_EQ(saved()["preset"], "custom");
}

TEST_F(ProviderTest, ConfiguredAndAvailableNeedSettingsAndAKey) {
    EXPECT_EQ(models::get_config(), std::nullopt);
    EXPECT_FALSE(models::configured());
    EXPECT_FALSE(models::available());

    // Written directly because set_config with a new address would demand a key, and the state
    // wanted here is settings without one.
    files::write_atomic(config_file(), R"({"base_url":"http://x/v1","model":"m"})");
    EXPECT_FALSE(models::configured()); // no key yet
    models::save_key("provider", KEY);
    EXPECT_TRUE(models::configured());
    EXPECT_TRUE(models::available());

    // The key is still stored at this point, so the answer turns on the missing address and model
    // alone.
    files::write_atomic(config_file(), "{}");
    EXPECT_FALSE(models::configured());

    files::write_atomic(config_file(), "{not json");
    // Broken JSON is an error for get_config, while available() turns the same state into a plain
    // false.
    EXPECT_THROW(models::get_config(), OrvantError);
    EXPECT_FALSE(models::available());
}

TEST_F(ProviderTest, ChatSendsOneCompletionRequestWithTheKey) {
    configure_fake();
    provider.push(ProviderReply::reply("Grace and peace."));
    Json cfg = *models::get_config();
    cfg["base_url"] = provider.base_url() + "//"; // trailing slashes are removed
    Json messages = Json::array({Json{{"role", "system"}, {"content", "S"}}, Json{{"role", "user"}, {"content", "U"}}});
    EXPECT_EQ(models::chat(cfg, messages), "Grace and peace.");

    auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/v1/chat/completions");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + KEY);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    // Comparing the whole object also fails on an additional field, not just on a wrong value.
    EXPECT_EQ(Json::parse(requests[0].body),
              (Json{{"model", "fake-model"}, {"messages", messages}, {"stream", false}}));
}

TEST_F(ProviderTest, ChatFailuresCarryASentenceForTheUser) {
    configure_fake();
    const std::string long_body(400, 'x');
    struct Case {
        const char* name;
        ProviderReply reply;
        std::string expected; // exact, or a prefix when it ends with "…"
    };
    // The key is hidden before the body is cut to 300 characters. With 290 x's and the key, the
    // 12-character marker "[key hidden]" replaces the key, and the cut then keeps its first 10
    // characters, "[key hidde". Cutting first would leave 10 characters of the key. Runs of 8 or
    // more key characters are hidden: "sk-test-01" has 10 and goes, "cdef" has 4 and stays, as do
    // "sk-test" and "0123456" with 7.
    const Case cases[] = {
        {"unauthorised", ProviderReply::error(401, R"({"error":"bad key"})"),
         R"(Your AI provider replied 401. Check your key and model. ({"error":"bad key"}))"},
        {"rate limited", ProviderReply::error(429, "slow down"),
         "Your AI provider replied 429. Check your key and model. (slow down)"},
        {"long body is cut to 300 characters", ProviderReply::error(500, long_body),
         "Your AI provider replied 500. Check your key and model. (" + std::string(300, 'x') + ")"},
        {"undecodable bytes are dropped", ProviderReply::error(404, "no\xff\xfe such model"),
         "Your AI provider replied 404. Check your key and model. (no such model)"},
        {"a body echoing the key does not reveal it", ProviderReply::error(401, "Incorrect API key: " + KEY),
         "Your AI provider replied 401. Check your key and model. (Incorrect API key: [key hidden])"},
        {"a part of the key is hidden too", ProviderReply::error(401, "Incorrect API key: sk-test-01***cdef"),
         "Your AI provider replied 401. Check your key and model. (Incorrect API key: [key hidden]***cdef)"},
        {"runs shorter than 8 stay", ProviderReply::error(401, "key sk-test and 0123456 unknown"),
         "Your AI provider replied 401. Check your key and model. (key sk-test and 0123456 unknown)"},
        {"a key that the 300-character cut would split is hidden whole",
         ProviderReply::error(401, std::string(290, 'x') + KEY),
         "Your AI provider replied 401. Check your key and model. (" + std::string(290, 'x') + "[key hidde)"},
        {"not JSON", ProviderReply::raw("<html>oops</html>", "text/html"), "Could not reach your AI provider: …"},
        {"no choices", ProviderReply::raw(R"({"choices":[]})"), "Provider returned an unexpected response shape."},
        {"no message", ProviderReply::raw(R"({"choices":[{"index":0}]})"),
         "Provider returned an unexpected response shape."},
        {"content missing", ProviderReply::raw(R"({"choices":[{"message":{"role":"assistant"}}]})"),
         "Provider returned an unexpected response shape."},
        {"not an object", ProviderReply::raw(R"([1])"), "Provider returned an unexpected response shape."},
    };
    Json messages = testing::user_messages("Hi");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        provider.push(c.reply);
        std::string message = provider_error([&] { models::chat(*models::get_config(), messages); });
        // The ellipsis takes three bytes in UTF-8, hence the 3 removed to get the prefix. It marks
        // messages whose ending is not fixed by the test.
        if (c.expected.ends_with("…"))
            EXPECT_TRUE(message.starts_with(c.expected.substr(0, c.expected.size() - 3))) << message;
        else
            EXPECT_EQ(message, c.expected);
        // Holds for every case: the first 8 characters, "sk-test-", are the shortest start of the
        // key that must be hidden.
        EXPECT_EQ(message.find(KEY.substr(0, 8)), std::string::npos);
    }
}

TEST_F(ProviderTest, ChatTimeOutAndUnreachableProvider) {
    configure_fake();
    // The reply is held back for 5000 milliseconds, so the call has to end through the short limit
    // of 0.5 passed to chat.
    provider.push(ProviderReply::hang(5000));
    std::string timed_out = provider_error([&] { models::chat(*models::get_config(), Json::array(), 0.5); });
    EXPECT_TRUE(timed_out.starts_with("Could not reach your AI provider: ")) << timed_out;

    // The settings are read before the stop, so the second call goes to an address where the fake
    // no longer answers.
    Json cfg = *models::get_config();
    provider.stop();
    std::string refused = provider_error([&] { models::chat(cfg, Json::array()); });
    EXPECT_TRUE(refused.starts_with("Could not reach your AI provider: ")) << refused;
    EXPECT_EQ(refused.find(KEY), std::string::npos);
}

TEST_F(ProviderTest, ChatWithoutAKey) {
    files::write_atomic(config_file(), Json{{"base_url", provider.base_url()}, {"model", "m"}}.dump());
    EXPECT_EQ(provider_error([&] { models::chat(*models::get_config(), Json::array()); }),
              "No API key configured - open Settings > Equip your own AI.");
    // The address is valid and the fake is running, so a count of zero shows that the missing key
    // is noticed before anything is sent.
    EXPECT_EQ(provider.request_count(), 0u);
}

TEST_F(ProviderTest, DeepChatDefaultsToTheCraftPromptAndDeliversOnePiece) {
    EXPECT_EQ(provider_error([] { models::deep_chat(Json::array(), {}, std::nullopt); }),
              "No AI provider configured - open Settings > Equip your own AI.");

    configure_fake();
    // A default reply rather than a queued one, because three calls follow.
    provider.set_default(ProviderReply::reply("The whole reply at once."));
    std::vector<std::string> pieces;
    models::TextCallback put([&](const std::string& p) { pieces.push_back(p); });
    // Shared with the callback, which leaves the reason the reply ended here; the test reads it
    // after the call.
    const auto end = std::make_shared<std::optional<std::string>>();
    put.report_end(end);
    std::string reply = models::deep_chat(testing::user_messages("Write"), put, std::nullopt);
    EXPECT_EQ(reply, "The whole reply at once.");
    EXPECT_EQ(pieces, std::vector<std::string>{"The whole reply at once."});
    EXPECT_EQ(*end, std::optional<std::string>("end_turn"));

    // The caller passed one user message, so the second one is the system prompt that was put in
    // front of it.
    auto body = Json::parse(provider.requests().back().body);
    ASSERT_EQ(body["messages"].size(), 2u);
    EXPECT_EQ(body["messages"][0], (Json{{"role", "system"}, {"content", models::CRAFT}}));

    // a given block list is flattened, an empty text sends no system message
    models::deep_chat(testing::user_messages("Write"), {}, models::build_system());
    EXPECT_EQ(Json::parse(provider.requests().back().body)["messages"][0]["content"], models::CRAFT);
    models::deep_chat(testing::user_messages("Write"), {}, Json(""));
    EXPECT_EQ(Json::parse(provider.requests().back().body)["messages"].size(), 1u);
}

// The callback's second function tells deep_chat whether the reader has left. It turns true after
// 200 milliseconds, while the provider holds its reply for ten seconds, so finishing within five
// shows that the call does not wait for the answer.
TEST_F(ProviderTest, DeepChatNobodyWaitsForIsLetGoBeforeTheProviderAnswers) {
    configure_fake();
    provider.push(ProviderReply::hang(10000));
    // Atomic because one thread sets it while the chat call reads it.
    std::atomic<bool> left{false};
    std::thread leaver([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        left = true;
    });
    std::vector<std::string> pieces;
    const models::TextCallback put([&](const std::string& p) { pieces.push_back(p); }, [&] { return left.load(); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(models::deep_chat(testing::user_messages("Write"), put, std::nullopt), models::ProviderError);
    // The thread refers to a local variable and must be joined before that goes away. EXPECT_THROW
    // lets the test go on after a failure; a fatal assertion could return with the thread still
    // joinable, which ends the process.
    leaver.join();
    // Let go at the stop, not after the ten seconds the provider takes; nothing was delivered.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(pieces.empty());
}

TEST_F(ProviderTest, ResearchChatIgnoresTheWebSearchWish) {
    configure_fake();
    models::research_chat(testing::user_messages("Who wrote Hebrews?"), {}, false);
    models::research_chat(testing::user_messages("Who wrote Hebrews?"), {}, true);
    auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Comparing the raw bodies shows that the flag leaves no trace in the request.
    EXPECT_EQ(requests[0].body, requests[1].body);
    EXPECT_EQ(Json::parse(requests[0].body)["messages"][0]["content"], models::RESEARCH_SYSTEM);
}

// Without a reachable Secret Service a key is never stored, in the clear or otherwise. Runs in a
// fresh process: GLib keeps the first session bus it connected to.
TEST(KeyStoreWithoutSecretService, SavingFailsAndWritesNothing) {
    // This style starts the test program anew for the child instead of just forking, so the child
    // does not inherit a bus connection made by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::TempDir dir;
    // The block runs in the child, where a failed expectation would not reach the parent. The
    // findings are therefore gathered in flags and passed on as the exit code: 0 if all three
    // hold, otherwise 1. The environment changes stay in the child as well.
    EXPECT_EXIT(
        {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir.path() / "no-bus").string()).c_str(), 1);
            ::unsetenv("DISPLAY");
            models::_set_data_dir(dir.path());
            bool refused = false;
            try {
                // The store is tried directly and then through set_config. The preset and key
                // given there are a complete set of settings, so the refusal can be traced to the
                // key store.
                models::save_key("provider", KEY);
            } catch (const models::KeyStoreError&) {
                refused = true;
            }
            std::string message = provider_error([] { models::set_config("openai", std::nullopt, std::nullopt, KEY); });
            bool sentence = message.starts_with("Your API key could not be stored securely") &&
                            message.find(KEY) == std::string::npos;
            bool nothing =
                !fs::exists(dir.path() / "provider.json") && !fs::exists(dir.path() / "keys" / "provider.bin");
            std::exit(refused && sentence && nothing ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace orvant
