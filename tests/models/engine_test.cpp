/*
 * Checks how a conversation becomes one prompt for the hosted service and how the service's event
 * stream turns back into pieces, a reply or an error. The fixture starts a fake service and points
 * ORVANT_PRO_SERVER at it; tests queue scripts there, call models::_remote_chat through the
 * helpers, then inspect the results and recorded requests. The last test adds fake local servers
 * to show which side standard_chat and preflight use as ORVANT_PRO_MODE changes.
 */
#include "core/http_client.h"
#include "models/engine.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace orvant {
namespace {

using fakes::GenerateScript;
using testing::ScopedEnv;

Json conversation(std::initializer_list<std::pair<const char*, const char*>> turns) {
    Json m = Json::array();
    for (auto [role, content] : turns)
        m.push_back(Json{{"role", role}, {"content", content}});
    return m;
}

TEST(FlattenPromptTest, ConversationBecomesOneSelfContainedPrompt) {
    struct Case {
        const char* name;
        Json messages;
        std::string expected;
    };
    // Kept parts are joined by a blank line, and the assistant's text is trimmed and put under
    // "[Written so far]". A blank assistant turn loses its heading as well, so the third case
    // leaves just "A\n\nB".
    const Case cases[] = {
        {"a fresh compose passes through", conversation({{"user", "Write the sermon."}}), "Write the sermon."},
        {"a continuation keeps all three parts",
         conversation({{"user", "Instructions and research."},
                       {"assistant", "  The text so far.\n"},
                       {"user", "Keep writing."}}),
         "Instructions and research.\n\n[Written so far]\nThe text so far.\n\nKeep writing."},
        {"empty and blank contents are skipped",
         conversation({{"user", "A"}, {"assistant", "   "}, {"system", ""}, {"system", "B"}}), "A\n\nB"},
        {"not a list", Json("text"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(models::_flatten_prompt(c.messages), c.expected);
    }
}

class HostedTest : public ::testing::Test {
protected:
    std::string remote(std::vector<std::string>* pieces = nullptr, models::SystemPrompt system = Json("Sys")) {
        return models::_remote_chat(
            conversation({{"user", "Compose."}}),
            [&](const std::string& p) {
                if (pieces)
                    pieces->push_back(p);
            },
            system);
    }

    // Turns the outcome into a string that a table can compare. The specific type must be caught
    // before std::exception, and the "other error: " prefix makes an exception of another type
    // fail the comparison even when its text matches.
    std::string hosted_error(models::SystemPrompt system = Json("Sys")) {
        try {
            remote(nullptr, system);
        } catch (const models::HostedServiceError& e) {
            return e.what();
        } catch (const std::exception& e) {
            return std::string("other error: ") + e.what();
        }
        return "no error";
    }

    fakes::FakeHosted hosted;
    // Must stay below hosted, because its initializer needs the running fake's address. The two
    // extra slashes check that a trailing slash in the setting does not leak into the path:
    // requests are still expected at /api/v1/generate.
    ScopedEnv server{"ORVANT_PRO_SERVER", hosted.url() + "//"};
};

TEST_F(HostedTest, GenerateStreamsTokensFromTheEventStream) {
    GenerateScript s;
    // Comments and unknown events add nothing. Token data that is not JSON is passed on as raw
    // text, while valid JSON that is not a string, here 42, is dropped. "done" ends the reading,
    // so "In the ", "not json" and " end" are all that arrives.
    s.add_raw(": a comment\n\n")
        .add("token", R"("In the ")")
        .add("ping", R"("ignored")")
        .add("token", "not json")
        .add("token", "42")
        .add("token", R"(" end")")
        .add("done", "{}")
        .add("token", R"("after done")");
    hosted.push_generate(s);
    std::vector<std::string> pieces;
    EXPECT_EQ(remote(&pieces), "In the not json end");
    EXPECT_EQ(pieces, (std::vector<std::string>{"In the ", "not json", " end"}));

    auto requests = hosted.requests_to("/api/v1/generate");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(Json::parse(requests[0].body), (Json{{"prompt", "Compose."}, {"system", "Sys"}}));

    remote(nullptr, std::nullopt);
    EXPECT_EQ(Json::parse(hosted.requests_to("/api/v1/generate").back().body)["system"], nullptr);
}

TEST_F(HostedTest, ServiceFailuresBecomeHostedServiceErrors) {
    struct Case {
        const char* name;
        GenerateScript script;
        std::string expected;
    };
    // An error event ends the call even after a token has been delivered. With an empty error
    // text, an event falls back to its raw data, but an error status falls back to DESK_BUSY_MSG.
    const Case cases[] = {
        {"error event with an error text",
         GenerateScript().add("token", R"("a")").add("error", R"({"error":"Quota used up."})"), "Quota used up."},
        {"error event with raw text", GenerateScript().add("error", "service on fire"), "service on fire"},
        {"error event with an empty error", GenerateScript().add("error", R"({"error":""})"), R"({"error":""})"},
        {"error status with an error body", GenerateScript::error(402, R"({"error":"Subscription needed."})"),
         "Subscription needed."},
        {"error status without a usable body", GenerateScript::error(500, "<html>"), models::DESK_BUSY_MSG},
        {"error status with an empty error", GenerateScript::error(503, R"({"error":""})"), models::DESK_BUSY_MSG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hosted.push_generate(c.script);
        EXPECT_EQ(hosted_error(), c.expected);
    }
}

TEST_F(HostedTest, UnreachableServiceIsBusyAndABrokenStreamKeepsItsTransportError) {
    hosted.push_generate(GenerateScript().add("token", R"("partial")").then_cut());
    EXPECT_THROW(remote(), http::HttpError);

    // Overrides the fixture's address for the rest of the test; with no service answering there,
    // the failure comes before any stream exists and is reported as busy.
    ScopedEnv nowhere("ORVANT_PRO_SERVER", "http://127.0.0.1:1");
    EXPECT_EQ(hosted_error(), models::DESK_BUSY_MSG);
}

TEST_F(HostedTest, HostedModeSwitchIsReadAtEachUse) {
    fakes::FakeModelServer model;
    fakes::FakeImageServer image;
    models::_set_settings(testing::settings_for(model, image));
    model.push_chat(fakes::ChatScript::pieces({"local"}));
    {
        ScopedEnv mode("ORVANT_PRO_MODE", std::nullopt);
        EXPECT_FALSE(models::hosted_mode());
        EXPECT_EQ(models::standard_chat(conversation({{"user", "x"}}), {}, std::nullopt), "local");
    }
    {
        ScopedEnv mode("ORVANT_PRO_MODE", "prod");
        EXPECT_TRUE(models::hosted_mode());
        EXPECT_EQ(models::standard_chat(conversation({{"user", "x"}}), {}, std::nullopt), "Hosted reply");
        // Preflight still passes with the local model server stopped, since hosted mode does not
        // depend on it.
        model.stop();
        EXPECT_EQ(models::preflight(), (std::pair<bool, std::optional<std::string>>{true, std::nullopt}));
    }
    ScopedEnv mode("ORVANT_PRO_MODE", "dev");
    EXPECT_EQ(models::preflight(), (std::pair<bool, std::optional<std::string>>{false, "unreachable"}));
    // Only the "prod" chat reached the hosted service; the local chat and the preflight calls sent
    // it no generate request.
    EXPECT_EQ(hosted.requests_to("/api/v1/generate").size(), 1u);
    // Settings outlive the test, so the addresses of these local fakes must not be left behind.
    models::_set_settings(models::LocalSettings{});
}

} // namespace
} // namespace orvant
