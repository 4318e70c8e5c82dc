#pragma once

// Streams over real sockets: a client that leaves mid-stream, and counting what the process holds.

#include "core/json_text.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace orvant::testing_support::desk {

// The entries of a folder such as /proc/self/fd.
inline std::size_t count_entries(const char* dir) {
    std::size_t n = 0;
    if (DIR* d = ::opendir(dir)) {
        while (::readdir(d))
            ++n;
        ::closedir(d);
    }
    return n;
}

// Waits until `done` holds, within a generous deadline.
template <typename F> bool eventually(F done) {
    for (int i = 0; i < 3000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// Sends a request by hand, reads until `tokens` token events have come, then closes the connection.
inline void leave_after_tokens(int port, const std::string& path, const Json& body, std::size_t tokens) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string data = body.dump();
    const std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(data.size()) +
                                "\r\nConnection: close\r\n\r\n" + data;
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string seen;
    char buf[4096];
    auto count = [&seen] {
        std::size_t n = 0;
        for (std::size_t at = seen.find("event: token"); at != std::string::npos;
             at = seen.find("event: token", at + 1))
            ++n;
        return n;
    };
    while (count() < tokens) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        ASSERT_GT(n, 0);
        seen.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
}

inline void leave_after_first_token(int port, const std::string& path, const Json& body) {
    leave_after_tokens(port, path, body, 1);
}

// Whether `done` holds within `limit` (asked every few milliseconds).
template <typename F> bool within(std::chrono::milliseconds limit, F done) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

} // namespace orvant::testing_support::desk
