#pragma once

// A web site for the URL fetcher: pages, redirects, large and slow bodies at paths the test chooses;
// any other path answers 404. Listens on any loopback address, so a test can treat one as public.

#include "fakes/fake_server.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace orvant::fakes {

class FakeWebSite : public FakeServer {
public:
    explicit FakeWebSite(std::string host = "127.0.0.1");
    ~FakeWebSite() override;

    void page(const std::string& path, std::string body, std::string content_type = "text/html");
    void redirect(const std::string& path, std::string location, int status = 302);
    // `bytes` bytes of "x" in 64 KiB pieces; `declared` sends the length first, otherwise the body
    // is chunked and its size known only at its end.
    void large(const std::string& path, std::size_t bytes, bool declared = false);
    // One byte every `interval`, `count` times.
    void drip(const std::string& path, int count, std::chrono::milliseconds interval);
    // Body bytes handed to the connection so far for the path.
    std::size_t bytes_sent(const std::string& path) const;

private:
    struct Route {
        enum class Kind { Page, Redirect, Large, Drip } kind = Kind::Page;
        std::string body;
        std::string content_type;
        int status = 200;
        std::size_t bytes = 0;
        bool declared = false;
        int count = 0;
        std::chrono::milliseconds interval{0};
    };
    void set(const std::string& path, Route route);
    void add_sent(const std::string& path, std::size_t n);

    mutable std::mutex m_routes_mutex;
    std::map<std::string, Route> m_routes;
    std::map<std::string, std::size_t> m_sent;
};

// Counts the connections made to an address and port, accepting and closing each at once.
class ConnectionCounter {
public:
    // port 0: any free port.
    ConnectionCounter(const std::string& host, int port);
    ~ConnectionCounter();
    ConnectionCounter(const ConnectionCounter&) = delete;
    ConnectionCounter& operator=(const ConnectionCounter&) = delete;

    // False when the address and port could not be bound.
    bool listening() const { return m_fd >= 0; }
    int port() const { return m_port; }
    int connections() const;

private:
    int m_fd = -1;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    int m_connections = 0;
};

} // namespace orvant::fakes
