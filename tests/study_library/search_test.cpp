/*
 * Checks how the library searches its notes and looks things up in them: ranked word search with
 * snippets, commentary sections and citations, cross-references, sermon excerpts, and findings
 * fetched from a study index service. Many tests write a small folder of notes, point a Library at
 * it and compare paths relative to that folder; others read the shared fixture library. The later
 * tests go one level deeper and call score_note and score_notes directly. There, lowering the
 * whole note is the measure for the shortcut, and a serial walk is the measure for the threaded
 * one.
 */
#include "core/json_text.h"
#include "core/text.h"
#include "fakes/study_index_fake.h"
#include "study_library/library.h"
#include "study_library/search.h"
#include "study_library/walk.h"
#include "support.h"

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>

namespace orvant::study_library {
namespace {

using testing_support::closed_v2_url;
using testing_support::fixture_root;
using testing_support::TempDir;

// Turns hits into paths relative to the root with forward slashes, in the order given, so that
// expectations hold wherever the temporary folder lies.
std::vector<std::string> hit_names(const std::vector<SearchHit>& hits, const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& h : hits)
        out.push_back(fs::relative(h.path, root).generic_string());
    return out;
}

TEST(VaultSearch, ShortWordsKjvAndEditorSettingsFindNothing) {
    TempDir dir;
    // The words of the first query have two letters each and all stand in this note, so the empty
    // result comes from dropping short words. Three letters are enough, as the search for "aaa" in
    // the next test shows.
    dir.write("note.md", "is it on? zebulonite");
    dir.write("Bible/KJV/John/John 1.md", "kjvonlyword");
    // Not a chapter note, yet hidden too: the whole KJV folder is left out, while the WEB folder
    // beside it is searched.
    dir.write("Bible/KJV/Deeper/inner.md", "kjvonlyword");
    dir.write(".obsidian/plugins/p.md", "settingsword");
    // The settings folder is skipped below another folder as well as at the root.
    dir.write("Folder/.obsidian/x.md", "settingsword");
    dir.write("Bible/WEB/John/John 1.md", "webword");
    const Library library(dir.path(), closed_v2_url());
    EXPECT_TRUE(library.vault_search("is it on").empty());
    EXPECT_TRUE(library.vault_search("kjvonlyword").empty());
    EXPECT_TRUE(library.vault_search("settingsword").empty());
    EXPECT_EQ(hit_names(library.vault_search("webword"), dir.path()),
              std::vector<std::string>{"Bible/WEB/John/John 1.md"});

    const Library fixture(fixture_root(), closed_v2_url());
    EXPECT_TRUE(fixture.vault_search("zebulonite").empty());
}

TEST(VaultSearch, ScoresByNonOverlappingCountsWithRepeatedQueryWords) {
    TempDir dir;
    dir.write("a.md", "love love love");
    dir.write("b.md", "grace grace");
    dir.write("c.md", "aaaa");
    // Would win the first query with 4 x 2 = 8 points, but its ending is not that of a note. The
    // ending counts in capitals as well: e.MD is a hit, and there "grace" is found inside a longer
    // word.
    dir.write("d.txt", "grace grace grace grace");
    dir.write("e.MD", "GRACEFUL");
    const Library library(dir.path(), closed_v2_url());
    // "grace" twice in the query counts each occurrence twice: b scores 4, a 3, e 2.
    EXPECT_EQ(hit_names(library.vault_search("love grace grace"), dir.path()),
              (std::vector<std::string>{"b.md", "a.md", "e.MD"}));
    // The limit applies after ranking: e.MD matches as well, with one point against two, and is
    // the one dropped.
    EXPECT_EQ(hit_names(library.vault_search("grace", 1), dir.path()), std::vector<std::string>{"b.md"});
    // "aaa" occurs once in "aaaa" without overlapping; a and c tie and keep walk order.
    EXPECT_EQ(hit_names(library.vault_search("aaa love"), dir.path()), (std::vector<std::string>{"a.md", "c.md"}));
}

TEST(VaultSearch, EqualScoresKeepWalkOrderFilesBeforeSubfolders) {
    TempDir dir;
    dir.write("m.md", "tieword");
    dir.write("n.md", "tieword");
    dir.write("a/x.md", "tieword");
    dir.write("a/b/y.md", "tieword");
    // Two occurrences put this note first, so the unspecified listing order of the folders a and
    // zz cannot change the expected result.
    dir.write("zz/w.md", "tieword tieword");
    const Library library(dir.path(), closed_v2_url());
    // The walk takes a folder's files in listing order, then its subfolders one by one.
    std::vector<std::string> top;
    // The file system decides the order of a listing, so the test reads it from there instead of
    // assuming that m comes before n.
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.is_regular_file())
            top.push_back(e.path().filename().string());
    const std::vector<std::string> sub = {"a/x.md", "a/b/y.md"};
    std::vector<std::string> expected = {"zz/w.md"};
    // Three groups follow one another: the higher score, then the root's own files, then folder a
    // with its file before its subfolder b.
    expected.insert(expected.end(), top.begin(), top.end());
    expected.insert(expected.end(), sub.begin(), sub.end());
    EXPECT_EQ(hit_names(library.vault_search("tieword", 10), dir.path()), expected);
}

TEST(VaultSearch, ParallelReadingKeepsWalkOrderOnTies) {
    TempDir dir;
    // Multiples of seven from 0 to 294 get the word twice, which makes 43 notes with score 2 and
    // 257 with score 1.
    for (int i = 0; i < 300; ++i)
        dir.write("notes/n" + std::to_string(i) + ".md", i % 7 ? "tieword" : "tieword tieword");
    std::vector<std::string> twice, once;
    // Within each group the notes keep the listing order; the number is read back from the name,
    // n14 giving 14.
    for (const auto& e : fs::directory_iterator(dir.path() / "notes")) {
        const int i = std::stoi(e.path().stem().string().substr(1));
        (i % 7 ? once : twice).push_back("notes/" + e.path().filename().string());
    }
    std::vector<std::string> expected = twice;
    expected.insert(expected.end(), once.begin(), once.end());
    const Library library(dir.path(), closed_v2_url());
    // The limit lies above 300, so no note is cut off and the whole order is compared.
    EXPECT_EQ(hit_names(library.vault_search("tieword", 1000), dir.path()), expected);
}

