// Companion sermon plans for a series: the count, the prompt, the one conversion retry, failures.

#include "history/series_loader.h"
#include "writing/writing_test_support.h"

namespace orvant::writing_test {
namespace {

// Checks /api/series-suggest by scripting the model's replies and reading back the prompts it
// received. A reply without plans is sent to the model once more for conversion to JSON, and if
// that gives no plans either the answer is an empty list with an error. The status stays 200 on
// every path tested.
const Json SERIES = {{"title", "Signs of Life"},
                     {"passage", "John 2-11"},
                     {"weeks", {{{"n", 1}, {"topic", "John 2:1-11"}, {"title", "Water Into Wine"}}}}};
const Json PLAN = {{"week", 2},
                   {"passage", "John 4:46-54"},
                   {"title", "The Word at a Distance"},
                   {"governingImage", "A father on the road"},
                   {"thesis", "His word works where he is not seen."},
                   {"outline", {"The request", "The word"}},
                   {"why", "The second sign answers the first."}};

// Takes the last message, so the list must not be empty.
std::string user_turn(const nlohmann::json& messages) {
    return messages.back()["content"].get<std::string>();
}

TEST_F(WritingTest, SeriesSuggestAsksForTheCountHeldBetweenOneAndEight) {
    struct Case {
        Json count;
        int asked;
    } cases[] = {{20, 8}, {"abc", 3}, {nullptr, 3}, {0, 1}, {2.9, 2}, {"5", 5}, {-4, 1}};
    // Numbers are cut to whole ones and held to 1 to 8: 2.9 asks for 2, -4 for 1 and 20 for 8. The
    // text "5" is read as 5, while "abc" or no count asks for 3.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count.dump());
        model.clear_requests();
        script({Json{{"plans", {PLAN}}}.dump()});
        Json body = {{"series", SERIES}};
        // Null in the table means that the member is left out of the body.
        if (!c.count.is_null())
            body["count"] = c.count;
        Answer a = run(service, post("/api/series-suggest", body));
        EXPECT_EQ(a.status, 200);
        // One plan comes back even when eight were asked for, so the count shapes the prompt and
        // not the answer.
        EXPECT_EQ(a.json, (Json{{"plans", {PLAN}}}));
        EXPECT_EQ(user_turn(local_messages()), history::suggest_prompt(SERIES, c.asked));
    }
}

TEST_F(WritingTest, SeriesSuggestConvertsAReplyWithoutPlansOnceThenSaysSo) {
    script({"Here are some ideas: week 2 could be the official's son."});
    // The converted reply is wrapped in a code fence, which must be removed before parsing.
    script({"```json\n" + Json{{"plans", {PLAN}}}.dump() + "\n```"});
    Answer converted = run(service, post("/api/series-suggest", Json{{"series", SERIES}, {"count", 1}}));
    EXPECT_EQ(converted.json, (Json{{"plans", {PLAN}}}));
    // An assertion, because the next check reads the second request by its index.
    ASSERT_EQ(model.chat_bodies().size(), 2u);
    EXPECT_EQ(user_turn(local_messages(1)),
              "Convert this into STRICT JSON matching exactly {\"plans\":[{\"week\":int,\"passage\":str,\"title\":str,"
              "\"governingImage\":str,\"thesis\":str,\"outline\":[str],\"why\":str}]} \u2014 output ONLY the JSON:\n\n"
              "Here are some ideas: week 2 could be the official's son.");
    EXPECT_EQ(local_messages(1).front()["content"], models::JSON_SYSTEM);

    script({"No."});
    // An empty "plans" list counts as no plans, even though it is valid JSON.
    script({"{\"plans\": []}"});
    Answer none = run(service, post("/api/series-suggest", Json{{"series", SERIES}}));
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.json,
              (Json{{"plans", Json::array()}, {"error", "the model did not return usable plans \u2014 try again"}}));

    ::testing::internal::CaptureStderr();
    failing_call();
    Answer failed = run(service, post("/api/series-suggest", Json{{"series", SERIES}}));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(failed.status, 200);
    // A failed call gives the busy sentence, not the one about unusable plans.
    EXPECT_EQ(failed.json, (Json{{"plans", Json::array()}, {"error", models::DESK_BUSY_MSG}}));
    EXPECT_NE(log.find("model call failed: "), std::string::npos);
}

} // namespace
} // namespace orvant::writing_test
