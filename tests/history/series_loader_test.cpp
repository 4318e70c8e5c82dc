/*
 * Checks the steps that bring earlier sermons into a series: merging saved pieces with the index,
 * finding one entry's sermon by its id, turning an upload into a sermon, and asking for companion
 * sermons and reading the reply. The first two work on the copied fixture folders through a
 * History, where an id taken from the index leads back to its document and then to its title, text
 * and references. The upload and companion functions need no index and are given bytes or JSON
 * directly.
 */
#include "core/files.h"
#include "fixture.h"
#include "history/series_loader.h"

#include <gtest/gtest.h>

namespace orvant::history {
namespace {

using testing::OWN_FOLDER;
using testing::SermonFolders;

// The saved piece is also a file in the Sermons folder that the index walks, so without merging it
// would be listed twice.
TEST(SeriesLoader, TheLibraryMergesSavedPiecesWithTheIndexOnce) {
    const SermonFolders folders;
    const History history = folders.history();
    const Json saved = Json::array(
        {{{"id", "sermons/Saved Piece.md"}, {"title", "Grace Abounding"}, {"type", "sermon"}, {"folder", "Sermons"}}});
    const Json entries = library_entries(history, saved, folders.library);
    std::vector<std::string> seen;
    // Packs title, folder label and the first four characters of the id into one string; the
    // prefix tells a saved piece (orv:) from an indexed document (lib:).
    for (const auto& e : entries)
        seen.push_back(e["title"].get<std::string>() + " | " + e["where"].get<std::string>() + " | " +
                       e["id"].get<std::string>().substr(0, 4));
    // Saved pieces come first, then the rest of the index newest first: five entries, not six, as
    // the shared file keeps its orv: id.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "Grace Abounding | Sermons | orv:", "The Good Shepherd | Old sermons/2019 | lib:",
                        "Bread of Life | Old sermons/Lent | lib:", "Still Waters | Old sermons | lib:",
                        "Night Visitor | Sermons | lib:"}));
    EXPECT_EQ(entries[0]["id"], "orv:sermons/Saved Piece.md");
    // The saved item above carries no references, so these were looked up for it.
    EXPECT_EQ(entries[0]["refs"], Json::array({"Romans 5:20"}));
    EXPECT_EQ(entries[1]["kind"], "docx");
}

