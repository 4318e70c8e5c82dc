// The service's socket side, in one run against the system's own routes:
// - keep-alive: GET /api/me again and again on one connection, beside a new connection per request;
// - slow clients: GET /api/me on new connections while 256 request heads trickle (a byte every 2 s)
//   and 128 keep-alive connections sit idle;
// - body memory: resident memory at idle and after 100 POSTs of 32 MiB (16 at a time) to a route
//   that reads its body as JSON; then a chunked body of up to 1 GiB: how much is sent before the
//   answer, and the peak resident memory.
//
//   transport_bench [requests]

#include "apps/components.h"
#include "service/app.h"
#include "service/conventions.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace orvant;
using namespace orvant::service;
using Clock = std::chrono::steady_clock;

namespace {

int connect_to(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A receive gives up after 10 seconds, so a server that stays silent makes read_answer return
    // 0 and doesn't hang the bench.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Turns off Nagle's algorithm, so small writes such as the trickled single bytes go out at
    // once and don't wait for earlier data to be acknowledged.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // A partial send is normal for large bodies; the loop goes on with the rest. A connection
        // closed by the server gives an error here and no SIGPIPE.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads one answer with a Content-Length body; returns its status (0 when the connection failed).
int read_answer(int fd) {
    // Bytes read beyond the answer are dropped with this buffer, so a kept connection may have
    // only one request under way at a time.
    std::string in;
    char buf[16384];
    for (;;) {
        std::size_t end = in.find("\r\n\r\n");
        if (end != std::string::npos) {
            std::size_t length = 0;
            std::size_t at = in.find("Content-Length: ");
            // A match after the head would be text of the body, so it doesn't count. Without the
            // header the length stays 0 and the answer ends at the blank line.
            if (at != std::string::npos && at < end)
                length = std::stoul(in.substr(at + 16));
            // The 4 is the blank line's "\r\n\r\n": with `end` at 100 and a length of 20, the
            // answer is whole at 124 bytes. The status is read from offset 9, just past "HTTP/1.1
            // ".
            if (in.size() >= end + 4 + length)
                return std::atoi(in.c_str() + 9);
        }
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return 0;
        in.append(buf, static_cast<std::size_t>(n));
    }
}

const std::string ME = "GET /api/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // Takes the element at p times the size, capped at the last one: of 50 values, 0.5 picks index
    // 25, and 1.0 gives 50, capped to 49, the largest.
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Reads a KiB figure of this process from Linux's /proc. The field is passed with its colon, and
// atol skips the padding before the number; a field that isn't found gives 0. The bench's clients
// run in the same process, so their memory counts as well.
long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::string(field).size());
    return 0;
}

void keep_alive(int port, int requests) {
    std::vector<double> reused, fresh;
    int fd = connect_to(port);
    for (int i = 0; i < requests; ++i) {
        auto t = Clock::now();
        if (!send_all(fd, ME) || read_answer(fd) != 200) {
            std::printf("keep-alive: request %d failed\n", i);
            break;
        }
        // The first request on the connection is left out, so these times are all from a
        // connection that has already carried one.
        if (i > 0)
            reused.push_back(ms_since(t));
    }
    ::close(fd);
    for (int i = 0; i < requests; ++i) {
        // The clock starts before the connect, so a new connection's time includes setting it up;
        // closing is left out.
        auto t = Clock::now();
        int c = connect_to(port);
        send_all(c, ME);
        read_answer(c);
        fresh.push_back(ms_since(t));
        ::close(c);
    }
    // A ratio below 1 means reuse is faster: 0.05 ms against 0.20 ms prints 0.25.
    std::printf("keep-alive GET /api/me: reused connection p50 %.3f ms p99 %.3f ms; new connection p50 %.3f ms; "
                "reused/new %.2f\n",
                percentile(reused, 0.5), percentile(reused, 0.99), percentile(fresh, 0.5),
                percentile(reused, 0.5) / percentile(fresh, 0.5));
}

