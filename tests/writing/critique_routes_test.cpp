// The craft critique stream: its refusal of a short draft, progress as each score arrives, the parsed
// result, the one silent retry, and failures.

#include "core/text.h"
#include "critique/critique.h"
#include "writing/writing_test_support.h"

namespace orvant::writing_test {
namespace {

// Drives /api/critique with scripted model replies and compares the whole event list of each run.
// Replies are queued first and the request is run after, so the queue order decides which attempt
// gets which reply. The expected result comes from critique::parse over the same pieces joined
// together, so the stream and a parse of the whole text must agree. Requests kept by the fake
// model show which prompt was sent, or that none was.
const std::string BUSY = models::DESK_BUSY_MSG;
// The 200 x's alone reach the minimum length, so a test using this draft gets past the short-draft
// refusal.
const std::string DRAFT = "The Father loved a rebellious world and gave his only Son. " + std::string(200, 'x');

Json criterion(const std::string& name, int score) {
    return {{"name", name}, {"score", score}, {"why", "w " + name}, {"fix", "f " + name}};
}

// A reply as a model writes it, one criterion a piece, so that each piece carries one "score".
std::vector<std::string> reply_pieces(const std::vector<Json>& criteria, double overall) {
    // The opening piece and the closing one carry no "score", so n criteria make n + 2 pieces.
    std::vector<std::string> pieces = {"{\"criteria\": ["};
    for (std::size_t i = 0; i < criteria.size(); ++i)
        pieces.push_back((i ? ", " : "") + criteria[i].dump());
    pieces.push_back("], \"overall\": " + Json(overall).dump() + ", \"topFixes\": [\"First fix\"]}");
    return pieces;
}

Event progress(int done, int total) {
    return {"progress", Json{{"done", done}, {"total", total}}};
}

// Both events go out before the model's outcome is known, so they are expected even when the call
// fails.
std::vector<Event> opening(int total) {
    return {{"start", Json{{"total", total}}}, step("score", "Scoring against " + std::to_string(total) + " criteria")};
}

Json empty_result(const std::string& error) {
    return {{"error", error}, {"overall", 0}, {"criteria", Json::array()}, {"topFixes", Json::array()}};
}

TEST_F(WritingTest, CritiqueRefusesADraftUnder200Characters) {
    // The padded body is 205 characters long but only 199 once trimmed, so the length must be
    // taken after trimming. An object without text and a body that is an array count as an empty
    // draft.
    for (const Json& body : {Json::object(), Json{{"text", std::string(199, 'w')}},
                             Json{{"text", "   " + std::string(199, 'w') + "  \n"}}, Json::array({1, 2})}) {
        SCOPED_TRACE(body.dump());
        Answer a = run(service, post("/api/critique", body));
        EXPECT_EQ(a.events, (std::vector<Event>{{"result", empty_result("Write a draft first.")}, done(false)}));
    }
    EXPECT_EQ(model.request_count(), 0u);
}

TEST_F(WritingTest, CritiqueStreamsProgressThenTheParsedResult) {
    struct Case {
        const char* type;
        // The counts are written out here, so a rubric that gains or loses a criterion fails the
        // test.
        int total;
    } cases[] = {{"sermon", 8}, {"devotional", 6}, {"lesson", 8}, {"notes", 5}, {"essay", 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        model.clear_requests();
        std::vector<Json> criteria;
        // The score depends on how many criteria are already in the list, giving 3, 4, 5, 3 and so
        // on.
        for (const auto& r : critique::rubric_for(c.type))
            criteria.push_back(criterion(r.name, 3 + static_cast<int>(criteria.size() % 3)));
        script(reply_pieces(criteria, 3.9));
        Answer a = run(service, post("/api/critique", Json{{"type", c.type}, {"title", " Loved "}, {"text", DRAFT}}));
        // For notes, seven pieces arrive but six progress events are expected, 0 to 5, because the
        // closing piece adds no score.
        std::vector<Event> expected = opening(c.total);
        // the first piece always reports, then each new score
        for (int n = 0; n <= c.total; ++n)
            expected.push_back(progress(n, c.total));
        Json result = critique::parse(text::join(reply_pieces(criteria, 3.9), ""));
        expected.push_back({"result", result});
        expected.push_back(done(true));
        EXPECT_EQ(a.events, expected);
        // Checked against plain numbers, since an empty parse on both sides would also compare
        // equal.
        EXPECT_EQ(result["overall"], 3.9);
        EXPECT_EQ(result["criteria"].size(), static_cast<std::size_t>(c.total));
        // the component's prompt and system prompt, on the local model (Deep Think off)
        EXPECT_EQ(local_messages(), conversation({{"system", std::string(critique::SYSTEM)},
                                                  {"user", critique::build_prompt(c.type, "Loved", DRAFT)}}));
    }
}

TEST_F(WritingTest, CritiqueRetriesOnceSilentlyAndSaysWhatFailed) {
    // Two criteria are enough for a result although the body, which names no type, is scored
    // against eight.
    const std::vector<Json> criteria = {criterion("Faithfulness to the text", 4), criterion("Clarity of language", 2)};
    const Json good = critique::parse(text::join(reply_pieces(criteria, 3), ""));
    ::testing::internal::CaptureStderr();
    // Each case queues one outcome per attempt. Progress comes from the first attempt alone: after
    // prose the count stays at 0 even though the second reply holds two scores, and after a failed
    // call there is no progress event. An empty list is tried again, yet it is kept with
    // done(true) when the second reply is prose.
    struct Case {
        const char* name;
        std::function<void()> first, second;
        std::vector<Event> after_opening;
    } cases[] = {
        {"prose, then a critique: the second replaces it",
         [&] { script({"I would give it a 4."}); },
         [&] { script(reply_pieces(criteria, 3)); },
         {progress(0, 8), {"result", good}, done(true)}},
        {"an empty list, then prose: the first stands",
         [&] { script({"{\"criteria\": [], \"overall\": 0}"}); },
         [&] { script({"no"}); },
         {progress(0, 8),
          {"result", {{"overall", 0.0}, {"criteria", Json::array()}, {"topFixes", Json::array()}}},
          done(true)}},
        {"prose twice: the busy sentence",
         [&] { script({"Lovely sermon!"}); },
         [&] { script({"Truly."}); },
         {progress(0, 8), {"result", empty_result(BUSY)}, done(false)}},
        {"a failed call twice: the calm sentence",
         [&] { failing_call(); },
         [&] { failing_call(); },
         {{"result", {{"overall", 0}, {"criteria", Json::array()}, {"topFixes", Json::array()}, {"error", BUSY}}},
          done(false)}},
        {"a failed call, then a critique",
         [&] { failing_call(); },
         [&] { script(reply_pieces(criteria, 3)); },
         {{"result", good}, done(true)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both outcomes must be queued before the request, because the retry happens inside the
        // one run() call.
        c.first();
        c.second();
        Answer a = run(service, post("/api/critique", Json{{"text", DRAFT}}));
        EXPECT_EQ(a.events, concat(opening(8), c.after_opening));
    }
    // The capture covers the whole table, so this log holds what the failing cases wrote.
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("model call failed: "), std::string::npos) << log;
}

} // namespace
} // namespace orvant::writing_test
