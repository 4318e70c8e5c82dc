/*
 * Pins how book names are resolved, how passages are found in free text, how note files are read
 * and taken apart, and how looked-up Bible text is appended to a prompt. The name table comes
 * first because passages are reported under its canonical names. Many tests are tables of input
 * and expected result, with a trace naming the row that failed. The scripture tests use a fake
 * component with canned references and texts, so they check only the selection and layout of the
 * block.
 */
#include "scripture_fake.h"
#include "study_library/books.h"
#include "study_library/notes.h"
#include "support.h"

#include <gtest/gtest.h>

namespace orvant::study_library {
namespace {

TEST(BookVocabulary, TablesHaveTheirSizesAndEveryNameMapsToACanonicalBook) {
    EXPECT_EQ(BOOKS.size(), 66u);
    EXPECT_EQ(ALIASES.size(), 107u);
    // 66 canonical names plus 107 aliases make 173, so a change to either table has to show up
    // here as well.
    EXPECT_EQ(NAMEMAP.size(), 173u);
    for (const auto& [name, canonical] : NAMEMAP)
        EXPECT_NE(std::find(BOOKS.begin(), BOOKS.end(), canonical), BOOKS.end()) << name;
    // Canonical names first, in canonical order, then the abbreviations.
    EXPECT_EQ(NAMEMAP.begin()->first, "Genesis");
    // Skips the 66 canonical names to land on the first alias.
    EXPECT_EQ((NAMEMAP.begin() + 66)->first, "Gen");
    EXPECT_EQ(*NAMEMAP.find("Song of Songs"), "Song of Solomon");
    // find returns a pointer to the canonical name, or null when there is none. Lookup is
    // case-sensitive: "song" fails although "Song 3" below is recognised.
    EXPECT_EQ(NAMEMAP.find("song"), nullptr);
}

TEST(ParsePassages, BookAndChapterPairsInOrderOfFirstAppearance) {
    using P = std::vector<Passage>;
    // Aliases and full names count as one book, so a repeated chapter is reported once. In a book
    // of one chapter the number is a verse: "Jude 3" means chapter 1, while "1 John 4" keeps its
    // 4. Chapters are not checked against the book's length, hence "Genesis 99".
    const struct {
        const char* text;
        P expected;
    } cases[] = {
        {"Read Genesis 1, then Gen 1 again, and Psalm 23", {{"Genesis", 1}, {"Psalms", 23}}},
        {"Gen. 1:3 and Genesis 1", {{"Genesis", 1}}},
        {"Jude 3", {{"Jude", 1}}},
        {"Philemon 1", {{"Philemon", 1}}},
        {"3 John 4", {{"3 John", 1}}},
        {"1 John 4", {{"1 John", 4}}},
        {"Song of Songs 2:4", {{"Song of Solomon", 2}}},
        {"Song 3", {{"Song of Solomon", 3}}},
        {"1Cor 13", {{"1 Corinthians", 13}}},
        {"I Samuel 3 and john 3:16", {}},
        {"Genesis 99", {{"Genesis", 99}}},
        {"John 3:16-18; Romans 8:28", {{"John", 3}, {"Romans", 8}}},
        {"Gen.1 and John 3a", {}},
        {"Johnny 3", {}},
        {"nothing here at all", {}},
    };
    // The rows with an empty result mark the limits: lower-case names, a Roman numeral before the
    // book, no blank after the dot in "Gen.1", a letter stuck to the number in "3a", and a longer
    // word such as "Johnny".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_passages(c.text), c.expected);
    }
}

TEST(NoteConventions, LinksFieldsAndFrontMatter) {
    // A link with a bar keeps the text after it, one without keeps its target, and single brackets
    // are left alone.
    EXPECT_EQ(_strip_links("[[Genesis 1|Gen 1]] and [[Exodus 2]]"), "Gen 1 and Exodus 2");
    EXPECT_EQ(_strip_links("[[Romans 5|Rom 5]]"), "Rom 5");
    EXPECT_EQ(_strip_links("no links [here]"), "no links [here]");

    const std::string note = "---\ntitle: \"Quoted Title\"  \nseries:Plain\ncommentator:  \"Q. Person\" \n---\nbody";
    EXPECT_EQ(_field(note, "title"), "Quoted Title");
    EXPECT_EQ(_field(note, "series"), "Plain");
    EXPECT_EQ(_field(note, "publisher"), "");
    ASSERT_TRUE(_commentator_field(note));
    // Unlike _field, this one keeps the quotes and trims only the blanks. It also returns no value
    // when the field is missing, where _field returns an empty string.
    EXPECT_EQ(*_commentator_field(note), "\"Q. Person\"");
    EXPECT_FALSE(_commentator_field("no field"));
    EXPECT_EQ(_strip_front_matter(note), "body");
    EXPECT_EQ(_strip_front_matter("text\n---\nx---\n"), "text\n---\nx---\n");
}

TEST(NoteConventions, NotesReadAsUtf8WithUndecodableBytesReplaced) {
    const testing_support::TempDir dir;
    const struct {
        const char* name;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"ascii", "plain note\n", "plain note\n"},
        {"multi-byte", "\xe1\xbc\x80\xce\xb3\xce\xac\xcf\x80\xce\xb7 \xe2\x80\x94 love",
         "\xe1\xbc\x80\xce\xb3\xce\xac\xcf\x80\xce\xb7 \xe2\x80\x94 love"},
        {"stray byte", "grace\xff here", "grace\xef\xbf\xbd here"},
        {"cut sequence", "end \xe2\x80", "end \xef\xbf\xbd"},
        {"empty", "", ""},
    };
    // Bytes that do not decode become U+FFFD, written here as ef bf bd. The two bytes of a cut-off
    // character give one replacement, not two.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto note = _read_note(dir.write(std::string(c.name) + ".md", c.bytes));
        ASSERT_TRUE(note);
        EXPECT_EQ(*note, c.text);
    }
    // A missing file gives no value, which keeps it apart from an empty note.
    EXPECT_FALSE(_read_note(dir.path() / "missing.md"));
}

