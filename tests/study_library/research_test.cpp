/*
 * Checks the assemblers that turn a query into a block of study text: gather for composing,
 * gather_all for the research brief, gather_research for the workbench and inject_vault for the
 * console. The first three return the text together with "used", the labels of the sources in it;
 * inject_vault returns the message with the text appended. Many expectations are exact strings or
 * exact lists of head lines, so block order, wording and blank lines are part of what is fixed
 * here. Most tests read the shared fixture folder; others write their own notes, or supply a fake
 * study index or Bible text component.
 */
#include "core/text.h"
#include "fakes/study_index_fake.h"
#include "scripture_fake.h"
#include "study_library/research.h"
#include "support.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace orvant::service {
namespace {

using study_library::Library;
using testing_support::closed_v2_url;
using testing_support::fixture_root;
using Strings = std::vector<std::string>;

// The head lines of a research text: lines that open a bracket block or a Markdown section.
Strings heads(const std::string& research, const std::string& prefix) {
    Strings out;
    // Searching backwards from position 0 can match only at the start of the line. The trailing
    // space in a prefix matters: "## " does not match a "### " line, because the third character
    // differs, so the two heading levels can be checked apart.
    for (const auto& line : text::split_lines(research))
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    return out;
}

// The literals join into one line without breaks. In the expected text this line is followed by a
// line break and then the sermon's body.
const std::string SERMON_HEAD =
    "[SERMON SOURCE — \"The Gift\" by D. L. Moody (Congregational); ABA tier 2. For development/illustration; if "
    "you quote it, quote VERBATIM and append (D. L. Moody, Congregational) right after the quote. Do NOT imitate "
    "its style.]";

TEST(Gather, CompositionContextBlocksInOrder) {
    const Library library(fixture_root(), closed_v2_url());
    const auto result = gather(library, "John 3:16 on love", {}, true);
    // The verse brings the commentary, cross-reference and introduction blocks; the word "love"
    // brings the topical and systematic ones. The commentary and cross-reference sections keep
    // their own trailing blank lines, and the separator between blocks comes on top, which is why
    // four line breaks stand between them.
    const std::string expected =
        "\n\n[From the Theology vault — draw on this for depth/accuracy; cite commentators by name:]\n\n"
        "[COMMENTARY — John Gill on John 3]\n[CITATION — John Gill on John]\n## John 3\n\nJohn Gill on the new "
        "birth.\n\n\n\n"
        "[COMMENTARY — C. H. Spurgeon on John 3]\n[CITATION — C. H. Spurgeon on John]\n## John 3\n\nC. H. Spurgeon "
        "on the new birth.\n\n\n\n"
        "[COMMENTARY — Matthew Henry on John 3]\n[CITATION — Matthew Henry on John]\n## John 3\n\nMatthew Henry on "
        "the new birth.\n\n\n\n"
        "[CROSS-REFERENCES — John 3]\n## Cross-references\n\n- 3:16: Rom 5:8; 1 John 4:9\n\n\n\n"
        "[TOPICAL — LOVE]\nOf God, 1 John 4:8.\n\n"
        "[BOOK INTRODUCTION — John]\n# Introduction to John\n\nThe Gospel of John was written that ye might "
        "believe.\n\n"
        "[SYSTEMATIC THEOLOGY — Doctrine of Love]\nGod is love; see 1 John 4.\n\n" +
        SERMON_HEAD + "\nBody of the gift sermon about the world.";
    EXPECT_EQ(result.text, expected);
    // One label per block, in the order of the text: eight blocks, eight labels. The commentary
    // labels name the chapter, unlike those of gather_all.
    EXPECT_EQ(result.used,
              (Strings{"Commentary: John Gill on John 3", "Commentary: C. H. Spurgeon on John 3",
                       "Commentary: Matthew Henry on John 3", "Cross-references: John 3", "Topical: LOVE",
                       "Book intro: John", "Systematic theology: Doctrine of Love", "Sermon: The Gift (D. L. Moody)"}));
    // The fixture does hold the Baptist doctrine notes, and gather_all lists them, but this
    // assembler leaves them out.
    EXPECT_EQ(result.text.find("Your tradition"), std::string::npos);
    // The voiced flag changes nothing.
    EXPECT_EQ(gather(library, "John 3:16 on love", {}, false).text, result.text);
}

TEST(Gather, SelectedCommentators) {
    const Library library(fixture_root(), closed_v2_url());
    // A selection matches part of a name in any case, so "barn" finds Albert Barnes. It is applied
    // before the cut to three commentators: Barnes is not among the three shown by default, yet
    // appears when selected. A selection that matches nobody falls back to the default three, not
    // to an empty block.
    const struct {
        const char* name;
        Strings selected;
        Strings commentators;
    } cases[] = {
        {"none selected", {}, {"John Gill", "C. H. Spurgeon", "Matthew Henry"}},
        {"one selected, any case", {"BARNES"}, {"Albert Barnes"}},
        {"two selected", {"henry", "barn"}, {"Matthew Henry", "Albert Barnes"}},
        {"selection matches none", {"Calvin"}, {"John Gill", "C. H. Spurgeon", "Matthew Henry"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Strings want;
        for (const auto& who : c.commentators)
            want.push_back("[COMMENTARY — " + who + " on John 3]");
        EXPECT_EQ(heads(gather(library, "John 3", c.selected, true).text, "[COMMENTARY"), want);
    }
}

TEST(Gather, OnlyTheFirstThreePassagesAndTheFirstBookIntroduction) {
    const Library library(fixture_root(), closed_v2_url());
    // Four passages are named and three are used, in the order of the query. John 3 is the fourth
    // and drops out wholly, and with it the introduction to John that the first test gets. "Psalm
    // 23" appears under the book name Psalms. Genesis 1 has commentaries but no cross-references,
    // and the missing block leaves neither a head nor a label.
    const auto result = gather(library, "Genesis 1, Romans 8, Psalm 23, John 3", {}, true);
    EXPECT_EQ(result.used,
              (Strings{"Commentary: John Gill on Genesis 1", "Commentary: Matthew Henry on Genesis 1",
                       "Commentary: Aaron Unranked on Genesis 1", "Commentary: Matthew Henry on Romans 8",
                       "Cross-references: Romans 8", "Commentary: C. H. Spurgeon on Psalms 23",
                       "Cross-references: Psalms 23", "Dictionary: Romans", "Sermon: The Gift (D. L. Moody)"}));
    EXPECT_EQ(heads(result.text, "[DICTIONARY"), Strings{"[DICTIONARY — Romans (Smith's Bible Dictionary)]"});
    EXPECT_EQ(result.text.find("BOOK INTRODUCTION"), std::string::npos);
    EXPECT_EQ(result.text.find("on John 3]"), std::string::npos);
}

TEST(Gather, WithoutPassagesOnlyTheBlocksThatNeedNone) {
    const Library library(fixture_root(), closed_v2_url());
    // Strong's numbers and theme words work without a passage, so these four blocks appear while
    // commentary, cross-references and introduction do not.
    const auto result = gather(library, "G26 and grace", {}, true);
    EXPECT_EQ(result.used, (Strings{"Word study: G26", "Topical: GRACE", "Systematic theology: Salvation by Grace",
                                    "Sermon: Grace Abounding Mercy Pardon (C. H. Spurgeon)"}));
    EXPECT_NE(result.text.find("\n\n[STRONG'S G26 ἀγάπη (agápē)]\nDefinition:"), std::string::npos);
    // When nothing is found the text is truly empty, without the opening vault line, so a caller
    // can append the result without looking at it first.
    const auto nothing = gather(library, "xyz qq", {}, true);
    EXPECT_EQ(nothing.text, "");
    EXPECT_TRUE(nothing.used.empty());
}

TEST(Gather, StudyIndexFindingsCloseTheContext) {
    fakes::FakeStudyIndex index;
    // The reply is set before the library is used. Its key "exegesis" and the citation come back
    // in the text as "(exegesis) Idx", with the passage on the next line.
    index.set_research(R"({"exegesis": [{"citation": "Idx", "text": "found"}]})");
    const Library library(fixture_root(), index.url());
    const auto result = gather(library, "xyz qq", {}, true);
    // The query finds nothing in the folder, so the index finding alone is enough to bring in the
    // opening vault line.
    EXPECT_EQ(result.text, "\n\n[From the Theology vault — draw on this for depth/accuracy; cite commentators by "
                           "name:]\n\n[VAULT RESEARCH — verse-anchored matches from the study index; use for depth "
                           "and cite commentators by name]\n(exegesis) Idx\nfound");
    EXPECT_EQ(result.used, Strings{"Library research (semantic index)"});
    // The same finding gets another heading and another label in the brief. The tradition section
    // stands there even for a query that matches nothing, and has no label in "used".
    const auto brief = gather_all(library, "xyz qq");
    EXPECT_EQ(brief.text, "## Your tradition — Baptist/Landmark doctrine to consult\n- Church Order\n- The Second "
                          "London Confession\n\n## Semantic library research (ORVANT v2 index)\n(exegesis) Idx\nfound");
    EXPECT_EQ(brief.used, Strings{"Semantic library research"});
    // The last recorded request is the one made for the brief, and it asks for four results. The
    // search string has no space after the colon, so it also relies on compact Json in the request
    // body.
    EXPECT_NE(index.requests().back().body.find("\"k\":4"), std::string::npos);
}

TEST(GatherAll, ResearchBriefSectionsInOrder) {
    const Library library(fixture_root(), closed_v2_url());
    const auto result = gather_all(library, "John 3");
    std::string expected = "## Cross-references — John 3\n## Cross-references\n\n- 3:16: Rom 5:8; 1 John 4:9\n\n";
    // The brief shows four commentators where gather stops at three, so Albert Barnes appears. The
    // citation is an italic line under the heading, where gather writes a bracketed one.
    for (const char* who : {"John Gill", "C. H. Spurgeon", "Matthew Henry", "Albert Barnes"})
        expected += "\n\n## Commentary — " + std::string(who) + " on John 3\n*" + who + " on John*\n## John 3\n\n" +
                    who + " on the new birth.\n\n";
    expected += "\n\n## Book introduction — John\n# Introduction to John\n\nThe Gospel of John was written that ye "
                "might believe."
                "\n\n## Your tradition — Baptist/Landmark doctrine to consult\n- Church Order\n- The Second London "
                "Confession";
    EXPECT_EQ(result.text, expected);
    // Here the cross-reference label has no colon and the commentary labels omit the chapter.
    // source_note reads these forms as well as those of gather, so a change of wording must be
    // made on both sides.
    EXPECT_EQ(result.used, (Strings{"Cross-references John 3", "Commentary: John Gill", "Commentary: C. H. Spurgeon",
                                    "Commentary: Matthew Henry", "Commentary: Albert Barnes", "Book intro: John"}));
}

TEST(GatherAll, TermsTopicalSystematicAndWordStudies) {
    const Library library(fixture_root(), closed_v2_url());
    // One query that touches many sources: a passage, a Greek and a Hebrew number, a theme word
    // and names. "Romans" counts twice, as the book of the passage and as a dictionary name, while
    // "Jesus" brings no entry.
    const auto result = gather_all(library, "Romans 8 G26 H7225 love Abraham Jesus");
    // Some headings seem doubled because the quoted section starts with its own "## " line, which
    // follows the heading written by the assembler.
    EXPECT_EQ(
        heads(result.text, "## "),
        (Strings{"## Cross-references — Romans 8", "## Cross-references", "## Commentary — Matthew Henry on Romans 8",
                 "## Romans 8", "## Word studies", "## People, places & terms", "## Topical (Nave's) — LOVE",
                 "## Systematic theology — Doctrine of Love",
                 "## Your tradition — Baptist/Landmark doctrine to consult"}));
    EXPECT_EQ(heads(result.text, "### "),
              (Strings{"### Romans (Smith's Bible Dictionary)", "### Abraham (Easton's Bible Dictionary)"}));
    // Word studies and dictionary entries get one label for the whole group, here two numbers and
    // two names. Topical and systematic blocks are labelled by title.
    EXPECT_EQ(result.used, (Strings{"Cross-references Romans 8", "Commentary: Matthew Henry", "Word studies",
                                    "Dictionary entries", "Topical: LOVE", "Systematic theology: Doctrine of Love"}));
    // Shows both numbers in one section: the end of the G26 entry, a blank line, then the head of
    // H7225.
    EXPECT_NE(result.text.find("KJV: charity, love\nThayer's: Thayer on love.\n\n[STRONG'S H7225"), std::string::npos);
    EXPECT_EQ(result.text.find("SERMON SOURCE"), std::string::npos);
}

TEST(GatherResearch, WorkbenchSections) {
    const Library library(fixture_root(), closed_v2_url());
    // The workbench differs from the brief in form: a name gets its own "## " heading and label
    // instead of a place in a group, word studies come after the topical and systematic blocks,
    // and there is no tradition section. A query that is itself a headword, once trimmed, gets a
    // "Dictionary —" heading. "Jerusalem" also finds the headword "Jerusalem (city)". A query of
    // spaces gives nothing.
    const struct {
        const char* query;
        Strings heads;
        Strings used;
    } cases[] = {
        {"Romans 8",
         {"## Cross-references — Romans 8", "## Cross-references", "## Commentary — Matthew Henry on Romans 8",
          "## Romans 8", "## Romans (Smith's Bible Dictionary)"},
         {"Cross-references Romans 8", "Commentary: Matthew Henry", "Dictionary: Romans"}},
        // The query's own headword is not repeated among the proper nouns.
        {" Abraham ", {"## Dictionary — Abraham (Easton's Bible Dictionary)"}, {"Dictionary: Abraham"}},
        {"Jerusalem and Abraham",
         {"## Jerusalem (city) (Easton's Bible Dictionary)", "## Abraham (Easton's Bible Dictionary)"},
         {"Dictionary: Jerusalem (city)", "Dictionary: Abraham"}},
        {"love G26 Aaron",
         {"## Topical (Nave's) — LOVE", "## Systematic theology — Doctrine of Love", "## Word studies",
          "## Aaron (Easton's Bible Dictionary)"},
         {"Topical: LOVE", "Systematic theology: Doctrine of Love", "Word studies", "Dictionary: Aaron"}},
        {"John 3 Jerusalem",
         {"## Cross-references — John 3", "## Cross-references", "## Commentary — John Gill on John 3", "## John 3",
          "## Commentary — C. H. Spurgeon on John 3", "## John 3", "## Commentary — Matthew Henry on John 3",
          "## John 3", "## Commentary — Albert Barnes on John 3", "## John 3", "## Book introduction — John",
          "## Jerusalem (city) (Easton's Bible Dictionary)"},
         {"Cross-references John 3", "Commentary: John Gill", "Commentary: C. H. Spurgeon", "Commentary: Matthew Henry",
          "Commentary: Albert Barnes", "Book intro: John", "Dictionary: Jerusalem (city)"}},
        {"   ", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const auto result = gather_research(library, c.query, "person");
        EXPECT_EQ(heads(result.text, "## "), c.heads);
        EXPECT_EQ(result.used, c.used);
    }
    // No citation line in the workbench.
    EXPECT_EQ(gather_research(library, "John 3").text.find("*John Gill on John*"), std::string::npos);
    // A query far longer than any heading still gives the entries of its names.
    EXPECT_EQ(gather_research(library, "Abraham " + std::string(100000, 'x')).used, Strings{"Dictionary: Abraham"});
}

TEST(InjectVault, QuickAndDeepForms) {
    const Library library(fixture_root(), closed_v2_url());
    // Two passages, a theme word and a Strong's number, so that the quick and the deep form have
    // something to differ on.
    const std::string message = "Preach John 3 and Romans 8 on love G26";
    const std::string preamble =
        "\n\n[From the Theology vault — real commentary, cross-references, word studies, and background on the "
        "passage(s)/theme above. Draw on this for depth and accuracy; cite commentators by name when you use their "
        "insight:]\n\n";
    const auto quick = study_library::inject_vault(library, message);
    // The message must stand unchanged at the front, directly followed by the opening text; the
    // blocks come after both.
    ASSERT_EQ(quick.rfind(message + preamble, 0), 0u);
    // The quick form takes the first passage and one commentator. Romans 8, the dictionary entry
    // for it and the topical entry for "love" wait for the deep form. The opening text itself
    // starts with a bracket and so counts as the first head.
    EXPECT_EQ(heads(quick, "["), (Strings{"[From the Theology vault — real commentary, cross-references, word "
                                          "studies, and background on the passage(s)/theme above. Draw on this for "
                                          "depth and accuracy; cite commentators by name when you use their insight:]",
                                          "[COMMENTARY — John Gill on John 3]", "[CROSS-REFERENCES — John 3]",
                                          "[STRONG'S G26 ἀγάπη (agápē)]"}));

    const Strings deep_heads = {"[COMMENTARY — John Gill on John 3]",
                                "[COMMENTARY — C. H. Spurgeon on John 3]",
                                "[COMMENTARY — Matthew Henry on John 3]",
                                "[CROSS-REFERENCES — John 3]",
                                "[COMMENTARY — Matthew Henry on Romans 8]",
                                "[CROSS-REFERENCES — Romans 8]",
                                "[STRONG'S G26 ἀγάπη (agápē)]",
                                "[DICTIONARY — Romans (Smith's Bible Dictionary)]",
                                "[TOPICAL — LOVE (Nave's Topical Bible)]"};
    // The third argument asks for the deep form; with the fourth set to true the doctrine block is
    // left out.
    auto deep = heads(study_library::inject_vault(library, message, true, true), "[");
    // The first head is the opening text, which was checked above; removing it leaves the source
    // blocks.
    deep.erase(deep.begin());
    EXPECT_EQ(deep, deep_heads);
    const std::string lesson = study_library::inject_vault(library, message, true, false);
    auto lesson_heads = heads(lesson, "[");
    // The two extra heads are the opening text in front and the doctrine block at the end: nine
    // source blocks make eleven heads. The next check reads the last element, so a failure here
    // has to stop the test.
    ASSERT_EQ(lesson_heads.size(), deep_heads.size() + 2);
    EXPECT_EQ(lesson_heads.back(), "[ABA / BAPTIST DOCTRINE — ground doctrine in the Baptist (ABA) tradition; primary "
                                   "sources in the vault (use /vault to pull specifics):]");
    EXPECT_NE(lesson.find("specifics):]\n- Church Order\n- The Second London Confession"), std::string::npos);

    // In the deep form with the fourth argument false, the doctrine block is added even when the
    // message matches no source, and it brings the opening text with it.
    EXPECT_EQ(study_library::inject_vault(library, "hello there", true, false),
              "hello there\n\n[From the Theology vault — real commentary, cross-references, word studies, and "
              "background on the passage(s)/theme above. Draw on this for depth and accuracy; cite commentators by "
              "name when you use their insight:]\n\n[ABA / BAPTIST DOCTRINE — ground doctrine in the Baptist (ABA) "
              "tradition; primary sources in the vault (use /vault to pull specifics):]\n- Church Order\n- The Second "
              "London Confession");
    // The quick form has nothing to add here, so the message comes back as it was, without the
    // opening text.
    EXPECT_EQ(study_library::inject_vault(library, "hello there"), "hello there");
}

} // namespace
} // namespace orvant::service

namespace orvant::service {
namespace {

TEST(Assemblers, EachSourceIsCutToTheAssemblersCap) {
    // Each source's text is one repeated mark, so the marks left in a result measure its cap.
    testing_support::TempDir dir;
    // Every source is longer than the largest cap it meets, for example 20000 marks against 14000;
    // a shorter one would measure its own length and not the cap. The marks must not occur in
    // headings or opening texts, or the counts would be off.
    dir.write("Resources/Commentaries/John/Gill-John.md",
              "commentator: John Gill\n## John 3\n\n" + std::string(20000, '~') + "\n");
    dir.write("Bible/KJV/John/John 3.md", "## Cross-references\n" + std::string(10000, '^') + "\n");
    dir.write("Resources/Book Introductions/John.md", std::string(10000, '%'));
    dir.write("Resources/Systematic Theology/Faith.md", std::string(10000, '='));
    dir.write("Resources/Sermons/s.md", "---\ntitle: T\nkey_text: John 3:16\n---\n" + std::string(5000, '+'));
    dir.write("Resources/Dictionaries/Easton's Bible Dictionary/Easton's Bible Dictionary Z.md",
              "### Zadok\n" + std::string(3000, '<'));
    dir.write("Resources/Topical/Nave's Topical Bible/Nave's Topical Bible F.md",
              "### FAITH\n" + std::string(3000, '>'));
    const Library library(dir.path(), closed_v2_url());
    // Names something for every kind of source: a passage for commentary, cross-references,
    // introduction and sermon, a proper noun for the dictionary, and a theme word for the topical
    // and systematic notes.
    const std::string scope = "John 3 Zadok faith";
    // "## John 3\n\n" and "## Cross-references\n" are part of their sections and of the cap.
    const struct {
        const char* name;
        // The assembled text itself, not a function: the five calls run while the table is built,
        // before the loop starts.
        std::string research;
        // Expected number of marks left from each source; 0 means this assembler does not use that
        // kind. "## John 3" and two line breaks are 11 characters, so a cap of 9000 leaves 8989
        // marks; the cross-reference heading with its break is 20, so 3000 leaves 2980. The
        // dictionary, topical and sermon caps count the body without its heading or front matter.
        std::size_t commentary, crossrefs, intro, systematic, sermon, dictionary, topical;
    } cases[] = {
        {"composition context", gather(library, scope, {}, true).text, 9000 - 11, 3000 - 20, 2200, 2000, 2600, 1800,
         2600},
        {"research brief", gather_all(library, scope).text, 14000 - 11, 6000 - 20, 6000, 6000, 0, 1800, 2600},
        {"workbench", gather_research(library, scope).text, 14000 - 11, 6000 - 20, 6000, 6000, 0, 1800, 2600},
        {"console quick", study_library::inject_vault(library, scope), 3500 - 11, 1200 - 20, 0, 0, 0, 0, 0},
        {"console deep", study_library::inject_vault(library, scope, true), 9000 - 11, 3000 - 20, 0, 0, 0, 1800, 2600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // std::count returns a signed number; the cast makes it comparable with the std::size_t
        // columns without a sign warning.
        auto marks = [&](char mark) {
            return static_cast<std::size_t>(std::count(c.research.begin(), c.research.end(), mark));
        };
        EXPECT_EQ(marks('~'), c.commentary);
        EXPECT_EQ(marks('^'), c.crossrefs);
        EXPECT_EQ(marks('%'), c.intro);
        EXPECT_EQ(marks('='), c.systematic);
        EXPECT_EQ(marks('+'), c.sermon);
        EXPECT_EQ(marks('<'), c.dictionary);
        EXPECT_EQ(marks('>'), c.topical);
    }
}

} // namespace
} // namespace orvant::service

namespace orvant::service {
namespace {

TEST(GatherAll, ScriptureSectionFromTheBibleTextComponent) {
    // The fake component gets the passages it will name and the verse texts under
    // "reference|translation" keys. It names Genesis 12:1 whatever the query says, which is how
    // "xyz" can still bring a Scripture block.
    const Library library(
        fixture_root(), closed_v2_url(),
        std::make_shared<testing_support::FakeScripture>(
            std::vector<std::string>{"Genesis 12:1"},
            std::map<std::string, std::string>{{"Genesis 12:1|KJV", "Now the LORD had said unto Abram"},
                                               {"Genesis 12:1|WEB", "Now Yahweh said to Aaron"}}));
    const auto brief = gather_all(library, "xyz");
    // The names in the block count for the people and places.
    EXPECT_EQ(brief.text.substr(0, brief.text.find("\n\n## ")),
              "## Scripture (KJV)\nNow the LORD had said unto Abram\nNow Yahweh said to Aaron");
    // The Scripture block itself has no label. The dictionary entry comes from "Aaron", who stands
    // in the WEB text and not in the query.
    EXPECT_EQ(brief.used, std::vector<std::string>{"Dictionary entries"});
    EXPECT_NE(brief.text.find("## People, places & terms\n### Aaron (Easton's Bible Dictionary)"), std::string::npos);
    // The workbench shows it only for a query that names a passage.
    EXPECT_EQ(gather_research(library, "xyz").text.find("## Scripture (KJV)"), std::string::npos);
    // Searching backwards from 0 tests that the block opens the workbench text, ahead of
    // commentary and cross-references.
    EXPECT_EQ(gather_research(library, "Genesis 12").text.rfind("## Scripture (KJV)\nNow the LORD", 0), 0u);
    // The composition context has no Scripture block of its own.
    EXPECT_EQ(gather(library, "Genesis 12", {}, true).text.find("Now the LORD"), std::string::npos);
}

TEST(GatherAll, TheLabelWordPassageIsNoProperNoun) {
    testing_support::TempDir root;
    const std::string easton = "Resources/Dictionaries/Easton's Bible Dictionary/Easton's Bible Dictionary ";
    root.write(easton + "A.md", "### Abraham\nThe father of the faithful.\n");
    root.write(easton + "M.md", "### Moses\nThe lawgiver.\n");
    // This entry is here to be found by mistake: if a word such as "Passage" from the assembler's
    // own labels were taken for a name, it would match this heading.
    root.write(easton + "P.md", "### Passages of the Jordan\nFords of the river.\n");
    root.write(easton + "S.md", "### Sarah\nAbraham's wife.\n");
    const Library library(root.path(), closed_v2_url());
    // Three names in the query and three entries expected, in the query's order. Any fourth
    // heading would have come from a word the writer did not use.
    const auto result = gather_all(library, "Abraham, Moses and Sarah");
    EXPECT_EQ(heads(result.text, "### "),
              (Strings{"### Abraham (Easton's Bible Dictionary)", "### Moses (Easton's Bible Dictionary)",
                       "### Sarah (Easton's Bible Dictionary)"}));
    // The writer's own word still counts.
    EXPECT_EQ(
        heads(gather_all(library, "Passages and Moses").text, "### "),
        (Strings{"### Passages of the Jordan (Easton's Bible Dictionary)", "### Moses (Easton's Bible Dictionary)"}));
}

} // namespace
} // namespace orvant::service
