/*
 * Checks Bible against verse files written to a temporary folder: single lookups with their exact
 * answer or error text, the cap on long passages, references found in free text, markup removal,
 * verse lists and the Scripture block built for a prompt. Most tests share one small library
 * fixture and build a Bible over its folders; two add folders of their own to show missing
 * translations and marked-up notes. Answers are largely compared whole, so a change in wording or
 * layout shows up here.
 */
#include "bible/bible.h"
#include "core/text.h"
#include "study_library/notes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace orvant::bible {
namespace {

using testing_support::TempDir;

// A small library: John 3:16-18 and 4:1-2 in both translations, Jude 1-4 in the KJV, and a long
// Psalm 119 in the KJV. Verse lines carry the markup chapter notes may have (a block anchor).
struct Library {
    TempDir dir;
    Library() {
        dir.write("Bible/KJV/John/John 3.md",
                  "# John 3\n\n**16** For God so loved the world, that he gave his only begotten Son, that whosoever "
                  "believeth in him should not perish, but have everlasting life. ^v16\n"
                  "**17** For God sent not his Son into the world to condemn the world; but that the world through "
                  "him might be saved.\n"
                  "**18** He that believeth on him is not condemned.\n");
        dir.write("Bible/KJV/John/John 4.md", "# John 4\n\n**1** When therefore the Lord knew.\n**2** (Though Jesus "
                                              "himself baptized not, but his disciples,)\n");
        dir.write("Bible/KJV/Jude/Jude 1.md", "**1** Jude, the servant.\n**2** Mercy unto you.\n**3** Beloved, when I "
                                              "gave all diligence.\n**4** For there are certain men.\n");
        // Seventy verses are ten more than the cap of sixty, so a lookup of the whole Psalm must
        // be cut.
        std::string psalm;
        for (int v = 1; v <= 70; ++v)
            psalm += "**" + std::to_string(v) + "** Verse " + std::to_string(v) + ".\n";
        dir.write("Bible/KJV/Psalms/Psalms 119.md", psalm);
        // This translation lacks Jude and John 4, which gives the tests a chapter present in the
        // KJV and missing here.
        dir.write("Bible/WEB/John/John 3.md",
                  "**16** For God so loved the world, that he gave his one and only Son.\n**17** For God didn't send "
                  "his Son into the world to judge the world.\n");
    }
    // The second folder is not created, so KJV text can come from the first one alone. Without the
    // WEB, the third points to a folder that does not exist either.
    Bible::Folders folders(bool with_web = true) const {
        return Bible::Folders{dir.path() / "Bible/KJV", dir.path() / "no-program-copy",
                              with_web ? dir.path() / "Bible/WEB" : dir.path() / "Bible/none"};
    }
};

TEST(Bible, LookupsGiveTheTextOrTheMessage) {
    const Library library;
    const Bible bible(library.folders());
    // Exactly one of text and error is set in each row, and the loop below chooses its branch by
    // text. Rows cover abbreviations, lower-case translation names, ranges over a chapter border
    // and ranges past a chapter's end.
    struct Case {
        const char* reference;
        const char* translation;
        const char* text;  // the whole answer, or null
        const char* error; // or the message
    } cases[] = {
        {"John 3:16", "KJV",
         "John 3:16 (KJV)\n16 For God so loved the world, that he gave his only begotten Son, that whosoever "
         "believeth in him should not perish, but have everlasting life.",
         nullptr},
        {"jn 3:16-17", "web",
         "John 3:16-17 (WEB)\n16 For God so loved the world, that he gave his one and only Son.\n17 For God didn't "
         "send his Son into the world to judge the world.",
         nullptr},
        {"John 3:18-4:1", "KJV",
         "John 3:18-4:1 (KJV)\n3:18 He that believeth on him is not condemned.\n4:1 When therefore the Lord knew.",
         nullptr},
        // a range past the chapter's end is given to that end, and says so
        {"John 3:17-40", "KJV",
         "John 3:17-18 (KJV)\n17 For God sent not his Son into the world to condemn the world; but that the world "
         "through him might be saved.\n18 He that believeth on him is not condemned.",
         nullptr},
        {"John 4", "KJV",
         "John 4 (KJV)\n1 When therefore the Lord knew.\n2 (Though Jesus himself baptized not, but his disciples,)",
         nullptr},
        // a number after a one-chapter book is a verse
        {"Jude 3", "KJV", "Jude 1:3 (KJV)\n3 Beloved, when I gave all diligence.", nullptr},
        {"John 3:99", "KJV", nullptr, "no such verse: John 3:99"},
        {"John 30:1", "KJV", nullptr, "no such chapter: John 30"},
        {"Hezekiah 3:16", "KJV", nullptr, "not a Scripture reference: Hezekiah 3:16"},
        {"John 3:17-16", "KJV", nullptr, "not a Scripture reference: John 3:17-16"},
        {"", "KJV", nullptr, "give a reference, e.g. John 3:16"},
        {"John 3:16", "NIV", nullptr, "unknown translation: NIV (KJV or WEB)"},
        {"Jude 3", "WEB", nullptr, "no such chapter: Jude 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.reference) + " " + c.translation);
        const auto result = bible.lookup(c.reference, c.translation);
        if (c.text) {
            EXPECT_FALSE(result.error.has_value()) << result.error.value_or("");
            EXPECT_EQ(result.text, c.text);
            // The JSON form must hold the one key and nothing else, as whole objects are compared.
            EXPECT_EQ(bible.lookup_json(c.reference, c.translation), (Json{{"text", c.text}}));
        } else {
            // If no error came back, the fallback text makes the comparison fail with a readable
            // message.
            EXPECT_EQ(result.error.value_or("(none)"), c.error);
            EXPECT_EQ(bible.lookup_json(c.reference, c.translation), (Json{{"error", c.error}}));
        }
    }
}

TEST(Bible, MissingTranslationsAndTheLongChapterCap) {
    const Library library;
    const Bible without_web(library.folders(false));
    EXPECT_EQ(without_web.lookup("John 3:16", "WEB").error.value_or(""), "WEB is not in your library");
    EXPECT_EQ(without_web.translations(), (std::vector<std::string>{"KJV"}));
    EXPECT_EQ(Bible(library.folders()).translations(), (std::vector<std::string>{"KJV", "WEB"}));

    const TempDir empty;
    // None of these folders exists yet, and building a Bible over them must not fail. The same
    // object is asked again after the file is written, so it may not settle its availability when
    // built.
    const Bible none(Bible::Folders{empty.path() / "KJV", empty.path() / "kjv", empty.path() / "WEB"});
    EXPECT_FALSE(none.available());
    EXPECT_TRUE(none.references("John 3:16").empty());
    EXPECT_EQ(none.lookup("John 3:16", "KJV").error.value_or(""), "KJV is not in your library");
    // a KJV brought in after start is seen at the next call
    empty.write("KJV/John/John 3.md", "**16** For God so loved the world.\n");
    EXPECT_TRUE(none.available());

    const Bible bible(library.folders());
    const auto psalm = bible.lookup("Psalm 119", "KJV");
    ASSERT_FALSE(psalm.error);
    const auto lines = text::split(psalm.text, "\n");
    // One heading line and sixty verses make 61. The assertion stops the test here, as the next
    // lines index into the list.
    ASSERT_EQ(lines.size(), MAX_VERSES + 1);
    EXPECT_EQ(lines[0], "Psalms 119 (KJV) \u2014 the first 60 verses, to 119:60");
    EXPECT_EQ(lines.back(), "60 Verse 60.");
    // exactly at the cap nothing is said to be left out
    const auto sixty = bible.lookup("Ps 119:11-70", "KJV");
    // From 11 to 70 is 70 - 11 + 1 = 60 verses, so the heading carries the plain range.
    EXPECT_EQ(text::split(sixty.text, "\n")[0], "Psalms 119:11-70 (KJV)");
}

TEST(Bible, ReferencesInAFreeText) {
    struct Case {
        const char* text;
        std::vector<std::string> references;
    } cases[] = {
        {"Passage: John 3:16-17", {"John 3:16-17"}},
        {"Compare Rom. 5:8 with John 3:16 and again John 3:16; then Ps 23.", {"Romans 5:8", "John 3:16", "Psalms 23"}},
        {"Jude 3 and 1 Cor 13:4\u20137 and Heb 11:39-12:2", {"Jude 1:3", "1 Corinthians 13:4-7", "Hebrews 11:39-12:2"}},
        // a reference needs white space before its chapter and a word boundary after it
        {"Gen.1 and John 3a and john 3:16", {}},
    };
    const Library library;
    const Bible bible(library.folders());
    // References come back in canonical form and in order of first mention: "Rom." becomes Romans,
    // an en dash a hyphen, and the second John 3:16 in a text is left out.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(bible.references(c.text), c.references);
    }
    // the first six, however many a text names
    std::string many;
    for (int c = 1; c <= 10; ++c)
        many += "Genesis " + std::to_string(c) + " ";
    EXPECT_EQ(bible.references(many).size(), 6u);
}

TEST(Bible, VerseTextCarriesNoNoteMarkup) {
    // Chapter notes may link words, set the translators' supplied words in italics and break poetry lines.
    TempDir dir;
    // A link with its own wording keeps that wording, italics lose their marks, the line break
    // becomes a space and the block anchor goes.
    dir.write("KJV/Psalms/Psalms 121.md", "**1** I will lift up mine eyes unto the [[Hills|hills]], from whence "
                                          "*cometh* my help.<br>My help ^v1\n");
    const Bible bible(Bible::Folders{dir.path() / "KJV", dir.path() / "none", dir.path() / "WEB"});
    EXPECT_EQ(bible.lookup("Psalm 121:1", "KJV").text,
              "Psalms 121:1 (KJV)\n1 I will lift up mine eyes unto the hills, from whence cometh my help. My help");
}

TEST(Bible, VerseByVerseForAPane) {
    const Library library;
    const Bible bible(library.folders());
    const auto ref = parse_reference("John 3:17-4:2");
    ASSERT_TRUE(ref);
    EXPECT_EQ(reference_text(*ref), "John 3:17-4:2");
    std::vector<std::pair<int, int>> places;
    // The range starts inside one chapter and ends inside the next: the first gives verses 17 and
    // 18, its last, then numbering begins again at 1.
    for (const auto& v : bible.verses(*ref, "KJV"))
        places.emplace_back(v.chapter, v.number);
    EXPECT_EQ(places, (std::vector<std::pair<int, int>>{{3, 17}, {3, 18}, {4, 1}, {4, 2}}));
    EXPECT_EQ(bible.chapter("John", 3, "WEB").size(), 2u);
    // A chapter the translation lacks is an empty list here, where lookup gives an error message.
    EXPECT_TRUE(bible.chapter("John", 4, "WEB").empty());
    // The fixture's chapter opens with verse 16, the one line in it that carries an anchor, so
    // front is the verse to check.
    EXPECT_EQ(bible.chapter("John", 3, "KJV").front().text.find("^v16"), std::string::npos);
}

TEST(Bible, TheExactScriptureBlockQuotesKjvThenWeb) {
    const Library library;
    const Bible bible(library.folders());
    // Each reference gives its KJV text and then its WEB text; Jude has no WEB copy and gives one
    // entry, and the verse that does not exist adds nothing, not even a message.
    const std::string block = study_library::scripture_block(&bible, "Preach John 3:16 and Jude 3, not John 3:99.");
    const std::string expected =
        "\n\n" + std::string(study_library::SCRIPTURE_HEADER) +
        "\nJohn 3:16 (KJV)\n16 For God so loved the world, that he gave his only begotten Son, that whosoever "
        "believeth in him should not perish, but have everlasting life.\nJohn 3:16 (WEB)\n16 For God so loved the "
        "world, that he gave his one and only Son.\nJude 1:3 (KJV)\n3 Beloved, when I gave all diligence.";
    EXPECT_EQ(block, expected);
}

} // namespace
} // namespace orvant::bible
