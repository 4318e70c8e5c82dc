/*
 * Runs the Scripture and citation checks on short manuscripts and compares the JSON reports with
 * expected values, field by field or whole. verify_scripture gets a manuscript, a translation name
 * and a ChapterStore; verify_citations gets a manuscript, the research text and the store it needs
 * to recognise quoted Bible verses. Tests on the Checks fixture read chapters from the test data,
 * while two others build a store over a temporary directory they fill themselves. The last test
 * leaves the reports aside and holds the threshold question _reaches against the full score of
 * _best_window_match.
 */
#include "core/files.h"
#include "core/text.h"
#include "support/temp_dir.h"
#include "verify/orvant_verify.h"

#include <gtest/gtest.h>
#include <random>

namespace orvant::verify {

using namespace detail;
namespace {

// Tests depend on what this directory lacks as well as on what it holds: adding John 4 would break
// the "chapter not on file" row of ScriptureStatuses.
const fs::path FIXTURE_KJV = fs::path(ORVANT_TEST_DATA_DIR) / "verify" / "kjv";
// Has to equal the fixture's verse character for character, because the first test compares it
// with the report's "kjv" field. CitationsLeaveOut also adds it to the research.
const std::string JOHN_3_16 = "For God so loved the world, that he gave his only begotten Son, that whosoever "
                              "believeth in him should not perish, but have everlasting life.";

// GoogleTest constructs a new fixture object for each test, so chapters cached in the store by one
// test are not seen by the next.
class Checks : public ::testing::Test {
protected:
    ChapterStore store{Locations{FIXTURE_KJV, "/nonexistent"}};
};

// The quotation ends in a full stop where the verse goes on with a comma, and it still scores 1.0:
// punctuation does not count, and a part of the verse is enough.
TEST_F(Checks, ScriptureQuotationInsideTheVerseIsOk) {
    const Json report = verify_scripture(
        "Jesus said in John 3:16, \"For God so loved the world, that he gave his only begotten Son.\"", "KJV", store);
    // Comparing the whole object makes an extra or missing field fail too. The additional pair of
    // braces after "results" turns the value into an array holding one object.
    const Json expected = {
        {"checked", 1},
        {"results",
         {{{"ref", "John 3:16"},
           {"status", "ok"},
           {"quoted", "For God so loved the world, that he gave his only begotten Son."},
           {"kjv", JOHN_3_16},
           {"anchor", "For God so loved the world, that he gave his only begotten Son."},
           {"note", "Matches KJV."},
           {"score", 1.0}}}},
        {"summary", {{"ok", 1}, {"mismatch", 0}, {"unverifiable", 0}, {"reference", 0}, {"not_kjv", 0}}}};
    EXPECT_EQ(report, expected) << report.dump(2);
}

// One row per way a reference can end up. Rows whose status is neither "ok" nor "mismatch" expect
// an empty quotation, a score of 0 and the reference itself as anchor; the others expect the
// quotation as anchor.
TEST_F(Checks, ScriptureStatuses) {
    struct Case {
        const char* name;
        const char* text;
        const char* translation;
        const char* ref;
        const char* status;
        const char* quoted;
        // Tells whether the report should carry verse text at all; the text itself is not compared
        // in this table.
        bool has_kjv;
        const char* anchor;
        // Compared for exact equality below, so the report has to deliver a score already rounded
        // to three places, such as 0.713.
        double score;
    } cases[] = {
        {"misquoted", "In John 3:16 \u201cFor God so loved the planet, that he gave his one and only child.\u201d",
         "KJV", "John 3:16", "mismatch", "For God so loved the planet, that he gave his one and only child.", true,
         "For God so loved the planet, that he gave his one and only child.", 0.713},
        {"no quotation", "Read Romans 5:1 tonight.", "KJV", "Romans 5:1", "reference", "", true, "Romans 5:1", 0},
        {"three words are not a candidate", "John 3:16 says \"God so loved\" it all.", "KJV", "John 3:16", "reference",
         "", true, "John 3:16", 0},
        {"chapter not on file", "As John 4:24 teaches.", "KJV", "John 4:24", "unverifiable", "", false, "John 4:24", 0},
        {"nkjv in any case", "John 3:16 \"For God so loved the world, that he gave\"", "nKjV", "John 3:16", "not-kjv",
         "", false, "John 3:16", 0},
        {"other translations are compared", "John 3:16 \"For God so loved the world, that he gave\"", "WEB",
         "John 3:16", "ok", "For God so loved the world, that he gave", true,
         "For God so loved the world, that he gave", 1.0},
        {"one-chapter book", "Jude 2 \"Mercy unto you, and peace, and love\"", "KJV", "Jude 1:2", "ok",
         "Mercy unto you, and peace, and love", true, "Mercy unto you, and peace, and love", 1.0},
        {"whole chapter", "Psalm 23: \"He restoreth my soul: he leadeth me\"", "KJV", "Psalms 23", "ok",
         "He restoreth my soul: he leadeth me", true, "He restoreth my soul: he leadeth me", 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Json report = verify_scripture(c.text, c.translation, store);
        // Stops the test here if the count is wrong, since at(0) on an empty result list would
        // throw and hide the printed report.
        ASSERT_EQ(report.at("checked"), 1) << report.dump(2);
        const Json& r = report.at("results").at(0);
        EXPECT_EQ(r.at("ref"), c.ref);
        EXPECT_EQ(r.at("status"), c.status);
        EXPECT_EQ(r.at("quoted"), c.quoted);
        EXPECT_EQ(r.at("kjv").get<std::string>().empty(), !c.has_kjv);
        EXPECT_EQ(r.at("anchor"), c.anchor);
        EXPECT_EQ(r.at("score").get<double>(), c.score);
        // The status is spelt with a hyphen but its summary counter with an underscore, so
        // "not-kjv" is looked up as "not_kjv"; the other statuses in the table serve as their own
        // keys.
        const std::string key = std::string(c.status) == "not-kjv" ? "not_kjv" : c.status;
        EXPECT_EQ(report.at("summary").at(key), 1);
    }
}

// Seven mentions collapse to three results. Letter case, a hyphen or an en dash in a range, and
// "Jude 2" for "Jude 1:2" make no new reference, and a repeat does not move the entry from its
// first place.
TEST_F(Checks, OneResultPerCanonicalReferenceInFirstOccurrenceOrder) {
    const Json report = verify_scripture("Romans 5:1-8 first, then John 3:16, john 3:16 again, Romans 5:1\u20138 and "
                                         "JOHN 3:16, finally Jude 1:2 and Jude 2.",
                                         "KJV", store);
    std::vector<std::string> refs;
    for (const auto& r : report.at("results"))
        refs.push_back(r.at("ref"));
    // The parentheses around the vector keep the preprocessor from taking the commas inside the
    // braces as separators between macro arguments.
    EXPECT_EQ(refs, (std::vector<std::string>{"Romans 5:1-8", "John 3:16", "Jude 1:2"}));
    EXPECT_EQ(report.at("checked"), 3);
}

TEST_F(Checks, NearbyQuotationsComeFirstAndAllSpansOtherwise) {
    // Dots add distance without adding words, so the filler can neither form a quotation nor
    // change a score.
    const std::string filler(500, '.');
    // The only quotation lies far from the reference: every span is a candidate.
    Json report = verify_scripture("John 3:16 is the verse." + filler +
                                       " \"For God so loved the world, that he gave his only begotten Son\"",
                                   "KJV", store);
    EXPECT_EQ(report.at("results").at(0).at("status"), "ok");
    // A nearby quotation exists (unrelated): the far one is not considered.
    report = verify_scripture("John 3:16, \"a few unrelated words in here\"." + filler +
                                  " \"For God so loved the world, that he gave his only begotten Son\"",
                              "KJV", store);
    // The far quotation would have given "ok", as it just did above, so "reference" shows it was
    // left out. The unrelated nearby one is too far from the verse to count even as a mismatch.
    EXPECT_EQ(report.at("results").at(0).at("status"), "reference");
    // Of two nearby candidates the closer wording wins.
    report = verify_scripture("John 3:16: \"For God so loved the planet, that he gave his one and only child\" or "
                              "rather \"For God so loved the world, that he gave his only begotten Son\"",
                              "KJV", store);
    // The first candidate alone would be a mismatch (0.713 in ScriptureStatuses). The second wins
    // on its score although it stands further from the reference.
    EXPECT_EQ(report.at("results").at(0).at("status"), "ok");
    EXPECT_EQ(report.at("results").at(0).at("quoted"),
              "For God so loved the world, that he gave his only begotten Son");
}

TEST_F(Checks, EmptyManuscriptGivesAnEmptyReport) {
    // The list must be present as an empty array and all five counters present as zero, so a
    // reader of the report needs no special case for an empty manuscript.
    const Json expected = {
        {"checked", 0},
        {"results", Json::array()},
        {"summary", {{"ok", 0}, {"mismatch", 0}, {"unverifiable", 0}, {"reference", 0}, {"not_kjv", 0}}}};
    EXPECT_EQ(verify_scripture("", "KJV", store), expected);
    // Results hang on references, so a quotation with no reference beside it adds nothing to the
    // count.
    EXPECT_EQ(verify_scripture("A sermon without any reference, \"but with a quotation in it\".", "KJV", store),
              expected);
}

TEST(ChecksNkjv, ReadsNoChapter) {
    // The random suffix keeps test runs going on at the same time from sharing a directory. It has
    // to start without Titus 1, because the first check must run before that chapter exists.
    const fs::path dir = fs::temp_directory_path() / ("orvant-verify-nkjv-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    ChapterStore store(Locations{dir, "/nonexistent"});
    const std::string text = "Titus 1:1 \"Paul, a servant of God\"";
    EXPECT_EQ(verify_scripture(text, "NKJV", store).at("results").at(0).at("status"), "not-kjv");
    // Had the NKJV check read the chapter, its empty entry would now be cached for good.
    files::write_whole(dir / "Titus" / "Titus 1.md", "**1** Paul, a servant of God, and an apostle\n");
    // Uses the same store object on purpose: a new one would have no cached entry and would pass
    // even if the first call had read the chapter.
    EXPECT_EQ(verify_scripture(text, "KJV", store).at("results").at(0).at("status"), "ok");
    fs::remove_all(dir);
}

// The quotations meant to be "found" or "approx" are taken from these two sentences, so rewording
// them changes the expected statuses below.
const std::string RESEARCH = "## Commentary \u2014 Old Commentary on John 3\n"
                             "The love of God is the spring of all our hope, and it flows to a world that "
                             "deserved nothing but wrath. Faith receives what grace has given.\n";

// Covers where an attribution is picked up: in parentheses, as a footnote mark or after a dash
// behind the quotation, or as a name before it. The name is taken as it stands, which is why "As
// Old Henry" keeps its capitalised first word.
TEST_F(Checks, CitationStatusesAndAttributions) {
    struct Case {
        const char* name;
        const char* text;
        const char* attribution;
        const char* status;
    } cases[] = {
        {"after wins over before",
         "The Commentator writes, \u201cthis is a quotation that stands nowhere in the research\u201d (Old "
         "Commentary).",
         "Old Commentary", "not-found"},
        {"footnote", "\"The love of God is the spring of all our hope\" [3] he said.", "footnote [3]", "found"},
        {"dashed name", "\"faith receives what grace has given\" \u2014 Matthew Henry", "Matthew Henry", "found"},
        {"name before", "As Old Henry said, \"The love of God is the spring of all our joy\"", "As Old Henry",
         "approx"},
        // Windows and positions count characters, not bytes: the parenthesis is 62 characters, 121 bytes.
        {"after wide characters",
         "\u2014\u2014\u2014\u2014\u2014\u2014\u2014\u2014\u2014\u2014\u2014\u2014\u2014\u2014\u2014\u2014\u2014\u2014"
         "\u2014\u2014\u2014\u2014\u2014\u2014\u2014\u2014\u2014\u2014\u2014\u2014\n"
         "\u201cthis is a quotation that stands nowhere in the research\u201d "
         "(\u1f38\u03c9\u03ac\u03bd\u03bd\u03b7\u03c2 "
         "\u03c7\u03c1\u03c5\u03c3\u03cc\u03c3\u03c4\u03bf\u03bc\u03bf\u03c2, "
         "\u1f49\u03bc\u03b9\u03bb\u03af\u03b1\u03b9 \u03b5\u1f30\u03c2 \u03c4\u1f74\u03bd \u03c0\u03c1\u1f78\u03c2 "
         "\u1fec\u03c9\u03bc\u03b1\u03af\u03bf\u03c5\u03c2 \u1f10\u03c0\u03b9\u03c3\u03c4\u03bf\u03bb\u03ae\u03bd).",
         "\u1f38\u03c9\u03ac\u03bd\u03bd\u03b7\u03c2 "
         "\u03c7\u03c1\u03c5\u03c3\u03cc\u03c3\u03c4\u03bf\u03bc\u03bf\u03c2, "
         "\u1f49\u03bc\u03b9\u03bb\u03af\u03b1\u03b9 \u03b5\u1f30\u03c2 \u03c4\u1f74\u03bd \u03c0\u03c1\u1f78\u03c2 "
         "\u1fec\u03c9\u03bc\u03b1\u03af\u03bf\u03c5\u03c2 \u1f10\u03c0\u03b9\u03c3\u03c4\u03bf\u03bb\u03ae\u03bd",
         "not-found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Json report = verify_citations(c.text, RESEARCH, store);
        ASSERT_EQ(report.at("checked"), 1) << report.dump(2);
        const Json& r = report.at("results").at(0);
        EXPECT_EQ(r.at("attribution"), c.attribution);
        EXPECT_EQ(r.at("status"), c.status);
        // Expected for all rows, "not-found" included: the field names where the search took
        // place, not where a match was seen.
        EXPECT_EQ(r.at("where"), "provided sources");
        const double score = r.at("score");
        // The status follows from the score: exactly 1.0 is "found", from 0.9 up is "approx", less
        // is "not-found". In the "joy" row the first 41 of 44 characters agree with the source, so
        // a window of equal length gives at least 2 * 41 / 88, about 0.93.
        if (std::string(c.status) == "found")
            EXPECT_EQ(score, 1.0);
        else if (std::string(c.status) == "approx")
            EXPECT_GE(score, 0.9);
        else
            EXPECT_LT(score, 0.9);
    }
}

TEST_F(Checks, CitationFullReport) {
    const Json report = verify_citations("The Commentator writes, \u201cthis is a quotation that stands nowhere in the "
                                         "research\u201d (Old Commentary).",
                                         RESEARCH, store);
    const Json& r = report.at("results").at(0);
    EXPECT_EQ(r.at("quote"), "this is a quotation that stands nowhere in the research");
    EXPECT_EQ(r.at("anchor"), "this is a quotation that stands nowhere in the research");
    EXPECT_EQ(r.at("note"),
              "NOT found in the provided vault sources \u2014 do not attribute unless you can confirm it.");
    EXPECT_EQ(report.at("summary"), (Json{{"found", 0}, {"approx", 0}, {"not_found", 1}}));
}

// These quotations are skipped before any comparison, so they appear under no status, not even
// "not-found".
TEST_F(Checks, CitationsLeaveOut) {
    struct Case {
        const char* name;
        const char* text;
    } cases[] = {
        {"unattributed", "We remember that \"The love of God is the spring of all our hope\" always."},
        {"four words", "Old Commentary says, \"faith receives what grace\""},
        {"quoted Scripture", "Henry wrote, \"For God so loved the world, that he gave his only begotten Son\" and "
                             "the verse is John 3:16."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With the verse added to the research, all three quotations stand in the sources and
        // would be "found" if weighed. A count of 0 can therefore come only from the rules that
        // leave them out.
        const Json report = verify_citations(c.text, RESEARCH + JOHN_3_16, store);
        EXPECT_EQ(report.at("checked"), 0) << report.dump(2);
    }
}

TEST_F(Checks, EmptyResearchChecksNothing) {
    const Json expected = {
        {"checked", 0}, {"results", Json::array()}, {"summary", {{"found", 0}, {"approx", 0}, {"not_found", 0}}}};
    const char* text = "The Commentator writes, \u201cthis is a quotation that stands nowhere\u201d (Old Commentary).";
    EXPECT_EQ(verify_citations(text, "", store), expected);
    // Research made of nothing but punctuation has no words left to compare with, and must be
    // treated like the empty string instead of marking the quotation "not-found".
    EXPECT_EQ(verify_citations(text, " \u2014 ?! ", store), expected);
}

// A long manuscript citing a great deal of Scripture (a long chapter of its own, cited in many ranges,
// each adding the chapter again), so that the quotations are weighed on several threads: every
// commentary quotation is reported, in manuscript order, and every verse quoted from memory is left to
// the Scripture check.
TEST(LongCitations, KeepEveryQuotationInOrder) {
    const char* vocabulary[] = {"statutes", "precepts", "testimonies", "judgments",   "heart",
                                "way",      "law",      "word",        "keep",        "walk",
                                "seek",     "blessed",  "undefiled",   "commandments"};
    // A fixed seed, used through the bare generator and %, gives the same chapter on all
    // platforms; the standard distributions may differ between library implementations.
    std::mt19937 random(119);
    // Declared before the store that reads from it, so it is destroyed after the store.
    testing_support::TempDir kjv;
    std::vector<std::string> verses;
    std::string chapter = "# Psalms 119\n\n";
    for (int v = 1; v <= 176; ++v) {
        std::string verse;
        for (int w = 0; w < 16; ++w)
            verse += std::string(w ? " " : "") + vocabulary[random() % std::size(vocabulary)];
        chapter += "**" + std::to_string(v) + "** " + verse + ".\n";
        verses.push_back(verse);
    }
    kjv.write("Psalms/Psalms 119.md", chapter);
    ChapterStore store{Locations{kjv.path(), "/nonexistent"}};

    // The first two stand in RESEARCH and the last two do not. Both kinds must be reported, since
    // the test asks for the quotations and their order, not their status.
    const char* commentary[] = {"the love of god is the spring of all our hope", "faith receives what grace has given",
                                "a lamp in the morning and a bolt in the evening of the weary",
                                "mercy waits at the door of every humble heart"};
    std::string text;
    std::vector<std::string> expected;
    for (int n = 0; n < 120; ++n) {
        // The start runs from 1 to 40 and then begins again, so 40 different ranges are cited
        // three times each, all reaching to the chapter's end.
        const std::string range = "Psalm 119:" + std::to_string(1 + n % 40) + "-176";
        std::string quote;
        if (n % 2 == 0) {
            // The number in parentheses makes each quotation unique, so two results that changed
            // places would be noticed. For n = 10 this gives "faith receives what grace has given
            // (10)".
            quote = std::string(commentary[n / 2 % 4]) + " (" + std::to_string(n) + ")";
            expected.push_back(quote);
        } else {
            // Index n holds verse n + 1, which lies inside the cited range: for n = 119 that is
            // verse 120 in a range starting at 40.
            quote = verses[static_cast<std::size_t>(n)];
            // Puts a word after the first one, so the verse is no longer verbatim and has to be
            // recognised by likeness.
            quote.insert(quote.find(' '), " indeed");
        }
        text += "We read " + range + " and hear how, as Henry writes, \u201c" + quote + "\u201d for us.\n\n";
    }
    const Json report = verify_citations(text, RESEARCH, store);
    // Expects 60, one for each even n. A wrong count ends the test before the loop indexes past
    // the results.
    ASSERT_EQ(report.at("checked"), expected.size());
    for (std::size_t n = 0; n < expected.size(); ++n) {
        SCOPED_TRACE(expected[n]);
        EXPECT_EQ(report.at("results").at(n).at("quote"), expected[n]);
        EXPECT_EQ(report.at("results").at(n).at("attribution"), "Henry");
    }
}

TEST_F(Checks, LongQuotationsAreCutInTheReport) {
    std::string words;
    // Stops at 396 characters, or 395 without the last blank, well past both cut lengths checked
    // below.
    for (int i = 0; words.size() < 390; ++i)
        words += "word" + std::to_string(i) + " ";
    words.pop_back();
    const Json report = verify_citations("Smith writes: \"" + words + "\"", RESEARCH, store);
    ASSERT_EQ(report.at("checked"), 1);
    // The cut counts characters and ignores word ends: 240 falls inside "word35", leaving "word3",
    // and 120 falls inside "word18", leaving "word". No dots are added, so the shortened anchor
    // remains a literal piece of the manuscript.
    EXPECT_EQ(report.at("results").at(0).at("quote"), words.substr(0, 240));
    EXPECT_EQ(report.at("results").at(0).at("anchor"), words.substr(0, 120));
}

} // namespace
} // namespace orvant::verify

// Asking only whether a window reaches a score gives the same answer as the best window's score, on
// both sides of the threshold, for quotations longer and shorter than the text, with the text's phrases
// indexed or not, and for quotations of one to several 64-character lanes.
TEST(Reaches, AgreesWithTheBestWindow) {
    // Already lower case and without punctuation, because the matching functions are called
    // directly here and nothing normalises the text for them.
    const std::string john = "for god so loved the world that he gave his only begotten son that whosoever believeth "
                             "in him should not perish but have everlasting life for god sent not his son into the "
                             "world";
    // A phrase found in many places ("and the lord") and a long text for long quotations.
    std::string psalm;
    for (int i = 0; i < 6; ++i)
        psalm += std::string(i ? " " : "") + "and the lord said unto moses verse " + std::to_string(i) +
                 " the lord is my shepherd i shall not want he maketh me to lie down in green pastures";
    // Copied verbatim across several repetitions, so its best score is 1.0. At 330 characters it
    // takes six lanes of 64; the loose version below adds one word and stays at six.
    const std::string long_quote = psalm.substr(psalm.find("verse 2"), 330);
    std::string loose_quote = long_quote;
    loose_quote.replace(loose_quote.find("green"), 5, "pleasant green");
    const struct {
        // A reference, so john and psalm must outlive the table.
        const std::string& k;
        std::vector<std::string> quotes;
    } texts[] = {
        {john,
         {
             "god so loved the world that he gave his only begotten son",
             "god so loved the world that he gave us his only son",
             "for god so much loved all the world and gave his son",
             "god loved the world so he gave",
             "the love of god is the spring of all our hope",
             "grace humble heart prayer mercy patience church shepherd lamp",
             "world",
             john + " to condemn it",
         }},
        {psalm,
         {
             "and the lord said unto moses the lord is my shepherd",
             "the lord is my shepherd i shall not want he maketh me lie down in pastures green",
             long_quote,
             loose_quote,
             "and the lord said unto them go in peace and the lord went before them all the way",
         }},
    };
    for (const auto& [k, quotes] : texts) {
        for (bool indexed : {false, true}) {
            // Built anew for each round, so the round without an index does not inherit the
            // phrases indexed in another.
            orvant::verify::WindowText kt(orvant::text::to_u32(k));
            if (indexed)
                kt.index_phrases();
            for (const std::string& q : quotes) {
                // The full scan's score is the yardstick: a wrong yes and a wrong no from _reaches
                // both show up as a difference from best >= reach.
                const double best = orvant::verify::_best_window_match(q, k).score;
                for (double reach : {0.55, 0.72, 0.9}) {
                    SCOPED_TRACE(q + " @ " + std::to_string(reach) + (indexed ? " indexed" : ""));
                    EXPECT_EQ(orvant::verify::_reaches(q, k, kt, reach), best >= reach);
                }
                // Threshold exactly at the best score: reached.
                if (best > 0) {
                    // Any shortcut that rules windows out by an upper bound must not lose this
                    // case to rounding, since the threshold is the very double the full scan
                    // returned.
                    EXPECT_TRUE(orvant::verify::_reaches(q, k, kt, best)) << q;
                }
            }
            // An empty quotation has nothing to match and must answer no, with or without the
            // index.
            EXPECT_FALSE(orvant::verify::_reaches("", k, kt, 0.72));
        }
    }
}
