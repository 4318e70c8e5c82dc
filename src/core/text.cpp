/*
 * Unicode helpers over UTF-8 byte strings: decoding, measuring, slicing, character classes, case
 * mapping, normalization and splitting. decode_at() reads one character and decides what malformed
 * input turns into, and append_utf8() is its counterpart for writing. Offsets in slice(), cut()
 * and find() count code points, with a malformed sequence counting as one. Functions that cut
 * bytes pass the pieces through sanitized(), and those that work on characters go through
 * to_u32(), so both give valid UTF-8; join() and replace_all() copy bytes as they are. No mutable
 * state is shared between calls.
 */
#include "core/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <utf8proc.h>

namespace orvant::text {

namespace {

// Decodes one character at `i`. Returns the bytes consumed; a bad sequence yields U+FFFD for its
// maximal valid prefix (at least one byte), as Python's errors="replace" does.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp, bool* bad = nullptr) {
    // The caller must make sure that i < s.size(); the first byte is read unchecked.
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t need;
    // Range allowed for the second byte. It is narrowed below for four lead bytes: E0 and F0 would
    // otherwise admit overlong forms, ED the surrogates D800 to DFFF, and F4 values above 10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t value;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        value = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;
        else if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        value = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;
        else if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        // Reached by stray continuation bytes (80 to BF), by C0 and C1, which could only start
        // overlong forms, and by F5 and up, which lie beyond Unicode.
        cp = REPLACEMENT;
        // The flag is raised but not cleared here, so callers set it to false before the call.
        if (bad)
            *bad = true;
        return 1;
    }
    std::size_t j = i + 1;
    for (std::size_t k = 0; k < need; ++k, ++j) {
        if (j >= s.size()) {
            cp = REPLACEMENT;
            if (bad)
                *bad = true;
            return j - i;
        }
        auto b = static_cast<unsigned char>(s[j]);
        unsigned char first_lo = k == 0 ? lo : 0x80;
        unsigned char first_hi = k == 0 ? hi : 0xBF;
        if (b < first_lo || b > first_hi) {
            cp = REPLACEMENT;
            if (bad)
                *bad = true;
            // The offending byte is not consumed, as it may start a character of its own. In E2 82
            // 41 the first call returns 2 with a replacement, and the next one reads 41 as 'A'.
            return j - i;
        }
        // Each continuation byte adds six bits. For E2 82 AC the value goes 0x02, 0x82, 0x20AC,
        // the euro sign.
        value = (value << 6) | (b & 0x3F);
    }
    cp = value;
    return j - i;
}

// Byte offset of code point `n` (or the end).
std::size_t byte_of_cp(std::string_view s, std::size_t n) {
    // Walks from the start, so the cost grows with n. An n past the end gives s.size(), which lets
    // cut() and slice() skip a range check.
    std::size_t i = 0;
    char32_t cp;
    while (n > 0 && i < s.size()) {
        i += decode_at(s, i, cp);
        --n;
    }
    return i;
}

bool is_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

std::string sanitized(std::string_view s) {
    // Valid input is copied unchanged; only malformed input pays for the rebuild character by
    // character.
    return valid_utf8(s) ? std::string(s) : decode_with_replacement(s);
}

bool in_category(char32_t c, std::initializer_list<utf8proc_category_t> cats) {
    if (c > 0x10FFFF)
        return false;
    auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return std::find(cats.begin(), cats.end(), cat) != cats.end();
}

bool is_cased(char32_t c) {
    if (c > 0x10FFFF)
        return false;
    auto cp = static_cast<utf8proc_int32_t>(c);
    auto cat = utf8proc_category(cp);
    if (cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL || cat == UTF8PROC_CATEGORY_LT)
        return true;
    // Some symbols outside the letter categories have case pairs too, such as the circled letters,
    // so a differing mapping also counts as cased.
    return utf8proc_tolower(cp) != cp || utf8proc_toupper(cp) != cp;
}

// Characters that append_lower() looks past when it searches for the neighbours of a sigma: an
// apostrophe, a combining mark or a modifier letter neither ends a word nor continues it.
bool is_case_ignorable(char32_t c) {
    if (c == '\'' || c == '.' || c == ':' || c == '^' || c == '`' || c == 0xB7 || c == 0x2019)
        return true;
    return in_category(c, {UTF8PROC_CATEGORY_MN, UTF8PROC_CATEGORY_ME, UTF8PROC_CATEGORY_CF, UTF8PROC_CATEGORY_LM,
                           UTF8PROC_CATEGORY_SK});
}

