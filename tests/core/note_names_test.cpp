/*
 * Checks how titles become file names and single lines. Tables of titles go through safe_file_name
 * with a suffix and a fallback stem, and long titles must stay within the byte limit, remain valid
 * UTF-8 and differ when the titles differ. safe_stem and one_line are checked directly.
 */
#include "core/note_names.h"
#include "core/text.h"

#include <gtest/gtest.h>

namespace orvant::files {
namespace {

std::string repeat(std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += piece;
    return out;
}

TEST(NoteNames, SafeFileNames) {
    struct Case {
        const char* name;
        std::string title;
        std::string file;
    };
    // The NUL row gives its length, 11, because a plain C string would end at the NUL and lose
    // "tail". Replacement goes by character: "\r\n" gives two dashes, while the two-byte C1
    // control gives one.
    const std::vector<Case> cases = {
        {"plain", "Grace upon grace", "Grace upon grace.md"},
        {"separators and marks", "a/b\\c:d*e?f\"g<h>i|j", "a-b-c-d-e-f-g-h-i-j.md"},
        {"NUL", std::string("a.json\0tail", 11), "a.json-tail.md"},
        {"line breaks and tab", "one\ntwo\r\nthree\tfour", "one-two--three-four.md"},
        {"DEL and a C1 control",
         "a\x7f"
         "b\xc2\x85"
         "c",
         "a-b-c.md"},
        {"dot-dot", "..", "Untitled.md"},
        {"leading dot would hide it", ".hidden", "hidden.md"},
        {"trailing dots and blanks", "Amen. . ", "Amen.md"},
        {"only blanks", "   ", "Untitled.md"},
        {"reserved", "CON", "CON_.md"},
        {"reserved in any case", "lpt9", "lpt9_.md"},
        {"reserved before a dot", "nul.txt", "nul.txt_.md"},
        {"reserved with a trailing blank", "Aux ", "Aux_.md"},
        {"not reserved", "COM0 CONSOLE LPT10", "COM0 CONSOLE LPT10.md"},
        {"invalid UTF-8 replaced",
         "a\xff"
         "b",
         "a\xef\xbf\xbd"
         "b.md"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(safe_file_name(c.title, ".md", "Untitled"), c.file);
    }
}

TEST(NoteNames, LongTitlesAreCutAtACharacterBoundaryAndKeptApart) {
    // In bytes these are 300, 280 (70 times 4), 300 (150 times 2) and 201, so a cut may fall
    // inside a multi-byte character.
    const std::vector<std::string> titles = {std::string(300, 'a'), repeat("\xF0\x9F\x99\x8F", 70), repeat("é", 150),
                                             std::string(196, 'a') + "....x"};
    for (const auto& title : titles) {
        SCOPED_TRACE(title.substr(0, 12));
        const std::string name = safe_file_name(title, ".md", "Untitled");
        EXPECT_LE(name.size(), NOTE_NAME_MAX_BYTES);
        EXPECT_TRUE(text::valid_utf8(name));
        EXPECT_TRUE(name.ends_with(".md"));
        EXPECT_EQ(safe_file_name(title, ".md", "Untitled"), name) << "the same title names the same file";
        // Two titles that differ only past the cut do not share a file.
        EXPECT_NE(safe_file_name(title + "!", ".md", "Untitled"), name);
    }
    // A title that fits is not marked.
    EXPECT_EQ(safe_file_name(std::string(197, 'b'), ".md", "U"), std::string(197, 'b') + ".md");
    // Each "é" takes two bytes, so 5 bytes hold two of them and the odd byte stays unused.
    EXPECT_EQ(safe_stem(repeat("é", 10), 5), "éé");
    // The first four bytes are "ab. ", and the blank and dot left at the end are then dropped.
    EXPECT_EQ(safe_stem("ab. cd", 4), "ab");
}

TEST(NoteNames, OneLine) {
    // Here "\r\n" counts as one break and gives one blank, unlike in file names.
    EXPECT_EQ(one_line("a\nb\r\nc\rd"), "a b c d");
    EXPECT_EQ(one_line("tab\tstays"), "tab\tstays");
    EXPECT_EQ(one_line("\r\n"), " ");
}

} // namespace
} // namespace orvant::files
