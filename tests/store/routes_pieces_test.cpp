/*
 * Tests the service's routes for saved pieces, history and series by handing requests straight to
 * an App object and comparing the status, the JSON answer and the files on disk. All tests of the
 * process share one library root; each starts without its Sermons and exports folders and has its
 * own program folder and options. A test usually saves through a route or writes a note directly,
 * reads it back through the listing or by id, and then looks at the folder. Whatever it changes in
 * the options or settings is set before it builds its App.
 */
#include "apps/components.h"
#include "core/clock.h"
#include "core/files.h"
#include "service/app.h"
#include "store/saved_pieces.h"
#include "support/requests.h"
#include "support/scoped_settings.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <map>

namespace orvant::service {
namespace {

namespace fs = std::filesystem;
using testing_support::call;
using testing_support::json_of;
using testing_support::TempDir;

// The library root is fixed at its first use, so every test of this process shares one; each test
// starts from empty folders.
const fs::path& library_root() {
    static TempDir root;
    // A static initialiser runs once, so the setting is changed on the first call only, after the
    // folder above exists. The comma expression supplies the bool, since the call is wanted for
    // its effect.
    static bool set =
        (testing_support::change_settings([](settings::Settings& s) { s.library_dir = root.path(); }), true);
    (void)set;
    return root.path();
}

// GoogleTest builds a new fixture object for each test, so the options and the program folder
// start fresh. The library root outlives them and has to be emptied by hand.
class PieceRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        // remove_all accepts a folder that does not exist, so the first test needs no special
        // case. Trash folders lie inside these two and go with them.
        fs::remove_all(library_root() / "Sermons");
        fs::remove_all(library_root() / "ORVANT exports");
        options.program_dir = program_dir.path();
    }
    fs::path sermons() const { return library_root() / "Sermons"; }

    TempDir program_dir;
    Options options;
};

TEST_F(PieceRoutes, SaveListAndRead) {
    App app(apps::system(), options);
    // The blanks round the title and the capital and trailing blank in the type are there to be
    // cleaned up: the note below holds "Why: Now?" and "lesson".
    Response saved =
        call(app, "POST", "/api/save", Json{{"title", " Why: Now? "}, {"text", "Body one."}, {"type", "Lesson "}});
    ASSERT_EQ(saved.status, 200);
    // The colon and the question mark each become "-" in the file name, while the title line
    // inside the note keeps them.
    const fs::path note = sermons() / "Why- Now-.md";
    EXPECT_EQ(json_of(saved), (Json{{"saved", note.string()}}));
    EXPECT_EQ(files::read_text_or_empty(note),
              "---\ntype: lesson\ntitle: \"Why: Now?\"\nauthor: ORVANT (draft)\nstatus: draft\nbest: false\n"
              "created: " +
                  clock::today_iso() + "\ntags: [lesson, draft, orvant]\n---\n\nBody one.\n");

    // saving again under the same title replaces the note
    call(app, "POST", "/api/save", Json{{"title", "Why: Now?"}, {"text", "Body two."}, {"type", "essay"}});
    Json listed = json_of(call(app, "GET", "/api/sermons"));
    // Still one piece: both titles lead to the same file name, so the second save wrote over the
    // first.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], "sermons/Why- Now-.md");
    EXPECT_EQ(listed[0]["title"], "Why: Now?");
    // The second save asked for "essay" and the piece comes back as "sermon", whereas SaveDefaults
    // shows "notes" and "devotional" being kept.
    EXPECT_EQ(listed[0]["type"], "sermon");
    EXPECT_EQ(listed[0]["folder"], "Sermons");

    EXPECT_EQ(
        json_of(call(app, "GET", "/api/sermon", nullptr, {{"id", "sermons/Why- Now-.md"}})),
        (Json{{"title", "Why: Now?"}, {"text", "Body two."}, {"created", clock::today_iso()}, {"type", "sermon"}}));
}