// One row of the table below. A null `lower` sends append_lower() on to its other rules, but
// `upper` and `title` are appended without a test, so a new row must fill both.
struct SpecialCase {
    char32_t cp;
    const char* lower; // nullptr: the one-to-one mapping
    const char* upper;
    const char* title;
};

// Full case mappings that the one-to-one tables lack: {code point, lower, upper, title}.
constexpr SpecialCase SPECIAL_CASES[] = {
    {0xDF, nullptr, "SS", "Ss"},
    {0x130, "i\u0307", "\u0130", "\u0130"},
    {0x149, nullptr, "\u02BCN", "\u02BCN"},
    {0x1F0, nullptr, "J\u030C", "J\u030C"},
    {0x390, nullptr, "\u0399\u0308\u0301", "\u0399\u0308\u0301"},
    {0x3B0, nullptr, "\u03A5\u0308\u0301", "\u03A5\u0308\u0301"},
    {0x587, nullptr, "\u0535\u0552", "\u0535\u0582"},
    {0x1E96, nullptr, "H\u0331", "H\u0331"},
    {0x1E97, nullptr, "T\u0308", "T\u0308"},
    {0x1E98, nullptr, "W\u030A", "W\u030A"},
    {0x1E99, nullptr, "Y\u030A", "Y\u030A"},
    {0x1E9A, nullptr, "A\u02BE", "A\u02BE"},
    {0x1F50, nullptr, "\u03A5\u0313", "\u03A5\u0313"},
    {0x1F52, nullptr, "\u03A5\u0313\u0300", "\u03A5\u0313\u0300"},
    {0x1F54, nullptr, "\u03A5\u0313\u0301", "\u03A5\u0313\u0301"},
    {0x1F56, nullptr, "\u03A5\u0313\u0342", "\u03A5\u0313\u0342"},
    {0x1F80, nullptr, "\u1F08\u0399", "\u1F88"},
    {0x1F81, nullptr, "\u1F09\u0399", "\u1F89"},
    {0x1F82, nullptr, "\u1F0A\u0399", "\u1F8A"},
    {0x1F83, nullptr, "\u1F0B\u0399", "\u1F8B"},
    {0x1F84, nullptr, "\u1F0C\u0399", "\u1F8C"},
    {0x1F85, nullptr, "\u1F0D\u0399", "\u1F8D"},
    {0x1F86, nullptr, "\u1F0E\u0399", "\u1F8E"},
    {0x1F87, nullptr, "\u1F0F\u0399", "\u1F8F"},
    {0x1F88, nullptr, "\u1F08\u0399", "\u1F88"},
    {0x1F89, nullptr, "\u1F09\u0399", "\u1F89"},
    {0x1F8A, nullptr, "\u1F0A\u0399", "\u1F8A"},
    {0x1F8B, nullptr, "\u1F0B\u0399", "\u1F8B"},
    {0x1F8C, nullptr, "\u1F0C\u0399", "\u1F8C"},
    {0x1F8D, nullptr, "\u1F0D\u0399", "\u1F8D"},
    {0x1F8E, nullptr, "\u1F0E\u0399", "\u1F8E"},
    {0x1F8F, nullptr, "\u1F0F\u0399", "\u1F8F"},
    {0x1F90, nullptr, "\u1F28\u0399", "\u1F98"},
    {0x1F91, nullptr, "\u1F29\u0399", "\u1F99"},
    {0x1F92, nullptr, "\u1F2A\u0399", "\u1F9A"},
    {0x1F93, nullptr, "\u1F2B\u0399", "\u1F9B"},
    {0x1F94, nullptr, "\u1F2C\u0399", "\u1F9C"},
    {0x1F95, nullptr, "\u1F2D\u0399", "\u1F9D"},
    {0x1F96, nullptr, "\u1F2E\u0399", "\u1F9E"},
    {0x1F97, nullptr, "\u1F2F\u0399", "\u1F9F"},
    {0x1F98, nullptr, "\u1F28\u0399", "\u1F98"},
    {0x1F99, nullptr, "\u1F29\u0399", "\u1F99"},
    {0x1F9A, nullptr, "\u1F2A\u0399", "\u1F9A"},
    {0x1F9B, nullptr, "\u1F2B\u0399", "\u1F9B"},
    {0x1F9C, nullptr, "\u1F2C\u0399", "\u1F9C"},
    {0x1F9D, nullptr, "\u1F2D\u0399", "\u1F9D"},
    {0x1F9E, nullptr, "\u1F2E\u0399", "\u1F9E"},
    {0x1F9F, nullptr, "\u1F2F\u0399", "\u1F9F"},
    {0x1FA0, nullptr, "\u1F68\u0399", "\u1FA8"},
    {0x1FA1, nullptr, "\u1F69\u0399", "\u1FA9"},
    {0x1FA2, nullptr, "\u1F6A\u0399", "\u1FAA"},
    {0x1FA3, nullptr, "\u1F6B\u0399", "\u1FAB"},
    {0x1FA4, nullptr, "\u1F6C\u0399", "\u1FAC"},
    {0x1FA5, nullptr, "\u1F6D\u0399", "\u1FAD"},
    {0x1FA6, nullptr, "\u1F6E\u0399", "\u1FAE"},
    {0x1FA7, nullptr, "\u1F6F\u0399", "\u1FAF"},
    {0x1FA8, nullptr, "\u1F68\u0399", "\u1FA8"},
    {0x1FA9, nullptr, "\u1F69\u0399", "\u1FA9"},
    {0x1FAA, nullptr, "\u1F6A\u0399", "\u1FAA"},
    {0x1FAB, nullptr, "\u1F6B\u0399", "\u1FAB"},
    {0x1FAC, nullptr, "\u1F6C\u0399", "\u1FAC"},
    {0x1FAD, nullptr, "\u1F6D\u0399", "\u1FAD"},
    {0x1FAE, nullptr, "\u1F6E\u0399", "\u1FAE"},
    {0x1FAF, nullptr, "\u1F6F\u0399", "\u1FAF"},
    {0x1FB2, nullptr, "\u1FBA\u0399", "\u1FBA\u0345"},
    {0x1FB3, nullptr, "\u0391\u0399", "\u1FBC"},
    {0x1FB4, nullptr, "\u0386\u0399", "\u0386\u0345"},
    {0x1FB6, nullptr, "\u0391\u0342", "\u0391\u0342"},
    {0x1FB7, nullptr, "\u0391\u0342\u0399", "\u0391\u0342\u0345"},
    {0x1FBC, nullptr, "\u0391\u0399", "\u1FBC"},
    {0x1FC2, nullptr, "\u1FCA\u0399", "\u1FCA\u0345"},
    {0x1FC3, nullptr, "\u0397\u0399", "\u1FCC"},
    {0x1FC4, nullptr, "\u0389\u0399", "\u0389\u0345"},
    {0x1FC6, nullptr, "\u0397\u0342", "\u0397\u0342"},
    {0x1FC7, nullptr, "\u0397\u0342\u0399", "\u0397\u0342\u0345"},
    {0x1FCC, nullptr, "\u0397\u0399", "\u1FCC"},
    {0x1FD2, nullptr, "\u0399\u0308\u0300", "\u0399\u0308\u0300"},
    {0x1FD3, nullptr, "\u0399\u0308\u0301", "\u0399\u0308\u0301"},
    {0x1FD6, nullptr, "\u0399\u0342", "\u0399\u0342"},
    {0x1FD7, nullptr, "\u0399\u0308\u0342", "\u0399\u0308\u0342"},
    {0x1FE2, nullptr, "\u03A5\u0308\u0300", "\u03A5\u0308\u0300"},
    {0x1FE3, nullptr, "\u03A5\u0308\u0301", "\u03A5\u0308\u0301"},
    {0x1FE4, nullptr, "\u03A1\u0313", "\u03A1\u0313"},
    {0x1FE6, nullptr, "\u03A5\u0342", "\u03A5\u0342"},
    {0x1FE7, nullptr, "\u03A5\u0308\u0342", "\u03A5\u0308\u0342"},
    {0x1FF2, nullptr, "\u1FFA\u0399", "\u1FFA\u0345"},
    {0x1FF3, nullptr, "\u03A9\u0399", "\u1FFC"},
    {0x1FF4, nullptr, "\u038F\u0399", "\u038F\u0345"},
    {0x1FF6, nullptr, "\u03A9\u0342", "\u03A9\u0342"},
    {0x1FF7, nullptr, "\u03A9\u0342\u0399", "\u03A9\u0342\u0345"},
    {0x1FFC, nullptr, "\u03A9\u0399", "\u1FFC"},
    {0xFB00, nullptr, "FF", "Ff"},
    {0xFB01, nullptr, "FI", "Fi"},
    {0xFB02, nullptr, "FL", "Fl"},
    {0xFB03, nullptr, "FFI", "Ffi"},
    {0xFB04, nullptr, "FFL", "Ffl"},
    {0xFB05, nullptr, "ST", "St"},
    {0xFB06, nullptr, "ST", "St"},
    {0xFB13, nullptr, "\u0544\u0546", "\u0544\u0576"},
    {0xFB14, nullptr, "\u0544\u0535", "\u0544\u0565"},
    {0xFB15, nullptr, "\u0544\u053B", "\u0544\u056B"},
    {0xFB16, nullptr, "\u054E\u0546", "\u054E\u0576"},
    {0xFB17, nullptr, "\u0544\u053D", "\u0544\u056D"},
};

