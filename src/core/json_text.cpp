/*
 * Writes JSON values as text in a few fixed layouts and reads JSON text back. Writing goes through
 * encode, where a Style sets the escaping, indent and separators for the recursive write_value.
 * Reading goes through parse, which checks the nesting depth and then lets the library's parser
 * feed a MovingBuilder; malformed text gives an absent value, not an exception. The typed getters
 * share find_member and return a fallback when a member is missing or has another type. For text
 * with a JSON object somewhere inside it, _loads cuts out candidate substrings and tries to parse
 * them in turn.
 */
#include "core/json_text.h"

#include "core/regex.h"
#include "core/text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace orvant::json_text {

namespace {

enum class Ascii { Escape, Keep };

struct Style {
    Ascii ascii;
    int indent; // < 0: one line
    const char* item_sep;
    const char* key_sep;
};

void append_hex4(std::string& out, unsigned value) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", value & 0xFFFF);
    out += buf;
}

// The two-character escapes both encodings share; false for any other character.
bool append_short_escape(std::string& out, char32_t c) {
    switch (c) {
    case '"':
        out += "\\\"";
        return true;
    case '\\':
        out += "\\\\";
        return true;
    case '\n':
        out += "\\n";
        return true;
    case '\r':
        out += "\\r";
        return true;
    case '\t':
        out += "\\t";
        return true;
    case '\b':
        out += "\\b";
        return true;
    case '\f':
        out += "\\f";
        return true;
    }
    return false;
}

void write_string(std::string& out, std::string_view raw, Ascii ascii) {
    // Invalid UTF-8 is repaired before writing, so the output is valid text even when the stored
    // string is not.
    std::string clean = text::valid_utf8(raw) ? std::string(raw) : text::decode_with_replacement(raw);
    out.push_back('"');
    if (ascii == Ascii::Keep) {
        // Going byte by byte is enough here: the bytes of a multi-byte UTF-8 character are all
        // 0x80 or above, so they match neither an escape nor the control range and pass through
        // unchanged.
        for (char ch : clean) {
            auto c = static_cast<unsigned char>(ch);
            if (append_short_escape(out, c))
                continue;
            if (c < 0x20)
                append_hex4(out, c);
            else
                out.push_back(ch);
        }
    } else {
        for (char32_t c : text::to_u32(clean)) {
            if (append_short_escape(out, c))
                continue;
            if (c >= 0x20 && c < 0x7F) {
                out.push_back(static_cast<char>(c));
            } else if (c < 0x10000) {
                append_hex4(out, c);
            } else {
                char32_t v = c - 0x10000;
                append_hex4(out, 0xD800 + (v >> 10));
                append_hex4(out, 0xDC00 + (v & 0x3FF));
            }
        }
    }
    out.push_back('"');
}

// Python's float repr: the shortest text that reads back, fixed notation for exponents -4..15.
void write_float(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-Infinity" : "Infinity";
        return;
    }
    char buf[64];
    // Without a precision argument to_chars yields the shortest digits that read back to the same
    // double, always as d.ddde±xx, which is then taken apart into digits and exponent.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    bool negative = !sci.empty() && sci[0] == '-';
    if (negative)
        sci.remove_prefix(1);
    auto e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos))
        if (c != '.')
            digits.push_back(c);
    int exponent = std::stoi(std::string(sci.substr(e_pos + 1)));
    if (negative)
        out.push_back('-');
    // Large and small magnitudes keep the exponent form with at least two exponent digits, as in
    // "1e+16" or "1.5e-07".
    if (exponent < -4 || exponent >= 16) {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        char ebuf[16];
        std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += ebuf;
        return;
    }
    int point = exponent + 1; // digits before the decimal point
    // For 0.0001 the exponent is -4 and point is -3, so three zeros follow "0." before the digit
    // 1.
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (static_cast<std::size_t>(point) < digits.size()) {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(point));
    } else {
        // The digits end before the decimal point, so zeros fill the gap: 1500 has digits "15" and
        // point 4, giving "1500.0". The ".0" keeps the number a float when it is read back.
        out += digits;
        out.append(static_cast<std::size_t>(point) - digits.size(), '0');
        out += ".0";
    }
}

