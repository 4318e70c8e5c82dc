/*
 * Finds a loopback port that can be bound, polls a port over HTTP until the service there answers,
 * and tells whether another copy holds the named mutex. The functions share no state: the port
 * number passes between them through the caller.
 */
#include "desktop/launcher.h"

#include "core/http_client.h"
#include "core/settings.h"
#include "platform/single_instance.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace orvant::desktop {

namespace {

// Binds 127.0.0.1:port without address reuse; the bound port, or -1.
int try_bind(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int result = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        // For port 0 the system chooses the number during bind, so it has to be read back from the
        // socket.
        socklen_t len = sizeof addr;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            result = ntohs(addr.sin_port);
    }
    ::close(fd);
    return result;
}

} // namespace

int pick_port(int preferred) {
    // If 7878 is taken, its probe gives -1 and the second pass, with 0, returns a port chosen by
    // the system.
    for (int candidate : {preferred, 0}) {
        int port = try_bind(candidate);
        if (port > 0)
            return port;
    }
    return preferred;
}

bool wait_ready(int port, double timeout, const std::function<bool()>& give_up) {
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(timeout));
    http::Request request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/" + READY_ROUTE;
    request.connect_timeout = READY_ATTEMPT_TIMEOUT;
    request.timeout = READY_ATTEMPT_TIMEOUT;
    request.max_redirects = 5;
    // The deadline is tested between attempts, so the wait can run past it by one attempt and its
    // pause.
    while (clock::now() < deadline) {
        if (give_up && give_up())
            return false;
        // An exception counts as not ready yet: the loop pauses and tries again.
        try {
            auto response = http::fetch(request);
            if (response.status >= 200 && response.status < 300)
                return true;
        } catch (...) {
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(READY_PAUSE));
    }
    return false;
}

bool already_running(const settings::Settings& s) {
    if (s.allow_second)
        return false;
    return platform::named_mutex_exists(MUTEX_NAME);
}

} // namespace orvant::desktop