// Binary search, so SPECIAL_CASES has to stay in ascending order of code point; a row out of place
// could be missed. Returns null when the character has no row.
const SpecialCase* special_case(char32_t c) {
    auto it = std::lower_bound(std::begin(SPECIAL_CASES), std::end(SPECIAL_CASES), c,
                               [](const SpecialCase& s, char32_t v) { return s.cp < v; });
    return it != std::end(SPECIAL_CASES) && it->cp == c ? &*it : nullptr;
}

void append_upper(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
        return;
    }
    // The table comes before utf8proc_toupper(), which maps one code point to one and so cannot
    // turn U+00DF into "SS".
    if (const SpecialCase* special = special_case(c)) {
        out += special->upper;
        return;
    }
    append_utf8(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c))));
}

// Title case differs from upper case for ligatures and digraphs: U+FB01 becomes "Fi" here but "FI"
// in append_upper(), and U+01C6 becomes U+01C5, not U+01C4.
void append_title(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
        return;
    }
    if (const SpecialCase* special = special_case(c)) {
        out += special->title;
        return;
    }
    append_utf8(out, static_cast<char32_t>(utf8proc_totitle(static_cast<utf8proc_int32_t>(c))));
}

// Lower case of cps[i], with the Greek final sigma rule applied in context.
void append_lower(std::string& out, const std::u32string& cps, std::size_t i) {
    // Takes the whole text and an index, not a single character, because the lower case of a
    // capital sigma depends on what stands around it.
    char32_t c = cps[i];
    if (c < 0x80) {
        out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
        return;
    }
    if (const SpecialCase* special = special_case(c); special && special->lower) {
        out += special->lower;
        return;
    }
    // Capital sigma becomes the final form U+03C2 when a cased character precedes it and none
    // follows, with ignorable characters skipped on both sides. The last letter of "ΟΔΟΣ" becomes
    // U+03C2, while a lone "Σ" or the first letter of "ΣΑ" becomes U+03C3.
    if (c == 0x3A3) {
        bool cased_before = false;
        // The test and decrement are joined so that the unsigned index stops after 0 and does not
        // wrap; with i == 0 the body does not run.
        for (std::size_t j = i; j-- > 0;) {
            if (is_case_ignorable(cps[j]))
                continue;
            cased_before = is_cased(cps[j]);
            break;
        }
        bool cased_after = false;
        for (std::size_t j = i + 1; j < cps.size(); ++j) {
            if (is_case_ignorable(cps[j]))
                continue;
            cased_after = is_cased(cps[j]);
            break;
        }
        append_utf8(out, cased_before && !cased_after ? 0x3C2 : 0x3C3);
        return;
    }
    append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
}

