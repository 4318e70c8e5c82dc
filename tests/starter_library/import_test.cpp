/*
 * Imports SWORD modules into temporary libraries and checks the Markdown notes, reports and
 * manifest that result. The fixture runs one import for the whole suite and keeps its library and
 * report in static members, which its tests share; when a module is missing, they skip. The rerun
 * test changes that shared library, and its last, forced import puts the edited note back. The
 * tests after it build their own libraries and remove them at the end: one imports from an empty
 * module root, one drives the note writer directly, and one upgrades a library whose manifest
 * lacks its format.
 */
#include "core/files.h"
#include "core/json_text.h"
#include "core/regex.h"
#include "core/text.h"
#include "starter_library/note_writer.h"
#include "starter_library/starter_library.h"
#include "starter_library/sword_source.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

#if STARTER_WITH_VERIFY
#include "verify/orvant_verify.h"
#endif
#if STARTER_WITH_STUDY_LIBRARY
#include "study_library/library.h"
#endif

namespace sl = orvant::starter_library;
namespace fs = std::filesystem;
using orvant::files::read_text_or_empty;

namespace {

// The modules this suite reads; it skips when any is missing rather than testing a partial import.
const std::vector<std::string> NEEDED = {"engKJV2006eb", "engWEB2015eb", "MHCC",          "Scofield",
                                         "TDavid",       "StrongsGreek", "StrongsHebrew", "Nave"};

// Returns the absent names joined for the skip message, or an empty string when nothing is
// missing. Without MHCC and Nave it gives "MHCC, Nave".
std::string missing_modules() {
    sl::SwordLibrary sword(sl::default_sword_roots());
    std::string missing;
    for (const auto& m : NEEDED)
        if (!sword.has(m))
            missing += (missing.empty() ? "" : ", ") + m;
    return missing;
}

fs::path make_temp_dir() {
    std::string pattern = (fs::temp_directory_path() / "starter-library-test-XXXXXX").string();
    // mkdtemp replaces the six X characters inside the string's own buffer, so pattern holds the
    // real directory name afterwards. The caller has to remove the directory.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// Books for speed: a gospel, an epistle with a subscription and WEB gaps, the psalms (titles, the
// chapter commentary) and a one-chapter book.
const std::vector<std::string> BOOKS = {"John", "Romans", "Psalms", "Jude"};
// Every work but the lexicons, whose fourteen thousand entry notes would be written again by every test's
// process: the whole-library test (vault_test.cpp) imports them once and checks them.
const std::vector<std::string> WORKS = {"KJV", "WEB", "MHCC", "Scofield", "TDavid", "Nave"};

// The import is slow, so it runs once per suite rather than once per test. Tests should treat the
// shared library as read-only, or restore what they change.
class StarterImport : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_missing = missing_modules();
        // Leaves s_library empty and s_first null. SetUp then skips the tests before a body can
        // touch either.
        if (!s_missing.empty())
            return;
        s_library = make_temp_dir();
        sl::ImportOptions options;
        options.library = s_library;
        options.books = BOOKS;
        options.works = WORKS;
        s_first = std::make_unique<sl::ImportReport>(sl::import_sword(options));
    }
    static void TearDownTestSuite() {
        // An empty path means the import did not run, so there is no directory to delete.
        if (!s_library.empty())
            fs::remove_all(s_library);
        s_first.reset();
    }
    void SetUp() override {
        if (!s_missing.empty())
            GTEST_SKIP() << "SWORD modules not installed (" << s_missing
                         << "); scripts/install-deps installs the sword-text-*, sword-comm-* and sword-dict-* "
                            "packages";
    }
    // The path is relative to the library root. A note that does not exist reads as an empty
    // string, so searches in it fail as expectations rather than as exceptions.
    static std::string note(const std::string& relative) { return read_text_or_empty(s_library / relative); }
    // The reference points into s_first and is good until the suite is torn down. An unknown id
    // throws, which gtest reports as a failure of the calling test.
    static const sl::WorkReport& work(const std::string& id) {
        for (const auto& w : s_first->works)
            if (w.work->id == id)
                return w;
        throw std::runtime_error("no report for " + id);
    }

    static inline std::string s_missing;
    static inline fs::path s_library;
    static inline std::unique_ptr<sl::ImportReport> s_first;
};

} // namespace

