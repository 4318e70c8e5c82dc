#pragma once

// The whole service on a loopback port of its own, served on a thread, for tests over real sockets.

#include "apps/components.h"
#include "service/app.h"
#include "support/desk_streams.h"

#include <httplib.h>
#include <string>
#include <thread>
#include <vector>

namespace orvant::testing_support::desk {

class LiveService {
public:
    explicit LiveService(service::System system = apps::system())
        : service(std::move(system)), port(service.bind("127.0.0.1", 0)), m_thread([this] { service.serve(); }) {}
    ~LiveService() {
        service.stop();
        m_thread.join();
    }
    LiveService(const LiveService&) = delete;
    LiveService& operator=(const LiveService&) = delete;

    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(120, 0);
        return c;
    }
    // The events of a whole stream; none when the answer is not a 200.
    std::vector<Event> post_stream(const std::string& path, const Json& body) const {
        auto res = client().Post(path, body.dump(), "application/json");
        if (!res || res->status != 200)
            return {};
        return parse_events(res->body);
    }

    service::App service;
    int port;

private:
    std::thread m_thread;
};

} // namespace orvant::testing_support::desk