std::string utf8proc_transform(std::string_view s, int options) {
    // utf8proc refuses malformed UTF-8 with an error, so bad sequences are replaced first.
    std::string clean = sanitized(s);
    utf8proc_uint8_t* out = nullptr;
    auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(clean.data()),
                          static_cast<utf8proc_ssize_t>(clean.size()), &out, static_cast<utf8proc_option_t>(options));
    // A negative result is an utf8proc error code. The text then comes back sanitized but not
    // normalized, and there is no buffer to free.
    if (n < 0)
        return clean;
    std::string result(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
    // utf8proc_map() allocates the result with malloc and leaves it to the caller, hence free and
    // not delete.
    std::free(out);
    return result;
}

// The same set as Python's str.splitlines(). It is narrower than is_space(): 0x1F, for example, is
// white space but does not end a line.
bool is_line_break(char32_t c) {
    switch (c) {
    case '\n':
    case '\r':
    case 0x0B:
    case 0x0C:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

} // namespace

bool valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    char32_t cp;
    while (i < bytes.size()) {
        // ASCII eight bytes at a time.
        for (std::uint64_t w; i + 8 <= bytes.size(); i += 8) {
            // memcpy reads the word without needing aligned data. The mask tests the top bit of
            // all eight bytes at once, so byte order does not matter.
            std::memcpy(&w, bytes.data() + i, 8);
            if (w & 0x8080808080808080ull)
                break;
        }
        if (i == bytes.size())
            break;
        auto b = static_cast<unsigned char>(bytes[i]);
        // Steps singly through ASCII in a word that also holds a longer character, or in a tail
        // under eight bytes; the outer loop then tries whole words again.
        if (b < 0x80) {
            ++i;
            continue;
        }
        bool bad = false;
        i += decode_at(bytes, i, cp, &bad);
        if (bad)
            return false;
    }
    return true;
}

