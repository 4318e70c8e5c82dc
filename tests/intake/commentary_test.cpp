/*
 * Checks how uploaded text is recognised as a Bible commentary, split into chapters and verses,
 * credited to an author and written as a note. The tests follow that path from small to large:
 * book names and verse references first, then the choice of book, the two ways of chapterizing,
 * the author rules, and _commentary_doc, which combines them. The last ones cover author metadata
 * in each file type, the registry of uploaded authors and the exact text of the notes. Most are
 * tables of cases, with SCOPED_TRACE naming the row that failed.
 */
#include "core/clock.h"
#include "core/files.h"
#include "core/text.h"
#include "intake/commentary.h"
#include "intake/extract.h"
#include "intake/support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace orvant::intake {
namespace {

using orvant::testing_support::TempDir;

// Builds count references that cycle through the chapters while the verse keeps rising:
// refs("Romans", 3, 2) gives 1:1, 2:2 and 1:3. This lets a test set the number of references and
// the number of distinct chapters independently.
std::string refs(std::string_view book, int count, int chapters) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += "See " + std::string(book) + " " + std::to_string(i % chapters + 1) + ":" + std::to_string(i + 1) + ". ";
    return out;
}

TEST(BookNames, ExtendsTheLibraryMapWithSpacelessAndExtraNames) {
    struct Case {
        std::string name, book;
    };
    // Covers a missing space after the number, a short form in lower case, upper-case input, and a
    // full name that maps to itself.
    const std::vector<Case> cases = {{"1Samuel", "1 Samuel"}, {"1cor", "1 Corinthians"}, {"Sng", "Song of Solomon"},
                                     {"MRK", "Mark"},         {"3Jo", "3 John"},         {"Romans", "Romans"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string* book = book_for(c.name);
        // Has to be fatal, because the next line dereferences the pointer and an unknown name
        // yields null.
        ASSERT_NE(book, nullptr);
        EXPECT_EQ(*book, c.book);
    }
    // Pins the table size, so adding or dropping an abbreviation has to be done deliberately here
    // as well.
    EXPECT_EQ(EXTRA_ABBR.size(), 62u);
    EXPECT_EQ(book_for("Notabook"), nullptr);
}

// Runs the plain pattern over the whole text as the reference and requires verse_references() to
// report exactly the same start and end positions in the same order.
TEST(VerseReferences, TheWindowedScanFindsWhatAWholeScanFinds) {
    // The texts aim at places where a scan by windows could differ: references that touch or
    // overlap, no-break and ideographic spaces, Arabic-Indic digits, stray colons, and long runs
    // of colons or blanks. The literals are split after \xA0 and \x80 because a digit that
    // followed directly would be read as part of the hex escape.
    std::vector<std::string> texts = {
        "Romans 3:1 John 2:3 and 1 John 1:1; Rom. 8:28, Gen\t1:1x Gen 1:1",
        "Romans\xC2\xA0"
        "3:16 and Romans\xE3\x80\x80"
        "3:17 and Romans \xD9\xA3:\xD9\xA4 end",
        "1 Cor 13:4 1Cor 13:5 Song of Solomon 2:1 Sng 2:2 Jn 3:16 :1 1: Rev 22:21",
        "Romans 3:16abc Romans 3:16_ Romans 3:16. Heb    \n\n 11:1",
        std::string(5000, ':') + "Titus 1:1" + std::string(300, ' ') + "2:2",
        testing::fixture("notes-on-titus.html"),
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.substr(0, 60));
        std::vector<std::pair<std::size_t, std::size_t>> whole, windowed;
        for (const auto& m : verse_reference_pattern().find_all(t))
            whole.emplace_back(m.start(), m.end());
        for (const auto& m : verse_references(t))
            windowed.emplace_back(m.start(), m.end());
        EXPECT_EQ(windowed, whole);
        // Without this, two empty lists would compare equal and a text that matches nothing would
        // prove nothing.
        EXPECT_FALSE(whole.empty());
    }
}

