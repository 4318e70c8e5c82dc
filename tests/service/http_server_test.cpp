// The transport over raw loopback sockets: what a misbehaving client can and cannot make it do.

#include "service/http_server.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace orvant;
using namespace orvant::service;
using namespace std::chrono_literals;

namespace {

// A blocking loopback client; every read gives up after a few seconds.
class RawClient {
public:
    // The five-second time-outs are set before connecting, so a later recv or send gives up
    // instead of hanging the test run. A failed connect does not throw: it is kept in m_connected,
    // and the tests assert on connected() or on their first send().
    explicit RawClient(int port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval tv{5, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawClient() { ::close(m_fd); }
    // The destructor closes the descriptor, so a copy would close the same number twice.
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return m_connected; }
    bool send(std::string_view data) {
        while (!data.empty()) {
            // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to
            // a closed connection into an error return; otherwise SIGPIPE would end the whole test
            // process.
            ssize_t n = ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // Whether something (an answer or the close) is waiting to be read.
    bool readable(std::chrono::milliseconds wait) {
        // This asks the socket only: bytes already held in m_in do not count. Nothing is consumed,
        // so answer() or closed() can still read what was seen, and a wait of 0ms just looks
        // without blocking.
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
    }
    // One answer: the status line and headers, then a Content-Length body. Empty when the connection
    // closed (or nothing came) first.
    std::string answer() {
        // The buffer is tried before the socket, because one recv may bring several answers or a
        // fraction of one. What lies past the returned answer stays in m_in for the next call.
        for (;;) {
            std::size_t end = m_in.find("\r\n\r\n");
            if (end != std::string::npos) {
                std::size_t length = 0;
                // The match is case-sensitive and must lie before the blank line, so the same
                // words inside a body are ignored. Without the header the length stays 0 and the
                // head alone is returned. The 16 below is the length of "Content-Length: ".
                std::size_t at = m_in.find("Content-Length: ");
                if (at != std::string::npos && at < end)
                    length = std::stoul(m_in.substr(at + 16));
                // An answer to HEAD announces a length but carries no body; counting it would wait
                // for bytes that never come.
                if (m_head_only)
                    length = 0;
                // With the blank line at offset 60 and a length of 8, the answer is complete at 60
                // + 4 + 8 = 72 bytes.
                if (m_in.size() >= end + 4 + length) {
                    std::string out = m_in.substr(0, end + 4 + length);
                    m_in.erase(0, out.size());
                    return out;
                }
            }
            char buf[65536];
            ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0)
                return {};
            m_in.append(buf, static_cast<std::size_t>(n));
        }
    }
    // True when the server closed the connection (within a few seconds).
    bool closed() {
        // Unread data is thrown away until the end shows, and m_in is not consulted, so call this
        // last on a connection. A reset counts as closed; a read time-out does not.
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n == 0)
                return true;
            if (n < 0)
                return errno == ECONNRESET;
        }
    }
    // Stays in force for later answers until it is switched off.
    void expect_head_only(bool on) { m_head_only = on; }

private:
    int m_fd = -1;
    bool m_connected = false;
    bool m_head_only = false;
    std::string m_in;
};

// An empty answer gives an empty status, so a silent close fails the comparison with an expected
// status line.
std::string status_of(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
}

std::string body_of(const std::string& answer) {
    std::size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// Runs a real server on its own thread for each test. The handler echoes what was parsed (method,
// path, body size, query), so tests can check parsing through the answer text.
class Transport : public ::testing::Test {
protected:
    // Atomic because the handler adds to it away from the test thread, which reads it.
    std::atomic<int> dispatched{0};
    std::unique_ptr<HttpServer> server;
    std::thread thread;
    int port = -1;

    void SetUp() override {
        TransportLimits limits;
        limits.workers = 4;
        // 1 MiB is 1048576 bytes, so a declared length of 1048577 is one byte over.
        limits.max_body_bytes = 1u << 20;
        limits.head_deadline = 600ms;
        limits.keep_alive = 400ms;
        limits.body_deadline = 30s; // far beyond any wait below: an answer in time came at once
        server = std::make_unique<HttpServer>(
            [this](Request r) {
                ++dispatched;
                std::string seen = r.method + " " + r.path + " " + std::to_string(r.body.size());
                for (const auto& [name, value] : r.query)
                    seen += " " + name + "=" + value;
                return Response::text(seen, "text/plain");
            },
            limits);
        // The screen sees only the head. It either answers at once, as for /refused, or lets the
        // request go on with a body limit: 65536 bytes for /small, 1 MiB elsewhere.
        server->set_screen([](const Request& head) {
            if (head.path == "/refused")
                return HeadVerdict{Response::json(Json{{"error", "forbidden"}}, 403), 0, {}};
            return HeadVerdict{std::nullopt, head.path == "/small" ? std::size_t{65536} : std::size_t{1u << 20}, {}};
        });
        // Port 0 lets the system pick a free one, so test runs do not collide; clients need the
        // number returned here.
        port = server->bind("127.0.0.1", 0);
        ASSERT_GT(port, 0);
        thread = std::thread([this] { server->serve(); });
    }

    void TearDown() override {
        // serve() has to return before join() can, so stop() comes first.
        server->stop();
        thread.join();
    }
};

// The extra text must be whole header lines, each ending in CRLF, as only the closing blank line
// is added here.
std::string get(std::string_view path, std::string_view extra = {}) {
    return "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(extra) + "\r\n";
}

} // namespace

TEST_F(Transport, ReusedConnectionsAnswerEveryRequestAndIdleOnesAreClosed) {
    RawClient client(port);
    ASSERT_TRUE(client.connected());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Escapes are decoded in both path and query, but "+" becomes a blank only in the query.
        // "flag" without "=" arrives with an empty value.
        ASSERT_TRUE(client.send(get("/a%20b?x=1+2&y=%41&flag")));
        std::string answer = client.answer();
        EXPECT_EQ(status_of(answer), "HTTP/1.1 200 OK");
        EXPECT_EQ(body_of(answer), "GET /a b 0 x=1 2 y=A flag=");
    }
    ASSERT_TRUE(client.send("HEAD /h HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    client.expect_head_only(true);
    std::string head = client.answer();
    EXPECT_EQ(status_of(head), "HTTP/1.1 200 OK");
    // Eight is the length of "GET /h 0": the handler is given a HEAD request as GET, since "HEAD
    // /h 0" would make nine.
    EXPECT_NE(head.find("Content-Length: 8\r\n"), std::string::npos) << head;
    // Past the keep-alive wait the connection is closed.
    EXPECT_TRUE(client.closed());
}

TEST_F(Transport, RequestHeadMustArriveWholeInTimeAndWithinItsLimits) {
    {
        // A byte at a time, each well within any per-read time-out, never finishes the head.
        RawClient slow(port);
        ASSERT_TRUE(slow.send("GET /slow HTTP/1.1\r\n"));
        int sent = 0;
        // Forty bytes at 50ms apart take about two seconds, well past the 600ms head deadline, so
        // the loop should stop early when an answer or the close becomes readable.
        for (; sent < 40 && !slow.readable(0ms); ++sent) {
            // The result is ignored, since the server may close between the check and this write.
            slow.send("X");
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_LT(sent, 40) << "the head deadline ends the connection";
        EXPECT_TRUE(slow.closed());
    }
    struct Case {
        const char* name;
        std::string head;
        std::string status;
    };
    // Ninety-nine lines plus the Host line from get() make exactly 100 headers; the next case adds
    // one more.
    std::string hundred;
    for (int i = 0; i < 99; ++i)
        hundred += "X-" + std::to_string(i) + ": v\r\n";
    const Case cases[] = {
        {"100 headers", get("/h", hundred), "HTTP/1.1 200 OK"},
        {"101 headers", get("/h", hundred + "X-last: v\r\n"), "HTTP/1.1 431 Request Header Fields Too Large"},
        {"a 70 KiB header", get("/h", "X-big: " + std::string(70000, 'a') + "\r\n"),
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"a broken request line", "GET\r\n\r\n", "HTTP/1.1 400 Bad Request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new connection for each case, so one refusal cannot affect the next.
        RawClient client(port);
        ASSERT_TRUE(client.send(c.head));
        EXPECT_EQ(status_of(client.answer()), c.status);
    }
}

TEST_F(Transport, BodiesTheServiceWillNotTakeAreAnsweredBeforeTheyAreRead) {
    struct Case {
        const char* name;
        std::string head; // the body is never sent
        std::string status;
    };
    // The body deadline is 30s but the client stops reading after five, so a server that waited
    // for the body would yield an empty status and fail the case.
    const Case cases[] = {
        {"negative length", "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"20 digits", "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 99999999999999999999\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"not a number", "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: ten\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"over the route's limit", "POST /small HTTP/1.1\r\nHost: h\r\nContent-Length: 65537\r\n\r\n",
         "HTTP/1.1 413 Payload Too Large"},
        {"over the transport's limit", "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 1048577\r\n\r\n",
         "HTTP/1.1 413 Payload Too Large"},
        {"refused by the screen", "POST /refused HTTP/1.1\r\nHost: h\r\nContent-Length: 1000000\r\n\r\n",
         "HTTP/1.1 403 Forbidden"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(port);
        ASSERT_TRUE(client.send(c.head));
        std::string answer = client.answer();
        EXPECT_EQ(status_of(answer), c.status);
        if (c.status.find("413") != std::string::npos) {
            EXPECT_EQ(body_of(answer), R"({"detail":"request body too large"})");
        }
    }
    // None of the refusals above reached the handler.
    EXPECT_EQ(dispatched.load(), 0);

    // A body within the limit is read whole, chunked or not.
    RawClient client(port);
    // 65536 is exactly the limit for /small, so the limit itself is allowed.
    ASSERT_TRUE(
        client.send("POST /small HTTP/1.1\r\nHost: h\r\nContent-Length: 65536\r\n\r\n" + std::string(65536, 'b')));
    EXPECT_EQ(body_of(client.answer()), "POST /small 65536");
    // Chunk sizes are hexadecimal: 8000 is 32768, and two of them make 65536. The limit therefore
    // counts body data, not the chunk framing around it. Reusing the connection also shows that
    // the previous body was consumed to its last byte.
    ASSERT_TRUE(client.send("POST /small HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                            "8000\r\n" +
                            std::string(0x8000, 'c') + "\r\n8000\r\n" + std::string(0x8000, 'c') + "\r\n0\r\n\r\n"));
    EXPECT_EQ(body_of(client.answer()), "POST /small 65536");
}

TEST_F(Transport, ChunkedBodyIsCutOffAtTheRoutesLimit) {
    RawClient client(port);
    ASSERT_TRUE(client.send("POST /small HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"));
    // Each chunk carries 0x4000 = 16384 bytes, so four reach the limit of 65536 and the fifth
    // passes it. No length is announced, so the excess can only be found while reading.
    const std::string chunk = "4000\r\n" + std::string(0x4000, 'z') + "\r\n";
    int sent = 0;
    for (; sent < 1024 && !client.readable(0ms); ++sent) { // up to 16 MiB
        // A failed send means the server has already closed its side, which also ends the loop.
        if (!client.send(chunk))
            break;
    }
    // (What the socket buffers hold counts as sent.)
    EXPECT_LT(sent, 1024) << "answered before the client has finished";
    std::string answer = client.answer();
    EXPECT_EQ(status_of(answer), "HTTP/1.1 413 Payload Too Large");
    EXPECT_EQ(dispatched.load(), 0);
}

TEST_F(Transport, ARefusedBodyIsNotReadOn) {
    RawClient client(port);
    ASSERT_TRUE(client.send("POST /small HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"));
    const std::string chunk = "4000\r\n" + std::string(0x4000, 'z') + "\r\n";
    while (!client.readable(0ms))
        ASSERT_TRUE(client.send(chunk));
    EXPECT_EQ(status_of(client.answer()), "HTTP/1.1 413 Payload Too Large");
    // The client goes on sending; the service takes no more than its socket buffers hold, then the
    // connection ends (a reset, not a send that merely waits).
    std::size_t sent_after = 0;
    errno = 0;
    while (sent_after < (256u << 20) && client.send(chunk))
        sent_after += chunk.size();
    EXPECT_LT(sent_after, 64u << 20);
    EXPECT_TRUE(errno == ECONNRESET || errno == EPIPE) << std::strerror(errno);
}

// The budget for all bodies at once, with handlers held open until the test lets them go.
class BodyBudget : public ::testing::Test {
protected:
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    std::atomic<int> inside{0};
    std::unique_ptr<HttpServer> server;
    std::thread thread;
    int port = -1;

    void SetUp() override {
        TransportLimits limits;
        limits.workers = 8;
        limits.max_body_bytes = 1u << 20;
        limits.max_total_body_bytes = 100000;
        limits.budget_wait = 700ms;
        server = std::make_unique<HttpServer>(
            [this](Request r) {
                ++inside;
                if (r.path == "/hold") {
                    std::unique_lock lock(mutex);
                    cv.wait(lock, [&] { return released; });
                }
                return Response::text(r.path + " " + std::to_string(r.body.size()), "text/plain");
            },
            limits);
        port = server->bind("127.0.0.1", 0);
        ASSERT_GT(port, 0);
        thread = std::thread([this] { server->serve(); });
    }
    void TearDown() override {
        release();
        server->stop();
        thread.join();
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        cv.notify_all();
    }
    static std::string post(std::string_view path, std::size_t bytes) {
        return "POST " + std::string(path) + " HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(bytes) +
               "\r\n\r\n" + std::string(bytes, 'b');
    }
    void wait_inside(int n) {
        for (int i = 0; i < 500 && inside < n; ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(inside.load(), n);
    }
};

TEST_F(BodyBudget, BodiesPastTheBudgetWaitTheirTurnOrAreToldTheServiceIsBusy) {
    const std::string BUSY = R"({"error":"the program is busy with other uploads; try again in a minute"})";
    // One body held by its handler takes most of the budget.
    RawClient held(port);
    ASSERT_TRUE(held.send(post("/hold", 80000)));
    wait_inside(1);

    // What does not fit beside it waits, and past the wait is answered 503 (and never handled).
    RawClient late(port);
    ASSERT_TRUE(late.send(post("/late", 30000)));
    std::string answer = late.answer();
    EXPECT_EQ(status_of(answer), "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(body_of(answer), BUSY);
    EXPECT_TRUE(late.closed());
    // Small bodies that fit are not held up; a body larger than the whole budget is refused at once.
    RawClient small(port);
    ASSERT_TRUE(small.send(post("/small", 10000)));
    EXPECT_EQ(body_of(small.answer()), "/small 10000");
    RawClient huge(port);
    ASSERT_TRUE(huge.send(post("/huge", 100001)));
    EXPECT_EQ(body_of(huge.answer()), BUSY);

    // Those that wait are served in the order they came, once the held one is done: the second would
    // fit beside the held one, but does not pass the first.
    RawClient first(port), second(port);
    ASSERT_TRUE(first.send(post("/first", 60000)));
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(second.send(post("/second", 15000)));
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(first.readable(0ms));
    EXPECT_FALSE(second.readable(0ms));
    release();
    EXPECT_EQ(body_of(held.answer()), "/hold 80000");
    EXPECT_EQ(body_of(first.answer()), "/first 60000");
    EXPECT_EQ(body_of(second.answer()), "/second 15000");
    EXPECT_EQ(inside.load(), 4);
}

TEST_F(BodyBudget, WhatAClientThatLeftHeldIsGivenBack) {
    struct Case {
        const char* name;
        std::string sent; // then the client closes
    };
    const Case cases[] = {
        {"left half-way through its body", post("/x", 90000).substr(0, 50000)},
        {"left while its body waited", ""}, // sent below, behind a held body
        {"refused for a broken chunk", "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.sent.empty()) {
            RawClient held(port);
            ASSERT_TRUE(held.send(post("/hold", 60000)));
            wait_inside(inside + 1);
            {
                RawClient waiting(port);
                ASSERT_TRUE(waiting.send(post("/x", 90000)));
                std::this_thread::sleep_for(100ms);
            }
            release();
            EXPECT_EQ(body_of(held.answer()), "/hold 60000");
        } else {
            RawClient gone(port);
            ASSERT_TRUE(gone.send(c.sent));
            std::this_thread::sleep_for(100ms);
        }
        // All of the budget is free again: a body of nearly all of it is served at once.
        RawClient next(port);
        ASSERT_TRUE(next.send(post("/next", 95000)));
        EXPECT_EQ(body_of(next.answer()), "/next 95000");
    }
}
