/*
 * Runs the HTTP client against a real httplib server that each fixture test starts on a loopback
 * port and serves from its own thread. A test builds a request on the fixture's address, passes it
 * to fetch, fetch_lines or fetch_data, and checks the response, the pieces handed to its callback
 * or the kind of HttpError thrown. Handlers and test body share one released flag, guarded by a
 * mutex and condition variable; teardown sets it before stopping the server, so that a waiting
 * handler can return and the thread can be joined. The tests at the end need no server and check
 * the URL helpers directly.
 */
#include "core/http_client.h"
#include "support/closed_port.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>
#include <thread>

namespace http = orvant::http;

namespace {

// A loopback server on a free port. Handlers that hold a response open wait on `released`, which the
// test (or the teardown) sets, so nothing sleeps for a fixed time.
class HttpClient : public ::testing::Test {
protected:
    void SetUp() override {
        m_server.Get("/text", [](const httplib::Request& req, httplib::Response& res) {
            // The blanks around the value are deliberate: the client is expected to strip them and
            // give "v".
            res.set_header("X-Custom-Thing", "  v  ");
            res.set_content("hello, " + req.get_header_value("X-Test"), "text/plain");
        });
        m_server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            // Method, size and the first eight bytes are enough to prove that a large upload
            // arrived, without sending it all back.
            res.set_content(req.method + " " + std::to_string(req.body.size()) + " " + req.body.substr(0, 8),
                            "text/plain");
        });
        m_server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(10000, 'x'), "text/plain");
        });
        m_server.Get("/fail", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("bad\nthing", "text/plain");
        });
        m_server.Get("/stream", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain", [this](std::size_t, httplib::DataSink& sink) {
                sink.write("first\n", 6);
                // The rest comes only once the client has shown it saw the first line.
                bool seen = wait_released(std::chrono::seconds(5));
                // "late" marks a client that held back the first line until the wait ran out. The
                // normal text mixes a "\r\n" ending with a last line that has no ending, so line
                // splitting must handle both.
                std::string rest = seen ? "second\r\ntail" : "late\n";
                sink.write(rest.data(), rest.size());
                // httplib calls a chunked provider again and again until done() is called or it
                // returns false, so each provider here must end one way or the other.
                sink.done();
                return true;
            });
        });
        m_server.Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain", [this](std::size_t, httplib::DataSink& sink) {
                // The loop ends on the line count, on a client that has gone away or on release(),
                // so a test that stops reading early cannot hold up the teardown.
                for (int i = 0; i < 100000 && sink.is_writable() && !m_released; ++i) {
                    std::string line = "line " + std::to_string(i) + "\n";
                    if (!sink.write(line.data(), line.size()))
                        return false;
                }
                sink.done();
                return true;
            });
        });
        m_server.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain", [this](std::size_t, httplib::DataSink& sink) {
                sink.write("a\n", 2);
                // Ten seconds is far beyond the limits that the timeout test sets, so the client
                // has to give up first.
                wait_released(std::chrono::seconds(10));
                sink.done();
                return true;
            });
        });
        // One byte a wait, each wait shorter than the tests' silence limit, the average speed under 1 byte/s.
        m_server.Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain", [this](std::size_t, httplib::DataSink& sink) {
                for (const char* piece : {"a", "b", "c\n"}) {
                    // The wait stands before the write, so even the first byte comes late. A
                    // release ends the answer early instead of using up the remaining waits. The
                    // newline comes only with the last piece, so a line reader gets a single
                    // "abc".
                    if (wait_released(std::chrono::milliseconds(1200)))
                        break;
                    sink.write(piece, std::strlen(piece));
                }
                sink.done();
                return true;
            });
        });
        m_server.Get("/r1", [](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            // A relative target, which the client must resolve against "/r1"; the next hop uses an
            // absolute one, so the chain covers both forms.
            res.set_header("Location", "r2?x=1");
        });
        m_server.Get("/r2", [this](const httplib::Request&, httplib::Response& res) {
            res.status = 301;
            res.set_header("Location", base() + "/text");
        });
        m_server.Get("/spaced", [](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "text?q=a b");
        });
        m_server.Post("/see-other", [](const httplib::Request&, httplib::Response& res) {
            // A 303 asks for the next request to be a GET, whatever the first method was;
            // "/method" reports what really arrived.
            res.status = 303;
            res.set_header("Location", "/method");
        });
        m_server.Get("/method", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.method + " [" + req.body + "]", "text/plain");
        });
        m_server.Get("/host", [this](const httplib::Request& req, httplib::Response& res) {
            // Counts the requests that got as far as this handler, so a test can show that a
            // refused connection sent none.
            ++m_host_hits;
            res.set_content(req.get_header_value("Host"), "text/plain");
        });
        // Binding comes before the thread starts, so m_port is settled before a handler or a test
        // reads it through base().
        m_port = m_server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(m_port, 0);
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // stop() only reaches a server that is already listening.
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    void TearDown() override {
        // The order matters: release() first ends the handler waits, then stop() makes
        // listen_after_bind() return, and only then can join() finish without waiting out a
        // handler's limit.
        release();
        m_server.stop();
        m_thread.join();
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    // The ten second limit makes a hanging transfer fail the test instead of blocking the run;
    // tests that need an unlimited transfer set it to 0.
    http::Request get(const std::string& path) const {
        http::Request req;
        req.url = base() + path;
        req.timeout = 10;
        return req;
    }

    void release() {
        {
            // The flag is atomic, yet it is set under the mutex: otherwise the change could fall
            // between a waiter's check and its sleep, and the notify would be missed.
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_cv.notify_all();
    }

    // Gives true once released, at once if that has already happened, and false when the limit
    // runs out. The predicate keeps a spurious wake-up from counting as a release.
    bool wait_released(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, limit, [this] { return m_released.load(); });
    }

    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    // Atomic because "/endless" reads it in its loop without taking the mutex.
    std::atomic<bool> m_released{false};
    // Written on the server's side and both read and reset by the test thread.
    std::atomic<int> m_host_hits{0};
};