TEST(DetectBook, CountsChaptersAndThresholds) {
    struct Case {
        std::string what, text, hint;
        std::optional<std::string> book;
    };
    // The first row gives Romans 30 of 50 references. In the six-book row each book has 7 of 42,
    // one sixth, which is below a fifth, so none is chosen. Three references are too few alone but
    // enough when the hint names the book, while a hint without references gives nothing. The rows
    // on chapter numbers turn on distinct chapters: 1, 01, 001, 0001 and 00001 are one chapter, so
    // with 2 there are just two, whereas the two twenty-digit numbers must stay different and make
    // six with 3 to 6.
    const std::vector<Case> cases = {
        {"a clear majority", refs("Romans", 30, 8) + refs("Genesis", 10, 5) + refs("Psalms", 10, 5), "", "Romans"},
        {"three references alone", refs("Romans", 3, 3), "", std::nullopt},
        {"three references with the book in the hint", refs("Romans", 3, 3), "Mara Quillon Romans", "Romans"},
        {"a spaced numbered hint", refs("1 John", 3, 3), "Notes on 1John", "1 John"},
        {"under a fifth of the references",
         refs("Romans", 7, 7) + refs("Genesis", 7, 7) + refs("Exodus", 7, 7) + refs("Psalms", 7, 7) +
             refs("Isaiah", 7, 7) + refs("Mark", 7, 7),
         "", std::nullopt},
        {"six references to a single-chapter book", refs("Jude", 6, 1), "", "Jude"},
        {"twenty over two chapters", refs("Titus", 20, 2), "", "Titus"},
        {"no references", "Only words here.", "Romans", std::nullopt},
        {"chapter numbers compare by value",
         "Romans 1:1 Romans 01:2 Romans 001:3 Romans 0001:4 Romans 00001:5 Romans 2:6", "", std::nullopt},
        {"digits of another script count by value",
         "Romans 1:1 Romans \xD9\xA1:2 Romans 01:3 Romans 2:4 Romans \xD9\xA2:5 Romans 3:6", "", std::nullopt},
        {"chapter numbers past any integer",
         "Romans 99999999999999999999:1 Romans 99999999999999999998:1 Romans 3:1 Romans 4:1 Romans 5:1 Romans 6:1", "",
         "Romans"},
        {"two-letter names are not references", "Ps 1:1 Ps 2:2 Ps 3:3 Ps 4:4 Ps 5:5 Ps 6:6 Ps 7:7", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(_detect_book(c.text, c.hint), c.book);
    }
}

TEST(FindBook, NumberedVolumesAndAuthorTails) {
    struct Case {
        std::string name;
        std::optional<std::string> book;
    };
    // A book name right after a volume number beats an earlier one, so "Mark my words 41 Luke" is
    // Luke although Mark comes first. Without a number the name may stand at the end, also in a
    // short form such as 1Cor.
    const std::vector<Case> cases = {
        {"45 Romans - Mara Quillon", "Romans"}, {"Mara Quillon on Hebrews", "Hebrews"},
        {"Mark my words 41 Luke", "Luke"},      {"notes on 1Cor", "1 Corinthians"},
        {"Sermons - Romans", "Romans"},         {"General Essays", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_find_book(c.name), c.book);
    }
}

TEST(Chapterize, AnchorsHeadingsAndAcceptance) {
    // Five anchors in a single chapter are just enough. The third has a lead-in and a short book
    // name and must come out as a plain Romans 1:3, and the words before the first anchor are kept
    // under the chapter heading.
    const std::string five = "Preface words.\nRomans 1:1 Paul a servant.\nRomans 1:2 Promised afore.\n"
                             "Notes - Rom. 1:3 Concerning his Son.\nRomans 1:4 Declared.\nRomans 1:5 By whom.\n";
    auto got = _chapterize(five, "Romans");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->chapters, 1);
    EXPECT_EQ(got->body, "## Romans 1\nPreface words.\n\n### Romans 1:1\nPaul a servant.\n\n### Romans 1:2\n"
                         "Promised afore.\n\n### Romans 1:3\nConcerning his Son.\n\n### Romans 1:4\nDeclared.\n\n"
                         "### Romans 1:5\nBy whom.");

    // Cuts the text just before the fifth anchor; the remaining four, all in one chapter, are
    // refused.
    const std::string four = five.substr(0, five.find("Romans 1:5"));
    EXPECT_FALSE(_chapterize(four, "Romans").has_value());
    // Only a reference at the head of a line counts, so this text has two anchors and not three.
    EXPECT_FALSE(_chapterize("Romans 1:1 a\nRomans 1:2 b\nIn a sentence Romans 1:3 is no anchor.", "Romans"));

    // Two anchors are enough here because they lie in different chapters. The "Chapter N" lines
    // turn into the headings themselves, so each intro ends up under its own chapter.
    const std::string two = "Chapter 1\nIntro one.\nRomans 1:1 v1\nChapter 2\nIntro two.\nRomans 2:7 v7\n";
    got = _chapterize(two, "Romans");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->chapters, 2);
    EXPECT_EQ(got->body, "## Romans 1\n\nIntro one.\n\n### Romans 1:1\nv1\n\n## Romans 2\n\nIntro two.\n\n"
                         "### Romans 2:7\nv7");
}