TEST_F(StarterImport, ChapterNotesHoldPlainVerseLines) {
    static const orvant::Regex verse_line(R"(^\*\*(\d{1,3})\*\*\s+(.*?)\s*(?:\^[\w\-]+)?\s*$)");
    // verses is the number of verse lines the note must hold, while verse picks the one whose
    // opening words are compared with starts.
    struct Case {
        const char* path;
        std::size_t verses;
        int verse;
        const char* starts;
        const char* field; // a front-matter line the note must have, or ""
    };
    const Case cases[] = {
        {"Bible/KJV/John/John 3.md", 36, 16, "For God so loved the world, that he gave his only begotten Son", ""},
        {"Bible/KJV/Psalms/Psalms 3.md", 8, 1, "LORD, how are they increased that trouble me!",
         "superscription: \"A Psalm of David, when he fled from Absalom his son.\""},
        {"Bible/KJV/Romans/Romans 16.md", 27, 27, "To God only wise, be glory through Jesus Christ for ever. Amen.",
         "subscription: \"Written to the Romans from Corinthus, and sent by Phebe servant of the church at "
         "Cenchrea.\""},
        {"Bible/KJV/Jude/Jude 1.md", 25, 3, "Beloved, when I gave all diligence", ""},
        {"Bible/WEB/John/John 3.md", 36, 16, "For God so loved the world, that he gave his only born Son", ""},
        {"Bible/WEB/Psalms/Psalms 23.md", 6, 4,
         "Even though I walk through the valley of the shadow of death, I will fear no evil", ""},
        // The WEB leaves Romans 16:25-27 empty: no lines for them.
        {"Bible/WEB/Romans/Romans 16.md", 24, 24, "", ""},
    };
    // The WEB's lines of poetry stay apart inside their verse; the KJV's supplied words are emphasis.
    EXPECT_NE(note("Bible/WEB/Psalms/Psalms 23.md")
                  .find("**4** Even though I walk through the valley of the shadow of death,<br>I will fear no evil, "
                        "for you are with me.<br>Your rod and your staff,<br>they comfort me. ^v4\n"),
              std::string::npos);
    EXPECT_NE(note("Bible/KJV/Psalms/Psalms 23.md").find("**1** The LORD *is* my shepherd; I shall not want. ^v1\n"),
              std::string::npos);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string text = note(c.path);
        ASSERT_FALSE(text.empty());
        std::size_t verses = 0;
        std::string wanted;
        for (const auto& line : orvant::text::split_lines(text)) {
            auto m = verse_line.match(line);
            if (!m)
                continue;
            ++verses;
            // The line break is the one tag allowed in a verse. Any other angle bracket, pilcrow
            // or brace is source markup that leaked through.
            EXPECT_EQ(orvant::text::replace_all(line, "<br>", "").find_first_of("<>¶{}"), std::string::npos) << line;
            // The block id has to repeat the number at the head of the line, because links to a
            // verse use it.
            EXPECT_TRUE(line.ends_with(" ^v" + m->str(1))) << line;
            if (std::stoi(m->str(1)) == c.verse)
                wanted = orvant::text::replace_all(orvant::text::replace_all(m->str(2), "*", ""), "<br>", " ");
        }
        EXPECT_EQ(verses, c.verses);
        // An empty starts matches anything, so for the WEB's Romans 16 the count of 24 is the
        // check on the verses.
        EXPECT_TRUE(wanted.starts_with(c.starts)) << wanted;
        // Takes everything up to and including the closing fence, whose five characters explain
        // the + 5. The opening fence has no newline before it and is not found. Without a closing
        // fence, npos + 5 wraps round to 4, and the field checks below fail on the four characters
        // left.
        const std::string front = text.substr(0, text.find("\n---\n") + 5);
        ASSERT_TRUE(front.starts_with("---\n")) << text.substr(0, 200);
        EXPECT_NE(front.find("\nkind: bible-chapter\n"), std::string::npos);
        EXPECT_NE(front.find("\nlicence: \"Public domain\"\n"), std::string::npos);
        if (*c.field) {
            // The newlines on both sides demand a complete front-matter line, not a fragment of a
            // longer one.
            EXPECT_NE(front.find(std::string("\n") + c.field + "\n"), std::string::npos);
        }
        const std::string title = "# " + fs::path(c.path).stem().string() + "\n";
        EXPECT_NE(text.find(title), std::string::npos);
    }
}

