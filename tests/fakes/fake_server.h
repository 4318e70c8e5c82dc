#pragma once

// Base of the fake peers: an HTTP server on 127.0.0.1 at a free port, served on its own thread from
// construction to destruction. Waits inside handlers go through wait_for(), which returns early once
// the server is stopping, so a "hanging" fake never blocks the test's teardown.

#include <chrono>
#include <condition_variable>
#include <httplib.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvant::fakes {

// One request as the fake saw it.
struct Recorded {
    std::string method;
    std::string path;
    std::string body;
    httplib::Headers headers;
    std::string header(const std::string& name) const;
};

class FakeServer {
public:
    // Listens on `host` (a loopback address: 127.0.0.1, or another of 127.0.0.0/8).
    explicit FakeServer(std::string host = "127.0.0.1");
    virtual ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    int port() const { return m_port; }
    const std::string& host() const { return m_host; }
    // "http://<host>:<port>" followed by path.
    std::string url(const std::string& path = "") const;

    // Every request received so far, in arrival order.
    std::vector<Recorded> requests() const;
    std::size_t request_count() const;
    void clear_requests();

    // Stops serving; called by the destructor. Derived fakes call it first in their own destructors.
    void stop();

protected:
    // Derived classes register their routes here, then call start().
    httplib::Server& server() { return m_server; }
    void start();
    void record(const httplib::Request& req);
    // Sleeps up to `d`; false when the server is stopping.
    bool wait_for(std::chrono::milliseconds d);

private:
    httplib::Server m_server;
    std::thread m_thread;
    std::string m_host;
    int m_port = -1;
    mutable std::mutex m_mutex;
    std::condition_variable m_stopping_cv;
    bool m_stopping = false;
    std::vector<Recorded> m_requests;
};

} // namespace orvant::fakes