TEST(ChapterizeChapverse, LongestSegmentWinsAndVerseNumbersStayAsWritten) {
    // Long enough for a chapter to count as real text; the last check shows that chapters holding
    // a single word are refused.
    const std::string filler(220, 'x');
    // The contents list names chapters 1 to 5 with nothing under them. Chapters 1 and 2 come again
    // with text, and that longer segment must win, while 3 to 5 must vanish, leaving two chapters.
    std::string text = "Contents\nChapter 1\nChapter 2\nChapter 3\nChapter 4\nChapter 5\n";
    text += "Chapter 01\nOpening " + filler + " Ver. 05. first mark text Ver. 6. second mark text\n";
    text += "Chapter 2\n" + filler + "\n";
    const auto got = _chapterize_chapverse(text, "Hebrews");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->chapters, 2);
    // The chapter is normalised from 01 to 1, but the verse keeps its written form 05.
    EXPECT_EQ(got->body, "## Hebrews 1\nOpening " + filler +
                             "\n\n### Hebrews 1:05\nfirst mark text\n\n### Hebrews 1:6\n" +
                             "second mark text\n\n## Hebrews 2\n\n" + filler);
    EXPECT_FALSE(_chapterize_chapverse("Chapter 1\nshort\nChapter 2\nshort", "Hebrews").has_value());
}

