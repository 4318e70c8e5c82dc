/*
 * Tests the client for the local model server against a fake model server and a fake image server,
 * both reached through real HTTP. A chat sends the messages with streaming on, passes each piece
 * to a callback as its line arrives, and returns the whole text. When an attempt fails before any
 * piece, the client asks the image server to free memory, tries the main model again and then the
 * fallback model. The remaining tests cover the readiness check, the advice printed when it fails,
 * and loading the settings from the environment. Settings are global, so tests that change them
 * put defaults back.
 */
#include "core/http_client.h"
#include "models/deep.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace orvant {
namespace {

using fakes::ChatScript;
using testing::ScopedEnv;

// Gives each test its own pair of servers with settings that point to them, and restores default
// settings before the servers are destroyed.
class LocalClientTest : public ::testing::Test {
protected:
    void SetUp() override { models::_set_settings(testing::settings_for(model, image)); }
    void TearDown() override { models::_set_settings(models::LocalSettings{}); }

    // Runs one chat with a single user message and returns the full reply. Pieces are appended to
    // the caller's vector as they come, so they remain there for checking even when the call
    // throws.
    std::string chat(const std::string& prompt, std::vector<std::string>& pieces,
                     models::SystemPrompt system = std::nullopt) {
        models::TextCallback put([&](const std::string& p) { pieces.push_back(p); });
        // A new slot for every call keeps the end reason of an earlier chat from being taken for
        // this one's; it stays empty if the reply does not finish.
        end = std::make_shared<std::optional<std::string>>();
        put.report_end(end);
        return models::local_chat(testing::user_messages(prompt), put, system);
    }
    // Why the last chat's reply ended, as it reported.
    models::TextCallback::EndSlot end = std::make_shared<std::optional<std::string>>();

    // Lists the model named in each chat request, in order, which shows the path taken through
    // retry and fallback. A body without a model gives an empty string rather than an exception.
    std::vector<std::string> models_asked() const {
        std::vector<std::string> out;
        for (const auto& b : model.chat_bodies())
            out.push_back(b.value("model", ""));
        return out;
    }