// Call only with an indent of 0 or more; a negative one would turn into a huge count in the cast.
void newline(std::string& out, const Style& style, int depth) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(style.indent * depth), ' ');
}

// Appends the value to out and recurses for each nested level, with depth counting the levels for
// the indent.
void write_value(std::string& out, const Json& v, const Style& style, int depth) {
    switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        out += "null";
        break;
    case Json::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        break;
    case Json::value_t::number_integer:
        out += std::to_string(v.get<std::int64_t>());
        break;
    case Json::value_t::number_unsigned:
        out += std::to_string(v.get<std::uint64_t>());
        break;
    case Json::value_t::number_float:
        write_float(out, v.get<double>());
        break;
    case Json::value_t::string:
        write_string(out, v.get_ref<const std::string&>(), style.ascii);
        break;
    case Json::value_t::binary: {
        // JSON has no binary type, so the bytes are written as an array of numbers.
        Json bytes = Json::array();
        for (auto b : v.get_binary())
            bytes.push_back(b);
        write_value(out, bytes, style, depth);
        break;
    }
    case Json::value_t::array: {
        // Empty containers stay on one line even in the indented layout.
        if (v.empty()) {
            out += "[]";
            break;
        }
        out.push_back('[');
        bool first = true;
        for (const auto& item : v) {
            if (!first)
                out += style.item_sep;
            first = false;
            if (style.indent >= 0)
                newline(out, style, depth + 1);
            write_value(out, item, style, depth + 1);
        }
        if (style.indent >= 0)
            newline(out, style, depth);
        out.push_back(']');
        break;
    }
    case Json::value_t::object: {
        if (v.empty()) {
            out += "{}";
            break;
        }
        out.push_back('{');
        bool first = true;
        for (const auto& [key, item] : v.items()) {
            if (!first)
                out += style.item_sep;
            first = false;
            if (style.indent >= 0)
                newline(out, style, depth + 1);
            write_string(out, key, style.ascii);
            out += style.key_sep;
            write_value(out, item, style, depth + 1);
        }
        if (style.indent >= 0)
            newline(out, style, depth);
        out.push_back('}');
        break;
    }
    }
}

std::string encode(const Json& value, const Style& style) {
    std::string out;
    write_value(out, value, style, 0);
    return out;
}

// The pointer refers into obj, so it is valid only while obj lives and is not changed. Null means
// that obj is no object or lacks the key.
const Json* find_member(const Json& obj, std::string_view key) {
    if (!obj.is_object())
        return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// Python's decoder gives up at about a thousand levels; so do we, before any recursion can run deep.
constexpr int MAX_DEPTH = 1000;

// A cheap scan made before parsing. It counts brackets outside strings without matching their
// kinds; 1000 open levels pass and the next one is refused.
bool nesting_too_deep(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            // Skips the escaped character, so that \" does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_DEPTH)
                return true;
        } else if (c == ']' || c == '}') {
            // Stray closing brackets may take the count below zero, which is harmless because the
            // parser rejects such text at the first of them.
            --depth;
        }
    }
    return false;
}

} // namespace

// One line with blanks after the separators, like {"a": 1, "b": 2}. Newlines inside strings are
// escaped, so the result holds no raw line break.
std::string event_data(const Json& value) {
    return encode(value, {Ascii::Keep, -1, ", ", ": "});
}

// Indented by two blanks. The item separator has no trailing blank because a line break follows
// it.
std::string store(const Json& value) {
    return encode(value, {Ascii::Keep, 2, ",", ": "});
}

std::string ascii(const Json& value) {
    return encode(value, {Ascii::Escape, -1, ", ", ": "});
}

std::string compact(const Json& value) {
    return encode(value, {Ascii::Keep, -1, ",", ":"});
}

// A string is returned bare, without quotes or escapes, and booleans are spelled as in Python;
// other values get the library's compact text.
std::string as_text(const Json& value) {
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_boolean())
        return value.get<bool>() ? "True" : "False";
    return value.dump();
}