TEST(ScriptureBlock, IsEmptyWithoutTheBibleTextComponent) {
    EXPECT_EQ(scripture_block(nullptr, "John 3:16 and Romans 8:28"), "");
    EXPECT_EQ(inject_scripture(nullptr, "Preach John 3:16"), "Preach John 3:16");
}

TEST(ScriptureBlock, KjvThenWebTextsOfEachReferenceWithAComponent) {
    // Texts are keyed by reference and translation. "Bad 1:1" has none and is skipped, "Romans
    // 8:28" has only KJV and gives one line, and "Jude 3" is dropped whole because WEB text is
    // used only alongside KJV text.
    const testing_support::FakeScripture installed(
        std::vector<std::string>{"John 3:16", "Bad 1:1", "Romans 8:28", "Jude 3"},
        std::map<std::string, std::string>{{"John 3:16|KJV", "For God so loved"},
                                           {"John 3:16|WEB", "For God so loved (WEB)"},
                                           {"Romans 8:28|KJV", "And we know"},
                                           {"Jude 3|WEB", "never without its KJV text"}});
    // The block brings its own blank line at the front, so it can be appended directly to the
    // prompt.
    const std::string block =
        "\n\n" + std::string(SCRIPTURE_HEADER) + "\nFor God so loved\nFor God so loved (WEB)\nAnd we know";
    EXPECT_EQ(scripture_block(&installed, "any text"), block);
    EXPECT_EQ(inject_scripture(&installed, "Preach"), "Preach" + block);
}

TEST(ScriptureBlock, EmptyWhenNoReferenceCanBeLookedUp) {
    const testing_support::FakeScripture installed(std::vector<std::string>{"Bad 1:1"},
                                                   std::map<std::string, std::string>{});
    // With nothing found the header is left out too.
    EXPECT_EQ(scripture_block(&installed, "Bad 1:1"), "");
}

TEST(NoteConventions, FieldLinesNeverReachIntoTheNextLine) {
    // Blanks after the colon may be skipped, but not the line break: in the first row a looser
    // match would return the series line as the title. With CRLF ends, the carriage return must
    // not end up in the value or keep the closing quote from being stripped.
    const struct {
        const char* name;
        std::string note, field, value;
    } cases[] = {
        {"empty title", "---\ntitle:\nseries: Gill's Exposition\n---\n", "title", ""},
        {"blanks only", "---\ntitle:   \nauthor: John Gill\n---\n", "title", ""},
        {"quoted value", "---\ntitle: \"Grace\"\t\nseries: x\n---\n", "title", "Grace"},
        {"CRLF line ends", "---\r\ntitle: \"Grace\"\r\nseries: x\r\n---\r\n", "title", "Grace"},
        {"value on the line", "title: Romans\n\nseries: x", "title", "Romans"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_field(c.note, c.field), c.value);
    }
    // An empty commentator line is no commentator, not the next line's text.
    EXPECT_FALSE(_commentator_field("---\ncommentator:\nseries: Gill's Exposition\n---\n"));
    // The search passes over the empty line and takes the later one that has a value.
    EXPECT_EQ(_commentator_field("commentator:\ncommentator: John Gill\n").value_or(""), "John Gill");
}

TEST(NoteConventions, FrontMatterEndsOnAFenceLineOfItsOwn) {
    // The closing fence must be alone on its line, though trailing blanks are allowed, so the
    // dashes in "Genesis---The" do not end the block. Blank lines after the fence go with it.
    // Without a closing fence the note comes back unchanged.
    const struct {
        const char* name;
        std::string note, body;
    } cases[] = {
        {"dashes inside a value", "---\ntitle: Genesis---The Book of Beginnings\nauthor: X\n---\nIntro text",
         "Intro text"},
        {"fence with trailing blanks", "---\ntitle: A\n---  \n\nBody", "Body"},
        {"fence at the end of the note", "---\ntitle: A\n---", ""},
        {"empty block", "---\n---\nBody", "Body"},
        {"no closing fence", "---\ntitle: A---B\nBody", "---\ntitle: A---B\nBody"},
        {"not at the start", "text\n---\nx---\n", "text\n---\nx---\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_strip_front_matter(c.note), c.body);
    }
}

TEST(ParsePassages, DigitsOfAnyScriptCountByTheirValue) {
    using P = std::vector<Passage>;
    // Digits are read by value and combined as usual: Arabic-Indic two and three give 2 * 10 + 3 =
    // 23. The bytes are spelled out as escapes because many fonts show these digits much like
    // ASCII ones.
    const struct {
        const char* text;
        P expected;
    } cases[] = {
        {"John \xEF\xBC\x93:16", {{"John", 3}}},      // fullwidth three
        {"Jude \xEF\xBC\x93", {{"Jude", 1}}},         // one chapter: a number is a verse
        {"Psalm \xD9\xA2\xD9\xA3", {{"Psalms", 23}}}, // Arabic-Indic two, three
        {"Romans \xF0\x9D\x9F\x96", {{"Romans", 8}}}, // mathematical bold eight
        {"Genesis 1", {{"Genesis", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_passages(c.text), c.expected);
    }
}

} // namespace
} // namespace orvant::study_library