    fakes::FakeModelServer model;
    fakes::FakeImageServer image;
};

TEST_F(LocalClientTest, PiecesReachTheCallbackInOrderWhileTheReplyIsStillStreaming) {
    // The pause between lines leaves time for the first callback to run while later lines are
    // still unsent.
    model.push_chat(ChatScript::pieces({"In ", "the ", "beginning"}, true, 150));
    std::vector<std::string> pieces;
    std::size_t sent_at_first_piece = 0;
    models::TextCallback put([&](const std::string& p) {
        // The test for an empty vector must precede push_back, as it picks out the first piece and
        // records how far the server had got at that moment.
        if (pieces.empty())
            sent_at_first_piece = model.lines_sent();
        pieces.push_back(p);
    });
    put.report_end(end);
    std::string reply = models::local_chat(testing::user_messages("Write"), put, std::nullopt);
    EXPECT_EQ(reply, "In the beginning");
    EXPECT_EQ(pieces, (std::vector<std::string>{"In ", "the ", "beginning"}));
    // Four lines are written in all (three pieces and "done"); the first piece must not wait for them.
    EXPECT_LT(sent_at_first_piece, 4u);
    // The reason reaches the caller through the shared slot and not through the return value,
    // which is the text alone.
    EXPECT_EQ(*end, std::optional<std::string>("end_turn"));
}

TEST_F(LocalClientTest, RequestBodyKeepsKeyOrderEscapesNonAsciiAndPutsTheSystemTextFirst) {
    models::LocalSettings s = testing::settings_for(model, image);
    // Both values are set explicitly so that the checks on the options and the think flag below do
    // not depend on defaults.
    s.LOCAL_NUM_CTX = 4096;
    s.LOCAL_THINK = true;
    models::_set_settings(s);
    std::vector<std::string> pieces;
    chat("Grâce — peace", pieces, Json("Be brief."));

    auto requests = model.requests();
    ASSERT_EQ(requests.size(), 1u);
    // Key order and escapes are visible only in the raw bytes; parsing would lose both. The
    // reference stays valid because `requests` is a local copy that lives to the end of the test.
    const std::string& raw = requests[0].body;
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    std::size_t p_model = raw.find("\"model\""), p_messages = raw.find("\"messages\""),
                p_stream = raw.find("\"stream\""), p_think = raw.find("\"think\""), p_options = raw.find("\"options\"");
    // Position 1 is directly after the opening brace, so "model" is the first key and the
    // comparisons below need only follow the chain.
    EXPECT_EQ(p_model, 1u);
    EXPECT_LT(p_model, p_messages);
    EXPECT_LT(p_messages, p_stream);
    EXPECT_LT(p_stream, p_think);
    EXPECT_LT(p_think, p_options);
    EXPECT_NE(raw.find("Gr\\u00e2ce \\u2014 peace"), std::string::npos) << raw;
    // The loop variable must be unsigned. With a signed char, bytes from 0x80 up would be negative
    // and pass the comparison.
    for (unsigned char c : raw)
        ASSERT_LT(c, 0x80) << raw;

    auto body = Json::parse(raw);
    EXPECT_EQ(body["model"], "gemma4:26b");
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(body["think"], true);
    EXPECT_EQ(body["options"], (Json{{"num_ctx", 4096}}));
    ASSERT_EQ(body["messages"].size(), 2u);
    EXPECT_EQ(body["messages"][0], (Json{{"role", "system"}, {"content", "Be brief."}}));
    // After parsing, the escapes turn back into the original characters, so escaping changes the
    // transport form and not the content.
    EXPECT_EQ(body["messages"][1]["content"], "Grâce — peace");
}

TEST_F(LocalClientTest, SystemPromptForms) {
    struct Case {
        const char* name;
        models::SystemPrompt system;
        std::optional<std::string> sent; // the system message's content, absent for none
    };
    Json one_block = Json::array({Json{{"type", "text"}, {"text", "Block one."}}});
    // The string in the list is skipped, while the block without text counts as empty. That leaves
    // "A", "" and "B", and joining them with blank lines gives four line breaks between A and B.
    Json mixed = Json::array({Json{{"type", "text"}, {"text", "A"}}, Json("not a block"), Json{{"type", "text"}},
                              Json{{"type", "text"}, {"text", "B"}}});
    // The first four forms send no system message at all, not one with empty content; a number is
    // treated like an absent prompt instead of failing the call.
    const Case cases[] = {
        {"absent", std::nullopt, std::nullopt},
        {"empty text", Json(""), std::nullopt},
        {"empty list", Json::array(), std::nullopt},
        {"unreadable value", Json(42), std::nullopt},
        {"plain text", Json("Plain."), "Plain."},
        {"one block", one_block, "Block one."},
        {"blocks, a non-object skipped, a block without text empty", mixed, "A\n\n\n\nB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake keeps requests across cases, so they are cleared to let the count of one below
        // refer to this chat.
        model.clear_requests();
        std::vector<std::string> pieces;
        chat("Hi", pieces, c.system);
        auto bodies = model.chat_bodies();
        ASSERT_EQ(bodies.size(), 1u);
        const Json& messages = bodies[0]["messages"];
        if (c.sent) {
            ASSERT_EQ(messages.size(), 2u);
            EXPECT_EQ(messages[0]["role"], "system");
            EXPECT_EQ(messages[0]["content"], *c.sent);
        } else {
            // Without a system text the user's message is the first and sole one.
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0]["role"], "user");
        }
    }
}

TEST_F(LocalClientTest, ReplyStreamToleratesNoiseAndAMissingDoneLine) {
    // Mixes usable lines with blank ones, text that is not JSON, an error object, a thinking line
    // with empty content and a bare array. The padded lines test trimming, including a no-break
    // space and an ideographic space that an ASCII trim would leave in place. No line says the
    // reply is done.
    ChatScript s;
    s.raw("")
        .raw("   ")
        .raw("not json at all")
        .raw(fakes::chat_piece_line("One"))
        .raw(R"({"error":"transient"})")
        .raw(R"({"message":{"role":"assistant","content":"","thinking":"hidden thoughts"},"done":false})")
        .raw(R"([1,2,3])")
        .raw("  " + fakes::chat_piece_line(" two") + "  ")
        .raw("\u00a0" + fakes::chat_piece_line(" — three") + "\u3000");
    model.push_chat(s);
    std::vector<std::string> pieces;
    EXPECT_EQ(chat("Hi", pieces), "One two — three");
    // Neither the thinking text nor the empty content produces a piece, so the callback is called
    // three times for nine lines.
    EXPECT_EQ(pieces, (std::vector<std::string>{"One", " two", " — three"}));
    // One request means that neither the error line nor the missing done line was treated as a
    // failed attempt.
    EXPECT_EQ(model.chat_count(), 1u);
}