TEST_F(PieceRoutes, SaveDefaults) {
    App app(apps::system(), options);
    struct Case {
        const char* name;
        Json body;
        const char* file;
        const char* type;
    };
    // A title or type that is not text falls back to the default and is not converted: 42 does not
    // become "42". The first three cases share one file, so the change from "sermon" to "notes"
    // and back also shows each save replacing the last.
    const std::vector<Case> cases = {
        {"nothing given", Json::object(), "Untitled Sermon.md", "sermon"},
        {"a blank title", {{"title", "   "}, {"type", "notes"}}, "Untitled Sermon.md", "notes"},
        {"a title that is not text", {{"title", 42}, {"type", 1}}, "Untitled Sermon.md", "sermon"},
        {"devotional", {{"title", "Morning"}, {"type", "DEVOTIONAL"}}, "Morning.md", "devotional"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Response r = call(app, "POST", "/api/save", c.body);
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(json_of(r)["saved"], (sermons() / c.file).string());
        const std::string note = files::read_text_or_empty(sermons() / c.file);
        EXPECT_EQ(store::_fm_field(note, "type"), c.type);
        // With an empty body the note ends in the closing fence, the blank line after it, and the
        // newline that follows the body.
        EXPECT_TRUE(note.ends_with("---\n\n\n"));
    }
}

TEST_F(PieceRoutes, TheIdRules) {
    App app(apps::system(), options);
    // The same file name in both folders with different text, so an answer shows which folder was
    // read.
    files::write_whole(library_root() / "ORVANT exports" / "x.md", "Exported.");
    files::write_whole(sermons() / "x.md", "---\ntitle: In sermons\n---\nSermon.");
    struct Case {
        std::string id;
        int status;
        Json body;
    };
    // A file without front matter takes its title from the file name, has an empty date, and
    // counts as a sermon.
    const Json exported = {{"title", "x"}, {"text", "Exported."}, {"created", ""}, {"type", "sermon"}};
    // The prefix picks the folder and the last part of the path picks the file, so
    // "exports/../Sermons/x.md" still answers with the exported text. An unknown prefix or another
    // extension gives 400; a well-formed id with no file gives 404.
    const std::vector<Case> cases = {
        {"exports/x.md", 200, exported},
        {"exports/../Sermons/x.md", 200, exported},
        {"sermons/x.md", 200, {{"title", "In sermons"}, {"text", "Sermon."}, {"created", ""}, {"type", "sermon"}}},
        {"drafts/x.md", 400, {{"error", "bad id"}}},
        {"sermons/x.txt", 400, {{"error", "bad id"}}},
        {"", 400, {{"error", "bad id"}}},
        {"exports/y.md", 404, {{"error", "not found"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        Response r = call(app, "GET", "/api/sermon", nullptr, {{"id", c.id}});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(json_of(r), c.body);
        // the series editor's own address of the same piece answers alike, with the references the
        // history finds in it
        Response text = call(app, "POST", "/api/sermon-text", Json{{"id", "  orv:" + c.id + " "}});
        EXPECT_EQ(text.status, c.status);
        Json with_refs = c.body;
        // Neither text cites a passage, so a successful answer gains an empty list, while an error
        // answer stays as it was.
        if (c.status == 200)
            with_refs["refs"] = Json::array();
        EXPECT_EQ(json_of(text), with_refs);
    }
    Response missing = call(app, "GET", "/api/sermon");
    EXPECT_EQ(missing.status, 400);
    // exports are listed whatever they hold; the console agent's notes are not
    files::write_whole(sermons() / "Console.md",
                       store::saved_piece_note("Console", "x", "sermon", store::CONSOLE_WRITER, "2026-01-01"));
    // Three notes are on disk and one is listed. sermons/x.md is missing as well: its front matter
    // holds only a title, though reading it by id succeeds above.
    Json listed = json_of(call(app, "GET", "/api/sermons"));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], "exports/x.md");
}

std::string repeat(std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += piece;
    return out;
}

// The front-matter lines of a note, without the fences.
std::vector<std::string> front_matter_lines(const std::string& note) {
    std::vector<std::string> lines;
    // If the note has no newline, npos + 1 is 0, the loop finds no line, and the result is empty.
    std::size_t pos = note.find('\n') + 1; // past the opening "---"
    // Stops at the closing fence; without one, every complete line to the end of the note is
    // returned.
    for (std::size_t end; (end = note.find('\n', pos)) != std::string::npos; pos = end + 1) {
        std::string line = note.substr(pos, end - pos);
        if (line == "---")
            break;
        lines.push_back(line);
    }
    return lines;
}

TEST_F(PieceRoutes, HostileTitlesAreSavedListedAndKeptInTheirFolder) {
    App app(apps::system(), options);
    struct Case {
        const char* name;
        // A std::string, not a C string, because one title holds a NUL: "a.json", the NUL and
        // "tail" make the 11 bytes given as its length.
        std::string title;
        std::string listed; // the title as the listing gives it back
    };
    // The expected titles show the rule for the front matter: a line break becomes one space, CRLF
    // counting as a single break, while tabs, slashes, quotes and the NUL come back unchanged.
    const std::vector<Case> cases = {
        {"NUL", std::string("a.json\0tail", 11), std::string("a.json\0tail", 11)},
        {"line feed injecting a field", "Grace\ncreated: 1999-01-01", "Grace created: 1999-01-01"},
        {"carriage return", "One\rTwo", "One Two"},
        {"CRLF", "One\r\nTwo", "One Two"},
        {"tab", "One\tTwo", "One\tTwo"},
        {"slash", "../../escape/x", "../../escape/x"},
        {"backslash", "..\\..\\x", "..\\..\\x"},
        {"dot-dot", "..", ".."},
        {"a leading dot", ".hidden", ".hidden"},
        {"reserved name", "CON", "CON"},
        {"quotes", "Say \"Amen\"", "Say \"Amen\""},
        {"300 ASCII characters", std::string(300, 'x'), std::string(300, 'x')},
        {"70 emoji", repeat("\xF0\x9F\x99\x8F", 70), repeat("\xF0\x9F\x99\x8F", 70)},
        {"only blanks", "    ", "Untitled Sermon"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so the listing must hold exactly the piece just saved.
        fs::remove_all(sermons());
        Response saved =
            call(app, "POST", "/api/save", Json{{"title", c.title}, {"text", "Body."}, {"type", "sermon"}});
        ASSERT_EQ(saved.status, 200) << saved.body;
        const fs::path path = fs::u8path(json_of(saved)["saved"].get<std::string>());
        // Titles such as "../../escape/x" must still give a file directly in Sermons.
        EXPECT_EQ(path.parent_path(), sermons());
        EXPECT_TRUE(fs::is_regular_file(path));
        // The limit is in bytes, not characters: the 70 emoji take 4 bytes each, 280 in all, so
        // that name has to be shortened just as the 300 letters do.
        EXPECT_LE(path.filename().string().size(), 200u);

        Json listed = json_of(call(app, "GET", "/api/sermons"));
        ASSERT_EQ(listed.size(), 1u) << listed.dump();
        // The listing takes the title from the note, so it comes back whole even where the file
        // name was altered or shortened.
        EXPECT_EQ(listed[0]["title"], c.listed);
        // For the title that carries its own "created: 1999-01-01" line, the date must still be
        // today's.
        EXPECT_EQ(listed[0]["created"], clock::today_iso());
        EXPECT_EQ(listed[0]["id"], "sermons/" + path.filename().string());
        Json one = json_of(call(app, "GET", "/api/sermon", nullptr, {{"id", listed[0]["id"].get<std::string>()}}));
        EXPECT_EQ(one["title"], c.listed);
        EXPECT_EQ(one["text"], "Body.");

        std::vector<std::string> keys;
        for (const auto& line : front_matter_lines(files::read_text_or_empty(path)))
            keys.push_back(line.substr(0, line.find(':')));
        // Comparing the complete key list in order shows that no title added a line: an injected
        // field would appear as an eighth key.
        EXPECT_EQ(keys, (std::vector<std::string>{"type", "title", "author", "status", "best", "created", "tags"}));
    }
}

TEST_F(PieceRoutes, DeletingMovesThePieceToTheTrashAndUndoPutsItBack) {
    App app(apps::system(), options);
    call(app, "POST", "/api/save", Json{{"title", "Kept"}, {"text", "First."}});
    files::write_whole(library_root() / "ORVANT exports" / "Out.md", "Exported.");
    ASSERT_EQ(json_of(call(app, "GET", "/api/sermons")).size(), 2u);

    Response deleted = call(app, "POST", "/api/sermon-delete", Json{{"id", "sermons/Kept.md"}});
    ASSERT_EQ(deleted.status, 200);
    // "trash" is the piece's name inside the trash folder. The caller has to send it back with the
    // id to undo the deletion.
    EXPECT_EQ(json_of(deleted), (Json{{"ok", true}, {"trash", "Kept.md"}}));
    EXPECT_FALSE(fs::exists(sermons() / "Kept.md"));
    EXPECT_NE(files::read_text_or_empty(sermons() / ".trash" / "Kept.md").find("First."), std::string::npos);
    Json listed = json_of(call(app, "GET", "/api/sermons"));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], "exports/Out.md");

    // A second piece of the same name deleted later does not replace the first in the trash.
    call(app, "POST", "/api/save", Json{{"title", "Kept"}, {"text", "Second."}});
    // The first Kept.md is still in the trash, so the second goes in under a numbered name.
    EXPECT_EQ(json_of(call(app, "POST", "/api/sermon-delete", Json{{"id", "sermons/Kept.md"}}))["trash"], "2-Kept.md");
    EXPECT_TRUE(fs::exists(sermons() / ".trash" / "Kept.md"));

    // The id says where the piece goes and the trash name says which one is meant. It works
    // because the second deletion left sermons/Kept.md free.
    Response undone = call(app, "POST", "/api/sermon-restore", Json{{"id", "sermons/Kept.md"}, {"trash", "Kept.md"}});
    EXPECT_EQ(undone.status, 200);
    EXPECT_EQ(json_of(call(app, "GET", "/api/sermon", nullptr, {{"id", "sermons/Kept.md"}}))["text"], "First.");
    // Putting back over a piece saved since is refused; the trashed one stays.
    Response taken = call(app, "POST", "/api/sermon-restore", Json{{"id", "sermons/Kept.md"}, {"trash", "2-Kept.md"}});
    EXPECT_EQ(taken.status, 409);
    EXPECT_TRUE(fs::exists(sermons() / ".trash" / "2-Kept.md"));

    // Exports go to their own folder's trash.
    EXPECT_EQ(call(app, "POST", "/api/sermon-delete", Json{{"id", "exports/Out.md"}}).status, 200);
    EXPECT_TRUE(fs::exists(library_root() / "ORVANT exports" / ".trash" / "Out.md"));

    struct Refusal {
        const char* route;
        Json body;
        int status;
        const char* error;
    };
    // The id with a NUL is 19 bytes long: it ends in ".md", but its part before the NUL names a
    // piece that exists, so cutting it there would delete Kept.md. Likewise "../Kept.md" seen from
    // the trash would be the live piece, and the answer must be 404.
    const std::vector<Refusal> refusals = {
        {"/api/sermon-delete", {{"id", "drafts/x.md"}}, 400, "bad id"},
        {"/api/sermon-delete", {{"id", "sermons/x.txt"}}, 400, "bad id"},
        {"/api/sermon-delete", {{"id", std::string("sermons/Kept.md\0.md", 19)}}, 400, "bad id"},
        {"/api/sermon-delete", {{"id", "sermons/none.md"}}, 404, "not found"},
        {"/api/sermon-delete", Json::object(), 400, "bad id"},
        {"/api/sermon-restore", {{"id", "sermons/none.md"}, {"trash", "../Kept.md"}}, 404, "not found"},
        {"/api/sermon-restore", {{"id", "sermons/none.md"}, {"trash", ".trash"}}, 400, "bad id"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(std::string(r.route) + " " + r.body.dump());
        Response answer = call(app, "POST", r.route, r.body);
        EXPECT_EQ(answer.status, r.status);
        EXPECT_EQ(json_of(answer), (Json{{"error", r.error}}));
    }
    // None of the refused requests may have touched the piece restored earlier.
    EXPECT_TRUE(fs::exists(sermons() / "Kept.md"));
}

TEST_F(PieceRoutes, SeriesRoutesWithoutTheHistoryComponentAndTheSeriesLoader) {
    options.without = {"history", "series-loader"};
    App app(apps::system(), options);
    files::write_whole(sermons() / "x.md", "orvant");
    // Without its component the history search answers with an empty result, whereas the library
    // listing below answers with an error.
    EXPECT_EQ(json_of(call(app, "GET", "/api/history", nullptr, {{"q", "grace"}})), (Json{{"results", Json::array()}}));

    Response library = call(app, "GET", "/api/sermon-library", nullptr, {{"q", "grace"}});
    EXPECT_EQ(library.status, 500);
    EXPECT_EQ(json_of(library), (Json{{"error", "series loader unavailable"}}));

    // sermons/x.md was written above, so its refusal does not come from a missing file. The number
    // 5 checks that an id that is not text gets the same answer instead of failing.
    for (const Json& id : {Json("lib:abc"), Json("sermons/x.md"), Json(""), Json(5), Json("LIB:abc")}) {
        SCOPED_TRACE(id.dump());
        Response r = call(app, "POST", "/api/sermon-text", Json{{"id", id}});
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(json_of(r), (Json{{"error", "bad id"}}));
    }

    // The upload's body is the file's raw bytes and its name travels in a header, so the request
    // is built directly and not through the JSON helper.
    Response upload = app.handle(
        testing_support::make_request("POST", "/api/series-upload", "file bytes", {{"x-filename", "sermon.docx"}}));
    EXPECT_EQ(upload.status, 500);
    EXPECT_EQ(json_of(upload), (Json{{"error", "series loader unavailable"}}));

    Response suggest = call(app, "POST", "/api/series-suggest", Json{{"series", {{"title", "Acts"}}}, {"count", 20}});
    EXPECT_EQ(suggest.status, 500);
    // The answer keeps an empty plans list beside the error, so both members are there to read.
    EXPECT_EQ(json_of(suggest), (Json{{"plans", Json::array()}, {"error", "series loader unavailable"}}));
}

// The folders of a pastor's own earlier sermons beside the library's Sermons folder.
TEST_F(PieceRoutes, SeriesRoutesWithTheHistoryComponentAndTheSeriesLoader) {
    const TempDir own;
    // A copy, so that adding a file below leaves the test data as it is.
    fs::copy(fs::path(ORVANT_TEST_DATA_DIR) / "history" / "Old sermons", own.path(), fs::copy_options::recursive);
    own.write("Empty.txt", " \n");
    const TempDir data;
    testing_support::ScopedEnv data_dir("ORVANT_PRO_DATA_DIR", data.path().string());
    // Declared after the folders and before the App. Destruction runs in reverse, so the App goes
    // first and the folders last, and nothing set up here outlives what it points to.
    testing_support::ScopedSettings named([&](settings::Settings& s) { s.sermon_folders = own.path().string(); });
    App app(apps::system(), options);
    ASSERT_EQ(
        call(app, "POST", "/api/save", Json{{"title", "Grace Abounding"}, {"text", "Romans 5:20, grace abounds."}})
            .status,
        200);

    const Json found = json_of(call(app, "GET", "/api/history", nullptr, {{"q", "shepherd"}}));
    std::vector<std::string> titles;
    for (const auto& r : found["results"])
        titles.push_back(r["title"]);
    // Compared as an ordered list, so the ranking matters and not just the set of hits.
    EXPECT_EQ(titles, (std::vector<std::string>{"The Good Shepherd", "Still Waters"}));
    // The library's own Sermons folder comes first, then the folder named in the settings.
    EXPECT_EQ(found["folders"], Json::array({(library_root() / "Sermons").string(), own.path().string()}));

    // The library: the service's own piece by its "orv:" id, the folders' documents by "lib:" ids.
    const Json entries = json_of(call(app, "GET", "/api/sermon-library"));
    ASSERT_TRUE(entries.is_array());
    // The saved piece and the three documents looked up by title below make four; the copied
    // folder may hold more.
    ASSERT_GE(entries.size(), 4u);
    // The saved piece leads the list, and its reference was found in the body text, since the save
    // request gave none.
    EXPECT_EQ(entries[0], (Json{{"title", "Grace Abounding"},
                                {"where", "Sermons"},
                                {"refs", {"Romans 5:20"}},
                                {"id", "orv:sermons/Grace Abounding.md"},
                                {"kind", "md"}}));
    // The ids of the folder documents are not known beforehand, so later requests look them up
    // here by title.
    std::map<std::string, std::string> ids;
    for (const auto& e : entries)
        ids[e["title"]] = e["id"];
    EXPECT_EQ(ids.count("Grace Abounding"), 1u);
    struct Filter {
        const char* q;
        std::vector<std::string> titles;
    } filters[] = {{" LENT ", {"Bread of Life"}}, {"john 10", {"The Good Shepherd"}}, {"nowhere at all", {}}};
    // Blanks round the query and its letter case do not matter. Neither "lent" nor "john 10"
    // occurs in the title it finds, so the filter looks at more than titles.
    for (const auto& f : filters) {
        SCOPED_TRACE(f.q);
        std::vector<std::string> got;
        for (const auto& e : json_of(call(app, "GET", "/api/sermon-library", nullptr, {{"q", f.q}})))
            got.push_back(e["title"]);
        EXPECT_EQ(got, f.titles);
    }

    struct Text {
        std::string id;
        int status;
        Json answer; // the whole answer, or only the members to compare
    } texts[] = {
        {"orv:sermons/Grace Abounding.md", 200, {{"title", "Grace Abounding"}, {"refs", {"Romans 5:20"}}}},
        {ids["The Good Shepherd"], 200, {{"title", "The Good Shepherd"}, {"refs", {"John 10:11-18"}}}},
        {ids["Bread of Life"], 200, {{"title", "Bread of Life"}, {"refs", {"John 6:35"}}}},
        {ids["Empty"], 500, {{"error", "could not read the file"}}},
        {"lib:0123456789abcdef", 404, {{"error", "not found"}}},
        {"orv:drafts/x.md", 400, {{"error", "bad id"}}},
        {own.path().string() + "/Psalm 23 notes.md", 400, {{"error", "bad id"}}},
    };
    // A document holding only blanks gives 500, a well-formed but unknown "lib:" id 404. A plain
    // file path is a bad id even when it points into a named folder: such documents are reached
    // through their listed ids.
    for (const auto& t : texts) {
        SCOPED_TRACE(t.id);
        const Response r = call(app, "POST", "/api/sermon-text", Json{{"id", t.id}});
        EXPECT_EQ(r.status, t.status);
        const Json body = json_of(r);
        // Only the members named in the case are compared, because a successful answer also
        // carries the text.
        for (const auto& [key, value] : t.answer.items())
            EXPECT_EQ(body[key], value) << key;
    }

    // A real document's bytes, so the first upload passes through the same reading as the file in
    // the folder and must give the same title and reference.
    const std::string docx = *files::read_bytes(own.path() / "2019" / "The Good Shepherd.docx");
    struct Upload {
        const char* name;
        std::string bytes;
        int status;
        Json answer;
    } uploads[] = {
        {"The%20Good%20Shepherd.docx", docx, 200, {{"title", "The Good Shepherd"}, {"refs", {"John 10:11-18"}}}},
        {"", "Mark 4:35-41: the storm stilled.", 200, {{"title", "sermon"}, {"refs", {"Mark 4:35-41"}}}},
        {"x.docx", "", 400, {{"error", "no file received"}}},
        {"old.doc",
         "binary",
         422,
         {{"error", "that kind of file holds no sermon we can read - try a .docx, .pdf, .txt, or .md copy"}}},
        {"blank.md", "---\ntitle: x\n---\n  ", 422, {{"error", "no text could be read from that file"}}},
        {"broken.docx",
         "PK but not a zip",
         500,
         {{"error", "that file could not be read - try a .docx, .pdf, .txt, or .md copy"}}},
    };
    // The name arrives percent-encoded and gives the title without its extension; an empty name
    // gives "sermon" and the bytes are read as text. 422 means a kind of file that is not read, or
    // one with no text, for which front matter alone does not count. 500 means a known kind whose
    // content could not be opened.
    for (const auto& u : uploads) {
        SCOPED_TRACE(u.name);
        const Response r =
            app.handle(testing_support::make_request("POST", "/api/series-upload", u.bytes, {{"x-filename", u.name}}));
        EXPECT_EQ(r.status, u.status);
        const Json body = json_of(r);
        for (const auto& [key, value] : u.answer.items())
            EXPECT_EQ(body[key], value) << key;
    }
    // Nothing an upload brings is written to the library.
    EXPECT_FALSE(fs::exists(library_root() / "Sermons" / "The Good Shepherd.md"));
}

} // namespace
} // namespace orvant::service