std::string decode_with_replacement(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    char32_t cp;
    while (i < bytes.size()) {
        bool bad = false;
        std::size_t n = decode_at(bytes, i, cp, &bad);
        // Good sequences are copied as they stand. A bad one becomes the three bytes of U+FFFD, so
        // the output can outgrow the reserved size: a lone FF turns one byte into three.
        if (bad)
            append_utf8(out, cp);
        else
            out.append(bytes.substr(i, n));
        i += n;
    }
    return out;
}

std::optional<std::string> decode_cp1252(std::string_view bytes) {
    // Code points for bytes 80 to 9F, where this code page differs from Latin-1. A 0 marks a byte
    // with no character, and one such byte makes the whole decoding fail with nullopt.
    static constexpr char16_t HIGH[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
    };
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        auto b = static_cast<unsigned char>(ch);
        if (b >= 0x80 && b < 0xA0) {
            char16_t c = HIGH[b - 0x80];
            if (c == 0)
                return std::nullopt;
            append_utf8(out, c);
        } else {
            // Outside 80 to 9F the byte value is the code point itself.
            append_utf8(out, b);
        }
    }
    return out;
}

std::string decode_latin1(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes)
        append_utf8(out, static_cast<unsigned char>(ch));
    return out;
}

std::u32string to_u32(std::string_view utf8) {
    std::u32string out;
    // The byte count is an upper bound for the number of characters, as each takes at least one
    // byte.
    out.reserve(utf8.size());
    std::size_t i = 0;
    char32_t cp;
    while (i < utf8.size()) {
        i += decode_at(utf8, i, cp);
        out.push_back(cp);
    }
    return out;
}

