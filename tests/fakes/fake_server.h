#pragma once

// Base of the fake peers: an HTTP server on 127.0.0.1 at a free port, served on its own thread from
// construction to destruction. Waits inside handlers go through wait_for(), which returns early once
// the server is stopping, so a "hanging" fake never blocks the test's teardown. There are handler
// threads for every connection of the largest test of many streams at once, and the listen queue takes
// a burst of connects, so a test's requests at once are served at once.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <httplib.h>
#include <memory>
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
    // Connections served at the same time (each is one request); more wait for a handler to come free.
    static constexpr std::size_t max_handlers = 64;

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

    // The most answers that were in flight at the same moment so far (what the derived fake counts as
    // one: the model server counts its chat answers from request to last byte).
    std::size_t peak_in_flight() const;
    // From now on each counted answer waits before its first byte until `n` are in flight at once, so
    // a test of n streams at once can tell by peak_in_flight() that they overlapped. After `longest`
    // without that many, the hold is given up for good and the answers go on.
    void hold_until_in_flight(std::size_t n, std::chrono::milliseconds longest = std::chrono::seconds(10));

protected:
    // Derived classes register their routes here, then call start().
    httplib::Server& server() { return m_server; }
    void start();
    void record(const httplib::Request& req);
    // Sleeps up to `d`; false when the server is stopping.
    bool wait_for(std::chrono::milliseconds d);
    // Counts one answer in flight for as long as the token (or a copy of it) lives: keep it in the
    // answer's content provider so that it ends when the last byte has gone or the client has left.
    std::shared_ptr<void> in_flight();
    // The hold of hold_until_in_flight(); false when the server is stopping.
    bool wait_for_company();

private:
    httplib::Server m_server;
    std::thread m_thread;
    std::string m_host;
    int m_port = -1;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv; // stopping, and answers in flight
    bool m_stopping = false;
    std::vector<Recorded> m_requests;
    std::size_t m_in_flight = 0;
    std::size_t m_peak = 0;
    std::size_t m_hold = 0; // 0: no hold
    std::chrono::milliseconds m_hold_longest{0};
};

} // namespace orvant::fakes