TEST(VaultSearch, SnippetIsTheWindowAroundTheEarliestOccurrence) {
    TempDir dir;
    std::string before;
    // Each é takes two bytes, so a window counted in bytes would begin at another place.
    for (int i = 0; i < 200; ++i)
        before += "é";
    std::string after;
    for (int i = 0; i < 600; ++i)
        after += "y";
    dir.write("note.md", before + "[[Target|shown]]  \n\n later target " + after);
    const Library library(dir.path(), closed_v2_url());
    const auto hits = library.vault_search("shown target");
    ASSERT_EQ(hits.size(), 1u);
    // The earliest occurrence is "target" inside the link at code point 202 ("[[" first): 150 characters
    // before it, 500 from it, links stripped, white space collapsed.
    std::string want_before;
    for (int i = 0; i < 148; ++i)
        want_before += "é";
    // From "Target" on, 32 characters come before the run of y: 14 for the rest of the link, 5 of
    // white space and 13 for "later target " with its space. That leaves 468 of the 500. The
    // window is measured on the raw note, before links and white space are shortened.
    EXPECT_EQ(hits[0].snippet, want_before + "shown later target " + std::string(468, 'y'));
}

TEST(VaultSearch, ReadsOnlyTheFirst600000Characters) {
    TempDir dir;
    // The word begins at offset 600001, just past what is read; the same word in the short note
    // shows that the query itself works.
    dir.write("long.md", std::string(600000, 'a') + " farword");
    dir.write("short.md", "farword");
    const Library library(dir.path(), closed_v2_url());
    EXPECT_EQ(hit_names(library.vault_search("farword"), dir.path()), std::vector<std::string>{"short.md"});
}

TEST(CommentaryOn, ChapterSectionsInPreferenceOrder) {
    const Library library(fixture_root(), closed_v2_url());
    const auto entries = library.commentary_on("Genesis", 1);
    std::vector<std::string> names;
    for (const auto& e : entries)
        names.push_back(e.commentator);
    // Gill and Henry are preferred; the rest follow by name; Scofield has only Genesis 12.
    EXPECT_EQ(names, (std::vector<std::string>{"John Gill", "Matthew Henry", "Aaron Unranked", "NoField"}));
    // The heading may open a wiki link; links are stripped from the section.
    EXPECT_EQ(entries[0].section, "## Genesis 1\n\nGill on the creation.\n\n");
    // The section must run on through the pointer to the next chapter and stop before the text
    // about Eden.
    const std::string& henry = entries[1].section;
    EXPECT_EQ(henry.rfind("## Genesis 1\n", 0), 0u);
    EXPECT_NE(henry.find("Henry's note inside the first chapter."), std::string::npos);
    EXPECT_NE(henry.find("see the next chapter."), std::string::npos);
    EXPECT_EQ(henry.find("Eden"), std::string::npos);

    const auto twelve = library.commentary_on("Genesis", 12);
    ASSERT_EQ(twelve.size(), 2u);
    EXPECT_EQ(twelve[0].commentator, "John Gill");
    EXPECT_NE(twelve[0].section.find("call of Abram"), std::string::npos);
    // Nothing of chapter 1 may leak in: matching only the first digits of a heading would mix up
    // Genesis 1 and Genesis 12.
    EXPECT_EQ(twelve[0].section.find("creation"), std::string::npos);
    EXPECT_EQ(twelve[1].commentator, "C. I. Scofield");

    // The third argument caps the characters of a section, the fourth the number of entries: "##
    // Genesis" is exactly ten characters.
    const auto limited = library.commentary_on("Genesis", 1, 10, 2);
    ASSERT_EQ(limited.size(), 2u);
    EXPECT_EQ(limited[1].section, "## Genesis");
    // Finding no section is an ordinary outcome and gives an empty list.
    EXPECT_TRUE(library.commentary_on("Exodus", 1).empty());
    EXPECT_TRUE(library.commentary_on("Genesis", 3).empty());
}

TEST(CommentaryRank, PositionOfTheFirstContainedFragment) {
    const struct {
        const char* name;
        int rank;
    } cases[] = {{"John Gill", 0},        {"C. H. Spurgeon", 1}, {"Matthew Henry", 8}, {"C. I. Scofield", 7},
                 {"Robert Jamieson", 11}, {"GILLESPIE", 0},      {"Nobody", 18},       {"", 18}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The match ignores letter case and word borders, which is why GILLESPIE ranks as Gill
        // does. A name without a known fragment, the empty one included, gets 18 and so sorts
        // behind the ranked names here.
        EXPECT_EQ(_comm_rank(c.name), c.rank);
    }
}

TEST(CommentaryCitation, FieldsAndIsbnOfTheFirstNoteOfThatCommentator) {
    const Library library(fixture_root(), closed_v2_url());
    const struct {
        const char* who;
        const char* citation;
    } cases[] = {
        {"Matthew Henry",
         "Concise Commentary on the Whole Bible; Matthew Henry's Concise Commentary; Example Press; ISBN "
         "978-0-00-000000-2"},
        {"John Gill", "Gill's Exposition"},
        {"C. I. Scofield", ""},
        {"NoField", ""},
        {"matthew henry", ""},
        {"Nobody", ""},
    };
    // The map for the whole book must agree with the lookup of one name. Names are matched
    // exactly, so "matthew henry" finds nothing, although ranking ignores case.
    const auto all = library.commentary_citations("Genesis");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who);
        EXPECT_EQ(library.commentary_citation("Genesis", c.who), c.citation);
        const auto it = all.find(c.who);
        // A name missing from the map counts as an empty citation, since the single lookup returns
        // an empty string for it.
        EXPECT_EQ(it == all.end() ? "" : it->second, c.citation);
    }
    EXPECT_EQ(library.commentary_citation("Exodus", "Matthew Henry"), "");

    // The first note of a commentator decides, even with an empty citation.
    TempDir dir;
    // Has no title, so its citation is empty, and the title in b.md must not stand in for it. The
    // map still holds the name, with an empty value.
    dir.write("Resources/Commentaries/Ruth/a.md", "commentator: Same\n## Ruth 1\n");
    dir.write("Resources/Commentaries/Ruth/b.md", "commentator: Same\ntitle: Later Work\n## Ruth 1\n");
    // There is no chapter heading in this note: its citation does not depend on having a section.
    dir.write("Resources/Commentaries/Ruth/c.md", "commentator: Other\ntitle: Other Work\n");
    const Library temp(dir.path(), closed_v2_url());
    EXPECT_EQ(temp.commentary_citation("Ruth", "Same"), "");
    EXPECT_EQ(temp.commentary_citations("Ruth"),
              (std::map<std::string, std::string, std::less<>>{{"Same", ""}, {"Other", "Other Work"}}));
    EXPECT_TRUE(temp.commentary_citations("Esther").empty());
}