TEST(Authors, FromFileNameTextAndStem) {
    EXPECT_EQ(_author_from_filename("45 Romans - Mara Quillon"), "Mara Quillon");
    // The part after the dash is no author when it is a book name or, as in the next line, just a
    // number.
    EXPECT_EQ(_author_from_filename("Sermons - Romans"), std::nullopt);
    EXPECT_EQ(_author_from_filename("Sermons - 42"), std::nullopt);
    EXPECT_EQ(_author_from_filename("No dash here"), std::nullopt);

    struct Case {
        std::string text;
        std::optional<std::string> author;
    };
    // An upper-case name before a colon is put in title case, and the possessive is recognised
    // with a curly apostrophe. Labels such as Chapter and Preface are not names. In the last row
    // the author line comes after six other non-blank lines, which is too late to be considered.
    const std::vector<Case> cases = {
        {"MARA QUILLON: Notes on Romans\nbody", "Mara Quillon"},
        {"Notes: Romans\nA study by Ezra Tolland\n", "Ezra Tolland"},
        {"Spurgeon\xE2\x80\x99s notes on the Psalms", "Spurgeon"},
        {"Chapter: one\nPreface: two", std::nullopt},
        {"\n\n1\n2\n3\n4\n5\n6\nby Late Name", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(_author_from_text(c.text), c.author);
    }

    // Only the book name is cut from the end, so the "on" stays. A title that would be left
    // without any name is kept whole, and an empty one becomes Unknown.
    EXPECT_EQ(_clean_commentator("Mara Quillon on Hebrews"), "Mara Quillon on");
    EXPECT_EQ(_clean_commentator("Gill - Exposition on Romans"), "Gill");
    EXPECT_EQ(_clean_commentator("Commentary on Romans"), "Commentary on Romans");
    EXPECT_EQ(_clean_commentator(""), "Unknown");
}

TEST(CommentaryDoc, DecidesBookStructureAndCommentator) {
    const std::string filler(220, 'y');
    const std::string chapters = "Chapter 1\n" + filler + "\nChapter 2\n" + filler + "\n";
    // The book comes from the name and the two chapters from the "Chapter N" lines, since the text
    // has no verse anchors. With no author given or found, the commentator is what remains of the
    // name.
    auto doc = _commentary_doc("Mara Quillon on Hebrews", chapters, std::nullopt);
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(doc->book, "Hebrews");
    EXPECT_EQ(doc->chapters, 2);
    EXPECT_EQ(doc->who, "Mara Quillon on");

    const std::string verses = "Romans 1:1 a\nRomans 1:2 b\nRomans 2:1 c\n";
    doc = _commentary_doc("45 Romans - Mara Quillon", verses, std::nullopt);
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(doc->who, "Mara Quillon");
    // An author passed in wins over the one in the file name and is trimmed.
    doc = _commentary_doc("45 Romans - Mara Quillon", verses, std::string(" Given Author "));
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(doc->who, "Given Author");

    // Both conditions are needed: the first text has no book, and the second has a book but no
    // structure to split on.
    EXPECT_FALSE(_commentary_doc("Shopping list", "eggs\nmilk", std::nullopt).has_value());
    EXPECT_FALSE(_commentary_doc("Romans", "no anchors at all", std::nullopt).has_value());
}

TEST(DetectAuthor, FromEachKindOfMetadata) {
    struct Case {
        std::string what, name, data;
        std::optional<std::string> author;
    };
    // The HTML rows vary attribute order, quotes, letter case and a line break inside the tag. A
    // bare .gz has its content type worked out from the unpacked bytes. A zip gives no author even
    // when its one page has one, and a damaged epub gives none instead of throwing.
    const std::vector<Case> cases = {
        {"epub creator", "b.epub",
         testing::epub_of("OPS", {{"OPS/a.xhtml", testing::xhtml("x")}}, {"a.xhtml"}, " Ezra Tolland "),
         "Ezra Tolland"},
        {"pandoc epub", "t.epub", testing::fixture("titus-commentary.epub"), "Matthew Henry"},
        {"groff pdf", "r.pdf", testing::fixture("ruth-notes.pdf"), "Mara Quillon"},
        {"html name first", "p.html", "<META name='Author' data-x=1\ncontent=\"Ann Lee\">", "Ann Lee"},
        {"html content first", "p.htm", "<meta content=\"Bo Ek\" name=\"author\">", "Bo Ek"},
        {"html other meta", "p.html", "<meta name=\"description\" content=\"x\">", std::nullopt},
        {"html in gzip", "p.html.gz", testing::gzip("<meta name=\"author\" content=\"Gz Name\">"), "Gz Name"},
        {"bare gzip sniffed as html", "p.gz", testing::gzip("<html><meta name=\"author\" content=\"Sn Iff\">"),
         "Sn Iff"},
        {"zip never", "z.zip", testing::zip_of({{"a.html", "<meta name=\"author\" content=\"No One\">"}}),
         std::nullopt},
        {"text never", "a.txt", "by Someone", std::nullopt},
        {"damaged epub", "bad.epub", "not a zip", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Gives each case a fresh budget, so what one row unpacks does not count against the next.
        _budget_reset();
        EXPECT_EQ(detect_author(c.name, c.data), c.author);
    }
}

TEST(Registry, AddsOnlyNewNamesAndReadsDamageAsEmpty) {
    TempDir dir;
    const auto registry = dir.path() / "uploaded_authors.json";
    const auto commentaries = dir.path() / "Commentaries";
    // Makes Ezra Tolland known through a note alone, without an entry in the registry.
    dir.write("Commentaries/Romans/Ezra Tolland-Romans.md", "---\nbook: Romans\ncommentator: Ezra Tolland\n---\n");

    // Of four names one is new: the blank is dropped, the second spelling differs only in case,
    // and the last already has a commentary. The result lists only what was added.
    EXPECT_EQ(_register_authors({"Mara Quillon", " ", "mara quillon", "ezra TOLLAND"}, registry, commentaries),
              std::vector<std::string>{"Mara Quillon"});
    EXPECT_EQ(_register_authors({"MARA QUILLON"}, registry, commentaries), std::vector<std::string>{});
    EXPECT_EQ(registered_authors(registry), std::vector<std::string>{"Mara Quillon"});
    EXPECT_EQ(_existing_commentator_names(commentaries), std::set<std::string>{"Ezra Tolland"});

    // Looks at the raw file, because registered_authors() returns names only and would not show
    // the date.
    const auto raw = files::read_text(registry);
    ASSERT_TRUE(raw.has_value());
    EXPECT_NE(raw->find("\"added\": \"" + clock::today_iso() + "\""), std::string::npos) << *raw;

    // Covers cut-off JSON, an object in place of the list, a list with an entry that is no object,
    // and entries with an empty or missing name. The third shows that one wrong entry discards the
    // valid one beside it.
    for (std::string damaged : {"{", "{\"name\": \"x\"}", "[1, {\"name\": \"y\"}]", "[{\"name\": \"\"}, {}]"}) {
        SCOPED_TRACE(damaged);
        dir.write("uploaded_authors.json", damaged);
        EXPECT_EQ(registered_authors(registry), std::vector<std::string>{});
    }
}

TEST(NoteFormats, CommentaryAndResourceNotes) {
    // Quotes and the line break in the name would break the quoted title and the one-line fields
    // of the front matter, so they must come out as single quotes and a space.
    const CommentaryDoc doc{"Titus", "Mara \"Q\"\nQuillon", "## Titus 1\ntext\n", 1};
    EXPECT_EQ(commentary_note(doc, "up.epub", "local", "2026-01-02"),
              "---\ntitle: \"Mara 'Q' Quillon: Titus\"\nbook: Titus\ncommentator: Mara 'Q' Quillon\n"
              "author: Mara 'Q' Quillon\nseries: Uploaded via ORVANT\nsource_file: \"up.epub\"\nuploaded_by: local\n"
              "created: 2026-01-02\ntags: [commentary, research, upload]\ntext_status: complete\n---\n\n"
              "# Mara 'Q' Quillon: Titus\n\nCommentary on [[Titus]]. Added via ORVANT upload from `up.epub`.\n\n"
              "---\n## Titus 1\ntext\n");
    // Only the front matter title has its quotes replaced; the heading below keeps them. The body
    // is trimmed, and without an author the commentator and author lines are left out altogether.
    EXPECT_EQ(resource_note("My \"Notes\"", " body \n", "n.txt", "owner", "2026-01-02", std::nullopt),
              "---\ntype: uploaded-resource\ntitle: \"My 'Notes'\"\nsource_file: \"n.txt\"\nuploaded_by: owner\n"
              "created: 2026-01-02\ntags: [orvant, upload, resource]\n---\n\n# My \"Notes\"\n\nbody\n");
    EXPECT_NE(
        resource_note("s", "b", "f", "u", "d", std::string("Ann\nLee")).find("commentator: Ann Lee\nauthor: Ann Lee\n"),
        std::string::npos);
}

} // namespace
} // namespace orvant::intake