TEST_F(LocalClientTest, ReadingStopsAtTheDoneLine) {
    ChatScript s = ChatScript::pieces({"Kept"});
    // This line follows the one that marks the reply as done, so a client that read to the end of
    // the connection would add it to the text.
    s.raw(fakes::chat_piece_line("after done"));
    model.push_chat(s);
    std::vector<std::string> pieces;
    EXPECT_EQ(chat("Hi", pieces), "Kept");
}

// Checks the rule that decides about another attempt: as long as no piece has reached the callback
// a failure may be retried, but after the first piece a retry would repeat text the reader already
// has, so the error goes to the caller.
TEST_F(LocalClientTest, RetriesFreeMemoryAndFallBackOnlyBeforeTheFirstPiece) {
    struct Case {
        const char* name;
        std::vector<ChatScript> scripts;
        std::optional<std::string> reply; // absent: the call fails
        long failed_status;               // the status of the error that reaches the caller, 0 for a cut
        std::vector<std::string> pieces;
        std::vector<std::string> models;
        std::size_t releases;
    };
    const std::string main = "gemma4:26b", fallback = "gemma3:12b";
    // With errors 404 and 500 and then a good reply, the models asked are main, main, fallback,
    // with one release after the first failure and none before the fallback. In the last case the
    // first attempt fails cleanly, the second delivers "x" and is cut, so the fallback is not
    // tried.
    const Case cases[] = {
        {"first attempt answers", {ChatScript::pieces({"ok"})}, "ok", 0, {"ok"}, {main}, 0},
        {"main model fails once, the retry after the release answers",
         {ChatScript::error(500), ChatScript::pieces({"second"})},
         "second",
         0,
         {"second"},
         {main, main},
         1},
        {"main model fails twice before any piece, the fallback answers",
         {ChatScript::error(404), ChatScript::error(500), ChatScript::pieces({"small ", "model"})},
         "small model",
         0,
         {"small ", "model"},
         {main, main, fallback},
         1},
        {"a cut before any piece counts as a failure before any piece",
         {ChatScript().raw("not json").then_cut(), ChatScript::error(500), ChatScript::pieces({"fb"})},
         "fb",
         0,
         {"fb"},
         {main, main, fallback},
         1},
        {"all three fail: the fallback's error reaches the caller",
         {ChatScript::error(500), ChatScript::error(500), ChatScript::error(503)},
         std::nullopt,
         503,
         {},
         {main, main, fallback},
         1},
        {"failure after three pieces: no second request",
         {ChatScript::pieces({"a", "b", "c"}, false).then_cut()},
         std::nullopt,
         0,
         {"a", "b", "c"},
         {main},
         0},
        {"second attempt fails after a piece: no fallback",
         {ChatScript::error(500), ChatScript::pieces({"x"}, false).then_cut()},
         std::nullopt,
         0,
         {"x"},
         {main, main},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both servers are cleared because the models asked and the releases are counted per case.
        model.clear_requests();
        image.clear_requests();
        for (const auto& s : c.scripts)
            model.push_chat(s);
        std::vector<std::string> pieces;
        if (c.reply) {
            EXPECT_EQ(chat("Write", pieces), *c.reply);
            EXPECT_EQ(*end, std::optional<std::string>("end_turn"));
        } else {
            try {
                // The call must throw. If it returns instead, ADD_FAILURE records that, and the
                // checks after the handler still run.
                chat("Write", pieces);
                ADD_FAILURE() << "the call should fail";
            } catch (const http::HttpError& e) {
                // A cut connection has no status to compare, so 0 in the table skips this check.
                // When all three attempts fail, the status is that of the last one: 503 after two
                // errors of 500.
                if (c.failed_status) {
                    EXPECT_EQ(e.status(), c.failed_status);
                }
            }
            // A failed call leaves the slot empty even when pieces arrived, which tells a broken
            // reply from a finished one.
            EXPECT_EQ(*end, std::nullopt);
        }
        EXPECT_EQ(pieces, c.pieces);
        EXPECT_EQ(models_asked(), c.models);
        // The image server receives nothing but release requests here, so its request count is the
        // number of releases.
        EXPECT_EQ(image.request_count(), c.releases);
        // Every attempt sends the same messages.
        for (const auto& body : model.chat_bodies())
            EXPECT_EQ(body["messages"], model.chat_bodies()[0]["messages"]);
    }
}

TEST_F(LocalClientTest, ServerDownFailsAfterThreeAttempts) {
    // The settings are built while both servers run and used after they stop, so the client calls
    // addresses where a server used to answer.
    models::LocalSettings s = testing::settings_for(model, image);
    model.stop();
    image.stop();
    models::_set_settings(s);
    std::vector<std::string> pieces;
    // The failed memory release must not hide the outcome: the caller still gets the HTTP error.
    EXPECT_THROW(chat("Write", pieces), http::HttpError);
    EXPECT_TRUE(pieces.empty());
}

TEST_F(LocalClientTest, MemoryReleaseAnswersTrueOnlyForASuccess) {
    EXPECT_TRUE(models::_free_comfyui_vram());
    auto requests = image.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    // The body is compared as text, so key order and spacing are fixed too.
    EXPECT_EQ(requests[0].body, R"({"unload_models":true,"free_memory":true})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");

    // Both an error status and, further down, a refused connection give false and not an
    // exception, so a failed release cannot stop the retry that follows it.
    image.set_status(500);
    EXPECT_FALSE(models::_free_comfyui_vram());
    image.stop();
    EXPECT_FALSE(models::_free_comfyui_vram());
}

TEST_F(LocalClientTest, Readiness) {
    struct Case {
        const char* name;
        std::string main_model;
        std::vector<std::string> installed;
        std::optional<std::string> tags_body; // replaces the model list when set
        bool ready;
        std::optional<std::string> why;
    };
    // Either of the two models is enough. A wanted name without a tag matches any tag, so "gemma4"
    // accepts "gemma4:26b", while "gemma4:latest" does not. An answer that is valid JSON but lists
    // no usable model gives "missing"; one that is not JSON counts as "unreachable".
    const Case cases[] = {
        {"main model installed exactly", "gemma4:26b", {"gemma4:26b"}, {}, true, {}},
        {"only the fallback installed", "gemma4:26b", {"gemma3:12b"}, {}, true, {}},
        {"wanted name without a tag matches a tagged one", "gemma4", {"llama3:8b", "gemma4:26b"}, {}, true, {}},
        {"a tagged wanted name needs the exact tag", "gemma4:latest", {"gemma4:26b"}, {}, false, "missing"},
        {"neither installed", "gemma4:26b", {"llama3:8b"}, {}, false, "missing"},
        {"no models", "gemma4:26b", {}, {}, false, "missing"},
        {"answer without a models list", "gemma4:26b", {}, R"({"other":1})", false, "missing"},
        {"entries that are not objects are skipped",
         "gemma4:26b",
         {},
         R"({"models":["gemma4:26b",{}]})",
         false,
         "missing"},
        {"answer that is not JSON", "gemma4:26b", {}, "<html>", false, "unreachable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        models::LocalSettings s = testing::settings_for(model, image);
        s.LOCAL_MODEL = c.main_model;
        models::_set_settings(s);
        if (c.tags_body)
            model.set_tags_body(200, *c.tags_body);
        else
            model.set_models(c.installed);
        // The reason is empty when the desk is ready, and otherwise one of the two words that
        // local_not_ready_advice takes.
        auto [ready, why] = models::local_ready();
        EXPECT_EQ(ready, c.ready);
        EXPECT_EQ(why, c.why);
    }
    EXPECT_EQ(model.requests().back().path, "/api/tags");
}

TEST_F(LocalClientTest, ReadinessAddressAndAStoppedServer) {
    model.set_models({"gemma4:26b"});
    models::LocalSettings s = testing::settings_for(model, image);
    s.LOCAL_URL = model.url(); // no "/api/" in it: "/api/tags" is appended whole
    models::_set_settings(s);
    EXPECT_TRUE(models::local_ready().first);
    // The other tests use an address that contains "/api/"; both forms have to lead to the same
    // path.
    EXPECT_EQ(model.requests().back().path, "/api/tags");

    model.stop();
    auto [ready, why] = models::local_ready(1.0);
    // A refused connection is reported as a result and does not throw, so callers can ask at any
    // time.
    EXPECT_FALSE(ready);
    EXPECT_EQ(why, std::optional<std::string>("unreachable"));
}

TEST_F(LocalClientTest, AdviceWhenNotReadyNamesTheAddressAndModelsInForce) {
    models::LocalSettings s = testing::settings_for(model, image);
    // The address and both names differ from the usual ones, so a text with fixed defaults would
    // fail the comparison.
    s.LOCAL_URL = "http://127.0.0.1:9/api/chat";
    s.LOCAL_MODEL = "big:1";
    s.LOCAL_FALLBACK_MODEL = "small:2";
    models::_set_settings(s);
    EXPECT_EQ(models::local_not_ready_advice("unreachable"),
              "no local model server answers at http://127.0.0.1:9/api/chat: start one with the models big:1 and "
              "small:2, or set ORVANT_LOCAL_URL; see the README");
    // Each reason has its own remedy: start a server or change the address for the first, add a
    // model or change the names for this one.
    EXPECT_EQ(models::local_not_ready_advice("missing"),
              "the local model server at http://127.0.0.1:9/api/chat has neither of the models big:1 and small:2: add "
              "one of them to it, or set ORVANT_LOCAL_MODEL and ORVANT_LOCAL_FALLBACK_MODEL; see the README");
}

TEST(LocalSettingsTest, ReadOnceFromTheEnvironmentAndRefuseNonIntegers) {
    struct Case {
        const char* name;
        const char* variable;
        const char* value;
        bool loads;
    };
    // A number followed by other characters, such as "8192k" or "1.5", must be refused as a whole;
    // a parser that stopped at the first bad character would accept 8192 or 1.
    const Case cases[] = {
        {"context window not a number", "ORVANT_LOCAL_NUM_CTX", "lots", false},
        {"context window with a unit", "ORVANT_LOCAL_NUM_CTX", "8192k", false},
        {"time-out with a fraction", "ORVANT_LOCAL_TIMEOUT", "1.5", false},
        {"time-out as a word", "ORVANT_LOCAL_TIMEOUT", "ten", false},
        {"context window as a whole number", "ORVANT_LOCAL_NUM_CTX", "16384", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv set(c.variable, c.value);
        if (c.loads) {
            EXPECT_NO_THROW(models::load_settings());
        } else {
            try {
                models::load_settings();
                ADD_FAILURE() << "loading should fail";
            } catch (const OrvantError& e) {
                // The message has to name the variable, so that whoever starts the program knows
                // which setting to correct.
                EXPECT_NE(std::string(e.what()).find(c.variable), std::string::npos) << e.what();
            }
        }
    }
    {
        // Every variable gets a value of its own, so two settings read from each other's variable
        // would show up below.
        ScopedEnv url("ORVANT_LOCAL_URL", "http://127.0.0.1:1/api/chat");
        ScopedEnv main("ORVANT_LOCAL_MODEL", "m1");
        ScopedEnv fallback("ORVANT_LOCAL_FALLBACK_MODEL", "m2");
        ScopedEnv ctx("ORVANT_LOCAL_NUM_CTX", "2048");
        ScopedEnv think("ORVANT_LOCAL_THINK", "true"); // only "1" turns thinking on
        ScopedEnv timeout("ORVANT_LOCAL_TIMEOUT", "30");
        ScopedEnv free("ORVANT_COMFYUI_FREE_URL", "http://127.0.0.1:2/free");
        const models::LocalSettings& s = models::load_settings();
        EXPECT_EQ(s.LOCAL_URL, "http://127.0.0.1:1/api/chat");
        EXPECT_EQ(s.LOCAL_MODEL, "m1");
        EXPECT_EQ(s.LOCAL_FALLBACK_MODEL, "m2");
        EXPECT_EQ(s.LOCAL_NUM_CTX, 2048);
        // The word "true" leaves thinking off, and no error is raised for it, unlike a malformed
        // number.
        EXPECT_FALSE(s.LOCAL_THINK);
        EXPECT_EQ(s.LOCAL_TIMEOUT, 30);
        EXPECT_EQ(s.COMFYUI_FREE_URL, "http://127.0.0.1:2/free");
        // Set after `think` in the same scope, so this value is the one in force for the second
        // load.
        ScopedEnv think_on("ORVANT_LOCAL_THINK", "1");
        EXPECT_TRUE(models::load_settings().LOCAL_THINK);
    }
    // This test has no fixture to clean up after it, so it clears the loaded settings itself;
    // otherwise later tests would see the addresses and models set above.
    models::_set_settings(models::LocalSettings{});
}

} // namespace
} // namespace orvant