TEST_F(HttpClient, FetchesWithHeadersAndBody) {
    auto req = get("/text");
    req.headers = {{"X-Test", "grace"}};
    http::Response res = http::fetch(req);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "hello, grace");
    // Looked up in two spellings, neither the one the server used, to show that header() ignores
    // case. The loop below checks that the stored names themselves hold no capitals.
    EXPECT_EQ(res.header("x-custom-thing"), "v");
    EXPECT_EQ(res.header("X-CUSTOM-THING"), "v");
    EXPECT_EQ(res.url, base() + "/text");
    for (const auto& [name, value] : res.headers) {
        SCOPED_TRACE(name);
        EXPECT_EQ(name.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
    }

    http::Request post = get("/echo");
    post.method = "POST";
    post.headers = {{"Content-Type", "application/octet-stream"}};
    post.body = std::string(2 << 20, 'b'); // large enough that curl would ask for 100-continue
    res = http::fetch(post);
    // 2 << 20 is 2097152, so the count shows that the whole body was received.
    EXPECT_EQ(res.body, "POST 2097152 bbbbbbbb");

    // An error status is an ordinary response and does not throw; its body is kept as well.
    res = http::fetch(get("/fail"));
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.body, "bad\nthing");
}

TEST_F(HttpClient, StreamedLinesArriveBeforeTheAnswerEnds) {
    std::vector<std::string> lines;
    http::Response res = http::fetch_lines(get("/stream"), [&](std::string_view line) {
        lines.emplace_back(line);
        // Only this call lets the handler write the rest. A client that buffered the answer would
        // never get here in time and would collect "late" instead of "second".
        if (line == "first")
            release();
        return true;
    });
    EXPECT_EQ(res.status, 200);
    // What went to the callback is not collected a second time in the body.
    EXPECT_TRUE(res.body.empty());
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "tail"}));
}

TEST_F(HttpClient, StreamStopsWhenTheReaderSaysSo) {
    int seen = 0;
    http::Response res = http::fetch_lines(get("/endless"), [&](std::string_view) { return ++seen < 3; });
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(seen, 3);
}

