/*
 * Follows a slide deck from prompt to output: the request for strict JSON, the parsing of a reply
 * into Slide values, the filling of scripture slides through a look-up, and the rendering as
 * ProPresenter text, outline or JSON. The later stages start from hand-built slides, so a failure
 * points at one stage. Most tests run a table of named cases through one function and compare
 * whole results. The state shared between calls is a chapter store, built on first use and pointed
 * at a test data directory.
 */
#include "core/text.h"
#include "export/orvant_slides.h"
#include "verify/orvant_verify.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace orvant::exports {
namespace {

// Arguments follow the field order of Slide, which the braced return relies on: type, heading,
// lines, ref. Fields left out become empty, so slide("point") equals a normalised slide that
// carries nothing but its type.
Slide slide(std::string type, std::string heading = "", std::vector<std::string> lines = {}, std::string ref = "") {
    return {std::move(type), std::move(heading), std::move(lines), std::move(ref)};
}

// Used both as input to the word wrap and as the verse expected from the chapter store, so it has
// to match the test data to the letter.
const std::string JOHN_3_16 = "For God so loved the world, that he gave his only begotten Son, that whosoever "
                              "believeth in him should not perish, but have everlasting life.";

// Compares the prompt as one string, so a changed word, blank line or final newline fails here.
// The rules in it match the later stages: scripture lines are requested empty because
// fill_scripture replaces them.
TEST(SlidesPromptTest, TheWholePromptText) {
    const std::string want =
        "You are building presentation slides for LIVE preaching/teaching, to be shown on screen while the "
        "preacher speaks.\n"
        "\n"
        "Output STRICT JSON ONLY. No prose, no commentary, no markdown code fences. The JSON must match exactly "
        "this shape:\n"
        R"({"slides":[{"type":"title|scripture|point|quote|blank","heading":"str","lines":["str", "..."],"ref":"str"}]})"
        "\n"
        "\n"
        "Rules:\n"
        "1. The FIRST slide is a `title` slide: heading = the sermon title, and put the main passage (if any) in "
        "`ref`.\n"
        "2. Make a `scripture` slide for EACH passage that is actually quoted or expounded. Put the reference in "
        "`ref` and leave `lines` EMPTY (an empty list) -- the application fills in the verse text itself.\n"
        "3. Make `point` slides for each main movement of the message: a short `heading` plus 1-4 short bullet "
        "`lines`. Each line must be <= about 12 words.\n"
        "4. Optionally add a `quote` slide for a memorable line.\n"
        "5. Keep the TOTAL to roughly 10-20 slides.\n"
        "6. All text in `lines` must be PLAIN TEXT -- no markdown, no bullets, no asterisks.\n"
        "7. Every slide object must include all four keys: type, heading, lines, ref (use \"\" or [] where not "
        "applicable).\n"
        "\n"
        "Scripture translation to assume: WEB.\n"
        "\n"
        "SERMON TITLE: Born Again\n"
        "\n"
        "MANUSCRIPT:\n"
        "Ye must be born again.\n";
    // The title's outer blanks are stripped, and the manuscript gains a closing newline that the
    // argument does not have.
    EXPECT_EQ(build_slides_prompt("  Born Again ", "Ye must be born again.", "WEB"), want);
    // An empty translation falls back to KJV, and leaving the argument out must give the identical
    // prompt.
    const std::string kjv = build_slides_prompt("T", "M", "");
    EXPECT_NE(kjv.find("\nScripture translation to assume: KJV.\n"), std::string::npos);
    EXPECT_EQ(build_slides_prompt("T", "M"), kjv);
}

TEST(SlidesParseTest, RepliesAndTheirSlides) {
    const std::string object = R"({"slides":[{"type":"title","heading":"Born Again","lines":[],"ref":"John 3"}]})";
    const std::vector<Slide> one = {slide("title", "Born Again", {}, "John 3")};
    struct Case {
        const char* name;
        std::string reply;
        std::vector<Slide> want;
    };
    // The object is found inside fences or prose. A reply that yields no slide list gives an empty
    // vector rather than an exception, so a caller can't tell a broken reply from an empty deck by
    // the result. The spread-out object also shows that missing keys become empty fields.
    const std::vector<Case> cases = {
        {"bare object", object, one},
        {"fenced with a language", "```json\n" + object + "\n```", one},
        {"fence lines with blanks before them", "  ```JSON  \n" + object + "\n   ```\n", one},
        {"prose around the object", "Here you go:\n" + object + "\nBlessings!", one},
        {"object spread over lines", "{\n\"slides\": [\n{\"type\": \"point\"}\n]\n}", {slide("point")}},
        {"empty reply", "", {}},
        {"white space only", " \n\t ", {}},
        {"no braces", "no slides today", {}},
        {"closing brace first", "} nothing {", {}},
        {"not JSON", "{slides: nope}", {}},
        {"slides missing", R"({"deck":[]})", {}},
        {"slides not a list", R"({"slides":{"type":"title"}})", {}},
        {"empty list", R"({"slides":[]})", {}},
    };
    for (const auto& c : cases) {
        // Names the case in the failure message; without it each failure in the loop would report
        // the same source line.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_slides(c.reply), c.want);
    }
}

TEST(SlidesParseTest, EveryElementIsNormalised) {
    struct Case {
        const char* name;
        Json element;
        Slide want;
    };
    // A type that is missing, null or only white space becomes blank, while one that has content
    // but is not known becomes point: 7 and "chart" both end as point. Other values are turned
    // into text, with true written as "True" and an object as its compact JSON. Nulls among the
    // lines are dropped, so {1, nullptr, "x"} gives "1" and "x". A single value for lines becomes
    // a one-line list.
    const std::vector<Case> cases = {
        {"type with a trailing space and capitals", {{"type", "Point "}}, slide("point")},
        {"unknown type", {{"type", "chart"}}, slide("point")},
        {"missing type", {{"heading", "H"}}, slide("blank", "H")},
        {"null type", {{"type", nullptr}}, slide("blank")},
        {"blank type", {{"type", "  "}}, slide("blank")},
        {"number type", {{"type", 7}}, slide("point")},
        {"scripture in capitals",
         {{"type", "SCRIPTURE"}, {"ref", "John 3:16"}},
         slide("scripture", "", {}, "John 3:16")},
        {"not an object", 5, slide("blank")},
        {"a list", Json::array({"x"}), slide("blank")},
        {"lines as one text", {{"type", "quote"}, {"lines", "Ye must"}}, slide("quote", "", {"Ye must"})},
        {"lines with a number and a null",
         {{"type", "point"}, {"lines", {1, nullptr, "x"}}},
         slide("point", "", {"1", "x"})},
        {"lines as a number", {{"type", "point"}, {"lines", 2.5}}, slide("point", "", {"2.5"})},
        {"lines as an object", {{"type", "point"}, {"lines", {{"a", 1}}}}, slide("point", "", {R"({"a":1})"})},
        {"null lines", {{"type", "point"}, {"lines", nullptr}}, slide("point")},
        {"lines keep their spaces", {{"type", "point"}, {"lines", {" a "}}}, slide("point", "", {" a "})},
        {"heading and ref not text",
         {{"type", "title"}, {"heading", 3}, {"ref", true}},
         slide("title", "3", {}, "True")},
        {"null heading and ref", {{"type", "title"}, {"heading", nullptr}, {"ref", nullptr}}, slide("title")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Checks the element directly first, so that a failure in the check after it alone points
        // to the parsing around normalise_slide.
        EXPECT_EQ(normalise_slide(c.element), c.want);
        // the same through a whole reply
        EXPECT_EQ(parse_slides(Json{{"slides", {c.element}}}.dump()), std::vector<Slide>{c.want});
    }
}

TEST(SlidesScriptureTest, WordWrap) {
    // Five characters over the wrap width of 90, so it can't fit on a line even by itself.
    const std::string long_word(95, 'x');
    // Two short of the limit: a blank and one letter make exactly 90, a blank and two letters make
    // 91 and force a break.
    const std::string eighty_eight(88, 'a');
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"no words", " \n ", {}},
        {"John 3:16",
         JOHN_3_16,
         {"For God so loved the world, that he gave his only begotten Son, that whosoever believeth",
          "in him should not perish, but have everlasting life."}},
        {"a line of exactly 90", eighty_eight + " b", {eighty_eight + " b"}},
        {"91 goes over", eighty_eight + " bc", {eighty_eight, "bc"}},
        {"a word longer than the width stands alone", "a " + long_word + " b", {"a", long_word, "b"}},
        {"white space runs collapse", "a\n\tb   c", {"a b c"}},
        {"characters, not bytes",
         std::string(44, 'x') + " " + "\u00e9\u00e9\u00e9\u00e9" + std::string(41, 'y'),
         {std::string(44, 'x') + " " + "\u00e9\u00e9\u00e9\u00e9" + std::string(41, 'y')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wrap_words(c.text), c.want);
    }
}

// The static local is constructed on the first call and lives until the program ends, so the
// returned reference stays valid and the tests share one store. ORVANT_TEST_DATA_DIR must be a
// string literal, because it is joined to the path at compile time.
verify::ChapterStore& kjv() {
    static verify::ChapterStore store(verify::Locations{ORVANT_TEST_DATA_DIR "/export/kjv", "/nonexistent"});
    return store;
}

TEST(SlidesScriptureTest, FillFromTheChapterStore) {
    const ScriptureLookup lookup = [](const std::string& reference) { return kjv().kjv_text(reference); };
    // Covers a verse, a whole chapter, an unknown book and an empty reference, with a title and a
    // point slide around them that carry a reference too but must stay untouched.
    std::vector<Slide> slides = {
        slide("title", "Born Again", {"kept"}, "John 3:16"),
        slide("scripture", "", {"model text"}, "John 3:16"),
        slide("scripture", "", {}, "John 3"),
        slide("scripture", "", {}, "Hezekiah 4:2"),
        slide("scripture", "", {"x"}, ""),
        slide("point", "P", {"kept"}, "John 3:16"),
    };
    // Works in place and keeps the slide order, so the indexes below match the list above. Lines
    // already on a scripture slide are discarded: "model text" gives way to the verse.
    fill_scripture(slides, lookup);
    EXPECT_EQ(slides[0], slide("title", "Born Again", {"kept"}, "John 3:16"));
    EXPECT_EQ(slides[1].lines, wrap_words(JOHN_3_16));
    // Fixes the count apart from wrap_words, which produces both sides of the comparison before
    // it.
    ASSERT_EQ(slides[1].lines.size(), 2u);
    // the whole chapter, wrapped
    EXPECT_EQ(slides[2].lines, wrap_words(kjv().kjv_text("John 3")));
    // The comparison above takes both sides from the same store and would also hold for a
    // truncated chapter, so size, beginning and end are checked separately.
    EXPECT_GT(slides[2].lines.size(), 30u);
    // Starting rfind at position 0 allows a match only at the very beginning, which makes this a
    // prefix test.
    EXPECT_EQ(slides[2].lines.front().rfind("There was a man of the Pharisees", 0), 0u);
    EXPECT_NE(slides[2].lines.back().find("the wrath of God abideth on him."), std::string::npos);
    // Measured with text::length, in characters. The limit holds for this chapter because it has
    // no single word longer than 90.
    for (const auto& line : slides[2].lines)
        EXPECT_LE(text::length(line), 90u) << line;
    EXPECT_EQ(slides[3].lines, std::vector<std::string>{"Hezekiah 4:2"}); // not resolvable: the reference
    EXPECT_TRUE(slides[4].lines.empty());
    EXPECT_EQ(slides[5], slide("point", "P", {"kept"}, "John 3:16"));
}

TEST(SlidesScriptureTest, WithoutTextTheReferenceStands) {
    struct Case {
        const char* name;
        ScriptureLookup lookup;
    };
    // Four ways to get no verse text, with one outcome: the reference becomes the only line. The
    // last look-up throws, and fill_scripture must absorb that instead of losing the deck.
    const std::vector<Case> cases = {
        {"no look-up (another translation)", {}},
        {"nothing found", [](const std::string&) { return std::string(); }},
        {"only white space found", [](const std::string&) { return std::string(" \n "); }},
        {"a failing look-up", [](const std::string&) -> std::string { throw std::runtime_error("disk gone"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second slide has no reference either, so there is nothing to fall back on and its
        // lines end up empty.
        std::vector<Slide> slides = {slide("scripture", "", {"model"}, "John 3:16"), slide("scripture", "", {"m"})};
        fill_scripture(slides, c.lookup);
        EXPECT_EQ(slides[0].lines, std::vector<std::string>{"John 3:16"});
        EXPECT_TRUE(slides[1].lines.empty());
    }
}

TEST(SlidesRenderTest, ProPresenterText) {
    struct Case {
        const char* name;
        std::vector<Slide> slides;
        std::string want;
    };
    // Slides are joined by one empty line, and a blank slide is an empty block between two joins:
    // "A" + "\n\n" + "" + "\n\n" + "B" has four newlines, hence three empty lines. Title slides
    // move to the front but keep their order among themselves. The reference is printed for
    // scripture slides alone; the title and point cases have one and drop it.
    const std::vector<Case> cases = {
        {"no slides", {}, ""},
        {"title slides first, in their order",
         {slide("point", "One", {"a"}), slide("quote", "", {"Q"}), slide("title", "Born Again", {}, "John 3"),
          slide("title", "Second title")},
         "Born Again\n\nSecond title\n\nOne\na\n\nQ"},
        {"a blank slide leaves three empty lines",
         {slide("point", "A"), slide("blank"), slide("point", "B")},
         "A\n\n\n\nB"},
        {"Scripture attribution with an em dash",
         {slide("scripture", "", {"For God so loved", "the world"}, "John 3:16")},
         "For God so loved\nthe world\n\u2014 John 3:16"},
        {"stripped heading and lines, blank lines left out",
         {slide("point", "  God Gave ", {" His only Son ", "  ", "Out of love"}, "John 3:16")},
         "God Gave\nHis only Son\nOut of love"},
        {"Scripture without a reference has no attribution", {slide("scripture", "", {"text"}, "  ")}, "text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_propresenter_text(c.slides), c.want);
    }
}

TEST(SlidesRenderTest, PlainOutline) {
    struct Case {
        const char* name;
        std::vector<Slide> slides;
        std::string want;
    };
    // Unlike the ProPresenter text, the slides stay in deck order and the output ends with a
    // newline. A slide without a heading shows its type instead, so a blank slide reads "##
    // BLANK". Lines that are empty after stripping get no bullet.
    const std::vector<Case> cases = {
        {"no slides", {}, ""},
        {"the point slide",
         {slide("point", "God Gave", {"His only Son", "Out of love"})},
         "## God Gave\n  \u2022 His only Son\n  \u2022 Out of love\n"},
        {"order kept, type in capitals, reference in brackets",
         {slide("point", "One"), slide("blank"), slide("title", " Born Again ", {" ", "x "}, " John 3 ")},
         "## One\n\n## BLANK\n\n## Born Again [John 3]\n  \u2022 x\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_plain_outline(c.slides), c.want);
    }
}

TEST(SlidesRenderTest, SlidesAsJson) {
    // Compares parsed JSON values, so spacing in the serialised text plays no part.
    EXPECT_EQ(to_json(std::vector<Slide>{slide("scripture", "H", {"a"}, "John 3:16")}),
              Json::parse(R"([{"type":"scripture","heading":"H","lines":["a"],"ref":"John 3:16"}])"));
}

} // namespace
} // namespace orvant::exports
