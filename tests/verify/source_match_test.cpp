/*
 * Checks the functions that trace a manuscript's wording back to its research, called directly on
 * strings. source_pass works on sentences and quotation_pass on the words inside quotation marks,
 * with a ChapterStore to tell Scripture from a commentary. Both are run on the same MANUSCRIPT,
 * RESEARCH and LABELS, so a word changed in one of these constants can move the expected results
 * of two tests. locate_anchor is tested apart, on a short manuscript of its own. Expected lists
 * are compared whole, which fixes the order of the annotations too.
 */
#include "core/files.h"
#include "support/temp_dir.h"
#include "verify/orvant_verify.h"
#include "verify/source_match.h"

#include <gtest/gtest.h>

namespace orvant::verify {
namespace {

// Research as the composition context and the research brief write it: bracketed heads with a citation
// line, "##" heads (a note's own heading inside one), and a Scripture section that no used label names.
const std::string RESEARCH =
    "\n\nThe library's research for this passage:\n\n"
    "[COMMENTARY \u2014 Matthew Henry on John 3]\n"
    "[CITATION \u2014 Matthew Henry, Commentary on the Whole Bible (Hendrickson); ISBN 9781565632011]\n"
    "The love of God is the spring of our salvation. God so loved the world that he gave his Son, not to condemn "
    "but to save.\n\n"
    "[DICTIONARY \u2014 Nicodemus (Easton)]\n"
    "Nicodemus was a Pharisee and a ruler of the Jews who came to Jesus by night to learn from him.\n\n"
    "## Scripture (KJV)\n"
    "John 3:16 (KJV)\n16 For God so loved the world, that he gave his only begotten Son, that whosoever believeth in "
    "him should not perish.\n\n"
    "## Commentary \u2014 John Gill on John 3\n"
    "## John 3\n\n"
    "The new birth is a work of the Spirit of God upon the soul of man, wrought in a moment.\n";
// The labels differ from the heads they name: "Dictionary: Nicodemus" stands for the head
// "Nicodemus (Easton)", and "Commentary: John Gill" for "John Gill on John 3". Matching must
// bridge that difference.
const std::vector<std::string> LABELS = {"Commentary: Matthew Henry on John 3", "Dictionary: Nicodemus",
                                         "Commentary: John Gill"};
// The text of the [CITATION] line without its marker and bracket, which is the form expected as an
// annotation's location.
const std::string HENRY_CITATION = "Matthew Henry, Commentary on the Whole Bible (Hendrickson); ISBN 9781565632011";

// Mixes the cases to be told apart: sentences with a word added or changed, a sentence of the
// preacher's own ("We too come by night"), quotations in curly and in straight marks, and a cited
// Bible verse.
const std::string MANUSCRIPT =
    "Matthew Henry saw it plainly. The love of God is the spring of all our salvation. Nicodemus was a Pharisee, a "
    "ruler of the Jews who came to Jesus at night to learn. We too come by night, unsure of what we will hear from "
    "him. As Henry says, \u201cGod so loved the world that he gave his Son, not to condemn but to save.\u201d Gill "
    "writes, \"the new birth is the work of the Spirit of God upon the soul of a man.\" And John wrote, \"For God so "
    "loved the world, that he gave his only begotten Son\" (John 3:16).";

// Flattens three members into one line per annotation, in the order found, so that a failure shows
// readable text. Quote and location are not in it and are checked separately.
std::vector<std::string> summary(const Json& annotations) {
    std::vector<std::string> out;
    for (const auto& a : annotations)
        out.push_back(a["resource"].get<std::string>() + " | " + a["anchor"].get<std::string>() + " | " +
                      a["note"].get<std::string>());
    return out;
}

TEST(SourcePass, QuotationsAndCloseParaphrasesOfALabelledBlock) {
    const Json found = source_pass(MANUSCRIPT, RESEARCH, LABELS);
    // One added word ("all our salvation" for "our salvation") still counts as the source's own
    // words, while the changes in the Nicodemus sentence make it a paraphrase. Anchors are whole
    // sentences, with a lead-in such as "As Henry says". The closing John 3:16 sentence gives no
    // annotation, although the research holds the verse.
    EXPECT_EQ(summary(found),
              (std::vector<std::string>{
                  "Commentary: Matthew Henry on John 3 | The love of God is the spring of all our salvation. | Takes "
                  "the source's own words.",
                  "Dictionary: Nicodemus | Nicodemus was a Pharisee, a ruler of the Jews who came to Jesus at night "
                  "to learn. | Closely paraphrases the source.",
                  "Commentary: Matthew Henry on John 3 | As Henry says, \u201cGod so loved the world that he gave his "
                  "Son, not to condemn but to save.\u201d | Takes the source's own words.",
                  "Commentary: John Gill | Gill writes, \"the new birth is the work of the Spirit of God upon the "
                  "soul of a man.\" | Closely paraphrases the source."}));
    // Stops before found[0], since indexing past the end of a constant JSON array is undefined.
    ASSERT_FALSE(found.empty());
    // Henry's block has a citation line, so that becomes the location; the Nicodemus block has
    // none and its label is used instead.
    EXPECT_EQ(found[0]["location"], HENRY_CITATION);
    EXPECT_EQ(found[0]["quote"], "The love of God is the spring of our salvation.");
    EXPECT_EQ(found[1]["location"], "Dictionary: Nicodemus");
    for (const auto& a : found)
        EXPECT_NE(MANUSCRIPT.find(a["anchor"].get<std::string>()), std::string::npos) << a["anchor"];
    // nothing to match against, or no label naming a block
    EXPECT_TRUE(source_pass(MANUSCRIPT, "", LABELS).empty());
    EXPECT_TRUE(source_pass(MANUSCRIPT, RESEARCH, {}).empty());
    EXPECT_TRUE(source_pass("", RESEARCH, LABELS).empty());
}

TEST(QuotationPass, DirectQuotationsWordForWordOrCloseButNotScripture) {
    testing_support::TempDir kjv;
    kjv.write("John/John 3.md", "**16** For God so loved the world, that he gave his only begotten Son, that "
                                "whosoever believeth in him should not perish, but have everlasting life.\n");
    // The second location is a directory the test does not create, so the chapter can come from
    // the first one alone.
    ChapterStore store(Locations{kjv.path(), kjv.path() / "none"});
    const Json found = quotation_pass(MANUSCRIPT, RESEARCH, LABELS, store);
    // Here the anchor is the quoted words without marks or lead-in, unlike in source_pass. Gill's
    // words differ from the source in the articles ("the work" for "a work", "a man" for "man"),
    // hence the note to check the wording. John 3:16 is left out as Scripture.
    EXPECT_EQ(summary(found),
              (std::vector<std::string>{
                  "Commentary: Matthew Henry on John 3 | God so loved the world that he gave his Son, not to condemn "
                  "but to save. | Quotes the source word for word.",
                  "Commentary: John Gill | the new birth is the work of the Spirit of God upon the soul of a man. | "
                  "Quotes the source closely \u2014 check the exact wording."}));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1]["quote"], "The new birth is a work of the Spirit of God upon the soul of man, wrought in a "
                                 "moment.");
    EXPECT_EQ(found[1]["location"], "Commentary: John Gill");

