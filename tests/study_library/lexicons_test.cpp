/*
 * Runs the lookups of Library against the fixture tree or a temporary directory laid out like it:
 * Strong's entries, dictionaries, topics, book introductions and theology notes. Each test builds
 * its own Library from a root folder and a URL, then compares exact headings and texts, so a
 * change to the fixture files can require a change here. Strong's entries are loaded on first use
 * and kept once found, which the retry and thread tests rely on. The automatic pickers work on
 * free text, choosing words from it and keeping those that have an entry.
 */
#include "core/error.h"
#include "study_library/library.h"
#include "support.h"

#include <gtest/gtest.h>
#include <thread>

namespace orvant::study_library {
namespace {

using testing_support::closed_v2_url;
using testing_support::fixture_root;
using testing_support::TempDir;

// Keeps the order and any repeats of the result, so comparing the keys also checks how many
// entries were found.
std::vector<std::string> keys_of(const std::vector<std::pair<std::string, StrongsEntry>>& found) {
    std::vector<std::string> keys;
    for (const auto& [key, entry] : found)
        keys.push_back(key);
    return keys;
}

TEST(StrongsLookup, NumberAndWordForms) {
    const Library library(fixture_root(), closed_v2_url());
    // Number forms ignore case, blanks and leading zeros, so " G0026 " becomes G26. Words match
    // the lemma or the transliteration with or without accents. They do not match the English
    // meaning: "love" finds nothing although it stands in the definition of G26.
    const struct {
        const char* query;
        std::vector<std::string> keys;
    } cases[] = {
        {"G26", {"G26"}},
        {"g26", {"G26"}},
        {"G 26", {"G26"}},
        {" G0026 ", {"G26"}},
        {"h7225", {"H7225"}},
        {"G\xEF\xBC\x92\xEF\xBC\x96", {"G26"}}, // fullwidth digits count by their value
        {"H\xD9\xA7\xD9\xA2\xD9\xA2\xD9\xA5", {"H7225"}},
        {"G99999", {}},
        {"agape", {"G26"}},
        {"AGÁPĒ", {"G26"}},
        {"ἀγάπη", {"G26"}},
        {"αγαπη", {"G26"}},
        {"ראשית", {"H7225"}},
        {"reʼshiyth", {"H7225"}},
        {"charis", {"G5485"}},
        {"love", {}},
        {"", {}},
        {"G", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(keys_of(library.strongs_lookup(c.query)), c.keys);
    }
}

TEST(StrongsLookup, EmptyMapIsRetriedUntilTheFilesAppear) {
    TempDir dir;
    const Library library(dir.path(), closed_v2_url());
    // Missing lexicon files are no error: the lookup comes back empty and a later call tries
    // again.
    EXPECT_TRUE(library.strongs_lookup("G1").empty());
    dir.write("Resources/Lexicon/strongs_greek.json", R"({"G1": {"lemma": "Α", "translit": "A"}})");
    EXPECT_EQ(keys_of(library.strongs_lookup("G1")), std::vector<std::string>{"G1"});
    // Once filled it stays as it was.
    dir.write("Resources/Lexicon/strongs_greek.json", R"({"G2": {"lemma": "B"}})");
    // The rewritten file no longer has G1, so finding it shows that the map was not read again.
    EXPECT_EQ(keys_of(library.strongs_lookup("G1")), std::vector<std::string>{"G1"});
}

TEST(StrongsLookup, ConcurrentFirstUseLoadsOnce) {
    const Library library(fixture_root(), closed_v2_url());
    std::vector<std::thread> threads;
    // Sized before the threads start, so each one writes only its own element and the vector never
    // moves.
    std::vector<std::string> formatted(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            // Odd threads ask for a Greek entry and even ones for a Hebrew entry, so both kinds
            // are requested during the first load.
            const auto found = library.strongs_lookup(i % 2 ? "G26" : "H430");
            if (found.size() == 1)
                formatted[i] = library._fmt_strongs(found[0].first, found[0].second);
        });
    // The threads hold references to the locals above, so they must end before the results are
    // read.
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(formatted[i], formatted[i % 2]) << i;
    // Eight empty strings would pass the loop above; this shows that the odd threads really got
    // their entry with its lexicon text.
    EXPECT_NE(formatted[1].find("Thayer's: Thayer on love."), std::string::npos);
}

TEST(StrongsLookup, InvalidJsonRaises) {
    TempDir dir;
    dir.write("Resources/Lexicon/strongs_greek.json", "{not json");
    const Library library(dir.path(), closed_v2_url());
    // Only the lookup is expected to throw. The constructor stands outside the check because the
    // file is not read until first use, and unlike a missing file a malformed one is an error.
    EXPECT_THROW(library.strongs_lookup("G1"), OrvantError);
}

TEST(FmtStrongs, WordStudyBlocks) {
    const Library library(fixture_root(), closed_v2_url());
    auto block = [&](const char* key) {
        const auto found = library.strongs_lookup(key);
        // A missing key gives "?" so that the comparison fails with a readable text instead of
        // indexing an empty vector.
        return found.empty() ? std::string("?") : library._fmt_strongs(found[0].first, found[0].second);
    };
    EXPECT_EQ(block("G26"), "[STRONG'S G26 ἀγάπη (agápē)]\nDefinition: love, benevolence\nKJV: charity, love\n"
                            "Thayer's: Thayer on love.");
    // An empty lexicon definition gives no lexicon line; no Hebrew lexicon entry gives none either.
    EXPECT_EQ(block("G5485"), "[STRONG'S G5485 χάρις (cháris)]\nDefinition: graciousness\nKJV: grace, favour");
    EXPECT_EQ(block("H7225"), "[STRONG'S H7225 רֵאשִׁית (rêʼshîyth)]\nDefinition: the first\nKJV: beginning");
    EXPECT_EQ(block("H430"), "[STRONG'S H430 אֱלֹהִים (ʼĕlôhîym)]\nDefinition: gods in the ordinary sense\nKJV: God\n"
                             "Brown-Driver-Briggs: BDB on God.");
    // A missing definition drops its whole line rather than leaving an empty label.
    EXPECT_EQ(block("G3056"), "[STRONG'S G3056 λόγος (lógos)]\nKJV: word");
    // With an empty entry the heading remains, including the blank before the empty lemma and the
    // empty parentheses.
    EXPECT_EQ(library._fmt_strongs("G7", StrongsEntry{}), "[STRONG'S G7  ()]");
}

TEST(DictLookup, StrictBeforeLooseAndFirstDictionaryFirst) {
    const Library library(fixture_root(), closed_v2_url());
    // A strict hit is a heading equal to the term regardless of case. A loose one may go on after
    // it, as "Abr" does for Abraham.
    const struct {
        const char* term;
        const char* dictionary;
        const char* headword;
        const char* body;
    } cases[] = {
        {"abraham", "Easton's Bible Dictionary", "Abraham", "Father of the faithful; see Genesis 12."},
        // A loose hit in the first dictionary beats a strict one in the second.
        {"Jerusalem", "Easton's Bible Dictionary", "Jerusalem (city)", "The holy city, in Easton's."},
        // Strict anywhere among the letter's notes before loose.
        {"Nazareth", "Easton's Bible Dictionary", "NAZARETH", "Strict heading in the second note."},
        {"Romans", "Smith's Bible Dictionary", "Romans", "The epistle, in Smith's."},
        {"Abr", "Easton's Bible Dictionary", "Abraham", "Father of the faithful; see Genesis 12."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.term);
        const auto hit = library.dict_lookup(c.term);
        ASSERT_TRUE(hit);
        EXPECT_EQ(hit->dictionary, c.dictionary);
        EXPECT_EQ(hit->headword, c.headword);
        EXPECT_EQ(hit->body, c.body);
    }
    // None of these may throw or find anything: a name without an entry, an empty term, one
    // starting with a bracket, one ending in an invalid byte, and one of 100,000 letters.
    const std::string nothing_on_file[] = {"Zion", "", "(city)", "Abraham\xff", std::string(100000, 'A')};
    for (const auto& term : nothing_on_file) {
        SCOPED_TRACE(term.substr(0, 20));
        EXPECT_FALSE(library.dict_lookup(term));
        EXPECT_FALSE(library.topic_lookup(term));
    }
}

TEST(TopicLookup, TopicalTextbookStrictThenLoose) {
    const Library library(fixture_root(), closed_v2_url());
    auto love = library.topic_lookup("love");
    ASSERT_TRUE(love);
    EXPECT_EQ(love->heading, "LOVE");
    EXPECT_EQ(love->body, "Of God, 1 John 4:8.");
    // No heading equals "Lovel", so the loose pass takes LOVELINESS. Plain "love" above must still
    // get LOVE, though both headings begin with it.
    auto lovel = library.topic_lookup("Lovel");
    ASSERT_TRUE(lovel);
    EXPECT_EQ(lovel->heading, "LOVELINESS");
    EXPECT_FALSE(library.topic_lookup("mercy"));
}

TEST(ProperNouns, CommonWordsSkippedAndOnlyNamesWithEntriesTaken) {
    const Library library(fixture_root(), closed_v2_url());
    EXPECT_EQ(library._proper_nouns("Then Abraham went up to Jerusalem with Jesus"),
              (std::vector<std::string>{"Abraham", "Jerusalem"}));
    // Names come in order of first appearance, and the second Aaron is not repeated. Zion is
    // passed over because no dictionary has it.
    EXPECT_EQ(library._proper_nouns("Zion, Aaron, Abraham, Aaron, Nazareth and Romans"),
              (std::vector<std::string>{"Aaron", "Abraham", "Nazareth"}));
    // The second argument caps the number of names.
    EXPECT_EQ(library._proper_nouns("Aaron Abraham", 1), std::vector<std::string>{"Aaron"});
    // Only words written like names count, and the entry must match in full: "Abr" finds Abraham
    // in dict_lookup but is not taken here.
    EXPECT_TRUE(library._proper_nouns("ABRAHAM abraham Abr").empty());
}

TEST(AutoTopic, AtMostTwelveDistinctWordsAreTried) {
    const Library library(fixture_root(), closed_v2_url());
    // These fill all twelve tries, so "love" comes thirteenth and is never looked up.
    const std::string twelve = "alpha bravo charlie delta echoes foxtrot golfing hotel india juliet kilos limas";
    EXPECT_FALSE(library.auto_topic(twelve + " love"));
    // Stop words and repeats do not use up the twelve.
    const auto found = library.auto_topic("Jesus with the Lord that alpha ALPHA alpha bravo love");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->heading, "LOVE");
    // A word without a topic does not end the search; the next one is tried.
    const auto grace = library.auto_topic("Amazing grace");
    ASSERT_TRUE(grace);
    EXPECT_EQ(grace->heading, "GRACE");
}

TEST(BookIntro, FrontMatterRemovedLinksStrippedAndCapped) {
    const Library library(fixture_root(), closed_v2_url());
    EXPECT_EQ(library.book_intro_for("John"),
              "# Introduction to John\n\nThe Gospel of John was written that ye might believe.");
    // The cap cuts inside a word: "# Introdu" is exactly nine characters.
    EXPECT_EQ(library.book_intro_for("John", 9), "# Introdu");
    EXPECT_EQ(library.book_intro_for("Genesis"), "");
}

TEST(SystematicFor, BestThemeNoteByFileName) {
    const Library library(fixture_root(), closed_v2_url());
    const auto love = library.systematic_for("the love of God");
    ASSERT_TRUE(love);
    EXPECT_EQ(love->heading, "Doctrine of Love");
    EXPECT_EQ(love->body, "God is love; see 1 John 4.");
    // The index note named like its folder is never chosen.
    const auto salvation = library.systematic_for("salvation");
    ASSERT_TRUE(salvation);
    EXPECT_EQ(salvation->heading, "Salvation by Grace");
    EXPECT_EQ(salvation->body, "By grace are ye saved.");
    // Words too common to name a theme leave nothing to score, so no note is chosen.
    EXPECT_FALSE(library.systematic_for("that with them"));
    EXPECT_FALSE(library.systematic_for("eschatology"));
}

TEST(SystematicFor, EqualScoresTakeTheFirstListed) {
    TempDir dir;
    dir.write("Resources/Systematic Theology/Faith Alone.md", "alone");
    dir.write("Resources/Systematic Theology/Saving Faith.md", "saving");
    dir.write("Resources/Systematic Theology/.hidden/Faith Hidden.md", "hidden");
    const Library library(dir.path(), closed_v2_url());
    std::string first;
    // Directory order is unspecified, so the test finds the first listed note itself instead of
    // naming one. Both visible names contain "faith" once and score the same; the note in the
    // hidden folder must not be chosen.
    for (const auto& e : fs::directory_iterator(dir.path() / "Resources" / "Systematic Theology"))
        if (e.is_regular_file() && first.empty())
            first = e.path().stem().string();
    const auto found = library.systematic_for("faith");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->heading, first);
    // The note is read afresh on every call.
    dir.write("Resources/Systematic Theology/" + first + ".md", "changed");
    EXPECT_EQ(library.systematic_for("faith")->body, "changed");
}

