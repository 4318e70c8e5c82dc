/*
 * Checks the Socratic study: its question table, the gate that decides whether a study is ready to
 * compose, the two prompts, and the reading of the mentor's reply. The gate builds on the smaller
 * rules tested before it, the word count and the own-words check, so a failure there will often
 * show in the gate tests too. Expected messages and prompts are written out in full, which means a
 * change of wording in the code has to be made here as well.
 */
#include "composition/socratic.h"
#include "composition/study_answers.h"
#include "core/error.h"
#include "core/text.h"

#include <gtest/gtest.h>

using namespace orvant;
using namespace orvant::composition;
using orvant::testing_support::full_answers;

namespace {

// The count must not be negative, since the cast would turn it into a huge size.
std::string repeat(const std::string& phrase, int times) {
    std::vector<std::string> parts(static_cast<std::size_t>(times), phrase);
    return text::join(parts, " ");
}

// 120 characters of ordinary prose; the same text without its last letter is 119.
const std::string PROSE_120 = "Grace is not earned by our striving; the father runs to meet the son before a single "
                              "word of apology can be spoken here.";
// One character below the limit, with words varied enough that length is the only rule it fails.
const std::string PROSE_119 = "The shepherd leaves the ninety nine to find one lost sheep, and heaven rejoices over "
                              "every sinner who comes home again.";

} // namespace

TEST(SocraticQuestions, TableInStageOrderWithNounFilled) {
    // Fatal, because the loop below takes its stages from this list.
    ASSERT_EQ(STAGES,
              (std::vector<std::string>{"foundation", "observation", "interpretation", "application", "your_words"}));
    std::vector<std::string> ids;
    for (const auto& stage : STAGES)
        for (const auto& q : core_questions(stage, "lesson"))
            ids.push_back(q.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"passage", "audience", "occasion", "stands_out", "meaning", "context",
                                             "applies", "resistance", "main_point", "my_story"}));

    struct Case {
        std::string area, noun;
    };
    // Areas outside sermon, lesson and devotional, the empty one included, are worded as message
    // instead of being refused.
    for (const auto& c : std::vector<Case>{{"sermon", "sermon"},
                                           {"lesson", "lesson"},
                                           {"devotional", "devotional"},
                                           {"handout", "message"},
                                           {"", "message"}}) {
        SCOPED_TRACE(c.area);
        const auto foundation = core_questions("foundation", c.area);
        EXPECT_EQ(foundation[0].q, "What passage (or topic anchored in a passage) is this " + c.noun + " built on?");
        const auto words = core_questions("your_words", c.area);
        EXPECT_EQ(words[1].q, "Write one application or illustration from your own ministry or life that belongs in "
                              "this " +
                                  c.noun + ".");
        EXPECT_EQ(words[0].kind, "write");
        EXPECT_EQ(foundation[0].kind, "text");
    }
    // The table itself keeps the placeholder.
    EXPECT_NE(QUESTIONS.at("foundation")[0].q.find("{noun}"), std::string::npos);
    // An unknown stage gives an empty list and does not throw.
    EXPECT_TRUE(core_questions("nonsense", "sermon").empty());
}

