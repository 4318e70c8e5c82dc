#pragma once

// The socket side of the service. This is the only place that sees the HTTP framework; everything
// above it deals in the plain records of http_types.h.

#include "service/http_types.h"

#include <functional>
#include <memory>
#include <string>

namespace orvant::service {

class HttpServer {
public:
    using Dispatch = std::function<Response(Request)>;

    // `workers` threads serve connections; an open event stream holds one for its whole life.
    HttpServer(Dispatch dispatch, std::size_t workers, std::size_t max_body_bytes);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Called after each answer with the method, path and status (streams: when the stream begins).
    void set_request_log(std::function<void(const std::string& method, const std::string& path, int status)> log);
    // Bodies of this route past `max_bytes` are answered by `refuse` (given the declared or received
    // size) without being read whole: at once for a larger Content-Length, and as soon as a chunked body
    // passes the limit. The connection is closed after the refusal. Call before bind().
    void limit_body(const std::string& method, const std::string& path, std::size_t max_bytes,
                    std::function<Response(std::size_t)> refuse);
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
