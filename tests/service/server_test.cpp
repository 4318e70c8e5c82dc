// The service over real loopback sockets.

#include "apps/components.h"
#include "core/files.h"
#include "core/http_client.h"
#include "service/app.h"
#include "service/conventions.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace orvant;
using namespace orvant::service;
using orvant::testing_support::ScopedEnv;
using orvant::testing_support::TempDir;
using namespace std::chrono_literals;

namespace {

// A latch the slow test stream waits on, so the test decides when streams end.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    // Read and written under the mutex. Once true it stays true, so a stream that reaches the gate
    // late passes straight through.
    bool open = false;
    std::atomic<int> waiting{0};
    // The flag is set under the lock, so a stream that has tested it but not yet gone to sleep
    // cannot miss the notification. A second call does no harm: TearDown calls this again after a
    // test has already opened the gate.
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
};

class Served : public ::testing::Test {
protected:
    TempDir data;
    // Declared after data because its initializer reads data.path(), and members are built in
    // declaration order.
    ScopedEnv data_env{"ORVANT_PRO_DATA_DIR", data.path().c_str()};
    Gate gate;
    std::unique_ptr<App> app;
    std::thread thread;
    int port = -1;

    void SetUp() override {
        Options options;
        options.program_dir = data.path();
        // The handlers capture this and use the gate, so the fixture has to outlive the serving
        // thread.
        options.extra_routes = [this](RouteTable& routes) {
            routes.define("GET", "/test/stream", [this](const Request&) {
                return Response::events([this](EventSink& sink) {
                    sink.event("step", Json{{"id", "one"}, {"label", "Première"}});
                    ++gate.waiting;
                    std::unique_lock lock(gate.mutex);
                    // The predicate covers spurious wakeups and a gate that was opened before the
                    // handler got here.
                    gate.cv.wait(lock, [&] { return gate.open; });
                    sink.event("done", Json{{"ok", true}});
                });
            });
        };
        app = std::make_unique<App>(apps::system(), options);
        // Port 0 lets the system choose a free port. bind comes before the thread starts because
        // url() needs the real number.
        port = app->bind("127.0.0.1", 0);
        ASSERT_GT(port, 0);
        thread = std::thread([this] { app->serve(); });
    }

    void TearDown() override {
        // Order matters: waiting streams are let go first so that their handlers can end, then the
        // server is stopped and its thread joined before the members the handlers use are
        // destroyed.
        gate.release();
        app->stop();
        thread.join();
    }

    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
    }
};

} // namespace

TEST_F(Served, AnswersMeAndReadsLargeBodies) {
    http::Request me;
    me.url = url("/api/me");
    auto answer = http::fetch(me);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"user":"local","areas":["devotional","lesson","sermon"]})");

    http::Request big;
    big.method = "POST";
    big.url = url("/api/prefs");
    big.headers = {{"Content-Type", "application/json"}};
    // The text around the filler is 12 bytes, 10 before it and 2 after, so the body has exactly
    // the largest accepted size.
    big.body = "{\"blob\": \"" + std::string(MAX_BODY_BYTES - 12, 'x') + "\"}";
    ASSERT_EQ(big.body.size(), MAX_BODY_BYTES);
    EXPECT_EQ(http::fetch(big).body, R"({"ok":true})");
    // A blank after the opening brace keeps the JSON valid and makes the body one byte too long,
    // so size is the one reason to refuse it.
    big.body.insert(1, " ");
    auto refused = http::fetch(big);
    EXPECT_EQ(refused.status, 413);
    EXPECT_EQ(refused.body, R"({"detail":"request body too large"})");
}

TEST_F(Served, EventStreamsArriveAsWrittenAndNeverStarveShortRequests) {
    // Browsers ask for compression; events must still arrive one by one, uncompressed.
    constexpr int STREAMS = 40;
    std::vector<std::thread> readers;
    std::atomic<int> first_events{0};
    std::atomic<int> finished{0};
    for (int i = 0; i < STREAMS; ++i) {
        readers.emplace_back([&] {
            http::Request r;
            r.url = url("/test/stream");
            r.headers = {{"Accept-Encoding", "gzip, deflate, br"}};
            r.timeout = 30;
            std::string seen;
            http::fetch_lines(r, [&](std::string_view line) {
                if (line.starts_with("data: {\"id\": \"one\""))
                    ++first_events;
                seen += std::string(line) + "\n";
                return true;
            });
            // Comparing the whole stream checks event order, blank-line framing and the unescaped
            // è together; compressed bytes would not match either.
            if (seen == "event: step\ndata: {\"id\": \"one\", \"label\": \"Première\"}\n\nevent: done\ndata: {\"ok\": "
                        "true}\n\n")
                ++finished;
        });
    }
    // The wait is bounded: a server that cannot hold 40 streams open fails the expectation after
    // 20 seconds instead of hanging the test.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (first_events < STREAMS && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(first_events.load(), STREAMS) << "the first event of every open stream arrives before its end";

    // With every stream held open, short requests are still answered.
    for (int i = 0; i < 5; ++i) {
        http::Request me;
        me.url = url("/api/me");
        me.timeout = 5;
        EXPECT_EQ(http::fetch(me).status, 200);
    }
    // The gate opens after the short requests, since they prove something only while the streams
    // still occupy the server.
    gate.release();
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(finished.load(), STREAMS);
}

