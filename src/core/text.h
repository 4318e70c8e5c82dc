#pragma once

// UTF-8 text helpers with code-point semantics: every length, position and cut counts code points,
// never bytes. Invalid UTF-8 reads as U+FFFD.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvant::text {

inline constexpr char32_t REPLACEMENT = 0xFFFD;

bool valid_utf8(std::string_view bytes);
// Bytes → valid UTF-8, each undecodable byte replaced by U+FFFD.
std::string decode_with_replacement(std::string_view bytes);
// Windows-1252 → UTF-8; absent when a byte has no character there (0x81, 0x8D, 0x8F, 0x90, 0x9D).
std::optional<std::string> decode_cp1252(std::string_view bytes);
// Latin-1 → UTF-8; every byte decodes.
std::string decode_latin1(std::string_view bytes);

std::u32string to_u32(std::string_view utf8);
std::string from_u32(std::u32string_view cps);
void append_utf8(std::string& out, char32_t cp);

// Number of code points.
std::size_t length(std::string_view s);
// The columns a terminal gives the text (wide characters two, combining marks none); escape sequences
// are not recognised.
std::size_t columns(std::string_view s);
// The first n code points.
std::string cut(std::string_view s, std::size_t n);
// Code points [start, end), clamped like a Python slice with non-negative bounds.
std::string slice(std::string_view s, std::size_t start, std::size_t end = std::string_view::npos);
// Code-point position of needle at or after code-point position from; absent when not found.
std::optional<std::size_t> find(std::string_view haystack, std::string_view needle, std::size_t from = 0);
std::size_t byte_to_cp(std::string_view s, std::size_t byte_offset);
std::size_t cp_to_byte(std::string_view s, std::size_t cp_offset);

// Character classes as Python's str methods see them.
bool is_space(char32_t c);
bool is_alpha(char32_t c); // a letter in any script
bool is_digit(char32_t c); // decimal digit (Nd)
// The value of a decimal digit of any script (Nd), e.g. U+FF13 gives 3; -1 for any other character.
int digit_value(char32_t c);
// The value of a hexadecimal digit, either case; -1 for any other character.
int hex_value(char c);
// The number a run of decimal digits of any script spells; absent when empty, another character is in
// it, or the value does not fit in an int.
std::optional<int> decimal_number(std::string_view digits);
bool is_alnum(char32_t c);
bool is_word(char32_t c); // \w: letters, numbers and the underscore (marks are not word characters)

// Trim Unicode white space (Python str.strip()).
std::string strip(std::string_view s);
std::string lstrip(std::string_view s);
std::string rstrip(std::string_view s);
// Trim any of the given characters.
std::string strip_chars(std::string_view s, std::string_view chars);

std::string lower(std::string_view s);
std::string upper(std::string_view s);
// Python str.title(): upper case after a non-cased character, lower case elsewhere.
std::string title(std::string_view s);
// Python str.capitalize(): first character upper, the rest lower.
std::string capitalize(std::string_view s);
std::string nfkd(std::string_view s);
std::string nfc(std::string_view s);
// NFKD with the combining marks removed (accents folded away).
std::string fold_accents(std::string_view s);

// Python str.split() without arguments: runs of white space separate, no empty parts.
std::vector<std::string> split_ws(std::string_view s);
// Python str.split(sep): every occurrence separates, empty parts kept.
std::vector<std::string> split(std::string_view s, std::string_view sep);
// Python str.splitlines() (LF, CR, CRLF and the Unicode line separators).
std::vector<std::string> split_lines(std::string_view s);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
// Runs of white space become one blank; the ends are trimmed.
std::string collapse_ws(std::string_view s);
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);
bool contains(std::string_view s, std::string_view part);

// Text cut to n code points, for logs and previews.
inline std::string preview(std::string_view s, std::size_t n) {
    return cut(s, n);
}

} // namespace orvant::text