TEST(AutoTopic, BookNamesOfThePassageAreNoTopic) {
    // Headings are filed by first letter. JUDEA is there because "Jude" would match it loosely,
    // and PSALMS because "Psalm" would, so the book name has to be left out before the topic
    // lookup. "Judea" on its own is no book and still finds its heading.
    TempDir root;
    const std::string folder = "Resources/Topical/Nave's Topical Bible/Nave's Topical Bible ";
    root.write(folder + "J.md", "### JUDEA\nA region.\n\n### JOHN\nThe Baptist.\n");
    root.write(folder + "L.md", "### LUKE\nThe physician.\n\n### LOVE\nOf God.\n");
    root.write(folder + "P.md", "### PSALMS\nSongs.\n");
    root.write(folder + "R.md", "### ROMANS\nCitizens.\n");
    const Library library(root.path(), closed_v2_url());
    const struct {
        const char* text;
        const char* heading; // nullptr: no topic
    } cases[] = {
        {"Jude 3", nullptr},      {"John 3:16", nullptr},
        {"john 3:16", nullptr},   {"Luke 15", nullptr},
        {"Psalm 23", nullptr},    {"Psalms 23", nullptr},
        {"Romans 8:28", nullptr}, {"Luke 15 and the love of the father", "LOVE"},
        {"love", "LOVE"},         {"Judea", "JUDEA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto found = library.auto_topic(c.text);
        if (c.heading) {
            ASSERT_TRUE(found);
            EXPECT_EQ(found->heading, c.heading);
        } else {
            // The heading is streamed only when the check fails, which is when there is a topic to
            // read.
            EXPECT_FALSE(found) << found->heading;
        }
    }
}

} // namespace
} // namespace orvant::study_library