TEST(CrossrefsFor, SectionUpToTheRuleOrTheEnd) {
    const Library library(fixture_root(), closed_v2_url());
    // The section of John 3 ends before a rule and keeps its blank line; that of Romans 8 runs to
    // the end of the note.
    EXPECT_EQ(library.crossrefs_for("John", 3), "## Cross-references\n\n- 3:16: Rom 5:8; 1 John 4:9\n\n");
    EXPECT_EQ(library.crossrefs_for("Romans", 8), "## Cross-references\n\n- 8:28: Genesis 50:20\n");
    // The cap counts from the heading on, so ten characters do not even cover the heading.
    EXPECT_EQ(library.crossrefs_for("John", 3, 10), "## Cross-r");
    EXPECT_EQ(library.crossrefs_for("Genesis", 1), "");
    EXPECT_EQ(library.crossrefs_for("Genesis", 2), "");
}

// The banner's "+ cross-refs" rests on this: true exactly when crossrefs_for finds a section somewhere.
TEST(CrossrefsFor, HeldWhenSomeChapterNoteHasTheSection) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        bool held;
    };
    // Ends in a newline, so a heading appended directly starts a line of its own; the case with
    // "see " in front puts it inside a line.
    const std::string verses = "# John 3\n\n**16** For God so loved the world\n";
    const std::vector<Case> cases = {
        {"no KJV folder", {{"Resources/Commentaries/John/a.md", "## Cross-references\n"}}, false},
        {"chapter notes without the section",
         {{"Bible/KJV/John/John 3.md", verses}, {"Bible/KJV/Ruth/Ruth 1.md", verses}},
         false},
        {"the heading inside a line", {{"Bible/KJV/John/John 3.md", verses + "see ## Cross-references\n"}}, false},
        {"a note crossrefs_for never reads",
         {{"Bible/KJV/John/notes.md", "## Cross-references\n- a\n"},
          {"Bible/KJV/John/Ruth 1.md", "## Cross-references\n- a\n"},
          {"Bible/KJV/John/John 03.md", "## Cross-references\n- a\n"},
          {"Bible/KJV/John 3.md", "## Cross-references\n- a\n"},
          {"Bible/WEB/John/John 3.md", "## Cross-references\n- a\n"}},
         false},
        {"after the verses",
         {{"Bible/KJV/Ruth/Ruth 1.md", verses},
          {"Bible/KJV/John/John 3.md", verses + "\n## Cross-references\n\n- 3:16: Rom 5:8\n"}},
         true},
        {"at the very start", {{"Bible/KJV/John/John 3.md", "## Cross-references\n- 3:16: Rom 5:8\n"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder and library per case, so that no note of an earlier case counts.
        TempDir dir;
        for (const auto& [path, content] : c.files)
            dir.write(path, content);
        const Library library(dir.path(), closed_v2_url());
        EXPECT_EQ(library.holds_crossrefs(), c.held);
        // The cases hold no other chapter note that could be read, so these two lookups together
        // tell whether a section can be found at all. Both ways of asking must give the same
        // answer.
        EXPECT_EQ(!library.crossrefs_for("John", 3).empty() || !library.crossrefs_for("Ruth", 1).empty(), c.held);
    }
    EXPECT_TRUE(Library(fixture_root(), closed_v2_url()).holds_crossrefs());
}

TEST(SermonSources, PassageMatchesRankFirstThenThemeScores) {
    const Library library(fixture_root(), closed_v2_url());
    // The passage match has tier 2 and comes first; the other sermon is found by its theme and has
    // tier 1.
    const auto found = library.sermon_sources("Preaching John 3:16 on grace");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].title, "The Gift");
    EXPECT_EQ(found[0].author, "D. L. Moody");
    EXPECT_EQ(found[0].tier, 2);
    EXPECT_EQ(found[0].excerpt, "Body of the gift sermon about the world.");
    EXPECT_EQ(found[1].title, "Grace Abounding Mercy Pardon");
    EXPECT_EQ(found[1].denomination, "Baptist");
    EXPECT_EQ(found[1].tier, 1);
    EXPECT_EQ(found[1].excerpt, "Grace, mercy, pardon, abounding love and peace.");

    // The caps are five characters of excerpt and one result, so the excerpt stops right before
    // the comma.
    const auto themed = library.sermon_sources("mercy and pardon", 5, 1);
    ASSERT_EQ(themed.size(), 1u);
    EXPECT_EQ(themed[0].excerpt, "Grace");
}

TEST(SermonSources, BodyThemeNeedsFourSharedWords) {
    TempDir dir;
    // All four query words stand in the body. With three, as in three.md, a note is left out.
    dir.write("Resources/Sermons/four.md",
              "---\ntitle: Untitled\n---\nskipped intro\n---\nfaith hope charity patience and more\n---\nfooter\n");
    dir.write("Resources/Sermons/three.md", "---\ntitle: Other\n---\nfaith hope charity\n");
    // Has two query words in its title but no body, and is left out as well.
    dir.write("Resources/Sermons/Sermons.md", "---\ntitle: faith hope\n---\n");
    const Library library(dir.path(), closed_v2_url());
    const auto found = library.sermon_sources("faith hope charity patience");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].title, "Untitled");
    // The body runs from after the first "---" line past the front matter to before the last one.
    EXPECT_EQ(found[0].excerpt, "faith hope charity patience and more");
    // A root that does not exist gives no sermons and no exception.
    EXPECT_TRUE(Library(dir.path() / "none", closed_v2_url()).sermon_sources("faith").empty());
}

