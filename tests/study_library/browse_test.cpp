/*
 * Checks the functions that answer the study library's browsing requests: summary, commentator
 * list, search, opening notes and folders, tracing a source label to its note, and the passage and
 * Strong's answers. A test points a Library at the shared fixture folder or at files written to a
 * temporary folder beforehand, calls a free function on it, and compares the returned Json. Where
 * another component must agree, the test asks that one too: search order is held against the
 * console's /vault output, scores against vault_search, and verse text comes through a callback
 * into a ChapterStore. A temporary folder is declared before the Library that reads it, so it is
 * removed after the Library is gone.
 */
#include "bible/pane.h"
#include "console/agent.h"
#include "console/scripted.h"
#include "core/error.h"
#include "core/regex.h"
#include "core/text.h"
#include "study_library/browse.h"
#include "study_library/reader.h"
#include "support.h"
#include "verify/orvant_verify.h"

#include <gtest/gtest.h>
#include <sstream>

namespace orvant::study_library {
namespace {

using testing_support::closed_v2_url;
using testing_support::fixture_root;
using testing_support::TempDir;
namespace fs = std::filesystem;

// The passage a text names, read as the passage pane reads it with the Bible text component.
std::optional<PassageRef> read(std::string_view text) {
    return passage_in(text, bible::pane_passage);
}

TEST(LibrarySummary, CountsSeriesAndModel) {
    const Library library(fixture_root(), closed_v2_url());
    // The counts and series names mirror the notes in the fixture folder, so adding or removing a
    // Bible chapter, commentary, Baptist or history note there means changing these numbers.
    const Json expected_local = {
        {"kjv", 4},
        {"commentary_notes", 13},
        {"series", {"Matthew Henry's Concise Commentary", "Gill's Exposition", "Plain series name"}},
        {"baptist", 3},
        {"history", 2},
        {"model", "gemma4:26b (local)"},
        {"deep", false}};
    EXPECT_EQ(library_summary(library, "gemma4:26b (local)", false), expected_local);
    // The model label and the deep flag come back as the caller gave them. The label is plain text
    // here: a name that matches nothing in the library is accepted.
    const Json deep = library_summary(library, "provider-model", true);
    EXPECT_EQ(deep["model"], "provider-model");
    EXPECT_EQ(deep["deep"], true);

    // A root folder that does not exist gives zero counts and an empty series array, not an
    // exception and not a null, so a caller can loop over the series without a check.
    TempDir empty;
    const Library none(empty.path() / "missing", closed_v2_url());
    EXPECT_EQ(library_summary(none, "local", false)["series"], Json::array());
    EXPECT_EQ(library_summary(none, "local", false)["kjv"], 0);
}

TEST(LibrarySummary, SeriesOfAliasedLinksAreTheirTargets) {
    TempDir root;
    // Three forms of list item: a link with an alias gives the target before the bar, a link
    // followed by a remark loses the remark, and an item without a link is kept whole. The
    // expected order is that of the list, not alphabetical by label.
    root.write("Resources/Commentaries/Commentaries.md",
               "- [[Gill's Exposition|Gill]]\n- [[Matthew Henry's Concise Commentary]] (short)\n- Plain name\n");
    const Library library(root.path(), closed_v2_url());
    EXPECT_EQ(library_summary(library, "local", false)["series"],
              Json({"Gill's Exposition", "Matthew Henry's Concise Commentary", "Plain name"}));
}

TEST(CommentatorList, EachCommentatorOnceSortedByRankThenName) {
    const Library library(fixture_root(), closed_v2_url());
    // The callback adds names to those read from the notes. The exact duplicate "Matthew Henry"
    // and the empty name add nothing, while "matthew henry" stays as an entry of its own because
    // duplicates are compared with case.
    const Json list = commentator_list(library, [] {
        return std::vector<std::string>{"Matthew Henry", "matthew henry", "", "Zed Author"};
    });
    std::vector<std::string> names;
    for (const auto& item : list)
        names.push_back(item["name"].get<std::string>());
    // Rank decides first: Scofield with 7 stands before the Henrys with 8. Names of equal rank
    // then sort by their bytes, which puts "Matthew" before "matthew" and, among the unranked at
    // the end, Aaron before Zed.
    EXPECT_EQ(names, (std::vector<std::string>{"John Gill", "C. H. Spurgeon", "C. I. Scofield", "Matthew Henry",
                                               "matthew henry", "Albert Barnes", "Aaron Unranked", "Zed Author"}));
    // Ranking ignores case although the duplicate check does not: the lower-case name still gets
    // 8. A name known only from the callback carries the series "Uploaded resource"; a commentator
    // whose notes give no series has an empty one.
    EXPECT_EQ(list[4], (Json{{"name", "matthew henry"}, {"series", "Uploaded resource"}, {"rank", 8}}));
    EXPECT_EQ(list[2], (Json{{"name", "C. I. Scofield"}, {"series", ""}, {"rank", 7}}));

    // A null callback is allowed. Of the eight names above, "matthew henry" and "Zed Author" came
    // from the callback alone, which leaves six.
    const Json without_intake = commentator_list(library, nullptr);
    EXPECT_EQ(without_intake.size(), 6u);
    // A callback that throws costs its own names and nothing more; the error does not reach the
    // caller, and the list equals the one made without a callback.
    const Json failing = commentator_list(library, []() -> std::vector<std::string> { throw OrvantError("bad"); });
    EXPECT_EQ(failing, without_intake);
}

TEST(CommentatorList, FirstSeriesMetStays) {
    TempDir dir;
    dir.write("Resources/Commentaries/Ruth/one.md", "commentator: Same Person\nseries: First\n");
    dir.write("Resources/Commentaries/Ruth/two.md", "commentator: Same Person\nseries: Second\n");
    // Notes count when they lie exactly one folder below Commentaries. This one lies directly in
    // it and three.md lies two folders down, so neither name may appear in the result.
    dir.write("Resources/Commentaries/loose.md", "commentator: Top Level\n");
    dir.write("Resources/Commentaries/Ruth/Deeper/three.md", "commentator: Too Deep\n");
    // The 1500 filler letters use up the whole head that is searched for fields, so the
    // commentator line after them is not seen and the note gives no name.
    dir.write("Resources/Commentaries/Ruth/late.md", std::string(1500, 'x') + "\ncommentator: Past The Head\n");
    // The head is counted in characters: wide ones put this line past 1500 bytes but not past 1500 characters.
    std::string wide;
    // Each round adds two characters in six bytes. After 350 rounds the filler is 700 characters
    // but 2100 bytes, so a head cut by bytes would lose the commentator line and a head cut by
    // characters keeps it.
    for (int i = 0; i < 350; ++i)
        wide += "\xc3\xa9\xf0\x9d\x94\x8a"; // é and a four-byte letter
    dir.write("Resources/Commentaries/Ruth/wide.md", wide + "\ncommentator: Wide Head\nseries: Wide\n");
    // Directory iteration order is unspecified, so the test cannot fix which of the two notes
    // comes first. It walks the same unchanged folder itself and expects the series of whichever
    // note it meets first.
    std::string first;
    for (const auto& e : fs::directory_iterator(dir.path() / "Resources/Commentaries/Ruth"))
        if (e.path().filename() == "one.md" || e.path().filename() == "two.md")
            if (first.empty())
                first = e.path().filename() == "one.md" ? "First" : "Second";
    const Library library(dir.path(), closed_v2_url());
    EXPECT_EQ(commentator_list(library, nullptr),
              (Json::array({Json{{"name", "Same Person"}, {"series", first}, {"rank", 18}},
                            Json{{"name", "Wide Head"}, {"series", "Wide"}, {"rank", 18}}})));
}

// The paths the console's /vault lists for a query, in its order.
std::vector<std::string> console_vault_paths(const Library& library, const std::string& query) {
    // The console gets its sermon, draft, history and log paths inside a temporary folder, so
    // running a command here leaves no trace in a real user's files. The library is passed as a
    // pointer and must outlive the agent.
    TempDir data;
    console::ConsoleConfig config;
    config.sermons_dir = data.path() / "sermons";
    config.drafts_dir = data.path() / "drafts";
    config.history_file = data.path() / "history.jsonl";
    config.desk_log = data.path() / "desk.log";
    config.library = &library;
    testing_support::ScriptedLines lines;
    console::LineInput input(lines);
    std::ostringstream out;
    console::Agent agent(config, input, out);
    agent.handle("/vault " + query);
    std::vector<std::string> paths;
    for (const auto& line : text::split_lines(out.str())) {
        // Colour codes are removed before the ending is tested; a reset code after the path would
        // otherwise hide the ".md". What is left after stripping is taken as a path when it ends
        // that way, so titles and snippets drop out.
        const std::string plain = text::strip(Regex(R"(\x1b\[[0-9;]*m)").replace(line, ""));
        if (!plain.empty() && plain.ends_with(".md") && !plain.ends_with("..."))
            paths.push_back(plain);
    }
    return paths;
}

TEST(LibrarySearch, SameHitsInTheSameOrderAsTheConsole) {
    const Library library(fixture_root(), closed_v2_url());
    for (const std::string query : {"grace", "love world", "the", "John Gill", "is it on", "zebulonite"}) {
        SCOPED_TRACE(query);
        // The limit must give the same cut as the console's own list. For a query with more hits
        // than that, a different number here would make the two lists differ in length.
        const Json hits = library_search(library, query, 6);
        std::vector<std::string> paths;
        for (const auto& hit : hits)
            paths.push_back(hit["path"].get<std::string>());
        EXPECT_EQ(paths, console_vault_paths(library, query));
        // A longer list begins with the same hits; scores never rise down the list.
        const Json more = library_search(library, query, 100);
        // This has to stop the test on failure, because the loop below indexes the longer list by
        // positions of the shorter one.
        ASSERT_GE(more.size(), hits.size());
        for (std::size_t i = 0; i < hits.size(); ++i)
            EXPECT_EQ(more[i], hits[i]);
        // Starting at 1 compares each hit with the one before it, and skips the loop for a list of
        // one hit or none.
        for (std::size_t i = 1; i < more.size(); ++i)
            EXPECT_GE(more[i - 1]["score"].get<std::size_t>(), more[i]["score"].get<std::size_t>());
        // Paths must be relative to the library root, since library_note refuses an absolute path
        // and a hit could then not be opened.
        for (const auto& hit : more) {
            EXPECT_FALSE(hit["title"].get<std::string>().empty());
            EXPECT_FALSE(fs::path(hit["path"].get<std::string>()).is_absolute());
        }
    }
}

TEST(LibrarySearch, SnippetsReadAsPlainText) {
    // The window runs from 150 characters before the earliest hit to 500 after the hit's start;
    // markup is removed after that cut. In the case with 600 x's the hit starts at 4, so the
    // window ends at 504; "the hitword " takes 12 of these, which leaves 492 x's before the "…".
    const struct {
        std::string note;
        std::string query;
        std::string snippet;
    } cases[] = {
        {"# Outline\n\n## John 3 Chapter Outline\n\nThe new birth. (1-8)", "outline",
         "Outline John 3 Chapter Outline The new birth. (1-8)"},
        {"**16** For God so loved the world ^v16\n**17** For God sent not his Son ^v17", "loved",
         "16 For God so loved the world 17 For God sent not his Son"},
        {"*world* and __grace__ and ~~old~~ and `code` and ==marked== and snake_case", "grace",
         "world and grace and old and code and marked and snake_case"},
        {"See [[Bible/KJV/John/John 3#^v16|Jn 3:16]] and [[Nicodemus]] and [the web](https://example.org).",
         "nicodemus", "See Jn 3:16 and Nicodemus and the web."},
        // The front matter is for the lookups...
        {"---\ncommentator: John Gill\n---\n> A quoted line\n\n- one point\n* another point\n\n***\nthe end", "quoted",
         "A quoted line one point another point the end"},
        // ... also where the window began inside it.
        {"---\ncommentator: John Gill\nseries: " + std::string(150, 'z') +
             "\nbook: John\n---\n\n## John 3\n\nborn again",
         "again", "John 3 born again"},
        // The window's start (150 characters before the earliest hit) cut a link in two: its label stays,
        // and "…" says the note goes on before the snippet...
        {"[[Bible/KJV/John/John 3#^v16|Jn 3:16]] " + std::string(130, 'y') + " hitword", "hitword",
         "… Jn 3:16 " + std::string(130, 'y') + " hitword"},
        // ... and its end (500 characters from the hit) cut one: what is left of it goes, "…" says there is more.
        {"hitword " + std::string(480, 'y') + " [[Bible/KJV/John/John 3#^v16|Jn 3:16]]", "hitword",
         "hitword " + std::string(480, 'y') + " …"},
        // A word the window's start cut in two goes too.
        {"In the beginning " + std::string(150, 'w') + "ord was the hitword and the end", "hitword",
         "… was the hitword and the end"},
        {"the hitword " + std::string(600, 'x') + " the last word", "hitword",
         "the hitword " + std::string(492, 'x') + " …"},
        // Marks inside words stay.
        {"C# and a-b and #hashtag and 2^10 and e-mail", "hashtag", "C# and a-b and #hashtag and 2^10 and e-mail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note.substr(0, 40));
        TempDir dir;
        dir.write("Notes/note.md", c.note);
        const Library library(dir.path(), closed_v2_url());
        const Json hits = library_search(library, c.query, 20);
        // Each case has a single note in its folder, so exactly one hit is due. A fatal check is
        // needed because the lines below read the first element.
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(hits[0]["snippet"], c.snippet);
        // What is found and how it ranks is the search's own.
        EXPECT_EQ(hits[0]["score"], library.vault_search(c.query).at(0).score);
    }
}

TEST(LibraryNote, RefusesWhatIsNotANoteOfTheLibrary) {
    TempDir dir;
    // The library root is a subfolder, so outside.md really exists next to it. A refused path to
    // it therefore shows that the boundary is kept, and not merely that the file was not found.
    const fs::path root = dir.path() / "library";
    dir.write("library/Notes/Inside.md", "# Inside\nbody");
    dir.write("library/Notes/plain.txt", "not a note");
    dir.write("library/Notes/Upper.MD", "upper case ending");
    dir.write("outside.md", "# Secret");
    // A folder whose name ends like a note's: the ending alone must not make it one.
    fs::create_directories(root / "Folder.md");
    // Escape.md is inside by name but leads out, while Alias.md leads to a note inside. Telling
    // them apart takes the link's real target, not its path. The Up link below does the same with
    // a folder in the middle of the path.
    fs::create_symlink(dir.path() / "outside.md", root / "Notes" / "Escape.md");
    fs::create_symlink(root / "Notes" / "Inside.md", root / "Notes" / "Alias.md");
    fs::create_directory_symlink(dir.path(), root / "Up");
    const Library library(root, closed_v2_url());
    const struct {
        std::string path;
        bool found;
    } cases[] = {
        {"Notes/Inside.md", true},
        {"Notes/./Inside.md", true},
        {"Notes/Alias.md", true}, // a link that stays inside the library
        {"Notes/Upper.MD", true},
        {"../outside.md", false},
        {"Notes/../../outside.md", false},
        {"Notes/../Notes/Inside.md", false}, // ".." refused even when it would stay inside
        {(dir.path() / "outside.md").string(), false},
        {(root / "Notes" / "Inside.md").string(), false},
        {"/Notes/Inside.md", false},
        {"Notes\\Inside.md", false},
        {"Notes/plain.txt", false},
        {"Notes/Inside", false},
        {"Folder.md", false},
        {"Notes/Escape.md", false},
        {"Up/outside.md", false},
        {"Notes/Missing.md", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto note = library_note(library, c.path);
        ASSERT_EQ(note.has_value(), c.found);
        if (note) {
            // An accepted note must bring its text, and that text may not hold the word found in
            // outside.md, so a wrongly followed link shows up even if the path itself looked fine.
            EXPECT_FALSE((*note)["text"].get<std::string>().empty());
            EXPECT_EQ((*note)["text"].get<std::string>().find("Secret"), std::string::npos);
        }
    }
    EXPECT_EQ((*library_note(library, "Notes/Inside.md"))["title"], "Inside");
}

TEST(LibraryNote, WikiLinksNameTheNotesTheyOpen) {
    TempDir dir;
    dir.write("Bible/KJV/Psalms/Psalms 5.md", "# Psalms 5\n**3** My voice shalt thou hear in the morning");
    dir.write("Bible/WEB/Psalms/Psalms 5.md", "# Psalms 5\n**3** Yahweh, in the morning you will hear my voice.");
    // One note holds the link forms to be told apart: with heading and label, in another case,
    // with a partial path, by bare name, to a heading of the same note, and two whose target has
    // no note to open.
    dir.write("Topics/Prayer.md", "---\ntitle: \"On Prayer\"\n---\n# Not the title\n"
                                  "See [[Psalms 5#3|Ps 5:3]], [[psalms 5]], [[Deep/Morning]], [[Morning]], [[#Below]], "
                                  "[[G1234]] and [[Nowhere|gone]].\n## Below\n");
    dir.write("Topics/Deep/Morning.md", "in the folder");
    dir.write("Other/Morning.md", "elsewhere");
    dir.write("A/Morning.md", "shallow but elsewhere");
    dir.write(".obsidian/Nowhere.md", "settings, never a target");
    const Library library(dir.path(), closed_v2_url());
    const auto note = library_note(library, "Topics/Prayer.md");
    ASSERT_TRUE(note);
    EXPECT_EQ((*note)["title"], "On Prayer");
    // Links are listed in the order of the text. Without a bar the label is what stands between
    // the brackets, so "[[#Below]]" is labelled "#Below"; its empty target means the linking note
    // itself. For "[[Morning]]" no candidate lies in Topics, so the shallower A/Morning.md is
    // chosen over Topics/Deep/Morning.md. An unresolved link stays in the list with a null path.
    const Json expected = Json::array({
        Json{{"text", "[[Psalms 5#3|Ps 5:3]]"},
             {"target", "Psalms 5"},
             {"heading", "3"},
             {"label", "Ps 5:3"},
             {"path", "Bible/KJV/Psalms/Psalms 5.md"}},
        Json{{"text", "[[psalms 5]]"},
             {"target", "psalms 5"},
             {"heading", ""},
             {"label", "psalms 5"},
             {"path", "Bible/KJV/Psalms/Psalms 5.md"}},
        Json{{"text", "[[Deep/Morning]]"},
             {"target", "Deep/Morning"},
             {"heading", ""},
             {"label", "Deep/Morning"},
             {"path", "Topics/Deep/Morning.md"}},
        Json{{"text", "[[Morning]]"},
             {"target", "Morning"},
             {"heading", ""},
             {"label", "Morning"},
             {"path", "A/Morning.md"}},
        Json{{"text", "[[#Below]]"},
             {"target", ""},
             {"heading", "Below"},
             {"label", "#Below"},
             {"path", "Topics/Prayer.md"}},
        Json{{"text", "[[G1234]]"}, {"target", "G1234"}, {"heading", ""}, {"label", "G1234"}, {"path", nullptr}},
        Json{
            {"text", "[[Nowhere|gone]]"}, {"target", "Nowhere"}, {"heading", ""}, {"label", "gone"}, {"path", nullptr}},
    });
    EXPECT_EQ((*note)["links"], expected);

    // The linking note's own folder wins over a shallower one; a WEB note's link stays in the WEB.
    const NoteNames names(dir.path());
    EXPECT_EQ(names.resolve("Morning", "Other/Links.md"), "Other/Morning.md");
    EXPECT_EQ(names.resolve("Psalms 5", "Bible/WEB/Psalms/Psalms 4.md"), "Bible/WEB/Psalms/Psalms 5.md");
    // A target may carry its ".md" ending. With no linking note given, the KJV chapter is chosen
    // over the WEB chapter of the same name; the next line shows that the last parts of a path are
    // enough to ask for the WEB.
    EXPECT_EQ(names.resolve("Psalms 5.md"), "Bible/KJV/Psalms/Psalms 5.md");
    EXPECT_EQ(names.resolve("WEB/Psalms/Psalms 5"), "Bible/WEB/Psalms/Psalms 5.md");
    EXPECT_EQ(names.resolve("Nowhere"), std::nullopt);
    // An empty name resolves to nothing here. It is library_note that turns an empty target into
    // the linking note's own path.
    EXPECT_EQ(names.resolve(""), std::nullopt);
}

TEST(LibraryNote, TitleFromFrontMatterHeadingOrName) {
    // The sources are tried in order: a title in the front matter, then a first-level heading,
    // then the file name without its ending. Links in a heading are shown by their label and
    // closing # signs go. A "title:" line in the body or a second-level heading does not count.
    const struct {
        std::string note;
        std::string title;
    } cases[] = {
        {"---\ntitle: Grace Abounding\nauthor: x\n---\n# Heading\n", "Grace Abounding"},
        {"---\nauthor: x\n---\n# The [[Romans 5|Rom 5]] Heading ##\ntext", "The Rom 5 Heading"},
        {"Some text\ntitle: not front matter\n## Second level\n", "Name of file"},
        {"", "Name of file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        EXPECT_EQ(note_title(c.note, "x/Name of file.md"), c.title);
    }
}

TEST(LibraryFolder, BooksInCanonicalOrderChaptersByNumber) {
    TempDir dir;
    // Chapters and books are written out of order, with two dot names and a text file among them
    // that must not be listed.
    for (const char* p : {"Bible/KJV/John/John 10.md", "Bible/KJV/John/John 2.md", "Bible/KJV/John/John 1.md",
                          "Bible/KJV/Genesis/Genesis 1.md", "Bible/KJV/1 John/1 John 1.md", "Bible/KJV/.hidden/x.md",
                          "Bible/KJV/John/notes.txt", "Bible/KJV/John/.draft.md"})
        dir.write(p, "x");
    const Library library(dir.path(), closed_v2_url());
    const auto books = library_folder(library, "Bible/KJV");
    ASSERT_TRUE(books);
    // Sorting by name would put "1 John" first; Bible order puts it after John.
    EXPECT_EQ((*books)["folders"], Json::array({Json{{"name", "Genesis"}, {"path", "Bible/KJV/Genesis"}},
                                                Json{{"name", "John"}, {"path", "Bible/KJV/John"}},
                                                Json{{"name", "1 John"}, {"path", "Bible/KJV/1 John"}}}));
    const auto john = library_folder(library, "Bible/KJV/John");
    ASSERT_TRUE(john);
    std::vector<std::string> names;
    for (const auto& n : (*john)["notes"])
        names.push_back(n["name"].get<std::string>());
    // Chapters sort by their number, so 2 comes before 10, where a plain string sort would give 1,
    // 10, 2.
    EXPECT_EQ(names, (std::vector<std::string>{"John 1", "John 2", "John 10"}));
    // The empty path means the library root here, whereas library_note refuses it.
    EXPECT_EQ((*library_folder(library, ""))["path"], "");
    EXPECT_EQ((*library_folder(library, ""))["folders"][0]["name"], "Bible");
    // A folder request fails for anything that climbs out, for the system root, for a note and for
    // a missing folder, and gives an empty optional in each case.
    for (const std::string bad : {"..", "../", "Bible/../..", "/", "Bible/KJV/John/John 1.md", "Missing"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(library_folder(library, bad));
    }
}

TEST(SourceNote, EachKindOfSourceOpensItsNote) {
    const Library library(fixture_root(), closed_v2_url());
    // The labels are those the research assemblers put in their "used" lists, so both spellings of
    // cross-references occur, with and without the colon. A label such as "Word studies" covers a
    // group of entries and has no single note. A Strong's number is answered with its key instead
    // of a path.
    const struct {
        std::string label;
        Json expected; // null: no note
    } cases[] = {
        {"Commentary: John Gill", Json{{"path", "Resources/Commentaries/Genesis/Gill-Genesis.md"}, {"heading", ""}}},
        {"Commentary: John Gill on John 3",
         Json{{"path", "Resources/Commentaries/John/Gill-John.md"}, {"heading", "John 3"}}},
        {"Commentary: Nobody Known on John 3", nullptr},
        {"Cross-references John 3", Json{{"path", "Bible/KJV/John/John 3.md"}, {"heading", "Cross-references"}}},
        {"Cross-references: Romans 8", Json{{"path", "Bible/KJV/Romans/Romans 8.md"}, {"heading", "Cross-references"}}},
        {"Cross-references: Jude 1", nullptr},
        {"Word study: G26", Json{{"strongs", "G26"}}},
        {"Dictionary: Abraham",
         Json{{"path", "Resources/Dictionaries/Easton's Bible Dictionary/Easton's Bible Dictionary A.md"},
              {"heading", "Abraham"}}},
        {"Topical: GRACE",
         Json{{"path", "Resources/Topical/Nave's Topical Bible/Nave's Topical Bible G.md"}, {"heading", "GRACE"}}},
        {"Topical: Not A Topic", nullptr},
        {"Book intro: John", Json{{"path", "Resources/Book Introductions/John.md"}, {"heading", ""}}},
        {"Book intro: Jude", nullptr},
        {"Systematic theology: Salvation by Grace",
         Json{{"path", "Resources/Systematic Theology/Salvation/Salvation by Grace.md"}, {"heading", ""}}},
        {"Sermon: The Gift (D. L. Moody)", Json{{"path", "Resources/Sermons/Moody/The Gift.md"}, {"heading", ""}}},
        {"Word studies", nullptr},
        {"Resource Library", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto found = source_note(library, c.label);
        if (c.expected.is_null()) {
            EXPECT_FALSE(found);
        } else {
            // Fatal, because the comparison below dereferences the optional.
            ASSERT_TRUE(found);
            // The walk meets John Gill's notes in listing order: any of his notes will do without a chapter.
            if (c.label == "Commentary: John Gill")
                EXPECT_TRUE((*found)["path"].get<std::string>().find("Gill-") != std::string::npos);
            else
                EXPECT_EQ(*found, c.expected);
        }
    }
}

TEST(PassagePane, VersesBothTranslationsAndStrongsNumbers) {
    TempDir dir;
    // A chapter note whose Strong's lines sit after the cross-references, past a rule.
    dir.write("Bible/KJV/John/John 3.md",
              "# John 3\n**15** That whosoever believeth\n**16** For God so loved the world. ^jn3-16\n"
              "**17** For God sent not his Son\n## Cross-references\n- 3:16: [[Romans 5|Rom 5:8]]\n---\n"
              "## Strong's numbers\n16 For{G1063} God{G3588}{G2316} so{G3779} loved{G25} the world{G2889}.\n"
              "## After\n17 Not{G3756} part of it\n");
    dir.write("Resources/Commentaries/John/Gill-John.md", "commentator: John Gill\n## John 3\nOn the new birth.\n");
    const Library library(dir.path(), closed_v2_url());
    const verify::ChapterStore kjv({dir.path() / "Bible" / "KJV", dir.path() / "none"});
    // Stands for the two translations: WEB answers verse 16 for whatever chapter is asked, KJV
    // reads the chapter note. The lambda's return type is deduced, so both branches must give the
    // same map type. It holds the store by reference and must not outlive it.
    auto verses = [&](std::string_view translation, const std::string& book, int chapter) {
        if (translation == "WEB")
            return std::map<int, std::string>{{16, "For God so loved the world, that he gave his one and only Son"}};
        return const_cast<verify::ChapterStore&>(kjv).load_chapter(book, chapter);
    };
    // The verse text the checks quote from keeps no tags.
    EXPECT_EQ(const_cast<verify::ChapterStore&>(kjv).kjv_text("John 3:16"), "For God so loved the world.");

    // The answer keeps the range as asked, 16 to 21, while the verses stop at 17 where the chapter
    // note ends. A verse without WEB text or Strong's words lacks that key, and the flags are true
    // although verse 17 has neither.
    const Json one = passage_answer(library, read("John 3:16-21"), verses);
    EXPECT_EQ(one["reference"], "John 3:16-21");
    EXPECT_EQ(one["first"], 16);
    EXPECT_EQ(one["last"], 21);
    ASSERT_EQ(one["verses"].size(), 2u); // 16 and 17: the chapter holds no more
    EXPECT_EQ(one["verses"][0]["kjv"], "For God so loved the world.");
    EXPECT_EQ(one["verses"][0]["web"], "For God so loved the world, that he gave his one and only Son");
    EXPECT_FALSE(one["verses"][1].contains("web"));
    EXPECT_FALSE(one["verses"][1].contains("words")); // "17" stands after the section's end
    EXPECT_EQ(one["strongs"], true);
    EXPECT_EQ(one["web"], true);
    // A word carries the numbers that directly follow it, so "God" gets both of its tags in order
    // and "the" gets none. Spaces and punctuation are pieces of their own, which lets the "t"
    // values joined together give back the verse.
    EXPECT_EQ(one["verses"][0]["words"],
              Json::array({Json{{"t", "For"}, {"s", {"G1063"}}}, Json{{"t", " "}},
                           Json{{"t", "God"}, {"s", {"G3588", "G2316"}}}, Json{{"t", " "}},
                           Json{{"t", "so"}, {"s", {"G3779"}}}, Json{{"t", " "}}, Json{{"t", "loved"}, {"s", {"G25"}}},
                           Json{{"t", " "}}, Json{{"t", "the"}}, Json{{"t", " "}},
                           Json{{"t", "world"}, {"s", {"G2889"}}}, Json{{"t", "."}}}));
    EXPECT_NE(one["crossrefs"].get<std::string>().find("Rom 5:8"), std::string::npos);
    EXPECT_EQ(one["commentaries"],
              Json::array({Json{{"commentator", "John Gill"}, {"section", "## John 3\nOn the new birth.\n"}}}));
    EXPECT_EQ(one["note"], "Bible/KJV/John/John 3.md");

    // The abbreviation is read as John and the words after the comma are ignored. Without a verse
    // the range is null and the whole chapter follows: verses 15, 16 and 17.
    const Json whole = passage_answer(library, read("Jn 3, the new birth"), verses);
    EXPECT_EQ(whole["reference"], "John 3");
    EXPECT_EQ(whole["first"], nullptr);
    EXPECT_EQ(whole["verses"].size(), 3u);

    // A range into the next chapter runs to the end of its first one.
    const Json on = passage_answer(library, read("read John 3:16-4:2 tonight"), verses);
    EXPECT_EQ(on["reference"], "John 3:16-4:2");
    EXPECT_EQ(on["verses"].size(), 2u);

    // The chapter has no KJV note, so the note path is null. The callback still offers its WEB
    // verse 16, but that lies outside 8:1 and must not slip in.
    const Json missing = passage_answer(library, read("Romans 8:1"), verses);
    EXPECT_EQ(missing["reference"], "Romans 8:1");
    EXPECT_EQ(missing["verses"], Json::array());
    EXPECT_EQ(missing["note"], nullptr);

    // A book name without a chapter is no passage. The answer then holds a null reference and no
    // other key.
    for (const std::string none : {"", "grace and the new birth", "john"}) {
        SCOPED_TRACE(none);
        EXPECT_EQ(passage_answer(library, read(none), verses), (Json{{"reference", nullptr}}));
    }
}

TEST(PassagePane, StrongsByNumberOrByEnglishWord) {
    const Library library(fixture_root(), closed_v2_url());
    const Json by_key = strongs_answer(library, "G26", "", 0);
    ASSERT_EQ(by_key["entries"].size(), 1u);
    EXPECT_EQ(by_key["entries"][0]["key"], "G26");
    EXPECT_EQ(by_key["entries"][0]["translit"], "agápē");
    EXPECT_EQ(by_key["entries"][0]["kjv"], "charity, love");
    // A word is matched through its stem against the English renderings, or against the
    // transliteration. Short or common words such as "lo" and "the" must find nothing, even though
    // "love" begins with "lo".
    const struct {
        std::string word;
        std::vector<std::string> keys;
    } cases[] = {
        {"loved", {"G26"}},    // the stem of "loved" begins "love"
        {"agape", {"G26"}},    // the transliteration, accents aside
        {"graces", {"G5485"}}, // "grace, favour"
        {"Word", {"G3056"}},   {"the", {}}, {"lo", {}}, {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        std::vector<std::string> keys;
        const Json answer = strongs_answer(library, "", c.word, 'G');
        for (const auto& e : answer["entries"])
            keys.push_back(e["key"].get<std::string>());
        EXPECT_EQ(keys, c.keys);
    }
    // A given number takes precedence: when it has no entry the result is empty, and the word
    // "love" passed with it is not tried instead.
    EXPECT_EQ(strongs_answer(library, "G99999", "love", 0)["entries"], Json::array());
}

} // namespace
} // namespace orvant::study_library
