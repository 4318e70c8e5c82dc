#include "service/http_server.h"

#include "core/json_text.h"
#include "core/log.h"
#include "core/text.h"

#include <atomic>
#include <chrono>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

namespace orvant::service {

namespace {

class ChunkSink final : public EventSink {
public:
    explicit ChunkSink(httplib::DataSink& sink) : m_sink(sink) {}
    bool write(std::string_view chunk) override {
        if (m_gone)
            return false;
        if (chunk.empty())
            return true;
        if (!m_sink.is_writable() || !m_sink.write(chunk.data(), chunk.size()))
            m_gone = true;
        return !m_gone;
    }

private:
    httplib::DataSink& m_sink;
    bool m_gone = false;
};

Request to_request(const httplib::Request& in) {
    Request out;
    out.method = in.method;
    out.path = in.path;
    out.body = in.body;
    out.remote_addr = in.remote_addr;
    out.remote_port = in.remote_port;
    for (const auto& [name, value] : in.headers)
        out.headers.emplace_back(text::lower(name), value);
    for (const auto& [name, value] : in.params)
        out.query.emplace_back(name, value);
    return out;
}

void to_response(Response&& in, httplib::Response& out) {
    out.status = in.status;
    for (auto& [name, value] : in.headers)
        out.set_header(name, value);
    if (in.stream) {
        auto producer = std::make_shared<std::function<void(EventSink&)>>(std::move(in.stream));
        // Exactly "text/event-stream": the framework never compresses that type, so events are not
        // held back in a compressor's buffer.
        out.set_chunked_content_provider("text/event-stream", [producer](size_t, httplib::DataSink& sink) {
            ChunkSink writer(sink);
            try {
                (*producer)(writer);
            } catch (const std::exception& e) {
                log::error("orvant", std::string("[orvant] event stream failed: ") + e.what());
            }
            sink.done();
            return true;
        });
        return;
    }
    out.set_content(std::move(in.body), in.content_type);
}

// The framework listens with a backlog of 5, so a burst of connections (a page opening many streams
// at once) waits for SYN retries. Listening again on the bound socket raises the backlog.
void widen_backlog(int port) {
    for (int fd = 3; fd < 4096; ++fd) {
        int accepting = 0;
        socklen_t len = sizeof accepting;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &len) != 0 || !accepting)
            continue;
        sockaddr_storage addr{};
        socklen_t addr_len = sizeof addr;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &addr_len) != 0)
            continue;
        int bound = 0;
        if (addr.ss_family == AF_INET)
            bound = ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
        else if (addr.ss_family == AF_INET6)
            bound = ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
        if (bound == port)
            ::listen(fd, SOMAXCONN);
    }
}

} // namespace

struct HttpServer::Impl {
    httplib::Server server;
    Dispatch dispatch;
    struct Limit {
        std::string method;
        std::string path;
        std::size_t max_bytes;
        std::function<Response(std::size_t)> refuse;
    };
    std::vector<Limit> limits;
    std::function<void(const std::string&, const std::string&, int)> request_log;
    std::atomic<bool> serving{false};
    std::atomic<bool> stop_requested{false};
};

HttpServer::HttpServer(Dispatch dispatch, std::size_t workers, std::size_t max_body_bytes)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->dispatch = std::move(dispatch);
    auto& server = m_impl->server;
    server.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    server.set_payload_max_length(max_body_bytes);
    server.set_keep_alive_timeout(5);
    server.set_read_timeout(60);
    server.set_write_timeout(60);
    auto handler = [impl = m_impl.get()](const httplib::Request& req, httplib::Response& res) {
        Response response = impl->dispatch(to_request(req));
        if (impl->request_log)
            impl->request_log(req.method, req.path, response.status);
        to_response(std::move(response), res);
    };
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Delete(".*", handler);
    server.Patch(".*", handler);
    server.Options(".*", handler);
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // Only bodies past the transport's own cap get here without an answer of ours.
        if (res.status == 413 && res.body.empty())
            res.set_content(json_text::compact(Json{{"detail", "request body too large"}}), "application/json");
    });
}

HttpServer::~HttpServer() {
    stop();
}

void HttpServer::limit_body(const std::string& method, const std::string& path, std::size_t max_bytes,
                            std::function<Response(std::size_t)> refuse) {
    Impl* impl = m_impl.get();
    const std::size_t index = impl->limits.size();
    impl->limits.push_back(Impl::Limit{method, path, max_bytes, std::move(refuse)});
    if (impl->limits.size() == 1) {
        // A declared length past the limit is refused before any of the body is read.
        impl->server.set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) {
            for (const auto& limit : impl->limits) {
                if (req.method != limit.method || req.path != limit.path || !req.has_header("Content-Length"))
                    continue;
                const std::string declared = req.get_header_value("Content-Length");
                std::size_t size = 0;
                try {
                    size = static_cast<std::size_t>(std::stoull(declared));
                } catch (...) {
                    continue;
                }
                if (size <= limit.max_bytes)
                    continue;
                Response answer = limit.refuse(size);
                if (impl->request_log)
                    impl->request_log(req.method, req.path, answer.status);
                to_response(std::move(answer), res);
                res.set_header("Connection", "close");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
    }
    // The body arrives piece by piece; reading stops as soon as it passes the limit.
    auto reader = [impl, index](const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& content_reader) {
        const Impl::Limit& limit = impl->limits[index];
        std::string body;
        bool too_large = false;
        content_reader([&](const char* data, std::size_t length) {
            if (body.size() + length > limit.max_bytes) {
                too_large = true;
                return false;
            }
            body.append(data, length);
            return true;
        });
        Response response;
        if (too_large) {
            response = limit.refuse(body.size() + 1);
            res.set_header("Connection", "close");
        } else {
            Request request = to_request(req);
            request.body = std::move(body);
            response = impl->dispatch(std::move(request));
        }
        if (impl->request_log)
            impl->request_log(req.method, req.path, response.status);
        to_response(std::move(response), res);
    };
    std::string pattern;
    for (char c : path) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos)
            pattern += '\\';
        pattern += c;
    }
    if (method == "POST")
        impl->server.Post(pattern, reader);
    else if (method == "PUT")
        impl->server.Put(pattern, reader);
}

void HttpServer::set_request_log(std::function<void(const std::string&, const std::string&, int)> log) {
    m_impl->request_log = std::move(log);
}

int HttpServer::bind(const std::string& host, int port) {
    int bound =
        port == 0 ? m_impl->server.bind_to_any_port(host) : (m_impl->server.bind_to_port(host, port) ? port : -1);
    if (bound > 0)
        widen_backlog(bound);
    return bound;
}

bool HttpServer::serve() {
    m_impl->serving = true;
    bool ok = !m_impl->stop_requested && m_impl->server.listen_after_bind();
    m_impl->serving = false;
    return ok;
}

// The framework ignores a stop that comes before its loop is running, so wait for the loop to start.
void HttpServer::stop() {
    m_impl->stop_requested = true;
    while (m_impl->serving && !m_impl->server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_impl->server.stop();
}

} // namespace orvant::service
