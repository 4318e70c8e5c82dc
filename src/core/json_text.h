#pragma once

// The three JSON encodings the system writes. Member order is kept (ordered_json everywhere).
//   event_data: one line, non-ASCII as itself, separators ", " and ": " (server-sent event data).
//   store:      indent 2, non-ASCII as itself (files of the data directory).
//   ascii:      one line, non-ASCII as \u escapes (surrogate pairs beyond the BMP), ", " and ": "
//               (requests to the local model server).
// Invalid UTF-8 inside strings is written as U+FFFD rather than failing.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace orvant {

using Json = nlohmann::ordered_json;

namespace json_text {

std::string event_data(const Json& value);
std::string store(const Json& value);
std::string ascii(const Json& value);
// Compact form without blanks, for places that only need a token-cheap form.
std::string compact(const Json& value);

// A value in text form: text as itself, a boolean as "True" or "False", anything else as JSON.
std::string as_text(const Json& value);

// Parse text; absent when it is not JSON.
std::optional<Json> parse(std::string_view text);
// The one bracket scanner: the position of the bracket that balances the one at s[start]; brackets
// inside strings do not count. `curly` counts only braces, `both` braces and square brackets.
enum class Brackets { curly, both };
std::optional<std::size_t> balanced_end(std::string_view s, std::size_t start, Brackets brackets);
// The JSON value that begins at s[start] ("{" or "["), up to its balancing bracket, text after it
// ignored; absent when that span does not parse.
std::optional<Json> value_at(std::string_view s, std::size_t start);
// The first brace-balanced block of s, from its first "{"; absent when there is none.
std::optional<std::string> _balanced_json(std::string_view s);
// A model's reply as JSON: fences dropped, the first balanced block (then the widest brace span)
// parsed, a trailing comma forgiven; `fallback` when none parses.
std::optional<Json> _loads(std::string_view raw, std::optional<Json> fallback = std::nullopt);

// A member counts as given unless it is null, false, zero or empty (text, list or object).
bool truthy(const Json& v);
// obj[key]; null when obj is not an object or has no such member.
Json member(const Json& obj, std::string_view key);

// Members read with defaults: never throw on a missing or mistyped member.
std::string get_string(const Json& obj, std::string_view key, std::string_view fallback = "");
long long get_int(const Json& obj, std::string_view key, long long fallback = 0);
double get_number(const Json& obj, std::string_view key, double fallback = 0.0);
bool get_bool(const Json& obj, std::string_view key, bool fallback = false);
// The member when it is an object / array, else an empty one.
Json get_object(const Json& obj, std::string_view key);
Json get_array(const Json& obj, std::string_view key);

} // namespace json_text
} // namespace orvant