namespace {

// Builds the value as the library's own builder does, but moves each text out of the parser's buffer
// instead of copying it: a body that is one long text is then held once beside the raw bytes, not twice.
class MovingBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    // Keeps a reference to the root, which must outlive the builder.
    explicit MovingBuilder(Json& root) : m_root(root) {}

    bool null() { return add(Json(nullptr)); }
    bool boolean(bool v) { return add(Json(v)); }
    bool number_integer(number_integer_t v) { return add(Json(v)); }
    bool number_unsigned(number_unsigned_t v) { return add(Json(v)); }
    bool number_float(number_float_t v, const string_t&) { return add(Json(v)); }
    bool string(string_t& v) { return add(Json(std::move(v))); }
    bool binary(binary_t& v) { return add(Json::binary(std::move(v))); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(string_t& k) {
        // operator[] creates a null member or finds the one already there, so when a key is
        // repeated the last value wins.
        m_slot = &(*m_open.back())[std::move(k)];
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }
    // Returning false ends the parse, and sax_parse then returns false as well.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // Where the next value goes: the root, the end of the open array, or the slot of the last key.
    Json* place(Json&& v) {
        if (m_open.empty()) {
            m_root = std::move(v);
            return &m_root;
        }
        Json& top = *m_open.back();
        if (top.is_array()) {
            // Only the innermost container grows, so the pointers in m_open to its ancestors stay
            // valid while it is open.
            top.push_back(std::move(v));
            return &top.back();
        }
        *m_slot = std::move(v);
        return m_slot;
    }
    bool add(Json&& v) {
        place(std::move(v));
        return true;
    }
    bool open(Json&& container) {
        // The container is placed empty first and then filled where it stands; the address
        // returned by place becomes the new innermost entry.
        m_open.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        m_open.pop_back();
        return true;
    }

    Json& m_root;
    // The open containers from outermost to innermost, pointing into the tree under m_root.
    std::vector<Json*> m_open;
    // Set by key and used by the value right after it. It goes stale once an inner object closes,
    // but the next key sets it again before it is used.
    Json* m_slot = nullptr;
};

} // namespace

