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
// The JSON value that begins at s[start] ("{" or "["), up to its balancing bracket (brackets inside
// strings do not count), text after it ignored; absent when that span does not parse.
std::optional<Json> value_at(std::string_view s, std::size_t start);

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