    // A verse the commentary quotes too is Scripture when the manuscript cites it, and a quotation of the
    // commentary when the verse is not on file.
    const std::string research = RESEARCH + "\n[COMMENTARY \u2014 Matthew Henry on John 3]\nAs Christ said, he that "
                                            "believeth on him is not condemned.\n";
    const std::string manuscript = "Jesus said (John 3:18), \"He that believeth on him is not condemned.\"";
    kjv.write("John/John 3.md", "**18** He that believeth on him is not condemned.\n");
    // A new store is built once verse 18 is written, so the result does not depend on what the
    // first store may have kept of the chapter.
    ChapterStore with_verse(Locations{kjv.path(), kjv.path() / "none"});
    EXPECT_TRUE(quotation_pass(manuscript, research, LABELS, with_verse).empty());
    testing_support::TempDir empty;
    ChapterStore without(Locations{empty.path(), empty.path()});
    // Manuscript, research and labels are the same as for with_verse; the store alone decides
    // between no annotation and one.
    EXPECT_EQ(quotation_pass(manuscript, research, LABELS, without).size(), 1u);
}

TEST(AnchorLocator, FindsTheManuscriptsOwnText) {
    const std::string manuscript = "The love of God is the spring \u2014 of all our salvation. Nicodemus was a "
                                   "ruler  of the\nJews. \u201cGrace,\u201d he said, \u201cis free.\u201d";
    // An anchor may differ in case, outer blanks, dashes, quotation marks and line breaks. It may
    // also have a wrong word: "Hebrews" is one of seven, and the place is still found. With "the
    // well of all our joy and peace" nine of thirteen words line up in order, and that is too few.
    struct Case {
        const char* anchor;
        const char* found;
    } cases[] = {
        {"The love of God is the spring", "The love of God is the spring"},
        {"  the LOVE of god is THE spring ", "The love of God is the spring"},
        {"spring - of all our salvation", "spring \u2014 of all our salvation"},
        {"\"Grace,\" he said, \"is free.\"", "\u201cGrace,\u201d he said, \u201cis free.\u201d"},
        {"Nicodemus was a ruler of the Jews", "Nicodemus was a ruler  of the\nJews"},
        {"Nicodemus was a ruler of the Hebrews", "Nicodemus was a ruler  of the\nJews"},
        {"the love of God is the well of all our joy and peace", ""},
        {"nothing like this is anywhere in it", ""},
        {"   ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.anchor);
        const std::string located = locate_anchor(c.anchor, manuscript);
        EXPECT_EQ(located, c.found);
        if (!located.empty()) {
            // The result must be a literal piece of the manuscript, with its double blank and line
            // break kept. An empty result is left out of this check because find would report it
            // at position 0 in any text.
            EXPECT_NE(manuscript.find(located), std::string::npos);
        }
    }
}

} // namespace
} // namespace orvant::verify
