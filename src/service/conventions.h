#pragma once

// The request conventions every route shares: body decoding, event-stream framing, the user, the area.

#include "core/json_text.h"
#include "service/http_types.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvant::service {

inline constexpr std::size_t MAX_BODY_BYTES = 33554432;

inline const std::vector<std::string> VOICED_TYPES = {"sermon", "devotional"};
inline const std::vector<std::string> TEACH_TYPES = {"notes", "lesson", "handout"};
inline const std::vector<std::string> ALLOWED_AREAS = {"lesson", "sermon", "devotional"};

// The body as JSON (empty object for an empty body). Throws BodyTooLarge over the limit, and a plain
// error (→ the generic 500) when no decoding parses.
Json _json(const Request& request);
std::string _sse(std::string_view event, const Json& data);
std::optional<std::string> _balanced_json(std::string_view s);
std::optional<Json> _loads(std::string_view raw, std::optional<Json> fallback = std::nullopt);
bool _loopback_only(const Request& request);
std::string _user(const Request& request);
std::pair<std::string, std::optional<std::string>> _need_user(const Request& request);
// A member counts as given unless it is null, false, zero or empty (text, list or object).
bool truthy(const Json& v);
// obj[key]; null when obj is not an object or has no such member.
Json member(const Json& obj, std::string_view key);
// The area when it is one of ALLOWED_AREAS; else throws BadRequest {"error": "unknown area"}.
std::string checked_area(const Json& area);

} // namespace orvant::service