TEST(SocraticWords, StraightApostropheJoinsCurlyAndDigitsSplit) {
    struct Case {
        std::string text;
        std::size_t count;
    };
    // A word is a run of plain letters with straight apostrophes allowed. So the curly form splits
    // into It, s, God, s, word, and the accented letter splits its word into na and ve, which
    // makes three with faith.
    for (const auto& c : std::vector<Case>{{"It's God's word", 3},
                                           {"It\u2019s God\u2019s word", 5},
                                           {"Psalm23 and 1Cor 13", 3},
                                           {"na\u00efve faith", 3},
                                           {"  ", 0},
                                           {"SHOUTED Words", 2}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(_word_count(c.text), c.count);
    }
}

// Length is judged first, on the trimmed text, and needs 120 characters. Longer texts must then
// show words of their own: no short cycle repeated throughout, and no single word that takes up
// too much.
TEST(SocraticWritingQuality, OwnWordsRules) {
    ASSERT_EQ(text::length(PROSE_120), 120u);
    ASSERT_EQ(text::length(PROSE_119), 119u);
    // Counting words make cycles of a known length in which no word repeats, so that only the
    // cycle rule can object.
    const std::string sixteen =
        "one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen";
    const std::string twenty = sixteen + " seventeen eighteen nineteen twenty";
    struct Case {
        std::string name, text;
        std::optional<std::string> reason;
    };
    // The longest cycle looked for is 20 words, and a last round that breaks off still counts; 21
    // words pass. The phrase about the lamb needs this rule, since each of its words is only a
    // sixth of the text. For single words the share is taken of all words: 8 of 25 is 32 percent
    // and fails, 7 of 24 is about 29 and passes, and 6 of 20 is exactly 30 and passes. Stop words
    // are exempt, so the may reach 10 of 32.
    const std::vector<Case> cases = {
        {"120 characters of prose", PROSE_120, std::nullopt},
        {"119 characters", PROSE_119, "too_short"},
        {"blanks around do not count", "   " + PROSE_119 + "\n\n\t", "too_short"},
        {"empty", "", "too_short"},
        {"one word repeated", repeat("grace", 30), "needs_own_words"},
        {"short phrase repeated", repeat("the lamb was slain for us", 6), "needs_own_words"},
        {"sixteen-word cycle", repeat(sixteen, 3), "needs_own_words"},
        {"twenty-word cycle, cut short", repeat(twenty, 2) + " one two", "needs_own_words"},
        {"twenty-one-word cycle is past the longest period", repeat(twenty + " twentyone", 2), std::nullopt},
        {"one word over 30 percent",
         "Mercy mercy mercy mercy mercy mercy mercy mercy, it found me and kept me through the long winter of grief "
         "until it brought me home.",
         "needs_own_words"},
        {"one word under 30 percent",
         "Mercy mercy mercy mercy mercy mercy mercy, it found me and kept me through the long winter of grief until "
         "it brought me home.",
         std::nullopt},
        {"one word at exactly 30 percent",
         "Mercy mercy mercy mercy mercy mercy: the shepherd carried his lantern past orchard, meadow, bridge, river, "
         "willow, cabin, ladder home.",
         std::nullopt},
        {"stop words may repeat",
         "The the the the the the the the the the is of in to a and that for with on at by from shepherd leaves "
         "ninety nine find lost sheep heaven rejoices",
         std::nullopt},
        {"digits and symbols",
         "2024 12 31 ### 77 @@ 19:45 %% 3.14159 *** 555-1234 ++ 8080 !!! 42 ## 1000 :: 88 -- 9 17 && 64 ^^ grace 2 || "
         "5 ;; mercy 11 ~~ 3 == 6 pass",
         "needs_own_words"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [ok, reason] = writing_quality(c.text);
        EXPECT_EQ(ok, !c.reason.has_value());
        EXPECT_EQ(reason, c.reason);
    }
}

TEST(SocraticGate, AllBlankGivesSixBlockersInOrder) {
    // Several blanks in a stage are given as a number, while a single one is named by its label.
    // The two writing answers get a message each, as they are judged by length and not as blanks.
    const std::vector<std::string> expected = {
        "Foundation: three questions are still blank.",
        "Observation: one question is still blank - what stands out to you.",
        "Interpretation: two questions are still blank.",
        "Application: two questions are still blank.",
        "Your Words: your main point needs at least 120 characters of your own words.",
        "Your Words: your story needs at least 120 characters of your own words.",
    };
    Json blanks = Json::object();
    // Fills every labelled field with blanks, so the first state below differs from the others
    // only in having the keys. Null and a number are then put in to show that they count as blank
    // too.
    for (const auto& [id, label] : FIELD_LABELS)
        blanks[id] = "   ";
    blanks["meaning"] = nullptr;
    blanks["context"] = 42; // not text: blank
    // Blank answers, no answers, no answers key and an empty state must all read as the same
    // untouched study.
    for (const auto& state : std::vector<Json>{{{"area", "sermon"}, {"answers", blanks}},
                                               {{"area", "sermon"}, {"answers", Json::object()}},
                                               {{"area", "sermon"}},
                                               Json::object()}) {
        SCOPED_TRACE(state.dump());
        const auto [ok, blockers] = can_compose(state);
        EXPECT_FALSE(ok);
        EXPECT_EQ(blockers, expected);
    }
}

// Depth answers need 8 words, while the foundation answers may be a single word. Blockers follow
// the order of the stages, and within a stage the blank message comes before those for short
// answers.
TEST(SocraticGate, StageRulesAndTheirOrder) {
    struct Case {
        std::string name;
        Json changes;
        std::vector<std::string> blockers;
    };
    // The father runs to meet his son has seven words and is blocked; adding out makes eight.
    // Curly apostrophes help an answer over the bar: the same sentence counts 7 words with
    // straight ones and 10 with curly ones. In the blank then short row context is reported first
    // although meaning stands before it in the table, and a blank answer is not also called short.
    const std::vector<Case> cases = {
        {"complete study", Json::object(), {}},
        {"one-word foundation answers", {{"passage", "John"}, {"audience", "youth"}, {"occasion", "camp"}}, {}},
        {"seven-word depth answer",
         {{"stands_out", "The father runs to meet his son."}},
         {"Observation: say a little more about what stands out to you - at least 8 words."}},
        {"eight-word depth answer", {{"stands_out", "The father runs out to meet his son."}}, {}},
        {"straight apostrophes make seven words",
         {{"resistance", "It's God's grace that won't let go"}},
         {"Application: say a little more about where your people may struggle - at least 8 words."}},
        {"curly apostrophes split words", {{"resistance", "It\u2019s God\u2019s grace that won\u2019t let go"}}, {}},
        {"blank depth answer only gives the blank message",
         {{"context", ""}},
         {"Interpretation: one question is still blank - what is happening around the passage."}},
        {"blank then short in one stage",
         {{"meaning", "God welcomes sinners home."}, {"context", nullptr}},
         {"Interpretation: one question is still blank - what is happening around the passage.",
          "Interpretation: say a little more about what the passage is saying - at least 8 words."}},
        {"short answers in table order",
         {{"applies", "Come home."}, {"resistance", "Pride."}},
         {"Application: say a little more about how it applies to your people - at least 8 words.",
          "Application: say a little more about where your people may struggle - at least 8 words."}},
        {"stages in order",
         {{"occasion", ""}, {"applies", "Come home."}, {"my_story", repeat("grace", 30)}},
         {"Foundation: one question is still blank - the occasion.",
          "Application: say a little more about how it applies to your people - at least 8 words.",
          "Your Words: your story needs your own words - a few real sentences about what you found."}},
        {"short main point",
         {{"main_point", PROSE_119}},
         {"Your Words: your main point needs at least 120 characters of your own words."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a complete study and overwrites only the named answers, so the
        // blockers that appear come from those changes.
        Json answers = full_answers();
        for (const auto& [id, value] : c.changes.items())
            answers[id] = value;
        const auto [ok, blockers] = can_compose({{"area", "lesson"}, {"answers", answers}});
        EXPECT_EQ(ok, c.blockers.empty());
        EXPECT_EQ(blockers, c.blockers);
    }
}

TEST(SocraticPrompts, FollowupPrompt) {
    // One answer is empty and one belongs to another stage, and neither may reach the prompt.
    const Json answers = {{"meaning", "God welcomes sinners."}, {"context", ""}, {"stands_out", "ignored here"}};
    EXPECT_EQ(followup_prompt("interpretation", "devotional", answers),
              "You are a wise homiletics mentor using the Socratic method with a devotional writer.\n"
              "Stage: interpretation. Their answers so far:\n"
              "- In your own words, what is this passage saying? -> God welcomes sinners.\n"
              "\n"
              "Ask at most 2 short follow-up questions that push THEIR thinking deeper. Never answer for them, never "
              "suggest content - only ask. Return a JSON array of question strings, nothing else.");
    // Only empty answers are left out; blanks are sent as they are.
    EXPECT_NE(followup_prompt("interpretation", "sermon", {{"context", " "}})
                  .find("\n- What is happening around this passage - who is speaking, to whom, and why? ->  \n\n"),
              std::string::npos);
    const std::string foundation = followup_prompt("foundation", "handout", {{"passage", "Ruth 1"}});
    EXPECT_NE(foundation.find("with a message writer."), std::string::npos);
    EXPECT_NE(foundation.find("- What passage (or topic anchored in a passage) is this message built on? -> Ruth 1\n"),
              std::string::npos);
}

TEST(SocraticPrompts, ComposePromptRulesStudyAndResearch) {
    // The answers are deliberately out of table order: the prompt must list them as they stand
    // here, drop the blank one, keep the unknown id and leave the spaces and the line break of the
    // story as typed.
    const Json state = {{"area", "lesson"},
                        {"answers",
                         {{"my_story", "  Line one\nline two  "},
                          {"passage", "Luke 15"},
                          {"audience", "   "},
                          {"extra_note", "kept too"}}}};
    // Counts lines that open with one digit from 1 to 9 and a dot. The size is tested first so
    // that both characters can be read, and a rule numbered 10 or higher would not be counted.
    const auto count_rules = [](const std::string& prompt) {
        int n = 0;
        for (const auto& line : text::split(prompt, "\n"))
            if (line.size() > 2 && line[0] >= '1' && line[0] <= '9' && line[1] == '.')
                ++n;
        return n;
    };

    const std::string plain = compose_prompt(state, "");
    EXPECT_EQ(count_rules(plain), 5);
    // A search from the back that is limited to position 0 can match only at the start, so this
    // tests the prompt's opening words.
    EXPECT_EQ(plain.rfind("Compose a complete lesson FROM THE AUTHOR'S OWN STUDY BELOW.\nRULES:\n1. ", 0), 0u);
    const std::string tail = "Begin with the title line, then the piece itself.\n"
                             "\n"
                             "=== AUTHOR'S STUDY ===\n"
                             "[my_story]   Line one\nline two  \n"
                             "[passage] Luke 15\n"
                             "[extra_note] kept too\n"
                             "\n"
                             "=== RESEARCH ===\n"
                             "(none provided)\n";
    // The sizes are unsigned, so a prompt shorter than the tail would make the subtraction below
    // wrap round to a huge position. This fatal check stops the test first.
    ASSERT_GE(plain.size(), tail.size());
    EXPECT_EQ(plain.substr(plain.size() - tail.size()), tail);

    // A word band adds a sixth rule, in which the low figure appears twice: as the start of the
    // range and as the least to write.
    const std::string budgeted = compose_prompt(state, "[COMMENTARY — Henry]\ntext", std::pair{1400, 2000});
    EXPECT_EQ(count_rules(budgeted), 6);
    EXPECT_NE(budgeted.find("the piece itself.\n6. Length: write a finished piece of 1400-2000 words. Develop every "
                            "movement fully - exposition, illustration, application - and do not stop short of 1400 "
                            "words.\n\n=== AUTHOR'S STUDY ==="),
              std::string::npos);
    EXPECT_TRUE(budgeted.ends_with("=== RESEARCH ===\n[COMMENTARY — Henry]\ntext\n"));

    EXPECT_EQ(compose_prompt({{"area", "other"}}, "").rfind("Compose a complete message FROM", 0), 0u);
}

// The mentor was asked for a bare array, but a model may wrap it in prose, so the parser has to
// find the array inside the reply.
TEST(SocraticFollowups, ParsingTheMentorReply) {
    struct Case {
        std::string name, reply;
        std::vector<std::string> questions;
    };
    // Stopping at the first closing bracket would cut What is [the] cost? short, and running to
    // the last one would take in a note after the array. A list without a question, such as [1] or
    // [1, 2], is passed over for a later one, yet an empty array alone is a valid reply with no
    // questions. Values that are not strings are dropped before the limit of two applies, which is
    // why C? is kept in the third row.
    const std::vector<Case> good = {
        {"prose around the array",
         "Sure! Here you go:\n[\"Why does he run?\", \"Who is watching?\"]\nHope it helps.",
         {"Why does he run?", "Who is watching?"}},
        {"three questions keep two", R"(["A?", "B?", "C?"])", {"A?", "B?"}},
        {"non-strings dropped", R"([1, {"q": "x"}, "A?", null, ["B?"], "C?"])", {"A?", "C?"}},
        {"empty array", "[]", {}},
        {"brackets inside the strings", R"(Questions: ["What is [the] cost?"] done)", {"What is [the] cost?"}},
        {"a bracket in the prose after", R"(["A?", "B?"] (see note [1]))", {"A?", "B?"}},
        {"a bracket in the prose before", R"(As in [1]: ["A?", "B?"])", {"A?", "B?"}},
        {"a list of numbers before", R"(Scores [1, 2] then ["A?"] and [x])", {"A?"}},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_parse_followups(c.reply), c.questions);
    }
    // Without a usable array the parser throws instead of returning an empty list, so a caller can
    // tell a broken reply from a mentor with nothing to ask.
    for (const std::string bad :
         {"No questions today.", "", "] backwards [", "[\"unterminated\", ]]x[", "{\"a\": 1}", "[not json]"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(_parse_followups(bad), OrvantError);
    }
}