TEST(SeriesLoader, AnEntrysSermonByItsOpaqueId) {
    const SermonFolders folders;
    const History history = folders.history();
    const auto index = history.index();
    // The position refers to the index order of the fixture: 0 is the Word file, 2 the Markdown
    // note.
    struct Case {
        std::size_t at;
        Json sermon;
    } cases[] = {
        {0,
         {{"title", "The Good Shepherd"},
          {"text", "The Good Shepherd\n\nText: John 10:11-18\n\nGrace & peace to the flock: the shepherd lays down his "
                   "life for the sheep.\n\nHe knows his own & calls them by name."},
          {"refs", {"John 10:11-18"}}}},
        // the front matter gives the title and leaves the body
        {2,
         {{"title", "Still Waters"},
          {"text", "# Psalm 23 at the graveside\n\nThe LORD is my shepherd (Psalm 23:1). He restoreth my soul."},
          {"refs", {"Psalms 23", "Psalms 23:1"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        const auto found = resolve(history, index[c.at].id);
        // Stops here when nothing is found, since the lines below dereference the result.
        ASSERT_TRUE(found);
        EXPECT_EQ(found->path, index[c.at].path);
        // Compares the whole object, so an extra or missing key fails too.
        EXPECT_EQ(sermon_of(history, *found), c.sermon);
    }
    // An id that matches no document, a saved piece's id, an empty one and a bare prefix each
    // resolve to nothing instead of throwing.
    for (const char* id : {"lib:0000000000000000", "orv:sermons/Saved Piece.md", "", "lib:"}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(resolve(history, id));
    }
    folders.dir.write("Old sermons/Empty.txt", "  \n ");
    // Takes the id from a fresh walk, as the file was written after the first index. If it is not
    // listed, the empty id resolves to nothing and the assertion below reports it.
    const auto empty = resolve(history, [&] {
        for (const auto& d : history.index())
            if (d.title == "Empty")
                return d.id;
        return std::string();
    }());
    ASSERT_TRUE(empty);
    // Such a file can be found by its id, but with no text left after trimming it gives an error
    // object in place of a sermon.
    EXPECT_EQ(sermon_of(history, *empty), (Json{{"error", "could not read the file"}}));
}

TEST(SeriesLoader, AnUploadMadeIntoASermon) {
    // The optional is dereferenced unchecked, so the test data must be there.
    const std::string docx = *files::read_bytes(OWN_FOLDER / "2019" / "The Good Shepherd.docx");
    const std::string pdf = *files::read_bytes(OWN_FOLDER / "Lent" / "Bread of Life.pdf");
    // A null error marks a case that should succeed. The title comes from the front matter when
    // there is one, otherwise from the file name without its extension; "BREAD.PDF" shows that the
    // extension's case does not matter. Abbreviated books are written out: "Isa 12:3" gives
    // "Isaiah 12:3".
    struct Case {
        const char* name;
        std::string bytes;
        const char* title;
        const char* text_start;
        std::vector<std::string> refs;
        const char* error;
    } cases[] = {
        {"The Good Shepherd.docx",
         docx,
         "The Good Shepherd",
         "The Good Shepherd\n\nText: John 10:11-18",
         {"John 10:11-18"},
         nullptr},
        {"BREAD.PDF", pdf, "BREAD", "Bread of Life", {"John 6:35"}, nullptr},
        {"notes.md",
         "---\ntitle: Living Water\n---\nJohn 4:14 and Isa 12:3\n",
         "Living Water",
         "John 4:14",
         {"John 4:14", "Isaiah 12:3"},
         nullptr},
        {"plain.txt", "  Mark 4:35-41, the storm.  ", "plain", "Mark 4:35-41", {"Mark 4:35-41"}, nullptr},
        {"blank.txt", " \n\t ", nullptr, nullptr, {}, "no text could be read from that file"},
        {"old.doc",
         "binary",
         nullptr,
         nullptr,
         {},
         "that kind of file holds no sermon we can read - try a .docx, .pdf, .txt, or .md copy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Json r = extract_upload(c.name, c.bytes);
        if (c.error) {
            // On failure the error is the object's one key, with no half-filled title or text
            // beside it.
            EXPECT_EQ(r, (Json{{"error", c.error}}));
            continue;
        }
        EXPECT_EQ(r["title"], c.title);
        EXPECT_TRUE(r["text"].get<std::string>().starts_with(c.text_start)) << r["text"];
        EXPECT_EQ(r["refs"], Json(c.refs));
    }
    // Damaged files of a supported kind throw, while blank and unsupported ones above return an
    // error object, so a caller has to handle both.
    EXPECT_ANY_THROW(extract_upload("damaged.docx", "PK not really"));
    EXPECT_ANY_THROW(extract_upload("damaged.pdf", "%PDF-1.4 broken"));
}

TEST(SeriesLoader, CompanionPlanPromptAndPlans) {
    // The second week has neither topic nor title. It is left out of the listed weeks, yet it
    // still counts for the numbering.
    const Json series = {{"title", "I Am"},
                         {"passage", "John"},
                         {"weeks",
                          {{{"n", 1}, {"topic", "John 6:35"}, {"title", "Bread of Life"}, {"governingImage", "a loaf"}},
                           {{"n", 2}, {"topic", ""}, {"title", ""}}}}};
    const std::string prompt = suggest_prompt(series, 3);
    EXPECT_NE(prompt.find("sermon series titled \"I Am\". It preaches through John."), std::string::npos);
    // The blank line straight after week 1 shows that the empty week 2 got no line of its own.
    EXPECT_NE(prompt.find("- Week 1: John 6:35 \u2014 \"Bread of Life\" (image: a loaf)\n\n"), std::string::npos);
    EXPECT_NE(prompt.find("Suggest 3 companion sermons"), std::string::npos);
    // Weeks 1 and 2 are taken, so the new ones start at 3.
    EXPECT_NE(prompt.find("Number them from week 3 on."), std::string::npos);
    EXPECT_NE(prompt.find("with exactly 3 plans"), std::string::npos);
    // A series without weeks gets its own sentence, and a count of one gets the singular "sermon".
    EXPECT_NE(suggest_prompt(Json::object(), 1).find("No weeks are planned yet.\n\nSuggest 1 companion sermon that"),
              std::string::npos);

    // Replies are taken loosely and brought to one shape: the week "3" becomes the number 3, "
    // Light " is trimmed, and the outline "one\n\ntwo" becomes two items without the empty line.
    // The list may stand under "plans" or be the reply itself. Entries that are not objects are
    // dropped, and a reply with no usable list gives an empty array.
    struct Case {
        const char* name;
        Json reply;
        Json plans;
    } cases[] = {
        {"a whole plan, with the week as text and the outline as lines",
         {{"plans",
           {{{"week", "3"},
             {"passage", "John 8:12"},
             {"title", " Light "},
             {"governingImage", "a lamp"},
             {"thesis", "t"},
             {"outline", "one\n\ntwo"},
             {"why", "w"}}}}},
         {{{"week", 3},
           {"passage", "John 8:12"},
           {"title", "Light"},
           {"governingImage", "a lamp"},
           {"thesis", "t"},
           {"outline", {"one", "two"}},
           {"why", "w"}}}},
        {"a bare list; a plan with neither title nor passage is dropped, missing fields are empty",
         Json::array({{{"title", "Door"}}, {{"thesis", "no title"}}, "text"}),
         {{{"week", 1},
           {"passage", ""},
           {"title", "Door"},
           {"governingImage", ""},
           {"thesis", ""},
           {"outline", Json::array()},
           {"why", ""}}}},
        {"no plans", Json::object(), Json::array()},
        {"plans not a list", {{"plans", "none"}}, Json::array()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plans_from(c.reply), c.plans);
    }
}

} // namespace
} // namespace orvant::history