TEST(V2Findings, ReadsLensesInOrderTwoEachWithoutRepeats) {
    fakes::FakeStudyIndex index;
    // The reply lists illustrations first and the result has them last, so the order is the
    // library's own. In exegesis the second finding equals the first once white space is
    // collapsed; it is dropped but still uses up one of the two places, so Ex C is not reached. In
    // cross_refs the finding without citation and text is skipped.
    index.set_research(R"({
        "illustrations": [{"citation": "Illus", "text": "a story"}],
        "exegesis": [{"citation": "Ex A", "text": "first   finding\n text"},
                     {"citation": "Ex A", "text": "first finding text"},
                     {"citation": "Ex C", "text": "third is never read"}],
        "cross_refs": [{"citation": "", "text": ""}, {"citation": "CR", "text": "see also"}],
        "word_study": []
    })");
    const Library library(fixture_root(), index.url());
    // A lens without findings, such as word_study, leaves no label, and the underscore of a key is
    // shown as a space.
    EXPECT_EQ(library.v2_findings("Preach on John 3:16 with love"),
              "(exegesis) Ex A\nfirst finding text\n\n(cross refs) CR\nsee also\n\n(illustrations) Illus\na story");
    ASSERT_EQ(index.request_count(), 1u);
    const auto sent = json_text::parse(index.requests()[0].body);
    ASSERT_TRUE(sent);
    // The passage is the chapter of the reference in the request, without the verse, while the
    // topic keeps the whole request. Three is the default for k.
    EXPECT_EQ(*sent, (Json{{"passage", "John 3"}, {"topic", "Preach on John 3:16 with love"}, {"k", 3}}));
    EXPECT_EQ(index.requests()[0].header("Content-Type"), "application/json");

    // Emptied so that index 0 below is the next request and not the one already checked.
    index.clear_requests();
    const std::string long_scope = "one two three four five six seven eight nine ten eleven twelve thirteen";
    // There is no scripture reference here, so the first twelve of the thirteen number words serve
    // as the passage, and the topic is cut to 200 characters.
    library.v2_findings(long_scope + " " + std::string(300, 'x'), 4);
    const auto words = json_text::parse(index.requests()[0].body);
    EXPECT_EQ(json_text::get_string(*words, "passage"),
              "one two three four five six seven eight nine ten eleven twelve");
    EXPECT_EQ(text::length(json_text::get_string(*words, "topic")), 200u);
    EXPECT_EQ(json_text::get_int(*words, "k"), 4);
}

TEST(V2Findings, StopsAfterTheLensThatPassesTheCap) {
    fakes::FakeStudyIndex index;
    index.set_research(
        R"({"exegesis": [{"citation": "A", "text": "aaaaaaaaaa"}, {"citation": "B", "text": "bbbbbbbbbb"}],
                           "commentary": [{"citation": "C", "text": "cccc"}]})");
    const Library library(fixture_root(), index.url());
    // The label "(exegesis) A" and its newline take 13 of the 20 characters, which leaves seven of
    // the ten letters. The cap covers labels as well as texts, and nothing of the commentary lens
    // appears.
    EXPECT_EQ(library.v2_findings("John 3", 3, 12.0, 20), "(exegesis) A\naaaaaaa");
}

TEST(V2Findings, AnyFailureGivesTheEmptyText) {
    fakes::FakeStudyIndex index;
    const struct {
        const char* name;
        // The case with status 500 carries a body that would give a finding, so the status alone
        // must be enough to refuse it.
        int status;
        const char* body;
    } cases[] = {{"server error", 500, R"({"research": {"exegesis": [{"citation": "A", "text": "t"}]}})"},
                 {"not json", 200, "<html>"},
                 {"research not an object", 200, R"({"research": [1, 2]})"},
                 {"lens not a list", 200, R"({"research": {"exegesis": "text"}})"},
                 {"no research", 200, R"({"other": 1})"}};
    const Library library(fixture_root(), index.url());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        index.set_reply(c.status, c.body);
        EXPECT_EQ(library.v2_findings("John 3"), "");
    }
    index.set_reply(200, R"({"research": {}})", 3000);
    EXPECT_EQ(library.v2_findings("John 3", 3, 0.5), "");
    // Nothing listens at this address; the failed connection ends in the empty text as well, not
    // in an exception.
    EXPECT_EQ(Library(fixture_root(), closed_v2_url()).v2_findings("John 3"), "");
}

} // namespace
} // namespace orvant::study_library

