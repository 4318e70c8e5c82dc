/*
 * Sends requests to an App built over the system's components and checks the status and JSON body
 * of the question, validation and follow-up routes. Each test makes its own App from options that
 * SetUp has pointed at a temporary program folder. Some expected values come from the composition
 * functions themselves, so those checks tie a route to the function behind it and not to a fixed
 * wording. The follow-up tests are compiled only with ORVANT_HAS_MODELS; they swap the models'
 * settings for ones that lead to fake servers and put the old settings back afterwards.
 */
#include "apps/components.h"
#include "composition/socratic.h"
#include "composition/study_answers.h"
#include "service/app.h"
#include "support/requests.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>

#ifdef ORVANT_HAS_MODELS
#include "fakes/fake_server.h"
#include "fakes/hosted_fake.h"
#include "fakes/model_server_fake.h"
#include "models/deep.h"
#endif

namespace orvant::service {
namespace {

namespace fs = std::filesystem;
using testing_support::call;
using testing_support::full_answers;
using testing_support::json_of;
using testing_support::TempDir;

class CompositionRoutes : public ::testing::Test {
protected:
    void SetUp() override { options.program_dir = program_dir.path(); }
    TempDir program_dir;
    Options options;
};

TEST_F(CompositionRoutes, QuestionsPerArea) {
    App app(apps::system(), options);
    const Response sermon = call(app, "GET", "/api/socratic/questions");
    ASSERT_EQ(sermon.status, 200);
    const Json stages = json_of(sermon)["stages"];
    std::vector<std::string> keys;
    // Comparing vectors checks the order as well as the names, so the stages must come out of the
    // JSON object in the order STAGES gives them.
    for (const auto& [stage, list] : stages.items())
        keys.push_back(stage);
    EXPECT_EQ(keys, composition::STAGES);
    EXPECT_EQ(stages["foundation"][0],
              Json({{"id", "passage"},
                    {"q", "What passage (or topic anchored in a passage) is this sermon built on?"},
                    {"kind", "text"}}));
    EXPECT_EQ(stages["your_words"][1]["kind"], "write");

    const Response lesson = call(app, "GET", "/api/socratic/questions", nullptr, {{"area", "lesson"}});
    EXPECT_EQ(json_of(lesson)["stages"]["your_words"][1]["q"],
              "Write one application or illustration from your own ministry or life that belongs in this lesson.");

    // An empty area sent as a parameter is refused, whereas the first request, which leaves the
    // area out, gets the sermon questions. "Sermon" fails because the match is case-sensitive.
    for (const std::string area : {"handout", "", "Sermon"}) {
        SCOPED_TRACE(area);
        const Response r = call(app, "GET", "/api/socratic/questions", nullptr, {{"area", area}});
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(json_of(r), Json({{"error", "unknown area"}}));
    }
}

TEST_F(CompositionRoutes, ValidateReadsAreaAndAnswersWithFallbacks) {
    App app(apps::system(), options);
    Json short_story = full_answers();
    // Ten characters, well under the 120 named in the expected blocker. The other answers stay
    // complete, so this one change yields exactly one blocker.
    short_story["my_story"] = "Too short.";
    // The blockers for blank answers are asked of can_compose, so the "no answers at all" row
    // compares the route with the gate's own list and needs no edit when a message there is
    // reworded.
    const Json all_blank_blockers = composition::can_compose(Json::object()).second;
    const Json ok_writing = {{"main_point", {{"ok", true}, {"reason", nullptr}}},
                             {"my_story", {{"ok", true}, {"reason", nullptr}}}};
    const Json blank_writing = {{"main_point", {{"ok", false}, {"reason", "too_short"}}},
                                {"my_story", {{"ok", false}, {"reason", "too_short"}}}};

    struct Case {
        std::string name;
        Json body;
        int status;
        Json answer;
    };
    // The rows pin two fallbacks. Answers under "socratic" are used when they are not empty,
    // otherwise the top-level ones; the area is read first and the type stands in for it when it
    // is empty or absent. A wrong area is not rescued by a valid type: "notes" beside "sermon"
    // still gives 400.
    const std::vector<Case> cases = {
        {"open gate still reports writing",
         {{"area", "lesson"}, {"socratic", {{"answers", full_answers()}}}},
         200,
         {{"ok", true}, {"blockers", Json::array()}, {"writing", ok_writing}}},
        {"top-level answers",
         {{"type", "devotional"}, {"answers", short_story}},
         200,
         {{"ok", false},
          {"blockers", {"Your Words: your story needs at least 120 characters of your own words."}},
          {"writing",
           {{"main_point", {{"ok", true}, {"reason", nullptr}}},
            {"my_story", {{"ok", false}, {"reason", "too_short"}}}}}}},
        {"empty socratic answers fall back to the top level",
         {{"socratic", {{"answers", Json::object()}}}, {"answers", full_answers()}},
         200,
         {{"ok", true}, {"blockers", Json::array()}, {"writing", ok_writing}}},
        {"socratic answers win over the top level",
         {{"socratic", {{"answers", full_answers()}}}, {"answers", short_story}},
         200,
         {{"ok", true}, {"blockers", Json::array()}, {"writing", ok_writing}}},
        {"no answers at all",
         Json::object(),
         200,
         {{"ok", false}, {"blockers", all_blank_blockers}, {"writing", blank_writing}}},
        {"empty area falls to the type", {{"area", ""}, {"type", "handout"}}, 400, {{"error", "unknown area"}}},
        {"unknown area", {{"area", "notes"}, {"type", "sermon"}}, 400, {{"error", "unknown area"}}},
        {"area not text", {{"area", 7}}, 400, {{"error", "unknown area"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Response r = call(app, "POST", "/api/socratic/validate", c.body);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(json_of(r), c.answer);
    }
}

#ifdef ORVANT_HAS_MODELS

// The local model client pointed at a fake model server; the memory release fails at once.
class FollowupRoutes : public CompositionRoutes {
protected:
    // The base SetUp has to run as well, since it fills in options. The settings are saved before
    // a changed copy is installed, because they belong to the models code and would otherwise
    // carry over into later tests.
    void SetUp() override {
        CompositionRoutes::SetUp();
        saved = models::settings();
        models::LocalSettings s = saved;
        s.LOCAL_URL = model.chat_url();
        s.COMFYUI_FREE_URL = image.free_url();
        s.LOCAL_TIMEOUT = 20;
        models::_set_settings(s);
    }
    // GoogleTest calls this even after a failed ASSERT in the test body, so the saved settings
    // return in that case too.
    void TearDown() override { models::_set_settings(saved); }

    Response ask(const App& app) {
        return call(app, "POST", "/api/socratic/followups",
                    {{"stage", "interpretation"},
                     {"area", "devotional"},
                     {"answers", {{"meaning", "God welcomes sinners."}, {"context", ""}}}});
    }

    models::LocalSettings saved;
    fakes::FakeModelServer model;
    fakes::FakeImageServer image{500};
};

TEST_F(FollowupRoutes, QuestionsFromTheLocalModel) {
    App app(apps::system(), options);
    // The reply comes in two pieces, cut inside the first string, with prose on both sides of the
    // array. Of its four items, the number and the last string are absent from the expected
    // answer.
    model.push_chat(
        fakes::ChatScript::pieces({"Good work. Consider:\n[\"Why does ",
                                   "the father run?\", 3, \"Who is watching?\", \"A third?\"]\nBlessings!"}));
    const Response r = ask(app);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(json_of(r), Json({{"questions", {"Why does the father run?", "Who is watching?"}}}));

    ASSERT_EQ(model.chat_count(), 1u);
    const auto sent = model.chat_bodies()[0]["messages"];
    ASSERT_EQ(sent.size(), 1u); // one user message, no system prompt
    EXPECT_EQ(sent[0]["role"], "user");
    // The request also carried a blank "context" answer, yet the prompt must equal the one built
    // from "meaning" alone.
    EXPECT_EQ(sent[0]["content"],
              composition::followup_prompt("interpretation", "devotional", {{"meaning", "God welcomes sinners."}}));
}

TEST_F(FollowupRoutes, EveryFailureIsLoggedAndAnsweredOffline) {
    App app(apps::system(), options);
    const Json offline = {{"questions", Json::array()}, {"offline", true}};
    struct Case {
        std::string name;
        std::vector<fakes::ChatScript> scripts;
    };
    const std::vector<Case> cases = {
        {"no brackets", {fakes::ChatScript::pieces({"I think you should ask why the father ran."})}},
        {"invalid JSON", {fakes::ChatScript::pieces({"[\"Why?\", oops]"})}},
        {"model failure",
         {fakes::ChatScript::error(500), fakes::ChatScript::error(500), fakes::ChatScript::error(500)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& s : c.scripts)
            model.push_chat(s);
        // Capturing starts just before the request and GetCapturedStderr ends it, so the log holds
        // this case's output alone and the next round can start a new capture.
        testing::internal::CaptureStderr();
        const Response r = ask(app);
        const std::string log = testing::internal::GetCapturedStderr();
        // A reply that can't be used and a server error look the same to the client: status 200,
        // no questions and the offline flag. The cause shows in the log line alone.
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(json_of(r), offline);
        EXPECT_NE(log.find("model call failed: "), std::string::npos) << log;
    }
}

#endif

} // namespace
} // namespace orvant::service
