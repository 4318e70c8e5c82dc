/*
 * Checks how saved pieces are named, written as Markdown notes with front matter, and found again
 * on disk. The small functions for types, file names, notes, fields and counts are tested on plain
 * values first. The SermonLibrary tests then work in a temporary directory, where save writes into
 * "Sermons", while list and read also cover "ORVANT exports". A piece's id is "sermons/" or
 * "exports/" followed by its file name, and it ties list to read.
 */
#include "core/clock.h"
#include "core/files.h"
#include "store/saved_pieces.h"
#include "support/temp_dir.h"

#include <chrono>
#include <gtest/gtest.h>

namespace orvant::store {
namespace {

using testing_support::TempDir;

TEST(SavedPieceTest, TypesAndFileNames) {
    // The type is trimmed and put in lower case, and an empty or unknown one becomes "sermon".
    const std::vector<std::pair<std::string, std::string>> types = {
        {"Lesson ", "lesson"},  {"essay", "sermon"},          {"", "sermon"},        {" NOTES", "notes"},
        {"handout", "handout"}, {"Devotional", "devotional"}, {"sermons", "sermon"},
    };
    for (const auto& [given, want] : types) {
        SCOPED_TRACE(given);
        EXPECT_EQ(piece_type(given), want);
    }
    // Each character that is not allowed becomes one hyphen: the nine in the second title give
    // nine hyphens. Outer spaces and the final dot are dropped, while letters outside ASCII are
    // kept.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"Grace: Part 1?", "Grace- Part 1-.md"},
        {"a\\b/c:d*e?f\"g<h>i|j", "a-b-c-d-e-f-g-h-i-j.md"},
        {" Kept as typed. ", "Kept as typed.md"},
        {"Χάρις", "Χάρις.md"},
        {std::string(190, 'x'), std::string(190, 'x') + ".md"},
    };
    for (const auto& [title, want] : names) {
        SCOPED_TRACE(title);
        EXPECT_EQ(piece_file_name(title), want);
    }
}

// The two writers differ only in the author's name and the last tag.
TEST(SavedPieceTest, TheNoteOfEachWriter) {
    // The title is written in quotes, so the colon inside it stays part of the value.
    EXPECT_EQ(saved_piece_note("Why: Now?", "Body text.", "lesson", SERVICE_WRITER, "2026-12-21"),
              "---\ntype: lesson\ntitle: \"Why: Now?\"\nauthor: ORVANT (draft)\nstatus: draft\nbest: false\n"
              "created: 2026-12-21\ntags: [lesson, draft, orvant]\n---\n\nBody text.\n");
    // An empty text still gets its own line end after the blank line, hence the three line breaks
    // at the end.
    EXPECT_EQ(saved_piece_note("T", "", "sermon", CONSOLE_WRITER, "2026-01-02"),
              "---\ntype: sermon\ntitle: \"T\"\nauthor: Tobren (draft)\nstatus: draft\nbest: false\n"
              "created: 2026-01-02\ntags: [sermon, draft, tobren]\n---\n\n\n");
}

TEST(SavedPieceTest, FrontMatterFields) {
    // Mixes the forms a field may take: spaces after the closing quote, no space after the colon,
    // a carriage return at the line end and a quote that is never closed. The title after the
    // closing line must not replace the first.
    const std::string note = "---\ntitle: \"Why: Now?\"  \ntype:lesson\ncreated:   2026-12-21\r\n"
                             "subtitle: not the title\nempty:\nquoted: \"  inner  \"\nhalf: \"open\n---\ntitle: second";
    struct Case {
        const char* key;
        const char* want;
    };
    // Quotes are removed even when unpaired, and the spaces inside them are trimmed too. A missing
    // field and an empty one both give empty text.
    const Case cases[] = {
        {"title", "Why: Now?"}, {"type", "lesson"},  {"created", "2026-12-21"}, {"subtitle", "not the title"},
        {"empty", ""},          {"quoted", "inner"}, {"half", "open"},          {"author", ""},
        {"titl", ""}, // a longer key does not match a shorter one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(_fm_field(note, c.key), c.want);
    }
    EXPECT_EQ(_fm_field("", "title"), "");
}

TEST(SavedPieceTest, SuggestionCountIsHeldBetweenOneAndEight) {
    struct Case {
        const char* name;
        Json body;
        int want;
    };
    // Numbers lose their fraction and are then held to the range, so 2.7 gives 2 and -4 gives 1.
    // Text counts only if it is a whole number, so "2.5" gives the default of 3. Values too large
    // for an int, as number or as text, must still give 8, so they cannot simply be cast.
    const std::vector<Case> cases = {
        {"20", {{"count", 20}}, 8},
        {"abc", {{"count", "abc"}}, 3},
        {"missing", Json::object(), 3},
        {"null", {{"count", nullptr}}, 3},
        {"5", {{"count", 5}}, 5},
        {"text 6", {{"count", " 6 "}}, 6},
        {"0", {{"count", 0}}, 1},
        {"negative", {{"count", -4}}, 1},
        {"fraction", {{"count", 2.7}}, 2},
        {"text fraction", {{"count", "2.5"}}, 3},
        {"huge", {{"count", 1e300}}, 8},
        {"huge text", {{"count", "99999999999999999999"}}, 8},
        {"boolean", {{"count", true}}, 3},
        {"list", {{"count", {4}}}, 3},
        {"body not an object", Json::array({1}), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(suggest_count(c.body), c.want);
    }
}

// Sets the file's age relative to now, which gives the listing a known order without waiting
// between saves. last_write_time needs a time from the file system's own clock.
void set_mtime(const fs::path& path, int seconds_ago) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}

// The file name comes from the title alone, so saving the same title again replaces the note even
// when the type has changed.
TEST(SermonLibraryTest, SavingTwiceKeepsOneNote) {
    TempDir root;
    // The "library" directory does not exist yet, so save has to create it along with "Sermons".
    SermonLibrary library(root.path() / "library");
    const fs::path first = library.save("Grace: Part 1?", "First text.", "sermon");
    const fs::path second = library.save("Grace: Part 1?", "Second text.", "lesson");
    EXPECT_EQ(first, second);
    EXPECT_TRUE(first.is_absolute());
    EXPECT_EQ(first, root.path() / "library" / "Sermons" / "Grace- Part 1-.md");
    EXPECT_EQ(files::read_text_or_empty(first),
              saved_piece_note("Grace: Part 1?", "Second text.", "lesson", SERVICE_WRITER, clock::today_iso()));
    // Counts every entry, so a temporary or backup file left by the second save would fail the
    // test too.
    std::size_t notes = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(library.sermons_dir()))
        ++notes;
    EXPECT_EQ(notes, 1u);
}