TEST_F(HttpClient, FailedStatusIsCollectedNotStreamed) {
    bool called = false;
    // The single "=" is meant: it records the call and also returns true, so a wrongly streamed
    // error body would go on to its end and be noticed.
    http::Response res = http::fetch_lines(get("/fail"), [&](std::string_view) { return called = true; });
    EXPECT_FALSE(called);
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.body, "bad\nthing");
}

TEST_F(HttpClient, StreamedBytesArriveAsTheyAreAndUnsplit) {
    int seen = 0;
    // Here the count is of raw pieces, whose sizes depend on the transfer, so the test relies on
    // the number of calls and not on their content.
    EXPECT_EQ(http::fetch_data(get("/endless"), [&](std::string_view) { return ++seen < 3; }).status, 200);
    EXPECT_EQ(seen, 3);

    std::string bytes;
    int pieces = 0;
    http::Response res = http::fetch_data(get("/stream"), [&](std::string_view data) {
        // A piece may end anywhere, so only the joined bytes can be compared.
        bytes.append(data);
        if (++pieces == 1)
            release();
        return true;
    });
    EXPECT_EQ(res.status, 200);
    EXPECT_TRUE(res.body.empty());
    // Unlike fetch_lines, the "\r\n" is kept and nothing is cut at line ends.
    EXPECT_EQ(bytes, "first\nsecond\r\ntail");

    bool called = false;
    http::Response failed = http::fetch_data(get("/fail"), [&](std::string_view) { return called = true; });
    EXPECT_FALSE(called);
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, "bad\nthing");
}

TEST_F(HttpClient, ByteCap) {
    auto req = get("/big");
    // The cap is inclusive: a body of exactly 10000 bytes passes with a cap of 10000, and the same
    // body fails with 1000.
    req.max_bytes = 10000;
    EXPECT_EQ(http::fetch(req).body.size(), 10000u);
    req.max_bytes = 1000;
    try {
        http::fetch(req);
        FAIL() << "no error";
    } catch (const http::HttpError& e) {
        EXPECT_EQ(e.kind(), http::ErrorKind::TooLarge);
        EXPECT_STREQ(e.what(), "answer larger than 1000 bytes");
    }
    auto stream = get("/endless");
    stream.max_bytes = 500;
    try {
        http::fetch_lines(stream, [](std::string_view) { return true; });
        FAIL() << "no error";
    } catch (const http::HttpError& e) {
        EXPECT_EQ(e.kind(), http::ErrorKind::TooLarge);
    }
}