std::optional<Json> parse(std::string_view text) {
    // Has to come before the parse, since later work on the value, such as write_value, recurses
    // once per level.
    if (nesting_too_deep(text))
        return std::nullopt;
    try {
        Json value;
        MovingBuilder builder(value);
        if (!Json::sax_parse(text.begin(), text.end(), &builder))
            return std::nullopt;
        return std::optional<Json>(std::move(value));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A value of another type is not converted: a number stored under the key gives the fallback.
std::string get_string(const Json& obj, std::string_view key, std::string_view fallback) {
    const Json* v = find_member(obj, key);
    if (!v || !v->is_string())
        return std::string(fallback);
    return v->get<std::string>();
}

long long get_int(const Json& obj, std::string_view key, long long fallback) {
    const Json* v = find_member(obj, key);
    if (!v)
        return fallback;
    // The library counts unsigned numbers as integers too, so they are excluded here and
    // range-checked below.
    if (v->is_number_integer() && !v->is_number_unsigned())
        return v->get<long long>();
    if (v->is_number_unsigned()) {
        auto u = v->get<unsigned long long>();
        return u > static_cast<unsigned long long>(std::numeric_limits<long long>::max()) ? fallback
                                                                                          : static_cast<long long>(u);
    }
    // A float is accepted only when it is a whole number: 3.0 gives 3, while 3.5 gives the
    // fallback.
    if (v->is_number_float()) {
        double d = v->get<double>();
        // 2^63 is exactly representable; anything at or beyond it does not fit.
        if (std::isfinite(d) && d == std::floor(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return static_cast<long long>(d);
    }
    return fallback;
}

double get_number(const Json& obj, std::string_view key, double fallback) {
    const Json* v = find_member(obj, key);
    if (!v || !v->is_number())
        return fallback;
    return v->get<double>();
}

// Only true and false count; 1 or "true" gives the fallback.
bool get_bool(const Json& obj, std::string_view key, bool fallback) {
    const Json* v = find_member(obj, key);
    if (!v || !v->is_boolean())
        return fallback;
    return v->get<bool>();
}

// Returns a copy, so changing it leaves obj as it was. A missing or mistyped member gives an empty
// object that can be read on without a check.
Json get_object(const Json& obj, std::string_view key) {
    const Json* v = find_member(obj, key);
    return v && v->is_object() ? *v : Json::object();
}

Json get_array(const Json& obj, std::string_view key) {
    const Json* v = find_member(obj, key);
    return v && v->is_array() ? *v : Json::array();
}

// Returns the index of the bracket that closes the first one opened at or after start, ignoring
// brackets inside strings. The scan must begin outside a string, or the quotes are read the wrong
// way round.
std::optional<std::size_t> balanced_end(std::string_view s, std::size_t start, Brackets brackets) {
    const bool square = brackets == Brackets::both;
    int depth = 0;
    bool in_string = false, escaped = false;
    for (std::size_t i = start; i < s.size(); ++i) {
        const char c = s[i];
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || (square && c == '[')) {
            ++depth;
        } else if ((c == '}' || (square && c == ']')) && --depth == 0) {
            return i;
        }
    }
    return std::nullopt;
}

// Meant for a start that lies on '{' or '['. The slice begins at start itself, so other text
// before the bracket makes parse fail.
std::optional<Json> value_at(std::string_view s, std::size_t start) {
    if (const auto end = balanced_end(s, start, Brackets::both))
        return parse(s.substr(start, *end - start + 1));
    return std::nullopt;
}

// Follows Python's rules: null, false, zero and empty strings, arrays or objects are false.
bool truthy(const Json& v) {
    if (v.is_null())
        return false;
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_number())
        return v != 0;
    if (v.is_string())
        return !v.get_ref<const std::string&>().empty();
    return !v.empty();
}

// Returns a copy, and null when obj is no object or lacks the key, so a missing member looks the
// same as one that is null.
Json member(const Json& obj, std::string_view key) {
    if (!obj.is_object())
        return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? Json(nullptr) : *it;
}

// Only the first '{' is tried; when it is never closed the result is absent, even if a complete
// object comes later.
std::optional<std::string> _balanced_json(std::string_view s) {
    const std::size_t start = s.find('{');
    if (start == std::string_view::npos)
        return std::nullopt;
    if (const auto end = balanced_end(s, start, Brackets::curly))
        return std::string(s.substr(start, *end - start + 1));
    return std::nullopt;
}

std::optional<Json> _loads(std::string_view raw, std::optional<Json> fallback) {
    if (raw.empty())
        return fallback;
    // Static, so each pattern is compiled on the first call that gets this far and then reused.
    static const Regex fence("```(?:json)?");
    static const Regex trailing_comma(",\\s*([}\\]])");
    std::string cleaned = fence.replace(raw, "");

    std::vector<std::string> candidates;
    // The balanced block comes first because it stops at the end of the first object, before any
    // later text with braces in it.
    if (auto block = _balanced_json(cleaned))
        candidates.push_back(*block);
    std::size_t first = cleaned.find('{');
    std::size_t last = cleaned.rfind('}');
    // The second candidate reaches from the first '{' to the last '}' and is dropped when it
    // equals the first, which would only repeat the same parse.
    if (first != std::string::npos && last != std::string::npos && last > first) {
        std::string greedy = cleaned.substr(first, last - first + 1);
        if (candidates.empty() || greedy != candidates.front())
            candidates.push_back(std::move(greedy));
    }
    for (const auto& candidate : candidates) {
        if (auto v = parse(candidate))
            return v;
        // Commas are removed only after a strict parse has failed, so valid text with ",}" inside
        // a string is left alone. {"a": 1,} fails the first time and parses as {"a": 1} the
        // second.
        if (auto v = parse(trailing_comma.replace(candidate, "\\1")))
            return v;
    }
    return fallback;
}

} // namespace orvant::json_text