std::string from_u32(std::u32string_view cps) {
    std::string out;
    out.reserve(cps.size());
    for (char32_t c : cps)
        append_utf8(out, c);
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    // Surrogates and values above 10FFFF have no UTF-8 form. Replacing them here is what keeps the
    // output of from_u32() and the case functions valid whatever code points come in.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = REPLACEMENT;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // Three-byte form: the top four bits go into the lead byte, then six and six. U+20AC gives
        // E2, 82, AC.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Agrees with to_u32(s).size(), including on malformed input, so its result can be used as an
// offset for slice() and find().
std::size_t length(std::string_view s) {
    std::size_t n = 0, i = 0;
    char32_t cp;
    while (i < s.size()) {
        i += decode_at(s, i, cp);
        ++n;
    }
    return n;
}

std::size_t columns(std::string_view s) {
    std::size_t n = 0, i = 0;
    char32_t cp;
    while (i < s.size()) {
        i += decode_at(s, i, cp);
        const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
        // Terminal width, not character count: a combining mark adds 0 and a wide East Asian
        // character 2, so "e" followed by U+0301 takes one column.
        n += w > 0 ? static_cast<std::size_t>(w) : 0;
    }
    return n;
}

std::string cut(std::string_view s, std::size_t n) {
    // The cut falls between characters, so a multi-byte one is not split; an n beyond the text
    // gives the whole of it.
    return sanitized(s.substr(0, byte_of_cp(s, n)));
}

std::string slice(std::string_view s, std::size_t start, std::size_t end) {
    if (end <= start)
        return {};
    std::size_t b = byte_of_cp(s, start);
    // The end is measured from b, so the part before it is not decoded twice. For "héllo" with 1
    // and 3, b is 1 and the next two characters take 3 bytes, which gives "él". The value npos
    // means up to the end.
    std::size_t e = end == std::string_view::npos ? s.size() : b + byte_of_cp(s.substr(b), end - start);
    return sanitized(s.substr(b, e - b));
}

std::optional<std::size_t> find(std::string_view haystack, std::string_view needle, std::size_t from) {
    std::size_t b = byte_of_cp(haystack, from);
    // byte_of_cp() stops at the end for an offset that is too large, so the length tells "exactly
    // at the end" from "beyond it". An empty needle is found in the first case and not in the
    // second.
    if (b == haystack.size() && length(haystack) < from)
        return std::nullopt;
    // In valid UTF-8 a needle cannot match in the middle of a character, because lead and
    // continuation bytes do not overlap. A plain byte search is therefore exact, and just its
    // position needs converting.
    if (valid_utf8(haystack) && valid_utf8(needle)) {
        auto pos = haystack.find(needle, b);
        if (pos == std::string_view::npos)
            return std::nullopt;
        return byte_to_cp(haystack, pos);
    }
    // With malformed text on either side the decoded forms are compared, so a bad sequence matches
    // another bad one or a real U+FFFD.
    std::u32string h = to_u32(haystack), n = to_u32(needle);
    auto pos = h.find(n, from);
    if (pos == std::u32string::npos)
        return std::nullopt;
    return pos;
}

std::size_t byte_to_cp(std::string_view s, std::size_t byte_offset) {
    std::size_t n = 0, i = 0;
    char32_t cp;
    // Offsets past the end count as the end. One inside a character counts that character too:
    // offset 1 in the two-byte "é" gives 1.
    byte_offset = std::min(byte_offset, s.size());
    while (i < byte_offset) {
        i += decode_at(s, i, cp);
        ++n;
    }
    return n;
}

std::size_t cp_to_byte(std::string_view s, std::size_t cp_offset) {
    return byte_of_cp(s, cp_offset);
}

// The set that Python's str.isspace() accepts. It includes the separators 1C to 1F and the
// no-break spaces, but not the zero-width space U+200B.
bool is_space(char32_t c) {
    if ((c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20))
        return true;
    switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// Letters only; combining marks are not included, so a decomposed accent is not alphabetic.
bool is_alpha(char32_t c) {
    return in_category(c, {UTF8PROC_CATEGORY_LU, UTF8PROC_CATEGORY_LL, UTF8PROC_CATEGORY_LT, UTF8PROC_CATEGORY_LM,
                           UTF8PROC_CATEGORY_LO});
}

// Decimal digits of any script. Superscripts and fractions fall under another number category,
// which is_alnum() does accept.
bool is_digit(char32_t c) {
    return in_category(c, {UTF8PROC_CATEGORY_ND});
}

int digit_value(char32_t c) {
    if (c >= U'0' && c <= U'9')
        return static_cast<int>(c - U'0');
    if (!is_digit(c))
        return -1;
    // Unicode keeps every decimal digit set as ten consecutive code points from zero, and adjacent sets
    // start right after one another, so the offset from the start of the run of digits gives the value.
    char32_t start = c;
    // U+0663 walks back to U+0660 and gives 3. The remainder matters where sets touch: the
    // mathematical digits run on from U+1D7CE, so U+1D7D9 is at offset 11 and gives 1.
    while (start > 0 && is_digit(start - 1))
        --start;
    return static_cast<int>((c - start) % 10);
}

std::optional<int> decimal_number(std::string_view digits) {
    // Signs, spaces and empty text are refused, while leading zeros and digits of different
    // scripts are accepted.
    if (digits.empty())
        return std::nullopt;
    long long value = 0;
    for (char32_t c : to_u32(digits)) {
        const int d = digit_value(c);
        if (d < 0)
            return std::nullopt;
        value = value * 10 + d;
        // Checked after each digit, so the long long holds at most ten times the largest int plus
        // 9 and cannot overflow. "2147483648" is refused where int has 32 bits.
        if (value > std::numeric_limits<int>::max())
            return std::nullopt;
    }
    return static_cast<int>(value);
}

bool is_alnum(char32_t c) {
    return is_alpha(c) || in_category(c, {UTF8PROC_CATEGORY_ND, UTF8PROC_CATEGORY_NL, UTF8PROC_CATEGORY_NO});
}

// The characters that \w matches in a Python text pattern.
bool is_word(char32_t c) {
    return c == '_' || is_alnum(c);
}

namespace {

// Returns a byte count, so the result can be used directly with substr().
std::size_t space_prefix(std::string_view s) {
    std::size_t i = 0;
    char32_t cp;
    while (i < s.size()) {
        std::size_t n = decode_at(s, i, cp);
        if (!is_space(cp))
            break;
        i += n;
    }
    return i;
}

// End of s without its trailing white space, found by stepping back one character at a time.
std::size_t trimmed_end(std::string_view s, std::size_t floor) {
    std::size_t end = s.size();
    while (end > floor) {
        std::size_t start = end - 1;
        // Steps back over continuation bytes to the lead byte, four bytes at most. For a text
        // ending in E3 80 80, the space U+3000, start moves from the last 80 to E3.
        while (start > floor && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4)
            --start;
        char32_t cp;
        bool bad = false;
        std::size_t n = decode_at(s, start, cp, &bad);
        // A malformed ending is not white space and stays for sanitized() to replace. The length
        // test catches a stray byte after a space: in 20 80 the decoding starts at 20 but covers
        // one byte of two, so nothing is trimmed.
        if (bad || start + n != end || !is_space(cp))
            break;
        end = start;
    }
    return end;
}

} // namespace

std::string strip(std::string_view s) {
    std::size_t b = space_prefix(s);
    // The prefix length is the floor for the search from the end. In a text of white space alone
    // both meet at s.size(), and the length is 0, not a wrapped difference.
    return sanitized(s.substr(b, trimmed_end(s, b) - b));
}

std::string lstrip(std::string_view s) {
    return sanitized(s.substr(space_prefix(s)));
}

std::string rstrip(std::string_view s) {
    return sanitized(s.substr(0, trimmed_end(s, 0)));
}

std::string strip_chars(std::string_view s, std::string_view chars) {
    // `chars` is a set of characters, not a prefix or suffix: stripping "xy" from "xxabyx" leaves
    // "ab". Decoding both sides keeps a multi-byte character from matching by single bytes.
    std::u32string cps = to_u32(s), set = to_u32(chars);
    std::size_t b = 0, e = cps.size();
    while (b < e && set.find(cps[b]) != std::u32string::npos)
        ++b;
    while (e > b && set.find(cps[e - 1]) != std::u32string::npos)
        --e;
    return from_u32(std::u32string_view(cps).substr(b, e - b));
}

std::string lower(std::string_view s) {
    // ASCII has no special or context-dependent mappings, so bytes can be changed in place with
    // the result the longer path would give.
    if (is_ascii(s)) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    std::u32string cps = to_u32(s);
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < cps.size(); ++i)
        append_lower(out, cps, i);
    return out;
}

std::string upper(std::string_view s) {
    if (is_ascii(s)) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    std::string out;
    out.reserve(s.size());
    // Goes character by character with no context, unlike lower(); the result may be longer than
    // the input, as "ß" becomes "SS".
    for (char32_t c : to_u32(s))
        append_upper(out, c);
    return out;
}

std::string title(std::string_view s) {
    std::u32string cps = to_u32(s);
    std::string out;
    out.reserve(s.size());
    bool previous_cased = false;
    for (std::size_t i = 0; i < cps.size(); ++i) {
        // A character starts a word when the one before it is not cased. As in Python, the
        // apostrophe therefore starts a new one: "they're" becomes "They'Re".
        if (previous_cased)
            append_lower(out, cps, i);
        else
            append_title(out, cps[i]);
        // Judged on the source character, not on what was appended, since one character may have
        // produced several.
        previous_cased = is_cased(cps[i]);
    }
    return out;
}

std::string capitalize(std::string_view s) {
    std::u32string cps = to_u32(s);
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < cps.size(); ++i) {
        // The first character gets the title form even if it has no case, and the rest is lowered
        // regardless: "1ABC" becomes "1abc".
        if (i == 0)
            append_title(out, cps[i]);
        else
            append_lower(out, cps, i);
    }
    return out;
}