TEST_F(HttpClient, TimeOuts) {
    struct Case {
        const char* name;
        double timeout, read_timeout;
    };
    // A zero leaves that limit out, so each case can only end through the other one.
    const Case cases[] = {{"whole request", 0.5, 0}, {"silence while reading", 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto req = get("/slow");
        req.timeout = c.timeout;
        req.read_timeout = c.read_timeout;
        std::vector<std::string> lines;
        try {
            http::fetch_lines(req, [&](std::string_view line) {
                lines.emplace_back(line);
                return true;
            });
            // ADD_FAILURE, not FAIL, which would return from the test and skip the remaining case.
            ADD_FAILURE() << "no error";
        } catch (const http::HttpError& e) {
            EXPECT_EQ(e.kind(), http::ErrorKind::Timeout) << e.what();
            EXPECT_NE(std::string(e.what()).find(req.url), std::string::npos) << e.what();
        }
        // What arrived before the silence was delivered (the short whole-request limit may beat it).
        if (c.read_timeout > 0) {
            EXPECT_EQ(lines, std::vector<std::string>{"a"});
        }
    }
}

TEST_F(HttpClient, ACancelledTransferEndsWhileTheServerIsSilent) {
    // "/stream" sends one line, then says nothing for five seconds.
    for (const bool streamed : {true, false}) {
        SCOPED_TRACE(streamed ? "fetch_lines" : "fetch");
        std::atomic<bool> stop{false};
        std::thread stopper([&] {
            // The delay lets the first line arrive, so the cancel falls into the server's silence,
            // where no incoming data would prompt the client to look at the flag.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stop = true;
        });
        auto req = get("/stream");
        // Without a time limit, only the cancel can end the transfer before the server speaks
        // again.
        req.timeout = 0;
        req.cancelled = [&] { return stop.load(); };
        std::vector<std::string> lines;
        const auto start = std::chrono::steady_clock::now();
        // A cancel is not reported as an error: both calls return normally.
        EXPECT_NO_THROW({
            if (streamed)
                http::fetch_lines(req, [&](std::string_view line) {
                    lines.emplace_back(line);
                    return true;
                });
            else
                http::fetch(req);
        });
        // The thread refers to the local flag, so it must be joined before the flag goes out of
        // scope.
        stopper.join();
        // Four seconds is less than the five that the handler waits, so passing shows that the
        // cancel ended the transfer and not the server's late text.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
        if (streamed) {
            EXPECT_EQ(lines, std::vector<std::string>{"first"});
        }
    }
}

TEST_F(HttpClient, SilenceLimitAppliesToEachWaitNotToTheAverageSpeed) {
    auto req = get("/trickle");
    req.timeout = 0;
    // Each gap is about 1.2 seconds, under this limit, while the answer takes about 3.6 in all. A
    // limit on the total time, or one not restarted by each byte, would fail here.
    req.read_timeout = 1.5;
    std::vector<std::string> lines;
    http::fetch_lines(req, [&](std::string_view line) {
        lines.emplace_back(line);
        return true;
    });
    EXPECT_EQ(lines, std::vector<std::string>{"abc"});
}

TEST_F(HttpClient, ConnectionRefusedIsConnectError) {
    // Take a free port and close it again, so nothing listens there.
    const int port = orvant::testing_support::closed_loopback_port();
    ASSERT_NE(port, 0);
    http::Request req;
    req.url = "http://127.0.0.1:" + std::to_string(port) + "/";
    req.connect_timeout = 5;
    try {
        http::fetch(req);
        FAIL() << "no error";
    } catch (const http::HttpError& e) {
        EXPECT_EQ(e.kind(), http::ErrorKind::Connect);
        EXPECT_NE(std::string(e.what()).find(req.url), std::string::npos) << e.what();
    }
}

TEST_F(HttpClient, RedirectsFollowedHopByHop) {
    auto req = get("/r1");
    // Without max_redirects nothing is followed: the caller gets the 302 itself, with its Location
    // unchanged.
    EXPECT_EQ(http::fetch(req).status, 302);
    EXPECT_EQ(http::fetch(req).header("location"), "r2?x=1");

    std::vector<std::string> hops;
    req.max_redirects = 5;
    // "/text" echoes this header, so the body proves that it was sent again after both redirects.
    req.headers = {{"X-Test", "hops"}};
    req.on_redirect = [&](const std::string& url) {
        hops.push_back(url);
        return true;
    };
    http::Response res = http::fetch(req);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "hello, hops");
    EXPECT_EQ(res.url, base() + "/text");
    // The callback gets full addresses, so "r2?x=1" shows up already resolved against "/r1". The
    // starting address is not among them.
    EXPECT_EQ(hops, (std::vector<std::string>{base() + "/r2?x=1", base() + "/text"}));

    // Approves "/r2?x=1" and refuses "/text", so the refusal comes at the second hop, after one
    // redirect was already followed.
    req.on_redirect = [&](const std::string& url) { return url.find("/text") == std::string::npos; };
    try {
        http::fetch(req);
        FAIL() << "no error";
    } catch (const http::HttpError& e) {
        EXPECT_EQ(e.kind(), http::ErrorKind::Blocked);
    }

    // The callback is cleared so that the limit alone decides. The chain needs two hops, so a
    // limit of 1 fails at the second, and it fails with an error instead of returning the 301.
    req.on_redirect = nullptr;
    req.max_redirects = 1;
    try {
        http::fetch(req);
        FAIL() << "no error";
    } catch (const http::HttpError& e) {
        EXPECT_EQ(e.kind(), http::ErrorKind::Other);
        EXPECT_NE(std::string(e.what()).find("too many redirects"), std::string::npos);
    }

    // A blank in a Location is sent encoded.
    auto spaced = get("/spaced");
    spaced.max_redirects = 1;
    EXPECT_EQ(http::fetch(spaced).url, base() + "/text?q=a%20b");

    auto post = get("/see-other");
    post.method = "POST";
    post.body = "payload";
    post.max_redirects = 1;
    // The answer shows that the POST became a GET and that its payload was dropped.
    EXPECT_EQ(http::fetch(post).body, "GET []");
}

