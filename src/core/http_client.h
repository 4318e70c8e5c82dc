#pragma once

// The one HTTP client (libcurl). Every request has time-outs; bodies can be capped; streamed answers
// can be read line by line as they arrive; redirects are followed by our own loop so each hop can be
// checked, and a hop's host can be pinned to the addresses that were checked.

#include "core/error.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvant::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

enum class ErrorKind { Connect, Timeout, TooLarge, Blocked, Status, Other };

class HttpError : public OrvantError {
public:
    HttpError(ErrorKind kind, const std::string& message, long status = 0)
        : OrvantError(message), m_kind(kind), m_status(status) {}
    ErrorKind kind() const { return m_kind; }
    long status() const { return m_status; }

private:
    ErrorKind m_kind;
    long m_status;
};

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    double connect_timeout = 10.0; // seconds
    double timeout = 60.0;         // whole request, seconds; 0 = none (then read_timeout guards)
    double read_timeout = 0.0;     // longest silence while receiving, seconds; 0 = none
    std::size_t max_bytes = 0;     // 0 = no cap; over it → HttpError TooLarge
    int max_redirects = 0;         // 0 = redirects are returned, not followed
    // Called before each redirect hop with the next absolute URL; return false to refuse it (Blocked).
    std::function<bool(const std::string& url)> on_redirect;
    // When set, called with (host, port) before connecting; returns the addresses to pin the host to
    // (the ones that were checked), or throws to refuse. Empty result = no pinning.
    std::function<std::vector<std::string>(const std::string& host, int port)> pin_host;
    // When set, every address about to be connected is passed here first (the very address of the
    // socket, after any resolving); false refuses it (HttpError Blocked). Proxies are then not used,
    // so the peer is always the address that was checked.
    std::function<bool(const std::string& ip)> allow_address;
    // When set, asked about once a second and with every piece received: true stops the transfer and
    // closes the connection (the call then returns what it had, as when a line callback says stop).
    std::function<bool()> cancelled;
};

struct Response {
    long status = 0;
    Headers headers; // of the last hop, names in lower case
    std::string body;
    std::string url; // the last hop's URL
    std::string header(std::string_view name) const;
};

// Performs the request; throws HttpError on connection failure, time-out, cap or a refused hop.
// Any status is returned as it is.
Response fetch(const Request& request);

// Streams the answer: on_line gets each line (without its line ending) as it arrives, the last
// unterminated one included; returning false stops the transfer. The returned body is empty.
// When the status is not 2xx, nothing is streamed and the (capped) body is returned for the caller.
Response fetch_lines(const Request& request, const std::function<bool(std::string_view line)>& on_line);

// Streams the answer's bytes: on_data gets each piece as it arrives; returning false stops the
// transfer. As fetch_lines, a status that is not 2xx streams nothing and returns the (capped) body.
Response fetch_data(const Request& request, const std::function<bool(std::string_view data)>& on_data);

// Every address a host name resolves to (IPv4 and IPv6), as text. Throws HttpError Connect when none.
std::vector<std::string> resolve_all(const std::string& host);

// An absolute URL split by the client's own parser (any scheme; numeric host forms such as
// "2130706433" come back as the address they name). Absent when it does not parse.
struct UrlParts {
    std::string scheme; // lower case
    std::string host;   // without IPv6 brackets
    int port = 0;       // the scheme's default when none is given
    std::string path;   // as written (percent-encoded), "/" when empty
};
std::optional<UrlParts> split_url(const std::string& url);
// A reference resolved against an absolute base URL; absent when either does not parse.
std::optional<std::string> join_url(const std::string& base, const std::string& reference);

// Percent-encoding of a URL component.
std::string url_encode(std::string_view s);
std::string url_decode(std::string_view s);
// The query-string (form) variant: a blank is '+', and '+' decodes to a blank.
std::string url_encode_form(std::string_view s);
std::string url_decode_form(std::string_view s);

} // namespace orvant::http
