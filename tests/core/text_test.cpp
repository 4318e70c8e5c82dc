/*
 * Pins down the UTF-8 text functions with literal inputs and expected outputs, several of them
 * taken from what Python gives. Positions and lengths are counted in code points, not bytes, so
 * samples mix ASCII with Greek, accents and emoji to make the two counts differ. The tests share
 * no state. Those that loop over cases put the current one in a trace, so a failure tells which
 * row broke.
 */
#include "core/text.h"

#include <gtest/gtest.h>

namespace text = orvant::text;

namespace {

TEST(Text, InvalidUtf8ReadsAsReplacementPerMaximalSubpart) {
    struct Case {
        std::string in, out;
    };
    // Literals are split where the next letter is a hex digit, since "\xffb" would be read as one
    // escape. In the surrogate row ED may not be followed by A0, so ED, A0 and 80 give one
    // replacement each.
    const Case cases[] = {
        {"plain", "plain"},
        {"a\xff"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        // A truncated three-byte sequence is one replacement, as Python decodes it.
        {"b\xe2\x82"
         "c",
         "b\xEF\xBF\xBD"
         "c"},
        {"\xf0\x9f\x98", "\xEF\xBF\xBD"},
        // Surrogates and overlong forms: every byte is bad.
        {"\xed\xa0\x80x\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xEF\xBF\xBD stays", "\xEF\xBF\xBD stays"},
        // Bad bytes after, between and at the end of runs of eight and more ASCII bytes.
        {"12345678\xff", "12345678\xEF\xBF\xBD"},
        {"1234567\xc3\xa9 and sixteen more\xe2\x82", "1234567\xc3\xa9 and sixteen more\xEF\xBF\xBD"},
        {"a longer run of plain text \xc0 then more text", "a longer run of plain text \xEF\xBF\xBD then more text"},
        {"a longer run of plain text, all of it valid \xc3\xa9",
         "a longer run of plain text, all of it valid \xc3\xa9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(text::decode_with_replacement(c.in), c.out);
        // Input counts as valid exactly when decoding leaves it unchanged. A U+FFFD already
        // present in the input is valid and stays.
        EXPECT_EQ(text::valid_utf8(c.in), c.in == c.out);
    }
}

TEST(Text, Cp1252AndLatin1) {
    EXPECT_EQ(text::decode_cp1252("\x93Grace\x94 \x97 \x80"), "\u201cGrace\u201d \u2014 \u20ac");
    EXPECT_EQ(text::decode_cp1252("caf\xe9"), "caf\u00e9");
    // These five bytes have no character in cp1252. One of them makes the whole decode return no
    // value, even after good text.
    for (char undefined : {'\x81', '\x8d', '\x8f', '\x90', '\x9d'}) {
        SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(undefined)));
        EXPECT_FALSE(text::decode_cp1252(std::string("ok") + undefined).has_value());
    }
    // Latin-1 maps a byte to the code point of the same number, so 0x97 is the control U+0097 here
    // and not a dash.
    EXPECT_EQ(text::decode_latin1("\x97\xe9\x81"), "\u0097\u00e9\u0081");
}

TEST(Text, CodePointLengthsCutsAndSlices) {
    // Ten code points: the word starts at 2 and ends before 7, the emoji is 8 and the "!" is 9.
    const std::string s = "ἡ χάρις 😀!";
    EXPECT_EQ(text::length(s), 10u);
    EXPECT_EQ(text::cut(s, 3), "ἡ χ");
    EXPECT_EQ(text::cut(s, 100), s);
    EXPECT_EQ(text::slice(s, 2, 7), "χάρις");
    EXPECT_EQ(text::slice(s, 8), "😀!");
    // An end before the start gives an empty slice, as does a start beyond the text.
    EXPECT_EQ(text::slice(s, 7, 3), "");
    EXPECT_EQ(text::slice(s, 50), "");
    EXPECT_EQ(text::cp_to_byte(s, 9), s.size() - 1);
    EXPECT_EQ(text::byte_to_cp(s, s.size() - 1), 9u);
    // A cut never leaves half a character, even in bad input.
    EXPECT_EQ(text::cut("\xe2\x82\xac\xe2\x82", 2), "\u20ac\uFFFD");
    EXPECT_EQ(text::to_u32("a😀"), U"a😀");
    EXPECT_EQ(text::from_u32(U"é😀"), "é😀");
}

TEST(Text, FindReturnsCodePointPositions) {
    // The second word starts at code point 6 but at byte 7, because é takes two bytes; a byte
    // offset would fail here.
    const std::string s = "café, café";
    EXPECT_EQ(text::find(s, "café"), 0u);
    EXPECT_EQ(text::find(s, "café", 1), 6u);
    EXPECT_EQ(text::find(s, ","), 4u);
    EXPECT_FALSE(text::find(s, "tea").has_value());
    EXPECT_FALSE(text::find(s, "café", 7).has_value());
    // As Python: the empty needle is found at `from` up to the end, not beyond it.
    EXPECT_EQ(text::find(s, "", 10), 10u);
    EXPECT_FALSE(text::find(s, "", 11).has_value());
}

TEST(Text, StripUsesPythonWhiteSpace) {
    EXPECT_EQ(text::strip(" \t\u00a0\u3000\u2003grace\u205f\u0085\x1c "), "grace");
    EXPECT_EQ(text::lstrip("\u00a0 a b "), "a b ");
    EXPECT_EQ(text::rstrip(" a b\u2029\n"), " a b");
    // Zero-width space is not white space to Python.
    EXPECT_EQ(text::strip("\u200bx\u200b"), "\u200bx\u200b");
    // The second argument is a set of characters, not a prefix or suffix, so its order does not
    // matter.
    EXPECT_EQ(text::strip_chars("**«grace»**", "*«»"), "grace");
    EXPECT_EQ(text::split_ws("  a  b\u00a0c\n"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(text::split_ws(" \u3000 ").empty());
    EXPECT_EQ(text::collapse_ws("  in  the\n\tbeginning\u00a0 "), "in the beginning");
}

TEST(Text, CharacterClasses) {
    struct Case {
        char32_t c;
        bool alpha, digit, word, space;
    };
    // U+0301 is a combining accent and no word character, while U+00BD (one half) is a word
    // character without being a letter or a digit.
    const Case cases[] = {
        {U'a', true, false, true, false},       {U'\u03c7', true, false, true, false},
        {U'\u05d0', true, false, true, false},  {U'\u4e2d', true, false, true, false},
        {U'7', false, true, true, false},       {U'\u0663', false, true, true, false},
        {U'_', false, false, true, false},      {U'\u0301', false, false, false, false},
        {U'\u00bd', false, false, true, false}, {U'-', false, false, false, false},
        {U'\u00a0', false, false, false, true}, {U'\u3000', false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.c));
        EXPECT_EQ(text::is_alpha(c.c), c.alpha);
        EXPECT_EQ(text::is_digit(c.c), c.digit);
        EXPECT_EQ(text::is_word(c.c), c.word);
        EXPECT_EQ(text::is_space(c.c), c.space);
    }
}

TEST(Text, CaseMappingAsPython) {
    struct Case {
        std::string in, lower, upper, title;
    };
    // Expected strings from Python's str.lower(), upper() and title().
    const Case cases[] = {
        {"hello wORLD 3rd", "hello world 3rd", "HELLO WORLD 3RD", "Hello World 3Rd"},
        {"they're bill's", "they're bill's", "THEY'RE BILL'S", "They'Re Bill'S"},
        {"straße", "straße", "STRASSE", "Straße"},
        {"ΟΔΟΣ Σ", "οδος σ", "ΟΔΟΣ Σ", "Οδος Σ"},
        {"Ἀρχή ΣΟΦΊΑΣ", "ἀρχή σοφίας", "ἈΡΧΉ ΣΟΦΊΑΣ", "Ἀρχή Σοφίας"},
        {"ǆemal", "ǆemal", "ǄEMAL", "ǅemal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(text::lower(c.in), c.lower);
        EXPECT_EQ(text::upper(c.in), c.upper);
        EXPECT_EQ(text::title(c.in), c.title);
    }
    EXPECT_EQ(text::capitalize("éCOLE du SOIR"), "École du soir");
}

TEST(Text, NormalisationAndAccentFolding) {
    EXPECT_EQ(text::nfkd("é"), "e\u0301");
    EXPECT_EQ(text::nfkd("\ufb01"), "fi");
    EXPECT_EQ(text::nfc("e\u0301"), "é");
    // Only the accents go: Greek letters stay Greek and case is kept.
    EXPECT_EQ(text::fold_accents("Ἀρχὴ naïve café"), "Αρχη naive cafe");
}

TEST(Text, Splitting) {
    // CR LF is one break, while LF followed by \x0b is two, which leaves the empty fourth line.
    // The final LF adds no empty line.
    EXPECT_EQ(text::split_lines("a\r\nb\rc\n\x0b"
                                "d\x1c"
                                "e\u2028f\n"),
              (std::vector<std::string>{"a", "b", "c", "", "d", "e", "f"}));
    EXPECT_TRUE(text::split_lines("").empty());
    EXPECT_EQ(text::split_lines("\n"), (std::vector<std::string>{""}));
    // Unlike split_ws, split keeps empty fields, the last one included.
    EXPECT_EQ(text::split("a,,b,", ","), (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_EQ(text::join({"a", "b", "c"}, ", "), "a, b, c");
    EXPECT_EQ(text::replace_all("a--b--", "--", "—"), "a—b—");
}

} // namespace