TEST_F(HttpClient, PinnedHostConnectsOnlyToCheckedAddresses) {
    // The name does not resolve anywhere; pinning alone makes it reach the server.
    const std::string host = "pinned.orvant.invalid";
    std::vector<std::pair<std::string, int>> asked;
    http::Request req;
    req.url = "http://" + host + ":" + std::to_string(m_port) + "/host";
    req.pin_host = [&](const std::string& h, int port) {
        asked.emplace_back(h, port);
        return std::vector<std::string>{"127.0.0.1"};
    };
    http::Response res = http::fetch(req);
    EXPECT_EQ(res.status, 200);
    // The Host header still carries the name and port from the URL, not the pinned address.
    EXPECT_EQ(res.body, host + ":" + std::to_string(m_port));
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, int>>{{host, m_port}}));

    // A name that does resolve still goes only where the pin says: nothing listens on 127.0.0.2.
    http::Request elsewhere;
    elsewhere.url = "http://localhost:" + std::to_string(m_port) + "/host";
    elsewhere.connect_timeout = 5;
    elsewhere.pin_host = [](const std::string&, int) { return std::vector<std::string>{"127.0.0.2"}; };
    try {
        http::fetch(elsewhere);
        ADD_FAILURE() << "reached the server despite the pin";
    } catch (const http::HttpError& e) {
        EXPECT_EQ(e.kind(), http::ErrorKind::Connect) << e.what();
    }

    // Every hop is checked: the guard sees the redirect's target and can refuse it.
    auto chain = get("/r1");
    chain.max_redirects = 3;
    // Needed because the first fetch left one entry: the guard below would otherwise count two on
    // the first hop and refuse too early.
    asked.clear();
    chain.pin_host = [&](const std::string& h, int port) -> std::vector<std::string> {
        asked.emplace_back(h, port);
        if (asked.size() > 1)
            throw http::HttpError(http::ErrorKind::Blocked, "not allowed");
        // An empty list leaves this hop unpinned, so the first request goes through and its
        // redirect can reach the guard.
        return {};
    };
    EXPECT_THROW(http::fetch(chain), http::HttpError);
    EXPECT_EQ(asked.size(), 2u);
}