TEST(SermonLibraryTest, TheCreatedDateComesFromItsClock) {
    TempDir root;
    const clock::Clock fixed{[] { return 1700000000.0; }};
    const SermonLibrary library(root.path() / "library", fixed);
    const fs::path saved = library.save("Dated", "Text.", "sermon");
    EXPECT_EQ(library.read("sermons/Dated.md")["created"], fixed.today_iso());
    // 1700000000 is late on 14 November 2023 in UTC and already the 15th in zones further east.
    // The prefix leaves out the last digit so that both pass.
    EXPECT_EQ(fixed.today_iso().rfind("2023-11-1", 0), 0u);
    EXPECT_TRUE(fs::exists(saved));
}

TEST(SermonLibraryTest, ListingKeepsOwnPiecesAndEveryExportNewestFirst) {
    TempDir root;
    SermonLibrary library(root.path());
    set_mtime(library.save("Oldest own", "Text.", "devotional"), 300);
    set_mtime(library.save("Newest own", "Text.", "notes"), 10);
    // the console agent's note names only itself
    set_mtime(
        root.write("Sermons/Console.md", saved_piece_note("Console", "Text.", "sermon", CONSOLE_WRITER, "2026-01-01")),
        5);
    // Files that must be left out get an age of 5 seconds, newer than any listed one, so a wrongly
    // listed file would come first.
    set_mtime(root.write("Sermons/Plain.md", "A note of the user's own."), 5);
    // "orvant" anywhere in the first 1200 characters, in any case, counts; after them it does not
    set_mtime(root.write("Sermons/Mention.md", "Written with OrVaNt."), 200);
    set_mtime(root.write("Sermons/Late.md", std::string(1200, 'x') + " orvant"), 5);
    // 1199 letters and one two-byte letter make exactly 1200 characters, so the word starts just
    // past the limit.
    set_mtime(root.write("Sermons/Wide.md", std::string(1199, 'e') + "\u00e9orvant"), 5);
    std::string accents;
    for (int i = 0; i < 600; ++i)
        accents += "\u00e9";
    // The 600 accented letters alone fill 1200 bytes, so a limit counted in bytes would miss the
    // word that follows.
    set_mtime(root.write("Sermons/Accents.md", accents + "orvant"), 150); // 606 characters, 1206 bytes
    // These two and the directory below test what is skipped before any text is read: hidden
    // files, other extensions, and directories even when named like a note.
    root.write("Sermons/.hidden.md", "orvant");
    root.write("Sermons/notes.txt", "orvant");
    fs::create_directories(root.path() / "Sermons" / "Folder.md");
    // exports whatever they hold
    set_mtime(root.write("ORVANT exports/Export.md", "no front matter"), 100);
    set_mtime(root.write("ORVANT exports/Typed.md", "---\ntype: handout\ntitle: Handout\ncreated: 2026-02-03\n---\nx"),
              1000);

    const Json listed = library.list();
    std::vector<std::string> ids;
    for (const auto& piece : listed)
        ids.push_back(piece["id"]);
    // The ages run 10, 100, 150, 200, 300 and 1000 seconds, so the two folders are sorted together
    // and not one after the other.
    EXPECT_EQ(ids, (std::vector<std::string>{"sermons/Newest own.md", "exports/Export.md", "sermons/Accents.md",
                                             "sermons/Mention.md", "sermons/Oldest own.md", "exports/Typed.md"}));

    const Json& newest = listed[0];
    EXPECT_EQ(newest["title"], "Newest own");
    EXPECT_EQ(newest["type"], "notes");
    EXPECT_EQ(newest["created"], clock::today_iso());
    EXPECT_EQ(newest["folder"], "Sermons");
    EXPECT_EQ(newest["chars"], fs::file_size(root.path() / "Sermons" / "Newest own.md"));
    EXPECT_TRUE(newest["mtime"].is_number_float());
    // The tolerance covers the time the test takes between setting the age and this check.
    EXPECT_NEAR(newest["mtime"].get<double>(), clock::epoch_seconds_f() - 10, 2.0);

    // Without front matter the title comes from the file name, the type falls back to "sermon" and
    // the date is empty. "no front matter" is 15 characters long.
    EXPECT_EQ(listed[1], (Json{{"id", "exports/Export.md"},
                               {"title", "Export"},
                               {"type", "sermon"},
                               {"created", ""},
                               {"folder", "ORVANT exports"},
                               {"chars", 15},
                               {"mtime", listed[1]["mtime"]}}));
    // Front matter wins over the file name, which would have given "Typed".
    EXPECT_EQ(listed.back()["title"], "Handout");
    EXPECT_EQ(listed.back()["type"], "handout");
    EXPECT_EQ(listed.back()["created"], "2026-02-03");
}

