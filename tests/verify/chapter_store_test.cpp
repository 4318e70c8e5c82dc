/*
 * Checks how a written Bible reference becomes verse text. A book name is first brought to its
 * canonical form, the reference is then parsed into book, chapter and verse range, and a
 * ChapterStore looks the verses up in Markdown notes, one per chapter. The store reads from two
 * folders, the library and the program's own copy, and keeps what it found at the first request.
 * Later tests rely on that: they write files before the first lookup, or change them afterwards to
 * show that the store does not look again.
 */
#include "core/files.h"
#include "support/temp_dir.h"
#include "verify/orvant_verify.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace orvant::verify {

using namespace detail;
namespace {

// Holds one folder per book, the same layout that write_chapter produces.
const fs::path FIXTURE_KJV = fs::path(ORVANT_TEST_DATA_DIR) / "verify" / "kjv";

using testing_support::TempDir;

// Writes a note with verses first to last, each as a bold number followed by text. The tag goes
// into each verse, so a test can tell from the text which copy or which edit it came from.
void write_chapter(const fs::path& folder, const std::string& book, int chapter, int first, int last,
                   const std::string& tag) {
    std::string note = "# " + book + " " + std::to_string(chapter) + "\n\n";
    for (int v = first; v <= last; ++v)
        note += "**" + std::to_string(v) + "** " + tag + " verse " + std::to_string(v) + "\n";
    files::write_whole(folder / book / (book + " " + std::to_string(chapter) + ".md"), note);
}

TEST(Books, ListAndCanonicalMap) {
    // The 66 books plus one more entry, because Psalms is listed under both its plural and its
    // singular name.
    EXPECT_EQ(BOOKS.size(), 67u);
    EXPECT_EQ(BOOKS[18], "Psalms");
    EXPECT_EQ(BOOKS[19], "Psalm");
    struct Case {
        const char* written;
        std::optional<std::string> book;
    } cases[] = {
        {"psalm", "Psalms"},
        {" Psalms. ", "Psalms"},
        {"III John", "3 John"},
        {"ii corinthians", "2 Corinthians"},
        {"Song of Songs", "Song of Solomon"},
        {"CANTICLES", "Song of Solomon"},
        {"Revelations", "Revelation"},
        {"Jn", std::nullopt},
        {"Gen", std::nullopt},
        {"IV Kings", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(_canon_book(c.written), c.book);
    }
}

TEST(ParseRef, Table) {
    // A single verse has the same first and last verse, and a whole chapter has neither. In a book
    // of one chapter a lone number is a verse: "Jude 3" is chapter 1, verse 3, while "Psalm 23" is
    // a chapter. With several references in the text the first one is taken.
    struct Case {
        const char* text;
        std::optional<Reference> ref;
    } cases[] = {
        {"John 3:16", Reference{"John", 3, 16, 16}},
        {"see john 3:16 today", Reference{"John", 3, 16, 16}},
        {"JOHN 3:16", Reference{"John", 3, 16, 16}},
        {"I John 4:8", Reference{"1 John", 4, 8, 8}},
        {"1 John 4:8", Reference{"1 John", 4, 8, 8}},
        {"Psalm 23", Reference{"Psalms", 23, std::nullopt, std::nullopt}},
        {"Psalms 23:1", Reference{"Psalms", 23, 1, 1}},
        {"Canticles 2:1", Reference{"Song of Solomon", 2, 1, 1}},
        {"Jude 3", Reference{"Jude", 1, 3, 3}},
        {"Jude 1", Reference{"Jude", 1, 1, 1}},
        {"Jude 1:3", Reference{"Jude", 1, 3, 3}},
        {"3 John 4", Reference{"3 John", 1, 4, 4}},
        {"Romans 5:1-8", Reference{"Romans", 5, 1, 8}},
        {"Romans 5:1\u20138", Reference{"Romans", 5, 1, 8}},
        {"Romans 5:1 \u2013 8", Reference{"Romans", 5, 1, 8}},
        {"Rom. 5:1", std::nullopt},
        {"Romans. 5:1", Reference{"Romans", 5, 1, 1}},
        {"Jn 3:16", std::nullopt},
        {"Gen 1:1", std::nullopt},
        {"Johnson 3:16", std::nullopt},
        {"John 3a", std::nullopt},
        {"no reference here", std::nullopt},
        {"Mark 4 then Luke 2:1", Reference{"Mark", 4, std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_ref(c.text), c.ref);
    }
}

// Every reference of a manuscript with its place in code points, wherever the white space, digits and
// letters outside ASCII fall: the pattern is tried only where a reference can start.
TEST(ReferenceOccurrences, EveryMatchInOrderWithItsPlace) {
    struct Occurrence {
        std::string matched;
        // Counted in code points with the end excluded: "John 3:16" after "Read " runs from 5 to
        // 14. A curly quotation mark takes three bytes in UTF-8 but counts as one, so the name
        // after it starts at 1.
        std::size_t start, end;
        std::string canonical;
    };
    struct Case {
        const char* name;
        std::string text;
        std::vector<Occurrence> found;
    } cases[] = {
        {"plain and lower case",
         "Read John 3:16 and 1 john 4:8.",
         {{"John 3:16", 5, 14, "John 3:16"}, {"1 john 4:8", 19, 29, "1 John 4:8"}}},
        {"at the very start", "John 3", {{"John 3", 0, 6, "John 3"}}},
        {"no-break space before the chapter", "See John 3:16.", {{"John 3:16", 4, 13, "John 3:16"}}},
        {"Kelvin sign for k", "MarK 3 and", {{"MarK 3", 0, 6, "Mark 3"}}},
        {"long white space",
         "John" + std::string(60, ' ') + "3",
         {{"John" + std::string(60, ' ') + "3", 0, 65, "John 3"}}},
        {"no word boundary before the name", "xJohn 3, JOHN_ 3, 2John 3", {}},
        {"inside curly quotation marks, with a full stop",
         "“Song of Solomon. 2:1”",
         {{"Song of Solomon. 2:1", 1, 21, "Song of Solomon 2:1"}}},
        {"digits outside ASCII", "John ٣:١", {{"John ٣:١", 0, 8, "John 3:1"}}},
        {"numbers after a reference, an em space, an en dash range",
         "John 3 4 5 Romans 5:1 – 8",
         {{"John 3", 0, 6, "John 3"}, {"Romans 5:1 – 8", 11, 25, "Romans 5:1-8"}}},
        {"a name's own blank is a plain space", "II Kings 2 — i john 1:9", {{"i john 1:9", 13, 23, "1 John 1:9"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = reference_occurrences(c.text);
        // Must stop the test on a mismatch, because the loop uses the same index for both lists.
        ASSERT_EQ(found.size(), c.found.size());
        for (std::size_t n = 0; n < found.size(); ++n) {
            EXPECT_EQ(found[n].matched, c.found[n].matched);
            EXPECT_EQ(found[n].start, c.found[n].start);
            EXPECT_EQ(found[n].end, c.found[n].end);
            // The matched text stays as the author wrote it, while the canonical form is rebuilt
            // from the parsed parts: "i john 1:9" becomes "1 John 1:9".
            EXPECT_EQ(canonical_reference_text(found[n].reference), c.found[n].canonical);
        }
    }
}

TEST(ChapterStore, ReadsVersesWithoutBlockIdentifiers) {
    // The second folder does not exist, so the text can come from the fixture alone; a missing
    // folder is not an error.
    ChapterStore store(Locations{FIXTURE_KJV, "/nonexistent"});
    const VerseMap& john = store.load_chapter("John", 3);
    // The fixture holds part of the chapter. The map is keyed by verse number, so gaps between
    // verses are normal.
    ASSERT_EQ(john.size(), 5u);
    EXPECT_EQ(john.at(16), "For God so loved the world, that he gave his only begotten Son, that whosoever believeth "
                           "in him should not perish, but have everlasting life.");
    EXPECT_EQ(john.at(17), "For God sent not his Son into the world to condemn the world; but that the world through "
                           "him might be saved.");
    EXPECT_EQ(john.count(8), 0u); // the cross-reference line is not a verse
}

TEST(ChapterStore, ExactText) {
    // Verses are joined by one blank, without their numbers. Whatever cannot be resolved gives an
    // empty text: an unknown book, a missing chapter or a range that runs backwards.
    ChapterStore store(Locations{FIXTURE_KJV, "/nonexistent"});
    struct Case {
        const char* ref;
        std::string text;
    } cases[] = {
        {"John 3:16", "For God so loved the world, that he gave his only begotten Son, that whosoever believeth in "
                      "him should not perish, but have everlasting life."},
        {"1 John 4:8", "He that loveth not knoweth not God; for God is love."},
        {"I John 4:7-8", "Beloved, let us love one another: for love is of God; and every one that loveth is born of "
                         "God, and knoweth God. He that loveth not knoweth not God; for God is love."},
        {"Jude 2", "Mercy unto you, and peace, and love, be multiplied."},
        {"Canticles 2:1", "I am the rose of Sharon, and the lily of the valleys."},
        {"Romans 5:8-1", ""},             // last verse below the first
        {"John 3:12-14", "And as Moses"}, // missing verses skipped (prefix checked below)
        {"John 4:1", ""},                 // chapter not on file
        {"Jn 3:16", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ref);
        const std::string got = store.kjv_text(c.ref);
        // The view makes this a comparison of characters; two plain char pointers would compare
        // addresses. For this one row, rfind from position 0 tests for a prefix.
        if (std::string_view(c.ref) == "John 3:12-14")
            EXPECT_EQ(got.rfind(c.text, 0), 0u) << got;
        else
            EXPECT_EQ(got, c.text);
    }
    EXPECT_EQ(store.kjv_text("Psalm 23"),
              "The LORD is my shepherd; I shall not want. He maketh me to lie down in green pastures: he leadeth me "
              "beside the still waters. He restoreth my soul: he leadeth me in the paths of righteousness for his "
              "name’s sake. Yea, though I walk through the valley of the shadow of death, I will fear no evil: "
              "for thou art with me; thy rod and thy staff they comfort me. Thou preparest a table before me in the "
              "presence of mine enemies: thou anointest my head with oil; my cup runneth over. Surely goodness and "
              "mercy shall follow me all the days of my life: and I will dwell in the house of the LORD for ever.");
}

TEST(ChapterStore, LaterDuplicateVerseWins) {
    TempDir dir;
    // Verse 1 appears twice. The later text replaces the earlier one but is still given in verse
    // order, before verse 2, and its block identifier is dropped.
    files::write_whole(dir.path() / "Ruth" / "Ruth 1.md", "**1** first\n**2** two\n**1** second ^x-1\n");
    ChapterStore store(Locations{dir.path(), "/nonexistent"});
    EXPECT_EQ(store.kjv_text("Ruth 1"), "second two");
}

TEST(ChapterStore, LargerCopyWinsAndTiesGoToTheLibrary) {
    TempDir library, program;
    // Titus 1 has 10 verses in the library and 16 in the program's copy, so the program's is used.
    // In Titus 2 both have 15, and the two tags are equally long, so the copies tie in bytes as
    // well as in verses.
    write_chapter(library.path(), "Titus", 1, 1, 10, "library");
    write_chapter(program.path(), "Titus", 1, 1, 16, "program");
    write_chapter(library.path(), "Titus", 2, 1, 15, "library");
    write_chapter(program.path(), "Titus", 2, 1, 15, "program");
    write_chapter(program.path(), "Titus", 3, 1, 15, "program");
    ChapterStore store(Locations{library.path(), program.path()});
    EXPECT_EQ(store.kjv_text("Titus 1:16"), "program verse 16");
    EXPECT_EQ(store.kjv_text("Titus 2:3"), "library verse 3");
    EXPECT_EQ(store.kjv_text("Titus 3:3"), "program verse 3"); // only the program has it
}

TEST(ChapterStore, ChapterMissingAtFirstAskStaysMissingAndEditsAreNotSeen) {
    TempDir library;
    ChapterStore store(Locations{library.path(), "/nonexistent"});
    // This lookup is what makes the store remember the chapter as missing; the file written next
    // comes too late for it.
    EXPECT_TRUE(store.load_chapter("Amos", 1).empty());
    write_chapter(library.path(), "Amos", 1, 1, 3, "late");
    EXPECT_TRUE(store.load_chapter("Amos", 1).empty());
    EXPECT_EQ(store.kjv_text("Amos 1:1"), "");

    // Chapter 2 has not been asked for yet, so its file is found. What is remembered belongs to
    // one chapter, not to the whole book.
    write_chapter(library.path(), "Amos", 2, 1, 3, "first");
    EXPECT_EQ(store.kjv_text("Amos 2:1"), "first verse 1");
    write_chapter(library.path(), "Amos", 2, 1, 3, "edited");
    // The text from the first read is still given, although the file has been replaced.
    EXPECT_EQ(store.kjv_text("Amos 2:1"), "first verse 1");
}

TEST(ChapterStore, ConcurrentFirstUseSharesOneEntry) {
    TempDir library;
    write_chapter(library.path(), "Joel", 2, 1, 32, "joel");
    ChapterStore store(Locations{library.path(), "/nonexistent"});
    // A starting gate: each thread raises the count and spins until all eight have arrived, so
    // that their first lookups fall as close together as possible.
    std::atomic<int> ready{0};
    // One slot per thread, set to its full size beforehand, so the threads never write to the same
    // element or move the vector.
    std::vector<const VerseMap*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < static_cast<int>(seen.size())) {
            }
            seen[t] = &store.load_chapter("Joel", 2);
        });
    for (auto& t : threads)
        t.join();
    for (const VerseMap* m : seen) {
        // Equal addresses show that the threads share one stored chapter and that no thread was
        // given an entry which another then replaced.
        EXPECT_EQ(m, seen[0]);
        EXPECT_EQ(m->size(), 32u);
    }
}

} // namespace
} // namespace orvant::verify