TEST_F(StarterImport, CommentaryNotesHaveChapterAndVerseSections) {
    struct Case {
        const char* path;
        const char* commentator;
        const char* chapter_heading;
        const char* verse_heading; // "" for a commentary with one entry per chapter
    };
    const Case cases[] = {
        {"Resources/Commentaries/Romans/Matthew Henry-Romans.md", "Matthew Henry", "## Romans 8", "### Romans 8:1-9"},
        {"Resources/Commentaries/Romans/C. I. Scofield-Romans.md", "C. I. Scofield", "## Romans 8", "### Romans 8:1"},
        {"Resources/Commentaries/Psalms/C. H. Spurgeon-Psalms.md", "C. H. Spurgeon", "## Psalms 23", ""},
        {"Resources/Commentaries/Jude/Matthew Henry-Jude.md", "Matthew Henry", "## Jude 1", "### Jude 1:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string text = note(c.path);
        ASSERT_TRUE(text.starts_with("---\ncommentator: " + std::string(c.commentator) + "\ntitle: "));
        EXPECT_NE(text.find("\nseries: "), std::string::npos);
        EXPECT_NE(text.find("\npublisher: "), std::string::npos);
        EXPECT_NE(text.find("\n" + std::string(c.chapter_heading) + "\n"), std::string::npos);
        if (*c.verse_heading) {
            // No newline is asked for at the end, so the heading is a prefix: "### Jude 1:"
            // accepts whichever verse range the first section covers.
            EXPECT_NE(text.find("\n" + std::string(c.verse_heading)), std::string::npos);
        } else {
            // A commentary with one entry per chapter must have no verse sections anywhere in the
            // note, not just under the chapter tested.
            EXPECT_EQ(text.find("\n### "), std::string::npos);
        }
        // Stricter than for Bible chapters, where line breaks may stay: commentary notes hold no
        // tags at all.
        EXPECT_EQ(text.find('<'), std::string::npos);
    }
    const std::string index = note("Resources/Commentaries/Commentaries.md");
    for (const char* series :
         {"[[Matthew Henry's Concise Commentary]]", "[[Scofield Reference Bible]]", "[[Spurgeon's Treasury of David]]"})
        EXPECT_NE(index.find(std::string("- ") + series), std::string::npos) << series;
}

TEST_F(StarterImport, MatthewHenryIsReadWithTheCorrectedDriver) {
    // Read through the system's own mhcc.conf, libsword misreads every entry; the private copy fixes it.
    bool corrected = false;
    // A prefix is compared, so the rest of the message can change without breaking the test.
    for (const auto& c : s_first->corrections)
        corrected = corrected || c.starts_with("MHCC: driver zCom4");
    EXPECT_TRUE(corrected);
    EXPECT_GT(work("MHCC").entries, 100u);
    EXPECT_NE(note("Resources/Commentaries/John/Matthew Henry-John.md").find("Nicodemus"), std::string::npos);
}

TEST_F(StarterImport, Topics) {
    // The lexicons are checked on the whole library (vault_test.cpp).
    const std::string faith = note("Resources/Topical/Nave's Topical Bible/Nave's Topical Bible F.md");
    EXPECT_TRUE(faith.starts_with("---\ntitle: \"Nave's Topical Bible: F\"\nkind: topical\n")) << faith.substr(0, 200);
    EXPECT_NE(faith.find("\n---\n\n# Nave's Topical Bible: F\n"), std::string::npos);
    EXPECT_NE(faith.find("\n### FAITH\n"), std::string::npos);
    // The count is exact and therefore depends on the installed module; the choice of four books
    // does not reduce it.
    EXPECT_EQ(work("Nave").entries, 5322u);
}

TEST_F(StarterImport, TheSystemsLookupsFindTheImport) {
#if STARTER_WITH_VERIFY
    // The second directory is not created here, so the texts can come only from the imported
    // notes. The expected strings also show that verse numbers and block ids are stripped.
    orvant::verify::ChapterStore store({s_library / "Bible" / "KJV", s_library / "no-program-copy"});
    EXPECT_EQ(store.kjv_text("John 3:16"),
              "For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him "
              "should not perish, but have everlasting life.");
    // The first 34 characters are just the length of the expected phrase. "Jude 3" names no
    // chapter and has to resolve to verse 3 of the book's single one.
    EXPECT_EQ(store.kjv_text("Jude 3").substr(0, 34), "Beloved, when I gave all diligence");
    EXPECT_EQ(store.load_chapter("Psalms", 119).size(), 176u);
#else
    GTEST_SKIP() << "the verification module is not part of this build";
#endif
#if STARTER_WITH_STUDY_LIBRARY
    orvant::study_library::Library library(s_library);
    auto comments = library.commentary_on("Romans", 8);
    std::vector<std::string> commentators;
    for (const auto& c : comments) {
        commentators.push_back(c.commentator);
        EXPECT_TRUE(c.section.starts_with("## Romans 8")) << c.commentator;
    }
    // Sorted because the order in which commentaries are returned is not part of what is tested.
    // Spurgeon is absent since his work covers the Psalms.
    std::sort(commentators.begin(), commentators.end());
    EXPECT_EQ(commentators, (std::vector<std::string>{"C. I. Scofield", "Matthew Henry"}));
    EXPECT_FALSE(library.commentary_on("Psalms", 23).empty());
    EXPECT_FALSE(library.commentary_citation("Romans", "Matthew Henry").empty());

    auto topic = library.topic_lookup("Faith");
    // Must be an ASSERT: the next line dereferences the optional. The lookup is given "Faith" and
    // has to find the heading in capitals.
    ASSERT_TRUE(topic.has_value());
    EXPECT_EQ(topic->heading, "FAITH");
#endif
}

TEST_F(StarterImport, RerunChangesNothingAndKeepsEdits) {
    const std::string edited_path = "Bible/KJV/John/John 3.md";
    const std::string deleted_path = "Bible/KJV/John/John 4.md";
    const std::string original = note(edited_path);
    const std::string edited = original + "\nMy own sermon note.\n";
    orvant::files::write_whole(s_library / edited_path, edited);
    // One note edited and one deleted let a single rerun show both rules: a missing note is
    // written again, an edited one is left alone.
    fs::remove(s_library / deleted_path);

    sl::ImportOptions options;
    // The same books and works as the suite's first import, so the two files touched above are the
    // only differences the rerun can meet.
    options.library = s_library;
    options.books = BOOKS;
    options.works = WORKS;
    auto second = sl::import_sword(options);
    std::size_t written = 0, refreshed = 0, kept = 0;
    // Summed over the works, so that an unwanted rewrite in any of them shows up, not just one in
    // the KJV.
    for (const auto& w : second.works) {
        written += w.files.written;
        refreshed += w.files.refreshed;
        kept += w.files.kept;
    }
    EXPECT_EQ(written, 1u);   // the deleted chapter
    EXPECT_EQ(refreshed, 0u); // nothing else differs
    EXPECT_EQ(kept, 1u);
    EXPECT_EQ(second.kept, (std::vector<std::string>{edited_path}));
    EXPECT_EQ(note(edited_path), edited);
    EXPECT_FALSE(note(deleted_path).empty());

    // With force even the edited note is replaced. This also returns the shared library to its
    // imported state, the deleted chapter having come back in the run before.
    options.force = true;
    options.works = {"KJV"};
    auto forced = sl::import_sword(options);
    EXPECT_EQ(forced.works.front().files.refreshed, 1u);
    EXPECT_EQ(note(edited_path), original);
}

TEST(StarterImportWithoutModules, ReportsMissingModulesByPackage) {
    const fs::path library = make_temp_dir();
    const fs::path no_modules = make_temp_dir();
    // A root that exists and has a configuration directory, but offers no modules.
    fs::create_directories(no_modules / "mods.d");
    sl::ImportOptions options;
    options.library = library;
    options.sword_roots = {no_modules};
    auto report = sl::import_sword(options);
    // No works were chosen, so the report must cover the full starter list, missing ones included.
    ASSERT_EQ(report.works.size(), sl::starter_works().size());
    for (const auto& w : report.works) {
        SCOPED_TRACE(w.work->id);
        EXPECT_TRUE(w.missing);
        // A missing work has to name the package that would supply it, or the user could not be
        // told what to install.
        EXPECT_FALSE(w.work->package.empty());
    }
    EXPECT_FALSE(fs::exists(library / "Bible"));
    EXPECT_TRUE(fs::is_empty(library)); // not even a manifest
    fs::remove_all(library);
    fs::remove_all(no_modules);
}

TEST(NoteWriter, RefreshesItsOwnNotesAndKeepsEditedOnes) {
    const fs::path library = make_temp_dir();
    const std::string path = "Bible/KJV/Jude/Jude 1.md";
    using Edited = sl::NoteWriter::EditedNotes;
    {
        // Each block uses a fresh writer to stand for a separate run, so the manifest on disk is
        // what carries knowledge from one to the next.
        sl::NoteWriter writer(library, Edited::Keep);
        EXPECT_EQ(writer.write(path, "first\n"), sl::WriteOutcome::Written);
        EXPECT_EQ(writer.write(path, "first\n"), sl::WriteOutcome::Unchanged);
        // Without the saved record the next writer could not tell its own note from one the user
        // wrote.
        writer.save_manifest();
    }
    // A later import (a new process) may replace what the earlier one wrote, as long as nobody touched it.
    {
        sl::NoteWriter writer(library, Edited::Keep);
        // The file still matches what the manifest recorded, so new text may replace it.
        EXPECT_EQ(writer.write(path, "second\n"), sl::WriteOutcome::Refreshed);
        writer.save_manifest();
    }
    // Written behind the writer's back, so the file no longer matches its record.
    orvant::files::write_whole(library / path, "second, with my notes\n");
    {
        sl::NoteWriter writer(library, Edited::Keep);
        EXPECT_EQ(writer.write(path, "third\n"), sl::WriteOutcome::Kept);
        EXPECT_EQ(read_text_or_empty(library / path), "second, with my notes\n");
    }
    {
        sl::NoteWriter writer(library, Edited::Overwrite);
        // Reported as Refreshed rather than Written, because a file was already there.
        EXPECT_EQ(writer.write(path, "third\n"), sl::WriteOutcome::Refreshed);
        EXPECT_EQ(read_text_or_empty(library / path), "third\n");
    }
    // A note the import never wrote is the user's own.
    orvant::files::write_whole(library / "Bible/KJV/Jude/Jude 2.md", "mine\n");
    {
        sl::NoteWriter writer(library, Edited::Keep);
        EXPECT_EQ(writer.write("Bible/KJV/Jude/Jude 2.md", "imported\n"), sl::WriteOutcome::Kept);
    }
    fs::remove_all(library);
}

TEST(StarterUpgrade, AnEarlierLayoutIsRewrittenAndEditedNotesAreKept) {
    if (sl::SwordLibrary(sl::default_sword_roots()).has("engKJV2006eb") == false)
        GTEST_SKIP() << "the KJV module is not installed";
    const fs::path library = make_temp_dir();
    const std::string untouched = "Bible/KJV/Jude/Jude 1.md", edited = "Bible/KJV/Ruth/Ruth 1.md";
    // What an import of the first layout left: plain notes, a manifest without its layout.
    {
        sl::NoteWriter writer(library, sl::NoteWriter::EditedNotes::Keep);
        writer.write(untouched, "# Jude 1\n\n**1** Jude, the servant of Jesus Christ\n");
        writer.write(edited, "# Ruth 1\n\n**1** Now it came to pass\n");
        writer.save_manifest();
    }
    auto manifest = orvant::json_text::parse(read_text_or_empty(library / sl::MANIFEST_NAME));
    ASSERT_TRUE(manifest);
    // Removing the field makes the manifest look like one from the first layout; a missing format
    // is read as 1.
    manifest->erase("format");
    orvant::files::write_whole(library / sl::MANIFEST_NAME, orvant::json_text::store(*manifest));
    EXPECT_EQ(sl::library_format(library), 1);
    // Done after the manifest was saved, which is what marks this note as edited.
    orvant::files::write_whole(library / edited, "# Ruth 1\n\nMy sermon on Ruth.\n");

    sl::ImportOptions options;
    options.library = library;
    options.works = {"KJV"};
    options.books = {"Jude", "Ruth"};
    auto report = sl::import_sword(options);
    // Just Jude 1 counts as refreshed. Ruth 1 is kept, and the other chapters of Ruth are new
    // files.
    EXPECT_EQ(report.works.front().files.refreshed, 1u);
    EXPECT_EQ(report.kept, (std::vector<std::string>{edited}));
    EXPECT_TRUE(read_text_or_empty(library / untouched).find(" ^v1\n") != std::string::npos);
    EXPECT_EQ(read_text_or_empty(library / edited), "# Ruth 1\n\nMy sermon on Ruth.\n");
    // The library moves to the current format even though one note still has its old text.
    EXPECT_EQ(sl::library_format(library), sl::LIBRARY_FORMAT);
    // Done once: the next run finds nothing to change and lists the edited note as kept, not rewritten.
    auto again = sl::import_sword(options);
    EXPECT_EQ(again.works.front().files.refreshed, 0u);
    EXPECT_EQ(sl::library_format(library), sl::LIBRARY_FORMAT);
    fs::remove_all(library);
}