TEST(SermonLibraryTest, ListingWithoutFolders) {
    TempDir root;
    // Neither the root nor its folders exist, and the answer is an empty list, not an exception.
    EXPECT_EQ(SermonLibrary(root.path() / "missing").list(), Json::array());
}

TEST(SermonLibraryTest, OnePieceByItsId) {
    TempDir root;
    SermonLibrary library(root.path());
    library.save("Why: Now?", "\n  The body.  \n", "lesson");
    // The same name with different text in each folder, so the text returned shows which folder
    // was read.
    root.write("ORVANT exports/x.md", "Export x.\n");
    root.write("Sermons/x.md", "Sermon x.\n");
    // Front matter counts only at the very start of a file, so this later block stays part of the
    // text.
    root.write("Sermons/Plain.MD", "  Whole file, no front matter.\n---\ntitle: not read\n---\n");
    root.write("Sermons/Empty title.md", "---\ntitle: \"\"\n---\nBody");
    // Without a closing line the block is not front matter: the whole file is the text and the
    // title comes from the file name.
    root.write("ORVANT exports/Broken.md", "---\ntitle: never closed\n");

    const Json lesson = {
        {"title", "Why: Now?"}, {"text", "The body."}, {"created", clock::today_iso()}, {"type", "lesson"}};
    const Json export_x = {{"title", "x"}, {"text", "Export x."}, {"created", ""}, {"type", "sermon"}};
    struct Case {
        std::string id;
        Json want; // null: bad id; "404": not found
    };
    // The folder part must match exactly, so "Sermons/x.md" is refused, while the extension may be
    // in any case. Only the last component is used, with a backslash also separating, so dots in
    // the middle cannot lead out of the chosen folder. The last case names a note that exists only
    // under "sermons", and the other folder is not tried.
    const std::vector<Case> cases = {
        {"sermons/Why- Now-.md", lesson},
        {"exports/x.md", export_x},
        {"exports/../Sermons/x.md", export_x}, // only the last component counts
        {"exports/..\\..\\x.md", export_x},
        {"exports/sub/dir/x.md", export_x},
        {"sermons/x.md", {{"title", "x"}, {"text", "Sermon x."}, {"created", ""}, {"type", "sermon"}}},
        {"sermons/Plain.MD",
         {{"title", "Plain"},
          {"text", "Whole file, no front matter.\n---\ntitle: not read\n---"},
          {"created", ""},
          {"type", "sermon"}}},
        {"sermons/Empty title.md", {{"title", "Empty title"}, {"text", "Body"}, {"created", ""}, {"type", "sermon"}}},
        {"exports/Broken.md",
         {{"title", "Broken"}, {"text", "---\ntitle: never closed"}, {"created", ""}, {"type", "sermon"}}},
        {"drafts/x.md", nullptr},
        {"Sermons/x.md", nullptr},
        {"sermons", nullptr},
        {"", nullptr},
        {"sermons/x.txt", nullptr},
        {"sermons/", nullptr},
        {"sermons/x.md/..", nullptr},
        {"sermons/missing.md", "404"},
        {"exports/Why- Now-.md", "404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // A malformed id and a well-formed id without a file throw different types, so a caller
        // can tell the two apart.
        if (c.want.is_null())
            EXPECT_THROW(library.read(c.id), BadPieceId);
        else if (c.want == "404")
            EXPECT_THROW(library.read(c.id), PieceNotFound);
        else
            EXPECT_EQ(library.read(c.id), c.want);
    }
}

} // namespace
} // namespace orvant::store