TEST_F(Served, ManyClientsConnectingAtOnceAreAllAnswered) {
    constexpr int CLIENTS = 100;
    std::atomic<int> answered{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> clients;
    for (int i = 0; i < CLIENTS; ++i) {
        clients.emplace_back([&] {
            // Clients spin here until all threads exist, so that their connections arrive as close
            // together as possible.
            while (!go)
                std::this_thread::yield();
            http::Request me;
            me.url = url("/api/me");
            me.timeout = 20;
            // An exception leaving a std::thread would end the whole test program, so it becomes
            // an ordinary failure here.
            try {
                if (http::fetch(me).status == 200)
                    ++answered;
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        });
    }
    go = true;
    for (auto& t : clients)
        t.join();
    EXPECT_EQ(answered.load(), CLIENTS);
}

namespace {

// A loopback connection that has sent `head` (perhaps only part of a request).
int open_with(int port, std::string_view head) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Bounds each recv to five seconds, so a request that gets no answer yields an empty read
    // rather than a hang.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // A short send counts as failure too. MSG_NOSIGNAL turns a closed peer into an error return
    // instead of a SIGPIPE that would kill the process.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Makes one recv call, so it may return just the start of an answer; callers look at the status
// line. Timeout, error and a closed peer all come back as an empty string.
std::string read_some(int fd) {
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

} // namespace

TEST_F(Served, SlowAndIdleConnectionsDoNotStopAnswers) {
    std::vector<int> held;
    // Heads that never finish, and connections idle after one answer.
    for (int i = 0; i < 256; ++i)
        held.push_back(open_with(port, "GET /api/me HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));
    for (int i = 0; i < 128; ++i) {
        int fd = open_with(port, "GET /api/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        if (fd >= 0) {
            // Reading the answer first makes sure the connection has been served and is now idle,
            // not still queued.
            EXPECT_NE(read_some(fd).find("200 OK"), std::string::npos);
        }
        held.push_back(fd);
    }
    EXPECT_EQ(std::count(held.begin(), held.end(), -1), 0);
    for (int i = 0; i < 5; ++i) {
        http::Request me;
        me.url = url("/api/me");
        me.timeout = 2;
        EXPECT_EQ(http::fetch(me).status, 200);
    }
    for (int fd : held)
        if (fd >= 0)
            ::close(fd);
}

TEST_F(Served, RefusedRequestsAreAnsweredBeforeTheirBodies) {
    struct Case {
        const char* name;
        std::string head; // announces a body that never comes
        std::string status;
    };
    // The limit case is one byte over, the smallest excess. The two lengths agree with each other
    // and are still refused, because the repetition itself is the error.
    const Case cases[] = {
        {"foreign host", "POST /api/prefs HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 10000000\r\n\r\n",
         "HTTP/1.1 403 Forbidden"},
        {"foreign origin",
         "POST /api/prefs HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\nContent-Length: "
         "10000000\r\n\r\n",
         "HTTP/1.1 403 Forbidden"},
        {"over the JSON limit",
         "POST /api/prefs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(MAX_BODY_BYTES + 1) +
             "\r\n\r\n",
         "HTTP/1.1 413 Payload Too Large"},
        {"invalid length", "POST /api/prefs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: -1\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"two hosts", "GET /api/me HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: attacker.example\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"two origins",
         "POST /api/prefs HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://127.0.0.1\r\nOrigin: "
         "http://evil.example\r\nContent-Length: 2\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"two lengths", "POST /api/prefs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = open_with(port, c.head);
        ASSERT_GE(fd, 0);
        // No body is ever sent, so a server that waited for one would run into the receive
        // timeout, and the empty answer would fail the comparison.
        std::string answer = read_some(fd);
        EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.status);
        ::close(fd);
    }
}

TEST(ServiceStart, RemovesWhatKilledWritersLeftBehind) {
    TempDir data;
    ScopedEnv data_env{"ORVANT_PRO_DATA_DIR", data.path().c_str()};
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5);
    const std::filesystem::path left[] = {data.path() / "prefs.json.tmp",
                                          data.path() / "users_data" / "local" / "series.json.77.1.tmp"};
    for (const auto& file : left) {
        files::write_whole(file, "{");
        std::filesystem::last_write_time(file, old);
    }
    files::write_whole(data.path() / "prefs.json", "{}");
    Options options;
    options.program_dir = data.path();
    App app(apps::system(), options);
    // The app is bound but never serves, so the leftovers must be gone by the time bind returns.
    ASSERT_GT(app.bind("127.0.0.1", 0), 0);
    for (const auto& file : left)
        EXPECT_FALSE(std::filesystem::exists(file)) << file;
    EXPECT_TRUE(std::filesystem::exists(data.path() / "prefs.json"));
}

TEST_F(Served, PeerAddressIsTheSocketsNotAHeader) {
    Request r;
    r.remote_addr = "127.0.0.1";
    EXPECT_TRUE(_loopback_only(r));
    r.remote_addr = "::1";
    EXPECT_TRUE(_loopback_only(r));
    r.remote_addr = "10.0.0.7";
    // The header claims loopback while the socket address does not; the address has to win.
    r.headers = {{"x-forwarded-for", "127.0.0.1"}};
    EXPECT_FALSE(_loopback_only(r));
    // An unknown peer counts as not local.
    r.remote_addr.clear();
    EXPECT_FALSE(_loopback_only(r));
}