TEST_F(HttpClient, ConnectsOnlyToAllowedAddresses) {
    struct Case {
        const char* name;
        std::string url;
        int redirects;
    };
    // The check sees the socket's own address, whatever name or redirect led there.
    const Case cases[] = {
        {"address", base() + "/host", 0},
        {"name", "http://localhost:" + std::to_string(m_port) + "/host", 0},
        {"redirect", base() + "/r1", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_host_hits = 0;
        http::Request req;
        req.url = c.url;
        req.max_redirects = c.redirects;
        std::vector<std::string> seen;
        req.allow_address = [&](const std::string& ip) {
            seen.push_back(ip);
            return ip != "127.0.0.1";
        };
        try {
            http::fetch(req);
            ADD_FAILURE() << "no error";
        } catch (const http::HttpError& e) {
            EXPECT_EQ(e.kind(), http::ErrorKind::Blocked) << e.what();
            EXPECT_NE(std::string(e.what()).find("127.0.0.1"), std::string::npos) << e.what();
        }
        EXPECT_NE(std::find(seen.begin(), seen.end(), "127.0.0.1"), seen.end());
        // For the "/host" addresses this shows that the refusal came before a request was sent.
        EXPECT_EQ(m_host_hits, 0);
    }
    // The counterpart: with the address allowed, the same handler is reached once, so the zeros
    // above are not due to a dead route.
    http::Request allowed = get("/host");
    allowed.allow_address = [](const std::string& ip) { return ip == "127.0.0.1"; };
    EXPECT_EQ(http::fetch(allowed).status, 200);
    EXPECT_EQ(m_host_hits, 1);
}

TEST(HttpHelpers, SplitAndJoinUrls) {
    // The path is expected without query and fragment and with its escapes untouched. A missing
    // port follows from the scheme, such as 80 for http and 21 for ftp. The scheme is lowered,
    // while the host keeps its capitals.
    struct Case {
        const char* url;
        const char* scheme;
        const char* host;
        int port;
        const char* path;
    };
    // Numeric host spellings come back as the address the connection would use.
    const Case cases[] = {
        {"http://example.org", "http", "example.org", 80, "/"},
        {"HTTPS://Example.org:8443/a%20b?q#f", "https", "Example.org", 8443, "/a%20b"},
        {"ftp://example.org/x", "ftp", "example.org", 21, "/x"},
        {"http://[::1]:9/", "http", "::1", 9, "/"},
        {"http://2130706433/", "http", "127.0.0.1", 80, "/"},
        {"http://0x7f.1/", "http", "127.0.0.1", 80, "/"},
        {"http://127.1/", "http", "127.0.0.1", 80, "/"},
        {"http://0177.0.0.1/", "http", "127.0.0.1", 80, "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto parts = http::split_url(c.url);
        ASSERT_TRUE(parts);
        EXPECT_EQ(parts->scheme, c.scheme);
        EXPECT_EQ(parts->host, c.host);
        EXPECT_EQ(parts->port, c.port);
        EXPECT_EQ(parts->path, c.path);
    }
    // A missing scheme and an unclosed bracket give no result instead of a partly filled one.
    EXPECT_FALSE(http::split_url("example"));
    EXPECT_FALSE(http::split_url("http://[::1/"));

    // The name after the last slash of the base is replaced, ".." climbs one directory, and
    // "//cdn.org" takes only the scheme from the base.
    EXPECT_EQ(http::join_url("http://h/a/b.html", "c.epub"), "http://h/a/c.epub");
    EXPECT_EQ(http::join_url("http://h/a/b.html", "../c.pdf"), "http://h/c.pdf");
    EXPECT_EQ(http::join_url("http://h/a/b.html", "/x/y%20z.txt"), "http://h/x/y%20z.txt");
    EXPECT_EQ(http::join_url("http://h/a/", "https://other.org/z.epub"), "https://other.org/z.epub");
    EXPECT_EQ(http::join_url("https://h/a/", "//cdn.org/z.epub"), "https://cdn.org/z.epub");
}

TEST(HttpHelpers, ResolveAndPercentEncoding) {
    // An address literal comes back as itself, once, and an IPv6 one loses its brackets.
    EXPECT_EQ(http::resolve_all("127.0.0.1"), std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(http::resolve_all("[::1]"), std::vector<std::string>{"::1"});

    struct Case {
        const char* plain;
        const char* encoded;
        const char* form;
    };
    // As Python's quote(s, safe="") and quote_plus(s, safe="").
    const Case cases[] = {
        {"John 3:16", "John%203%3A16", "John+3%3A16"},
        {"a/b?c=d&e", "a%2Fb%3Fc%3Dd%26e", "a%2Fb%3Fc%3Dd%26e"},
        {"χάρις", "%CF%87%CE%AC%CF%81%CE%B9%CF%82", "%CF%87%CE%AC%CF%81%CE%B9%CF%82"},
        {"-_.~", "-_.~", "-_.~"},
        {"1+1", "1%2B1", "1%2B1"},
    };
    // Both forms must survive the round trip. They differ only in the blank, "%20" against "+",
    // which is why a real plus has to become "%2B": form decoding would turn a bare one into a
    // blank.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(http::url_encode(c.plain), c.encoded);
        EXPECT_EQ(http::url_decode(c.encoded), c.plain);
        EXPECT_EQ(http::url_encode_form(c.plain), c.form);
        EXPECT_EQ(http::url_decode_form(c.form), c.plain);
    }
    // Plain decoding leaves "+" alone and keeps an escape that is cut short.
    EXPECT_EQ(http::url_decode("a+b%2"), "a+b%2");
    // "%zz" is not hexadecimal and stays as text, while E2 82 is the start of an unfinished
    // three-byte character and becomes one U+FFFD.
    EXPECT_EQ(http::url_decode("%zz%E2%82"), "%zz\uFFFD");
}

} // namespace
