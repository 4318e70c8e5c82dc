/*
 * Checks the path of a critique: rubric_for picks the criteria for a type of piece, build_prompt
 * writes them and the draft into a request, and parse turns the model's reply into a fixed JSON
 * shape. The replies are literals, so no model is called. Criteria are compared by name through a
 * small helper, which makes a changed order fail as well as a changed name.
 */
#include "core/text.h"
#include "critique/critique.h"

#include <gtest/gtest.h>

namespace orvant::critique {
namespace {

std::vector<std::string> names(const std::vector<Criterion>& rubric) {
    std::vector<std::string> out;
    for (const auto& c : rubric)
        out.push_back(c.name);
    return out;
}

TEST(Rubric, EachPieceTypeHasItsCriteria) {
    const auto sermon = rubric_for("sermon");
    EXPECT_EQ(names(sermon),
              (std::vector<std::string>{"Faithfulness to the text", "One clear main idea", "Structure and movement",
                                        "Illustration", "Application", "Clarity of language",
                                        "The hearers' resistance met", "Length for the occasion"}));
    for (const auto& c : sermon) {
        SCOPED_TRACE(c.name);
        // A criterion needs its question and the wording for scores one, three and five; one empty
        // field fails the check.
        EXPECT_FALSE(c.question.empty() || c.one.empty() || c.three.empty() || c.five.empty());
    }
    // The devotional rubric has 6 criteria, as the prompt test also counts, against 8 for a
    // sermon.
    EXPECT_LT(rubric_for("devotional").size(), sermon.size());
    EXPECT_EQ(names(rubric_for("Essay")), names(sermon));
    // Blanks around the type and its capitals must not change the rubric chosen.
    EXPECT_EQ(names(rubric_for(" Lesson ")), names(rubric_for("lesson")));
    for (const char* type : {"lesson", "handout", "notes", "devotional"}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(names(rubric_for(type)).front(), "Faithfulness to the text");
    }
}

TEST(Prompt, NamesEveryCriterionAndAsksForOneScoreEach) {
    // The long tail makes the later search for the whole draft fail if the prompt shortens a text
    // of this length.
    const std::string draft = "Grace meets us where we are. " + std::string(300, 'x');
    const std::string prompt = build_prompt("devotional", "  Morning Mercy ", draft);
    // The title is given with blanks around it and must appear trimmed between the quotes.
    EXPECT_NE(prompt.find("Score this devotional draft titled \"Morning Mercy\""), std::string::npos);
    for (const auto& c : rubric_for("devotional")) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(prompt.find(c.name + " — " + c.question), std::string::npos);
        EXPECT_NE(prompt.find("5: " + c.five), std::string::npos);
    }
    EXPECT_NE(prompt.find("RUBRIC (6 criteria)"), std::string::npos);
    EXPECT_NE(prompt.find(draft), std::string::npos);
    EXPECT_NE(prompt.find("\"score\": int"), std::string::npos);
    // a rubric given replaces the built-in one
    const std::string own = build_prompt("sermon", "", draft, Json::array({{{"name", "Brevity"}}, "Warmth"}));
    // An own rubric may mix objects that carry a name with plain strings; both end up as numbered
    // names.
    EXPECT_NE(own.find("RUBRIC (2 criteria):\n1. Brevity\n2. Warmth"), std::string::npos);
    EXPECT_EQ(own.find("Faithfulness"), std::string::npos);
    // With an empty title the whole " titled " phrase is left out, not just the quoted name.
    EXPECT_EQ(own.find(" titled "), std::string::npos);
}

TEST(Parse, RepliesAsModelsWriteThem) {
    struct Case {
        const char* name;
        std::string reply;
        // In the first row 3.04 is expected as 3.0 and the blank fix is dropped. In the second, 9
        // becomes 5, 0 becomes 1 and the entry without a score goes, so the missing overall is
        // (4+5+1+2+2)/5 = 2.8. Its missing fixes are taken from the lowest scores, ties in reply
        // order: f1, f2, f2b.
        Json expected;
    } cases[] = {
        {"plain",
         R"({"criteria": [{"name": "Illustration", "score": 2, "why": "Generic.", "fix": "Tell the flood story."},
             {"name": "Clarity of language", "score": 4, "why": "Plain.", "fix": ""}],
             "overall": 3.04, "topFixes": ["Tell the flood story.", " "]})",
         {{"overall", 3.0},
          {"criteria",
           {{{"name", "Illustration"}, {"score", 2}, {"why", "Generic."}, {"fix", "Tell the flood story."}},
            {{"name", "Clarity of language"}, {"score", 4}, {"why", "Plain."}, {"fix", ""}}}},
          {"topFixes", {"Tell the flood story."}}}},
        {"fenced after prose, scores as text and out of range, no overall, no fixes",
         "Here is my assessment:\n```json\n"
         R"({"criteria": [{"name": "A", "score": "4/5", "why": "w", "fix": "f4"},
             {"name": "B", "score": 9, "fix": "f5"}, {"name": "C", "score": 0, "fix": "f1"},
             {"name": "D", "score": 2, "fix": "f2"}, {"name": "E", "score": 2, "fix": "f2b"}, {"name": "no score"}]})"
         "\n```",
         {{"overall", 2.8},
          {"criteria",
           {{{"name", "A"}, {"score", 4}, {"why", "w"}, {"fix", "f4"}},
            {{"name", "B"}, {"score", 5}, {"why", ""}, {"fix", "f5"}},
            {{"name", "C"}, {"score", 1}, {"why", ""}, {"fix", "f1"}},
            {{"name", "D"}, {"score", 2}, {"why", ""}, {"fix", "f2"}},
            {{"name", "E"}, {"score", 2}, {"why", ""}, {"fix", "f2b"}}}},
          {"topFixes", {"f1", "f2", "f2b"}}}},
        {"the model says it cannot score",
         R"({"error": "The draft is empty."})",
         {{"overall", 0}, {"criteria", Json::array()}, {"topFixes", Json::array()}, {"error", "The draft is empty."}}},
        {"an empty list of criteria",
         R"({"criteria": [], "overall": 0})",
         {{"overall", 0.0}, {"criteria", Json::array()}, {"topFixes", Json::array()}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.reply), c.expected);
    }
}

TEST(Parse, UnparseableRepliesFail) {
    // In turn: nothing, prose without JSON, an object without criteria, an array and a JSON text
    // cut short. A missing criteria list fails here, while an empty one or an error object is
    // accepted above.
    for (const char* reply : {"", "I liked it a lot, 4 out of 5.", "{\"overall\": 4}", "[1, 2]", "{\"criteria\": "}) {
        SCOPED_TRACE(reply);
        EXPECT_THROW(parse(reply), CritiqueParseError);
    }
}

} // namespace
} // namespace orvant::critique
