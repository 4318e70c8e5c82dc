/*
 * Turns free text into file names and single-line fields. For a name, the text is decoded,
 * unsuitable characters are replaced, the ends are trimmed and reserved names are marked; only
 * then is the length measured, and a stem that is too long is cut and finished again.
 */
#include "core/note_names.h"

#include "core/text.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace orvant::files {

namespace {

bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

bool is_name_bad(char32_t c) {
    return is_control(c) || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
           c == '>' || c == '|';
}

bool is_trimmed(char c) {
    return c == ' ' || c == '.';
}

std::string trim_blanks_and_dots(std::string s) {
    std::size_t first = 0;
    while (first < s.size() && is_trimmed(s[first]))
        ++first;
    std::size_t last = s.size();
    while (last > first && is_trimmed(s[last - 1]))
        --last;
    return s.substr(first, last - first);
}

// Windows refuses these as a name, with or without an extension.
bool is_reserved(std::string_view stem) {
    // Only the part before the first dot counts, without trailing blanks and in upper case: "con
    // .txt" gives "CON" and is reserved.
    std::string base = text::upper(text::rstrip(stem.substr(0, stem.find('.'))));
    static constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
    for (auto name : plain)
        if (base == name)
            return true;
    return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' && base[3] <= '9';
}

// The longest prefix of `s` within `max_bytes` that ends on a character boundary.
std::string cut_bytes(const std::string& s, std::size_t max_bytes) {
    if (s.size() <= max_bytes)
        return s;
    // s[end] is the first byte dropped. While it is a UTF-8 continuation byte the cut would split
    // a character, so it moves back: "aé" (3 bytes) cut to 2 gives "a".
    std::size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80)
        --end;
    return s.substr(0, end);
}

std::string short_hash(std::string_view text) {
    std::uint32_t h = 2166136261u; // FNV-1a: stable across runs and builds
    for (unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    char out[9];
    std::snprintf(out, sizeof out, "%08x", h);
    return out;
}

std::string cleaned(std::string_view text) {
    std::string out;
    for (char32_t c : text::to_u32(text::decode_with_replacement(text)))
        text::append_utf8(out, is_name_bad(c) ? U'-' : c);
    return out;
}

std::string finished(std::string stem) {
    // Trimming comes first because it can expose a reserved name, as " CON" becomes "CON".
    stem = trim_blanks_and_dots(std::move(stem));
    if (!stem.empty() && is_reserved(stem))
        stem += "_";
    return stem;
}

} // namespace

std::string safe_stem(std::string_view text, std::size_t max_bytes) {
    std::string stem = finished(cleaned(text));
    // Cutting can leave a trailing dot or blank.
    return stem.size() > max_bytes ? finished(cut_bytes(stem, max_bytes)) : stem;
}

std::string safe_file_name(std::string_view text, std::string_view extension, std::string_view fallback) {
    const std::size_t room = NOTE_NAME_MAX_BYTES - extension.size();
    std::string whole = finished(cleaned(text));
    std::string stem = whole;
    if (stem.size() > room) {
        // The mark takes 9 bytes, so ".md" leaves 197 for the stem and 188 for the cut text. It
        // hashes the raw text, so differences lost in cleaning or cutting still enter the hash.
        const std::string mark = "~" + short_hash(text);
        stem = safe_stem(whole, room - mark.size()) + mark;
    }
    // Text of nothing but blanks and dots ends up here.
    if (stem.empty())
        stem = fallback;
    return stem + std::string(extension);
}

std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue; // CRLF is one break: its LF makes the blank
        out.push_back(text[i] == '\n' || text[i] == '\r' ? ' ' : text[i]);
    }
    return out;
}

} // namespace orvant::files
