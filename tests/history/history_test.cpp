/*
 * Runs the sermon index over folders copied from the test data and checks what it lists, how it
 * orders and reads the documents, how it searches them, and how the folder setting is split and
 * chosen. The index and search tests build their own copy and pass its folders to a History; some
 * then write more files there to see what a later call notices. The copies' file times are an hour
 * apart, so the expected order is fixed by the fixture.
 */
#include "core/files.h"
#include "core/settings.h"
#include "fixture.h"
#include "history/history.h"
#include "support/scoped_settings.h"

#include <gtest/gtest.h>

namespace orvant::history {
namespace {

using testing::SermonFolders;

// Reduces results to their titles in rank order, so one comparison checks both what was found and
// how it was ranked.
std::vector<std::string> titles(const Json& results) {
    std::vector<std::string> out;
    for (const auto& r : results)
        out.push_back(r["title"].get<std::string>());
    return out;
}

TEST(SermonIndex, EveryReadableDocumentOfEveryFolderNewestFirst) {
    const SermonFolders folders;
    const History history = folders.history();
    const auto index = history.index();
    // Rows stand in index order, newest first. References come back under the book's full name:
    // "Psalm 23:1" in the note is "Psalms 23:1" here.
    struct Expected {
        const char* title;
        const char* where;
        std::vector<std::string> refs;
        const char* text_part;
    } expected[] = {
        {"The Good Shepherd", "Old sermons/2019", {"John 10:11-18"}, "Grace & peace to the flock"},
        {"Bread of Life", "Old sermons/Lent", {"John 6:35"}, "I am the bread of life"},
        {"Still Waters", "Old sermons", {"Psalms 23", "Psalms 23:1"}, "He restoreth my soul."},
        {"Grace Abounding", "Sermons", {"Romans 5:20"}, "grace abounds"},
        {"Night Visitor", "Sermons", {"John 3:2"}, "Nicodemus came by night"},
    };
    // The loop reads both lists by one index, so a wrong size has to stop the test here. The file
    // in .trash is not among the five.
    ASSERT_EQ(index.size(), std::size(expected));
    for (std::size_t i = 0; i < index.size(); ++i) {
        SCOPED_TRACE(expected[i].title);
        EXPECT_EQ(history.title_of(index[i]), expected[i].title);
        EXPECT_EQ(index[i].where, expected[i].where);
        EXPECT_EQ(history.references_of(index[i]), expected[i].refs);
        EXPECT_NE(history.text_of(index[i]).find(expected[i].text_part), std::string::npos)
            << history.text_of(index[i]);
        EXPECT_TRUE(index[i].id.starts_with("lib:"));
    }
    // Word's entities are decoded, not left as markup.
    EXPECT_EQ(history.text_of(index[0]).find("&amp;"), std::string::npos);
    // The same file has the same id in a new index (a series week may keep it).
    EXPECT_EQ(folders.history().index()[2].id, index[2].id);
    // A document changed since it was read is read again, by any index of the process.
    folders.dir.write("Old sermons/Psalm 23 notes.md", "---\ntitle: Still Waters\n---\nRevised: Psalm 23:4.\n");
    // The rewritten note now has the latest time and has lost its old place in the list, so it is
    // looked up by name instead of at position 2.
    const auto fresh = folders.history().index();
    // The title in the index entry is the file's name without extension; the "Still Waters" of the
    // front matter comes from title_of, which reads the file.
    const auto revised =
        std::find_if(fresh.begin(), fresh.end(), [](const Document& d) { return d.title == "Psalm 23 notes"; });
    ASSERT_NE(revised, fresh.end());
    // The new text names verse 4 alone, so a stale reading would show up as the old "Psalms 23"
    // and "Psalms 23:1".
    EXPECT_EQ(folders.history().references_of(*revised), (std::vector<std::string>{"Psalms 23:4"}));
    // Walked on each call: a sermon saved since is there at the next.
    folders.dir.write("Old sermons/New one.txt", "Preached on Mark 4:35-41.");
    EXPECT_EQ(history.index().size(), index.size() + 1);
}

TEST(SermonIndex, AFolderThatIsMissingOrADamagedFileIsPassedOver) {
    const SermonFolders folders;
    folders.dir.write("Old sermons/Broken.docx", "this is not a zip archive");
    const History history({{folders.dir.path() / "nowhere", "Nowhere"}, {folders.own, "Old sermons"}});
    const auto index = history.index();
    // Three documents from the pastor's folder plus Broken.docx; the missing folder adds none and
    // raises no error.
    ASSERT_EQ(index.size(), 4u);
    const auto broken = std::find_if(index.begin(), index.end(), [](const Document& d) { return d.title == "Broken"; });
    ASSERT_NE(broken, index.end());
    // An unreadable file stays in the list and simply has empty text.
    EXPECT_EQ(history.text_of(*broken), "");
}

TEST(SermonIndex, SearchByTitleReferencesAndText) {
    const SermonFolders folders;
    const History history = folders.history();
    // Words must all match, whatever their case: "GRACE flock" leaves out "Grace Abounding", which
    // has no flock. An empty query lists everything, newest first.
    struct Case {
        const char* q;
        std::vector<std::string> titles;
    } cases[] = {
        // the title counts most, the text least
        {"shepherd", {"The Good Shepherd", "Still Waters"}},
        {"John 6", {"Bread of Life"}},
        {"GRACE flock", {"The Good Shepherd"}},
        {"psalms 23", {"Still Waters"}},
        {"jericho", {}},
        {"", {"The Good Shepherd", "Bread of Life", "Still Waters", "Grace Abounding", "Night Visitor"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.q);
        EXPECT_EQ(titles(history.search(c.q)), c.titles);
    }
    // The word stands in the PDF's body and not in its title, so the snippet has to be cut from
    // the text.
    const Json hit = history.search("wilderness")[0];
    EXPECT_EQ(hit["where"], "Old sermons/Lent");
    EXPECT_EQ(hit["refs"], Json::array({"John 6:35"}));
    EXPECT_NE(hit["snippet"].get<std::string>().find("loaves in the wilderness"), std::string::npos);
    // The second argument caps the results: two of the five.
    EXPECT_EQ(history.search("", 2).size(), 2u);
}

TEST(SermonFoldersSetting, TheSettingsScreenWinsOverTheEnvironment) {
    // Entries are trimmed and empty ones dropped, while a space inside a path stays, as in "/c d".
    EXPECT_EQ(split_folder_list(" /a/b ::/c d:"), (std::vector<fs::path>{"/a/b", "/c d"}));
    EXPECT_EQ(split_folder_list("/one\n\n /two \r\n/three:/four"),
              (std::vector<fs::path>{"/one", "/two", "/three", "/four"}));
    testing_support::TempDir data;
    // Points the data folder at a temporary one, so that the prefs.json read below is the one this
    // test writes.
    testing_support::ScopedEnv data_dir("ORVANT_PRO_DATA_DIR", data.path().string());
    settings::Settings named;
    named.sermon_folders = "/from/env:/also/env";
    // With no prefs.json yet, the list falls back to the value in the settings.
    EXPECT_EQ(named_folders(named), (std::vector<fs::path>{"/from/env", "/also/env"}));
    files::write_whole(data.path() / "prefs.json", R"({"theme": "dark", "sermonFolders": "/saved/here"})");
    EXPECT_EQ(named_folders(named), (std::vector<fs::path>{"/saved/here"}));
    // cleared on the screen: none, whatever the environment says
    files::write_whole(data.path() / "prefs.json", R"({"sermonFolders": ""})");
    // A key that is present but empty differs from a missing key: it does not fall back.
    EXPECT_TRUE(named_folders(named).empty());
}

} // namespace
} // namespace orvant::history