namespace orvant::study_library {
namespace {

TEST(LibraryLookups, ReadNotesAfreshOnEveryCall) {
    testing_support::TempDir dir;
    const Library library(dir.path(), testing_support::closed_v2_url());
    const struct {
        const char* file;
        // Before and after have the same length in each case, so the file size cannot give the
        // change away.
        const char* before;
        const char* after;
        // Captures the library by reference, so the same object serves both reads; anything stale
        // it kept from the first would show up in the second.
        std::function<std::string()> look;
    } cases[] = {
        {"Resources/Commentaries/Ruth/Gill-Ruth.md", "commentator: Old\n## Ruth 1\nold",
         "commentator: New\n## Ruth 1\nnew",
         [&] {
             const auto found = library.commentary_on("Ruth", 1);
             // Returning an empty text instead of indexing an empty list turns a missing entry
             // into a failed check. The later search for "old" can match only the section, since
             // the commentator is written "Old".
             return found.empty() ? std::string() : found[0].commentator + "|" + found[0].section;
         }},
        {"Bible/KJV/Ruth/Ruth 1.md", "## Cross-references\nold", "## Cross-references\nnew",
         [&] { return library.crossrefs_for("Ruth", 1); }},
        {"Resources/Dictionaries/Easton's Bible Dictionary/Easton's Bible Dictionary R.md", "### Ruth\nold",
         "### Ruth\nnew", [&] { return library.dict_lookup("Ruth")->body; }},
        {"Resources/Topical/Nave's Topical Bible/Nave's Topical Bible R.md", "### RUTH\nold", "### RUTH\nnew",
         [&] { return library.topic_lookup("Ruth")->body; }},
        {"Resources/Book Introductions/Ruth.md", "old", "new", [&] { return library.book_intro_for("Ruth"); }},
        {"Notes/ruth.md", "ruthword old", "ruthword new",
         [&] { return library.vault_search("ruthword").at(0).snippet; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        dir.write(c.file, c.before);
        const std::string first = c.look();
        EXPECT_NE(first.find("old"), std::string::npos) << first;
        dir.write(c.file, c.after);
        const std::string second = c.look();
        EXPECT_NE(second.find("new"), std::string::npos) << second;
    }
}

// Notes are lowered in one pass with shortcuts for the common characters: every script still finds
// its words case-insensitively, and undecodable bytes do not hide the rest of the note.
TEST(VaultSearch, EveryScriptIsLoweredAsTheUnicodeTablesSay) {
    TempDir dir;
    // The literals are split because a hex escape takes in all hex digits that follow: with C
    // right after 89, the compiler would read one longer number.
    dir.write("latin.md", "The \xC3\x89"
                          "COLE of \xC3\x80NGEL and \xC3\x97 sign");                             // ÉCOLE, ÀNGEL, ×
    dir.write("punct.md", "\xE2\x80\x9CQUOTED\xE2\x80\x9D \xE2\x80\x94 DASHED\xE2\x80\xA6 end"); // “QUOTED” — DASHED…
    dir.write("kelvin.md", "Temperature in \xE2\x84\xAA"
                           "ELVINS today");                                        // KELVIN SIGN lowers to k
    dir.write("greek.md", "\xE1\xBC\x88\xCE\x93\xCE\x86\xCE\xA0\xCE\x97 is love"); // ἈΓΆΠΗ
    // The byte FF cannot occur in UTF-8; the words after it must be found all the same.
    dir.write("broken.md", "bad \xff byte then SHEPHERDING words");
    dir.write("cyrillic.md", "\xD0\x9C\xD0\x98\xD0\xA0 peace"); // МИР
    const Library library(dir.path(), closed_v2_url());
    const struct {
        const char* query;
        std::vector<std::string> hits;
    } cases[] = {
        {"\xC3\xA9"
         "cole",
         {"latin.md"}},
        {"\xC3\xA0ngel", {"latin.md"}},
        {"\xC3\x97 sign", {"latin.md"}},
        {"\xE2\x80\x9Cquoted\xE2\x80\x9D", {"punct.md"}},
        {"dashed\xE2\x80\xA6", {"punct.md"}},
        {"kelvins", {"kelvin.md"}},
        {"\xE1\xBC\x80\xCE\xB3\xCE\xAC\xCF\x80\xCE\xB7", {"greek.md"}},
        {"shepherding", {"broken.md"}},
        {"\xD0\xBC\xD0\xB8\xD1\x80", {"cyrillic.md"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(hit_names(library.vault_search(c.query), dir.path()), c.hits);
    }
    // The snippet is the note's own text, with the undecodable byte replaced.
    EXPECT_EQ(library.vault_search("shepherding").at(0).snippet, "bad \xEF\xBF\xBD byte then SHEPHERDING words");
}

TEST(VaultSearch, FinalSigmaFollowsItsNeighboursAcrossScripts) {
    TempDir dir;
    // In Unicode a capital sigma takes the final form only when a letter stands before it and none
    // after, and an apostrophe is passed over in that test. Here the s behind the apostrophe
    // therefore gives the ordinary small sigma, while the space in b.md gives the final one. Each
    // query uses one form and must find only its own note.
    dir.write("a.md", "The \xCE\x9B\xCE\x9F\xCE\x93\xCE\x9F\xCE\xA3's meaning"); // ΛΟΓΟΣ's: sigma before a letter
    dir.write("b.md", "The \xCE\x9B\xCE\x9F\xCE\x93\xCE\x9F\xCE\xA3 stands alone"); // ΛΟΓΟΣ: final
    const Library library(dir.path(), closed_v2_url());
    const struct {
        const char* query;
        std::vector<std::string> hits;
    } cases[] = {
        {"\xCE\xBB\xCE\xBF\xCE\xB3\xCE\xBF\xCF\x83's", {"a.md"}},      // λογοσ's
        {"\xCE\xBB\xCE\xBF\xCE\xB3\xCE\xBF\xCF\x82 stands", {"b.md"}}, // λογος stands
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(hit_names(library.vault_search(c.query), dir.path()), c.hits);
    }
}

// A note that has not changed for a while is read through what was learnt of it the first time: the
// sections found that way are the ones a scan of the whole note finds, and a change is seen at once.
TEST(CommentaryOn, SettledNotesGiveTheSameSectionsAndChangesAreSeen) {
    TempDir dir;
    // Holds near misses for chapter 23: "23a" is no chapter heading, 230 only begins with the same
    // digits, and the second "## Psalms 23" must lose to the first. The third-level heading inside
    // the section must not end it.
    const std::string note = "---\ncommentator: Old Writer\ntitle: Psalms\n---\n"
                             "## Psalms 2\ntwo\n## Psalms 23a\nnot a chapter heading\n"
                             "## [[Psalms 23]]\nthe shepherd\n### Verse 1\nwant\n## Psalms 230\nlater\n"
                             "## Psalms 23\nsecond heading of the same chapter\n## Psalms 24\nlast\n";
    const fs::path path = dir.write("Resources/Commentaries/Psalms/Old-Psalms.md", note);
    // Without a commentator field the file name without its ending stands in, as the expected
    // "Broken-Psalms" shows. The bad byte lies inside the section, so it must come out replaced.
    dir.write("Resources/Commentaries/Psalms/Broken-Psalms.md", "## Psalms 23\nbad \xff byte\n## Psalms 24\nx\n");
    auto settle = [&](const fs::path& p) {
        // Sets the time of the last change back by an hour, so that the note counts as unchanged
        // for a while.
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1));
    };
    settle(path);
    settle(dir.path() / "Resources/Commentaries/Psalms/Broken-Psalms.md");
    const Library library(dir.path(), closed_v2_url());
    auto sections = [&](int chapter) {
        // The name is joined to the text so that one comparison covers who wrote a section, what
        // it says and the order of the entries.
        std::vector<std::string> out;
        for (const auto& e : library.commentary_on("Psalms", chapter))
            out.push_back(e.commentator + "|" + e.section);
        return out;
    };
    const struct {
        int chapter;
        std::vector<std::string> expected;
    } cases[] = {
        {2, {"Old Writer|## Psalms 2\ntwo\n"}},
        {23,
         {"Broken-Psalms|## Psalms 23\nbad \xEF\xBF\xBD byte\n",
          "Old Writer|## Psalms 23\nthe shepherd\n### Verse 1\nwant\n"}},
        {24, {"Broken-Psalms|## Psalms 24\nx\n", "Old Writer|## Psalms 24\nlast\n"}},
        {230, {"Old Writer|## Psalms 230\nlater\n"}},
        {5, {}},
    };
    for (int round = 0; round < 2; ++round) { // the first round learns the notes, the second uses that
        for (const auto& c : cases) {
            SCOPED_TRACE("round " + std::to_string(round) + ", chapter " + std::to_string(c.chapter));
            // Both rounds are held to the same list, so sections found from what was learnt cannot
            // differ from those of the first reading; chapter 5 must stay empty both times.
            EXPECT_EQ(sections(c.chapter), c.expected);
        }
    }
    EXPECT_EQ(library.commentary_citation("Psalms", "Old Writer"), "Psalms");

    // Same size, new content and time: seen.
    std::string changed = note;
    // Both phrases have 12 characters, so the size of the file stays the same.
    changed.replace(changed.find("the shepherd"), 12, "THE SHEPHERD");
    dir.write("Resources/Commentaries/Psalms/Old-Psalms.md", changed);
    EXPECT_EQ(sections(23).back(), "Old Writer|## Psalms 23\nTHE SHEPHERD\n### Verse 1\nwant\n");
    // Puts the time back to about an hour ago again, close to the time the first content had, with
    // the same size as then. The new text must still be the one returned.
    settle(path);
    EXPECT_EQ(sections(23).back(), "Old Writer|## Psalms 23\nTHE SHEPHERD\n### Verse 1\nwant\n");
    // Name, section and size all change here. The new name must appear along with the new text,
    // and it still sorts after Broken-Psalms, so back() finds it.
    dir.write("Resources/Commentaries/Psalms/Old-Psalms.md", "commentator: New Writer\n## Psalms 23\nnew\n");
    settle(path);
    EXPECT_EQ(sections(23).back(), "New Writer|## Psalms 23\nnew\n");
}

} // namespace
} // namespace orvant::study_library

// ---- the shortcut that searches a note's bytes without lowering them --------------------------------

namespace orvant::study_library::detail {

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NoteScore. Without it a failed comparison would fall back to a generic print of the object
// instead of its score and snippet.
void PrintTo(const NoteScore& found, std::ostream* out) {
    *out << "score " << found.score << ", snippet \"" << found.snippet << "\"";
}

} // namespace orvant::study_library::detail

namespace orvant::study_library {
namespace {

using detail::Lowering;
using detail::NoteScore;
using detail::score_note;
using detail::Snippet;

// Checks that both ways of scoring agree; the plain way's answer.
// Both ways of lowering agree, and scoring without the snippet gives the same score.
std::optional<NoteScore> same_both_ways(std::string_view note, const std::vector<std::string>& words) {
    // Lowering the whole note is the simple way, so its answer is the one the others are measured
    // by.
    const auto plain = score_note(note, words, Lowering::Always);
    EXPECT_EQ(score_note(note, words, Lowering::WhereNeeded), plain);
    for (const auto lowering : {Lowering::Always, Lowering::WhereNeeded}) {
        // Leaving the snippet out may change nothing but the snippet, which then stays empty.
        // Whether there is a match is compared first, because the values can be read only when
        // both results exist.
        const auto bare = score_note(note, words, lowering, Snippet::Skip);
        EXPECT_EQ(bare.has_value(), plain.has_value());
        if (bare && plain) {
            EXPECT_EQ(bare->score, plain->score);
            EXPECT_EQ(bare->snippet, "");
        }
    }
    return plain;
}

TEST(KeywordScoring, ShortcutAgreesWithLoweringTheWholeNote) {
    // With U+0130 in front, the word starts at 202 in the lowered text, so the window starts at
    // 52. Applied to the original, where the run of x fills positions 1 to 200, that leaves 149 of
    // them rather than 150.
    const std::string xs(200, 'x');
    const struct {
        const char* name;
        // Several notes sit on the borders of the window. MERCY and 494 x are 499 characters, so a
        // bad byte after them is the 500th and appears as a replacement character; after 495 x it
        // is the 501st and does not. In front, a bad byte followed by 149 x is the first of the
        // 150 characters kept, and with 150 x it falls outside.
        std::string note;
        // Given in lower case, since it is the note that gets folded. Folding must touch letters
        // only: in ASCII, @ and the backtick, or _ and DEL, lie as far apart as A and a, yet must
        // not be taken for each other.
        std::vector<std::string> words;
        // Occurrences are counted without overlap: 40 a and 37 A give 13 + 12 = 25 for "aaa". The
        // snippet keeps the capitals of the note, and nullopt means that no word was found.
        std::optional<NoteScore> want;
    } cases[] = {
        {"kelvin sign lowers to k",
         "\xE2\x84\xAA"
         "ING and King",
         {"king"},
         NoteScore{2, "\xE2\x84\xAA"
                      "ING and King"}},
        {"kelvin sign alone",
         "\xE2\x84\xAA"
         "ing",
         {"king"},
         NoteScore{1, "\xE2\x84\xAA"
                      "ing"}},
        {"kelvin sign cut short",
         "\xE2\x84"
         "ing KING",
         {"king"},
         NoteScore{1, "\xEF\xBF\xBD"
                      "ing KING"}},
        // U+0130 lowers to two characters: the snippet window of the lowered text starts one earlier.
        {"dotted capital I shifts the window",
         "\xC4\xB0" + xs + "isaac",
         {"isaac"},
         NoteScore{1, std::string(149, 'x') + "isaac"}},
        {"dotted capital I splits the word", "\xC4\xB0SAAC isaac", {"isaac"}, NoteScore{1, "\xC4\xB0SAAC isaac"}},
        {"dotless and dotted small i", "\xC4\xB1saac \xC4\xB0saac", {"isaac"}, std::nullopt},
        {"Latin-1 capitals",
         "\xC3\x89GLISE GRACE gr\xC3\x80"
         "ce",
         {"grace"},
         NoteScore{1, "\xC3\x89GLISE GRACE gr\xC3\x80"
                      "ce"}},
        {"curly quotes around words",
         "\xE2\x80\x9CGrace\xE2\x80\x9D and \xE2\x80\x98grace\xE2\x80\x99",
         {"grace"},
         NoteScore{2, "\xE2\x80\x9CGrace\xE2\x80\x9D and \xE2\x80\x98grace\xE2\x80\x99"}},
        {"capital sigma next to ASCII",
         "\xCE\x9B\xCE\x9F\xCE\x93\xCE\x9F\xCE\xA3's LOGOS",
         {"logos"},
         NoteScore{1, "\xCE\x9B\xCE\x9F\xCE\x93\xCE\x9F\xCE\xA3's LOGOS"}},
        {"undecodable bytes before the word",
         "bad \xFF\xFE then MERCY",
         {"mercy"},
         NoteScore{1, "bad \xEF\xBF\xBD\xEF\xBF\xBD then MERCY"}},
        {"undecodable byte inside the word",
         "mer\xFF"
         "cy mercy",
         {"mercy"},
         NoteScore{1, "mer\xEF\xBF\xBD"
                      "cy mercy"}},
        // The window is the 500 characters from the occurrence: a bad byte past it is not in the snippet.
        {"undecodable byte just past the window",
         "MERCY" + std::string(495, 'x') + "\xFF",
         {"mercy"},
         NoteScore{1, "MERCY" + std::string(495, 'x')}},
        {"undecodable byte at the window's end",
         "MERCY" + std::string(494, 'x') + "\xFF",
         {"mercy"},
         NoteScore{1, "MERCY" + std::string(494, 'x') + "\xEF\xBF\xBD"}},
        {"two-byte letter at the window's end",
         "MERCY" + std::string(494, 'x') + "\xC3\xA9\xFF",
         {"mercy"},
         NoteScore{1, "MERCY" + std::string(494, 'x') + "\xC3\xA9"}},
        {"stray continuation byte past the window",
         "MERCY" + std::string(494, 'x') + "\xC3\xA9\xA9",
         {"mercy"},
         NoteScore{1, "MERCY" + std::string(494, 'x') + "\xC3\xA9"}},
        {"undecodable byte just before the window",
         "\xFF" + std::string(150, 'x') + "MERCY",
         {"mercy"},
         NoteScore{1, std::string(150, 'x') + "MERCY"}},
        {"undecodable byte at the window's start",
         "\xFF" + std::string(149, 'x') + "MERCY",
         {"mercy"},
         NoteScore{1, "\xEF\xBF\xBD" + std::string(149, 'x') + "MERCY"}},
        {"stray continuation bytes before the window",
         "\x80\x80" + xs + "MERCY",
         {"mercy"},
         NoteScore{1, std::string(150, 'x') + "MERCY"}},
        {"truncated sequence before ASCII",
         "\xE2\x80"
         "faith",
         {"faith"},
         NoteScore{1, "\xEF\xBF\xBD"
                      "faith"}},
        {"overlapping occurrences count once", "aaaaa AAAA", {"aaa"}, NoteScore{2, "aaaaa AAAA"}},
        {"long runs of overlapping occurrences",
         std::string(40, 'a') + " " + std::string(37, 'A'),
         {"aaa"},
         NoteScore{25, std::string(40, 'a') + " " + std::string(37, 'A')}},
        {"repeated word counts twice", "grace", {"grace", "grace"}, NoteScore{2, "grace"}},
        {"earliest of several words", "one faith, one GRACE", {"grace", "faith"}, NoteScore{2, "one faith, one GRACE"}},
        {"capitals of other scripts",
         "\xD0\x9C\xD0\x98\xD0\xA0 peace",
         {"\xD0\xBC\xD0\xB8\xD1\x80"},
         NoteScore{1, "\xD0\x9C\xD0\x98\xD0\xA0 peace"}},
        {"non-letters fold to nothing", "gr@ce GR`CE gr_ce GR_CE", {"gr_ce"}, NoteScore{2, "gr@ce GR`CE gr_ce GR_CE"}},
        {"digits and DEL",
         "ps23 PS\x7F"
         "3",
         {"ps23"},
         NoteScore{1, "ps23 PS\x7F"
                      "3"}},
        {"empty note", "", {"grace"}, std::nullopt},
        {"note shorter than the word", "gr", {"grace"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(same_both_ways(c.note, c.words), c.want);
    }
}

// A note is searched in its first 600000 characters, however many bytes they take.
TEST(KeywordScoring, LongNotesAreSearchedInTheirFirstCharacters) {
    // 300000 characters in 600000 bytes, so a limit counted in bytes would end the search before
    // any of the words placed behind them.
    std::string e_acute;
    for (int i = 0; i < 300000; ++i)
        e_acute += "\xC3\xA9";
    // The 150 characters that the snippet keeps in front of the word.
    const std::string xs(150, 'x');
    const struct {
        const char* name;
        // The lengths meet the limit exactly: 300000 + 299993 + the 7 letters of FARWORD make
        // 600000, and one more x pushes the last letter out. An undecodable byte counts as one
        // character: one in front with 299992 x still fits, while two make 600001 and the word is
        // cut.
        std::string note;
        std::optional<NoteScore> want;
    } cases[] = {
        {"word ends at the last character", e_acute + std::string(299993, 'x') + "FARWORD",
         NoteScore{1, xs + "FARWORD"}},
        {"word cut at the last character", e_acute + std::string(299994, 'x') + "FARWORD", std::nullopt},
        {"two-byte letter is the last character", e_acute + std::string(299992, 'x') + "FARWORD\xC3\xA9 farword",
         NoteScore{1, xs + "FARWORD\xC3\xA9"}},
        {"undecodable bytes after the cut", e_acute + std::string(299993, 'x') + "FARWORD\xFF farword",
         NoteScore{1, xs + "FARWORD"}},
        {"undecodable byte before the cut", "\xFF" + e_acute + std::string(299992, 'x') + "FARWORD farword",
         NoteScore{1, xs + "FARWORD"}},
        {"stray continuation bytes before the cut", "\x80\x80" + e_acute + std::string(299992, 'x') + "FARWORD",
         std::nullopt},
        {"kelvin sign before the cut", "\xE2\x84\xAA" + e_acute + std::string(299992, 'x') + "FARWORD",
         NoteScore{1, xs + "FARWORD"}},
        {"more bytes than characters read", e_acute + e_acute + e_acute + "farword", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(same_both_ways(c.note, {"farword"}), c.want);
    }
}

// Words at every place around the sixteen-byte steps of the byte search and at the end of the note.
TEST(KeywordScoring, ShortcutAgreesAtEveryOffset) {
    // Characters of one, two and three bytes, a byte that is not UTF-8, and two letters whose
    // lowering needs care: capital sigma, which depends on its neighbours, and the Kelvin sign,
    // which becomes an ASCII k.
    const std::vector<std::string> fillers = {"x", "\xC3\xA9", "\xE2\x80\x94", "\xFF", "\xCE\xA3", "\xE2\x84\xAA"};
    // The last form lacks the final n, so it must not count as the whole word.
    const std::vector<std::string> forms = {"propitiation", "PROPITIATION", "ProPitiAtion", "propitiatio"};
    for (const auto& filler : fillers) {
        for (const auto& form : forms) {
            // Forty starting places cover two full steps of sixteen bytes and half of a third.
            for (std::size_t before = 0; before < 40; ++before) {
                std::string note;
                while (note.size() < before)
                    note += filler;
                // Cuts the filler to exactly the wanted number of bytes, which may split a
                // character: with a three-byte filler and before = 4, a lone lead byte is left in
                // front of the word. The loop has already reached at least that size, so no y is
                // ever added.
                note.resize(before, 'y');
                // Tail lengths on both sides of one sixteen-byte step, and one just past two
                // steps.
                for (std::size_t after : {0, 1, 15, 16, 17, 33}) {
                    SCOPED_TRACE(filler + " " + form + " at " + std::to_string(before) + ", then " +
                                 std::to_string(after));
                    // The first five letters come again at the very end: a possible start with too
                    // little text left for the whole word, where a search must not read on past
                    // the note.
                    const std::string text = note + form + std::string(after, 'z') + form.substr(0, 5);
                    same_both_ways(text, {"propitiation"});
                    // The shorter words lie inside the long one, so several words match in the
                    // same stretch of text.
                    same_both_ways(text, {"propitiation", "prop", "tion"});
                }
            }
        }
    }
}

// Notes put together from pieces that test the rules: every note scores alike both ways.
TEST(KeywordScoring, ShortcutAgreesOnMixedNotes) {
    // Pieces meet at random to form or break words: "gra" and "ce " make grace, the Kelvin sign
    // and ING make king, and cut sequences run into whatever follows. The combining dot CC 87
    // after an i spells what U+0130 lowers to.
    const std::vector<std::string> parts = {
        "grace",
        "GRACE",
        "Grace ",
        "gra",
        "ce ",
        "faith",
        "FAITHFUL",
        " mercy.",
        "M",
        "ERCY",
        "\xC3\xA9",
        "\xC3\x89",
        "\xC3\x97",
        "\xE2\x80\x9C",
        "\xE2\x80\x9D",
        "\xE2\x84\xAA",
        "\xC4\xB0",
        "\xC4\xB1",
        "\xCE\xA3",
        "\xCF\x83",
        "\xFF",
        "\xE2\x80",
        "\xF0\x9F\x98",
        "\xF0\x9F\x98\x80",
        "[[Grace|link]]",
        "\n\n  \t",
        "ING",
        "k",
        "i",
        "\xCC\x87",
        "\xD0\x9C",
        "\xE1\xBC\x88",
        "mercy",
        "aaa",
        "AA",
        "x",
    };
    const std::vector<std::vector<std::string>> queries = {
        {"grace"}, {"faith", "mercy"}, {"king", "kin"}, {"ing", "grace", "aaa"}, {"link"}, {"ercy", "race"}};
    // A fixed start value gives the same notes in every run, so a failing round can be repeated.
    std::uint32_t state = 12345;
    auto next = [&] {
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat after few steps, which the remainders taken
        // below would show, so they are shifted away. The unsigned arithmetic wraps around by
        // definition.
        return state >> 8;
    };
    for (int round = 0; round < 1500; ++round) {
        std::string note;
        // From 0 to 59 pieces, so an empty note is among the possible ones.
        const std::size_t count = next() % 60;
        for (std::size_t i = 0; i < count; ++i)
            note += parts[next() % parts.size()];
        for (const auto& words : queries) {
            SCOPED_TRACE("round " + std::to_string(round) + ": " + note);
            same_both_ways(note, words);
        }
    }
}

// The walk lists folders and scores notes on several threads; the results come in the order of the
// serial walk (a folder's files, then its subfolders one by one), whatever thread finished first.
TEST(KeywordScoring, ParallelWalkGivesTheSerialWalkOrder) {
    TempDir dir;
    for (int a = 0; a < 6; ++a) {
        for (int b = 0; b < 5; ++b) {
            const std::string folder = "f" + std::to_string(a) + "/g" + std::to_string(b) + "/";
            // One note in each of these folders ends in .MD, which the filter must accept like the
            // others.
            for (int n = 0; n < 7; ++n)
                dir.write(folder + "n" + std::to_string(n) + (n == 3 ? ".MD" : ".md"), "word");
            dir.write(folder + "other.txt", "word");
            dir.write(folder + "deeper/last.md", "word");
        }
        dir.write("f" + std::to_string(a) + "/top.md", "word");
        // Has the right word and the right ending, so only the folder test keeps it out.
        dir.write("f" + std::to_string(a) + "/skipped/s.md", "word");
    }
    dir.write("root.md", "word");
    // A link to a folder that is already in the tree: both walks must treat it alike.
    fs::create_directory_symlink(dir.path() / "f0", dir.path() / "f9-link");
    const std::function<bool(const fs::path&)> enter = [](const fs::path& folder) {
        return folder.filename() != "skipped";
    };
    const std::function<bool(const fs::path&)> take = detail::ends_with_md_any_case;
    std::vector<fs::path> serial;
    // The serial walk hands over files of other kinds too, such as other.txt, so the filter is
    // applied here; score_notes gets it as an argument.
    detail::walk_files(dir.path(), enter, [&](const fs::path& file) {
        if (take(file))
            serial.push_back(file);
    });
    // Without the link the tree holds 6 x (5 x 8 + 1) + 1 = 247 notes to take. This check keeps
    // the comparison below from passing on two short or empty lists.
    ASSERT_GT(serial.size(), 200u);
    for (std::size_t threads : {1, 2, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        // Thread timing differs from run to run, so each number of threads is tried five times.
        for (int round = 0; round < 5; ++round) {
            std::vector<fs::path> walked;
            for (const auto& [path, found] : detail::score_notes(dir.path(), enter, take, {"word"}, threads)) {
                // Each note holds the word once, so all scores are equal and only the order of the
                // walk can tell the results apart.
                EXPECT_EQ(found.score, 1u);
                walked.push_back(path);
            }
            EXPECT_EQ(walked, serial);
        }
    }
    // A missing root gives an empty result with several threads too, not an exception.
    EXPECT_TRUE(detail::score_notes(dir.path() / "none", enter, take, {"word"}, 4).empty());
}

} // namespace
} // namespace orvant::study_library
