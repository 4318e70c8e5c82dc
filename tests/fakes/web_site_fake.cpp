/*
 * Serves whatever routes the test has registered by path, and separately offers a bare listening
 * socket that only counts connections. One catch-all handler looks up the route, copies it and
 * builds the answer by its kind; large and slow bodies are produced piece by piece after the
 * handler has returned. Each written piece is added to a per-path total, which lets a test see how
 * much a client took before it gave up. Routes and totals share one mutex, because the test thread
 * and the request handlers use both.
 */
#include "fakes/web_site_fake.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvant::fakes {

namespace {
constexpr std::size_t PIECE = 65536;
}

FakeWebSite::FakeWebSite(std::string host) : FakeServer(std::move(host)) {
    // Matches any path, so routes can be added or replaced after the server has started; the map
    // decides what exists.
    server().Get("(.*)", [this](const httplib::Request& req, httplib::Response& res) {
        record(req);
        Route route;
        {
            std::lock_guard lock(m_routes_mutex);
            auto it = m_routes.find(req.path);
            if (it == m_routes.end()) {
                res.status = 404;
                res.set_content("not found", "text/plain");
                return;
            }
            // Copied so that the lock can be released before answering and a later set() cannot
            // change a reply in progress.
            route = it->second;
        }
        const std::string path = req.path;
        switch (route.kind) {
        case Route::Kind::Page:
            res.status = route.status;
            res.set_content(route.body, route.content_type);
            break;
        case Route::Kind::Redirect:
            res.status = route.status;
            // A redirect keeps its target in the body field.
            res.set_header("Location", route.body);
            break;
        case Route::Kind::Large: {
            // The provider runs after this handler has returned, so path and total are captured by
            // value; a reference to the local route would dangle.
            auto provide = [this, path, total = route.bytes](std::size_t offset, httplib::DataSink& sink) {
                static const std::string piece(PIECE, 'x');
                if (offset >= total) {
                    sink.done();
                    return true;
                }
                // The last piece may be short: 100000 bytes go out as 65536 and then 34464.
                const std::size_t n = std::min(PIECE, total - offset);
                if (!sink.write(piece.data(), n))
                    return false;
                // Counted only after a successful write, so a piece the client refused is left out
                // of the total.
                add_sent(path, n);
                return true;
            };
            if (route.declared) {
                // With a declared length the library passes the offset of the next piece itself.
                res.set_content_provider(route.bytes, "application/octet-stream",
                                         [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                             return provide(offset, sink);
                                         });
            } else {
                // Counts the position across calls. It sits behind a shared pointer because the
                // lambda is not mutable and may be copied, and all copies must advance the same
                // number.
                auto offset = std::make_shared<std::size_t>(0);
                res.set_chunked_content_provider("application/octet-stream",
                                                 [provide, offset](std::size_t, httplib::DataSink& sink) {
                                                     // The position moves by a full piece even after a
                                                     // short one. For 100000 bytes it goes 0, 65536,
                                                     // 131072; the last is past the total, so that call
                                                     // ends the body.
                                                     const bool more = provide(*offset, sink);
                                                     *offset += PIECE;
                                                     return more;
                                                 });
            }
            break;
        }
        case Route::Kind::Drip:
            res.set_chunked_content_provider("application/octet-stream",
                                             [this, path, route](std::size_t, httplib::DataSink& sink) {
                                                 // The whole body is sent within one provider call,
                                                 // with a pause after each byte, the last included. A
                                                 // failed write or an interrupted wait returns false,
                                                 // which aborts the response instead of ending it
                                                 // properly.
                                                 for (int i = 0; i < route.count; ++i) {
                                                     if (!sink.write("x", 1))
                                                         return false;
                                                     add_sent(path, 1);
                                                     if (!wait_for(route.interval))
                                                         return false;
                                                 }
                                                 sink.done();
                                                 return true;
                                             });
            break;
        }
    });
    start();
}

FakeWebSite::~FakeWebSite() {
    // The handler and the body providers use the maps and the mutex, so serving must end before
    // these members are destroyed.
    stop();
}

void FakeWebSite::set(const std::string& path, Route route) {
    // Replaces any earlier route for the path but leaves its byte total alone, so bytes_sent()
    // adds up over all requests to that path.
    std::lock_guard lock(m_routes_mutex);
    m_routes[path] = std::move(route);
}

void FakeWebSite::page(const std::string& path, std::string body, std::string content_type) {
    Route r;
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    set(path, std::move(r));
}

void FakeWebSite::redirect(const std::string& path, std::string location, int status) {
    Route r;
    r.kind = Route::Kind::Redirect;
    r.body = std::move(location);
    r.status = status;
    set(path, std::move(r));
}

void FakeWebSite::large(const std::string& path, std::size_t bytes, bool declared) {
    Route r;
    r.kind = Route::Kind::Large;
    r.bytes = bytes;
    r.declared = declared;
    set(path, std::move(r));
}

void FakeWebSite::drip(const std::string& path, int count, std::chrono::milliseconds interval) {
    Route r;
    r.kind = Route::Kind::Drip;
    r.count = count;
    r.interval = interval;
    set(path, std::move(r));
}

void FakeWebSite::add_sent(const std::string& path, std::size_t n) {
    std::lock_guard lock(m_routes_mutex);
    m_sent[path] += n;
}

std::size_t FakeWebSite::bytes_sent(const std::string& path) const {
    std::lock_guard lock(m_routes_mutex);
    // Looks up without inserting, so a path that has sent nothing reads as 0 and the map stays
    // unchanged.
    auto it = m_sent.find(path);
    return it == m_sent.end() ? 0 : it->second;
}

ConnectionCounter::ConnectionCounter(const std::string& host, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Each early return leaves m_fd at -1 and the thread unstarted, which is what listening()
    // reports and the destructor copes with.
    if (fd < 0)
        return;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t len = sizeof addr;
    // The order matters: getsockname() comes after bind(), because with port 0 the system picks
    // the port there and writes it back into addr.
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return;
    }
    m_fd = fd;
    m_port = ntohs(addr.sin_port);
    // Started last, when the socket is listening and all members are initialised, since the thread
    // uses them at once.
    m_thread = std::thread([this, fd] {
        while (!m_stopping) {
            pollfd p{fd, POLLIN, 0};
            // The 50 ms limit lets the loop look at m_stopping regularly even when nobody
            // connects.
            if (::poll(&p, 1, 50) < 0)
                return;
            if (!(p.revents & POLLIN))
                continue;
            int client = ::accept(fd, nullptr, nullptr);
            if (client < 0)
                continue;
            {
                // Counted before the client is closed, so a client that sees the close finds
                // itself already in the count.
                std::lock_guard lock(m_mutex);
                ++m_connections;
            }
            ::close(client);
        }
    });
}

ConnectionCounter::~ConnectionCounter() {
    // The order is flag, join, close: closing the descriptor first would leave the thread polling
    // a number the system may already have given to something else.
    m_stopping = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_fd >= 0)
        ::close(m_fd);
}

int ConnectionCounter::connections() const {
    std::lock_guard lock(m_mutex);
    return m_connections;
}

} // namespace orvant::fakes