void slow_clients(int port) {
    std::vector<int> slow, idle;
    for (int i = 0; i < 256; ++i) {
        int fd = connect_to(port);
        // The head stops inside a header value with no blank line after it, so the request stays
        // unfinished however many bytes follow.
        if (fd >= 0 && send_all(fd, "GET /api/me HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "))
            slow.push_back(fd);
    }
    for (int i = 0; i < 128; ++i) {
        int fd = connect_to(port);
        // Counted as idle only after a full answer, so the connection has been used once and is
        // then left open.
        if (fd >= 0 && send_all(fd, ME) && read_answer(fd) == 200)
            idle.push_back(fd);
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        while (!done) {
            for (int fd : slow)
                send_all(fd, "x");
            // The 2 s pause is cut into naps of 100 ms, so the thread notices `done` soon and the
            // join below is short.
            for (int i = 0; i < 20 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::vector<double> times;
    int failed = 0;
    for (int i = 0; i < 50; ++i) {
        auto t = Clock::now();
        int fd = connect_to(port);
        pollfd p{fd, POLLIN, 0};
        // The checks run left to right: nothing is sent on a failed connection, and poll waits up
        // to 10,000 ms for the first bytes before the answer is read.
        bool ok = fd >= 0 && send_all(fd, ME) && ::poll(&p, 1, 10000) > 0 && read_answer(fd) == 200;
        // Failed requests are timed too, so a timeout shows up in the maximum.
        times.push_back(ms_since(t));
        failed += ok ? 0 : 1;
        if (fd >= 0)
            ::close(fd);
    }
    // The thread has to end before the sockets are closed; otherwise it could write to a
    // descriptor number that is closed or already used by another connection.
    done = true;
    trickle.join();
    std::printf("slow clients (%zu trickling heads, %zu idle keep-alive): GET /api/me p50 %.3f ms max %.3f ms, "
                "%d of 50 failed\n",
                slow.size(), idle.size(), percentile(times, 0.5), percentile(times, 1.0), failed);
    for (int fd : slow)
        ::close(fd);
    for (int fd : idle)
        ::close(fd);
}

void body_memory(int port) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Read before the body below is made, so the rise reported later includes the one copy that
    // all the clients send from.
    long idle_kib = status_kib("VmRSS:");
    // The text around the x's is 10 characters before and 2 after, so taking off 12 makes the body
    // exactly MAX_BODY_BYTES long.
    const std::string body = "{\"blob\": \"" + std::string(MAX_BODY_BYTES - 12, 'x') + "\"}";
    const std::string head = "POST /bench/json HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                             "Content-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    std::atomic<int> next{0}, ok{0};
    auto t = Clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < 16; ++c)
        clients.emplace_back([&] {
            // The shared counter hands out the numbers 0 to 99 across the 16 threads, so 100
            // requests are made in all, however they are spread.
            while (next++ < 100) {
                int fd = connect_to(port);
                if (send_all(fd, head) && send_all(fd, body) && read_answer(fd) == 200)
                    ++ok;
                ::close(fd);
            }
        });
    for (auto& c : clients)
        c.join();
    double seconds = ms_since(t) / 1000;
    // Leaves time for memory to be given back after the last answers before it is measured.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    long after_kib = status_kib("VmRSS:");
    std::printf("body memory: %d of 100 POSTs of 32 MiB answered in %.1f s; resident at idle %.0f MiB, after %.0f "
                "MiB (+%.0f MiB), peak %.0f MiB\n",
                ok.load(), seconds, idle_kib / 1024.0, after_kib / 1024.0, (after_kib - idle_kib) / 1024.0,
                status_kib("VmHWM:") / 1024.0);

    // A chunked body of up to 1 GiB to the same route.
    int fd = connect_to(port);
    send_all(fd, "POST /bench/json HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n");
    // A chunk's size is written in hexadecimal: 100000 is 1,048,576 bytes, or 1 MiB.
    const std::string chunk = "100000\r\n" + std::string(0x100000, 'x') + "\r\n";
    std::size_t sent = 0;
    pollfd p{fd, POLLIN, 0};
    // poll with a timeout of 0 only looks: while it returns 0, there is nothing to read and
    // another chunk goes out. An early answer, a closed connection or a failed send ends the loop
    // before 1 GiB.
    while (sent < (1u << 30) && ::poll(&p, 1, 0) == 0 && send_all(fd, chunk))
        sent += 0x100000;
    int status = read_answer(fd);
    ::close(fd);
    // The shift by 20 turns bytes into MiB, counting chunk data without its framing. The peak is
    // the process's highest since its start, so it can't be lower than the one printed for the
    // POSTs.
    std::printf("chunked body: answered %d after %zu MiB sent (of 1024); peak resident %.0f MiB\n", status, sent >> 20,
                status_kib("VmHWM:") / 1024.0);
}

} // namespace

int main(int argc, char** argv) {
    int requests = argc > 1 ? std::atoi(argv[1]) : 2000;
    testing_support::TempDir data;
    // Set before apps::system() is called. Locals are destroyed in reverse order, so the app is
    // gone before the variable's scope and the folder end.
    testing_support::ScopedEnv data_env("ORVANT_PRO_DATA_DIR", data.path().c_str());
    Options options;
    options.program_dir = data.path();
    // The route parses the whole body but answers with one flag, so the memory measured comes from
    // taking in and parsing the body, not from the answer.
    options.extra_routes = [](RouteTable& routes) {
        routes.define("POST", "/bench/json", [](const Request& request) {
            Json body = _json(request);
            return Response::json(Json{{"ok", body.is_object()}});
        });
    };
    App app(apps::system(), options);
    int port = app.bind("127.0.0.1", 0);
    if (port <= 0)
        return 1;
    std::thread server([&] { app.serve(); });
    keep_alive(port, requests);
    slow_clients(port);
    body_memory(port);
    // Makes serve() return; without it the join would wait forever.
    app.stop();
    server.join();
    return 0;
}
