#pragma once

// The socket side of the service. This is the only place that sees the HTTP framework; everything
// above it deals in the plain records of http_types.h.

#include "service/http_types.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvant::service {

// How much a connection may take of the service. Connections are served by a few event threads; a
// worker is held only while a handler runs (an open event stream holds one for its whole life).
struct TransportLimits {
    std::size_t workers = 128;
    std::size_t max_body_bytes = 256u * 1024u * 1024u; // no route accepts more
    std::chrono::milliseconds head_deadline{10000};    // the whole request head
    std::chrono::milliseconds keep_alive{5000};        // idle wait for the next request
    std::chrono::milliseconds body_deadline{60000};    // the whole body
    std::chrono::milliseconds write_timeout{60000};    // each write of an answer
    std::size_t max_headers = 100;
    std::size_t max_head_bytes = 64u * 1024u;
    // The bytes all request bodies being read or handled may hold together (0: no such budget). A
    // body is held at its declared size (chunked: at its limit) from the end of its head until its
    // handler returns; one that does not fit waits, in order, and is answered 503 after `budget_wait`.
    std::size_t max_total_body_bytes = 0;
    std::chrono::milliseconds budget_wait{30000};
};

// What the service decides from a request's head, before any of its body is read.
struct HeadVerdict {
    std::optional<Response> answer; // set: answered at once, the body is never read
    std::size_t max_body_bytes = 0; // otherwise: a longer body is refused as soon as it is seen
    // The refusal, given the declared size or the size received so far; empty: 413
    // {"detail": "request body too large"}. The connection is closed after it, the rest of the body
    // unread.
    std::function<Response(std::size_t)> refuse;
    // How many bytes of the body budget each byte of the body takes (a body parsed as JSON is held a
    // second time as its value).
    std::size_t budget_per_byte = 1;
};

class HttpServer {
public:
    using Dispatch = std::function<Response(Request)>;
    // Sees the request without its body.
    using Screen = std::function<HeadVerdict(const Request&)>;

    HttpServer(Dispatch dispatch, std::size_t workers, std::size_t max_body_bytes);
    HttpServer(Dispatch dispatch, TransportLimits limits);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Called after each answer with the method, path and status (streams: when the stream begins).
    void set_request_log(std::function<void(const std::string& method, const std::string& path, int status)> log);
    // Without a screen every body up to the transport's limit is read.
    void set_screen(Screen screen);
    // Binds host:port (0 = any free port); returns the bound port or -1.
    int bind(const std::string& host, int port);
    // Serves on the bound socket until stop(); false when it could not serve.
    bool serve();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace orvant::service
