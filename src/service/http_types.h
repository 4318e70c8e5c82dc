#pragma once

// What handlers see of HTTP: plain request and response records, no server types.

#include "core/error.h"
#include "core/events.h"
#include "core/json_text.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvant::service {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method;
    std::string path;
    std::string body;
    std::string remote_addr; // the transport's peer; empty when unknown
    int remote_port = 0;
    Headers headers;                      // names in lower case
    Headers query;                        // decoded query parameters, in order
    std::vector<std::string> path_params; // the route pattern's groups, in order

    // The first header of that name (any case), or empty.
    std::string header(std::string_view name) const;
    bool has_header(std::string_view name) const;
    std::optional<std::string> query_param(std::string_view name) const;
};

using orvant::EventSink;

struct Response {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    Headers headers;
    // When set, the body is produced by this on a worker thread, as a chunked stream.
    std::function<void(EventSink&)> stream;

    static Response json(const Json& value, int status = 200);
    static Response text(std::string body, std::string content_type, int status = 200);
    static Response events(std::function<void(EventSink&)> producer);
    static Response not_found(); // 404 with an empty body
    // The generic internal-error answer.
    static Response internal_error();
};

using Handler = std::function<Response(const Request&)>;

// A client mistake: the route boundary answers `status` (400 unless said otherwise) with `answer` as
// JSON, and logs nothing. Handlers throw it instead of building a 400 by hand.
class BadRequest : public OrvantError {
public:
    explicit BadRequest(Json answer, int status = 400)
        : OrvantError(answer.dump()), m_answer(std::move(answer)), m_status(status) {}
    const Json& answer() const { return m_answer; }
    int status() const { return m_status; }

private:
    Json m_answer;
    int m_status;
};

// Thrown by _json for a body over the limit: 413.
class BodyTooLarge : public BadRequest {
public:
    BodyTooLarge() : BadRequest(Json{{"detail", "request body too large"}}, 413) {}
};

} // namespace orvant::service