std::string nfkd(std::string_view s) {
    // COMPAT also unfolds presentation forms, so U+FB01 becomes "fi"; "é" becomes "e" followed by
    // U+0301.
    return utf8proc_transform(s, UTF8PROC_STABLE | UTF8PROC_COMPAT | UTF8PROC_DECOMPOSE);
}

std::string nfc(std::string_view s) {
    // Without COMPAT just canonical equivalents are joined: "e" and U+0301 become "é", but U+FB01
    // stays as it is.
    return utf8proc_transform(s, UTF8PROC_STABLE | UTF8PROC_COMPOSE);
}

std::string fold_accents(std::string_view s) {
    std::string out;
    for (char32_t c : to_u32(nfkd(s))) {
        // Decomposition has split accents from their letters, and a nonzero combining class marks
        // the accents to drop: "é" becomes "e". A letter without a decomposition, such as "ø", is
        // kept.
        if (utf8proc_get_property(static_cast<utf8proc_int32_t>(c))->combining_class == 0)
            append_utf8(out, c);
    }
    return out;
}

std::vector<std::string> split_ws(std::string_view s) {
    std::vector<std::string> parts;
    std::string current;
    bool in_word = false;
    std::size_t i = 0;
    char32_t cp;
    while (i < s.size()) {
        i += decode_at(s, i, cp);
        if (is_space(cp)) {
            if (in_word)
                parts.push_back(std::move(current));
            // The string has been moved from and its content is unspecified, so it has to be
            // emptied before the next word.
            current.clear();
            in_word = false;
        } else {
            append_utf8(current, cp);
            // Set with the first character of a word, so runs of white space and white space at
            // either end give no empty parts.
            in_word = true;
        }
    }
    if (in_word)
        parts.push_back(std::move(current));
    return parts;
}

