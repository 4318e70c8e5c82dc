#pragma once

// The request conventions every route shares: body decoding, event-stream framing, the user, the area.

#include "core/areas.h"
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

using json_text::_balanced_json;
using json_text::_loads;
using json_text::member;
using json_text::truthy;
using orvant::ALLOWED_AREAS;
using orvant::TEACH_TYPES;
using orvant::VOICED_TYPES;

// The body as JSON (empty object for an empty body). Throws BodyTooLarge over the limit, and a plain
// error (→ the generic 500) when no decoding parses.
Json _json(const Request& request);
std::string _sse(std::string_view event, const Json& data);
bool _loopback_only(const Request& request);
std::string _user(const Request& request);
std::pair<std::string, std::optional<std::string>> _need_user(const Request& request);
// The area when it is one of ALLOWED_AREAS; else throws BadRequest {"error": "unknown area"}.
std::string checked_area(const Json& area);

} // namespace orvant::service
