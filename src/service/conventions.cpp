// The conventions every route shares: reading a body, framing an event, pulling JSON out of a reply.

#include "service/conventions.h"

#include "core/error.h"
#include "core/regex.h"
#include "core/text.h"

#include <algorithm>

namespace orvant::service {

namespace {

// Whether windows-1252 can decode these bytes (it leaves five of them undefined).
bool cp1252_decodes(std::string_view raw) {
    return std::none_of(raw.begin(), raw.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
    });
}

} // namespace

// The decodings tried in turn (UTF-8, windows-1252, Latin-1, UTF-8 with replacement) differ only in
// what they make of bytes above 0x7F, and JSON takes such a character only inside a string, where any
// one will do: the first decoding that applies parses whenever a later one would. So a body is
// decoded once at most, and parsed once.
Json _json(const Request& request) {
    const std::string& raw = request.body;
    if (raw.empty())
        return Json::object();
    if (raw.size() > MAX_BODY_BYTES)
        throw BodyTooLarge{};
    std::optional<Json> value;
    if (text::valid_utf8(raw))
        value = json_text::parse(raw);
    else if (cp1252_decodes(raw))
        value = json_text::parse(*text::decode_cp1252(raw));
    else
        value = json_text::parse(text::decode_latin1(raw));
    if (!value)
        throw OrvantError("request body is not JSON");
    return std::move(*value);
}

std::string _sse(std::string_view event, const Json& data) {
    return sse_frame(event, data);
}

bool _loopback_only(const Request& request) {
    return request.remote_addr == "127.0.0.1" || request.remote_addr == "::1";
}

std::string _user(const Request&) {
    return "local";
}

std::pair<std::string, std::optional<std::string>> _need_user(const Request&) {
    return {"local", std::nullopt};
}

// ---- records ------------------------------------------------------------------------------------

std::string Request::header(std::string_view name) const {
    // Only the wanted name is lowered here, so the keys in `headers` must already be lower-case.
    // The first of several equal headers wins, and a missing one reads as empty; has_header()
    // tells the two apart.
    std::string wanted = text::lower(name);
    for (const auto& [key, value] : headers)
        if (key == wanted)
            return value;
    return {};
}

bool Request::has_header(std::string_view name) const {
    std::string wanted = text::lower(name);
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return h.first == wanted; });
}

// Names are case-sensitive and the first match wins. A parameter present without a value gives an
// empty string, not nullopt.
std::optional<std::string> Request::query_param(std::string_view name) const {
    for (const auto& [key, value] : query)
        if (key == name)
            return value;
    return std::nullopt;
}

Response Response::json(const Json& value, int status) {
    Response r;
    r.status = status;
    r.content_type = "application/json";
    r.body = json_text::compact(value);
    return r;
}

Response Response::text(std::string body, std::string content_type, int status) {
    Response r;
    r.status = status;
    r.content_type = std::move(content_type);
    r.body = std::move(body);
    return r;
}

Response Response::events(std::function<void(EventSink&)> producer) {
    Response r;
    r.content_type = "text/event-stream";
    // The producer is only stored here; it does not run while the handler builds the response.
    r.stream = std::move(producer);
    return r;
}

Response Response::not_found() {
    return text("", "text/plain", 404);
}

Response Response::internal_error() {
    return text("Internal Server Error", "text/plain; charset=utf-8", 500);
}

std::string checked_area(const Json& area) {
    // The type test must come first, since get_ref throws on a non-string; this way a number or
    // null gets the same answer as an unknown name.
    if (!area.is_string() || std::find(ALLOWED_AREAS.begin(), ALLOWED_AREAS.end(),
                                       area.get_ref<const std::string&>()) == ALLOWED_AREAS.end())
        throw BadRequest(Json{{"error", "unknown area"}});
    return area.get<std::string>();
}

} // namespace orvant::service