std::vector<std::string> split(std::string_view s, std::string_view sep) {
    std::vector<std::string> parts;
    // An empty separator would be found at the same place forever; the text is returned as one
    // part instead.
    if (sep.empty()) {
        parts.push_back(sanitized(s));
        return parts;
    }
    std::size_t start = 0;
    while (true) {
        auto pos = s.find(sep, start);
        if (pos == std::string_view::npos) {
            // The rest is added even when empty, so there is one part more than there are
            // separators: "a,,b" gives "a", "" and "b", and an empty text gives one empty part.
            parts.push_back(sanitized(s.substr(start)));
            break;
        }
        parts.push_back(sanitized(s.substr(start, pos - start)));
        start = pos + sep.size();
    }
    return parts;
}

std::vector<std::string> split_lines(std::string_view s) {
    std::vector<std::string> lines;
    std::u32string cps = to_u32(s);
    std::size_t start = 0, i = 0;
    while (i < cps.size()) {
        if (!is_line_break(cps[i])) {
            ++i;
            continue;
        }
        lines.push_back(from_u32(std::u32string_view(cps).substr(start, i - start)));
        // Steps onto the '\n' of a "\r\n" pair so that the two end one line; the increment below
        // then passes the break itself.
        if (cps[i] == '\r' && i + 1 < cps.size() && cps[i + 1] == '\n')
            ++i;
        start = ++i;
    }
    // A break at the end of the text does not open another line: "a\r\nb\n" gives "a" and "b",
    // while "a\n\n" gives "a" and "".
    if (start < cps.size())
        lines.push_back(from_u32(std::u32string_view(cps).substr(start)));
    return lines;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += sep;
        out += parts[i];
    }
    return out;
}

std::string collapse_ws(std::string_view s) {
    // White space at both ends disappears as well, because split_ws() yields no empty parts.
    return join(split_ws(s), " ");
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
    // find() matches an empty text without moving forward, so the loop below would not end.
    if (from.empty())
        return std::string(s);
    std::string out;
    std::size_t start = 0;
    while (true) {
        auto pos = s.find(from, start);
        if (pos == std::string_view::npos)
            break;
        out.append(s.substr(start, pos - start));
        out.append(to);
        // The search resumes after the match in the source, so inserted text is not searched
        // again: replacing "aa" with "a" in "aaa" gives "aa".
        start = pos + from.size();
    }
    out.append(s.substr(start));
    return out;
}

bool contains(std::string_view s, std::string_view part) {
    // A byte comparison without decoding; an empty `part` is contained in any text.
    return s.find(part) != std::string_view::npos;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Lets callers tell a character that is not a hex digit from the digit 0.
    return -1;
}

} // namespace orvant::text
