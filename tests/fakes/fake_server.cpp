#include "fakes/fake_server.h"

#include <stdexcept>
#include <sys/socket.h>

namespace orvant::fakes {

std::string Recorded::header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
        if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
            return v;
    }
    return {};
}

FakeServer::FakeServer(std::string host) : m_host(std::move(host)) {
    // One request per connection: a client's idle keep-alive connection would hold up stop().
    m_server.set_keep_alive_max_count(1);
    // Streamed lines go out as they are written, as a real model server sends them.
    m_server.set_tcp_nodelay(true);
    // The library's pool has one thread fewer than the processors: too few for a test of many streams.
    // A fixed pool, so that a test counting the process's threads sees the same number throughout.
    m_server.new_task_queue = [] { return new httplib::ThreadPool(max_handlers); };
    socket_t listening = INVALID_SOCKET;
    m_server.set_socket_options([&listening](socket_t sock) {
        httplib::default_socket_options(sock);
        listening = sock;
    });
    m_port = m_server.bind_to_any_port(m_host);
    if (m_port <= 0)
        throw std::runtime_error("fake server: could not bind " + m_host);
    // The library listens with a queue of 5; a burst of connects beyond it waits out SYN retries
    // (1 s, then 3 s). Listening again on the bound socket only sets the longer queue.
    if (::listen(listening, SOMAXCONN) != 0)
        throw std::runtime_error("fake server: could not listen on " + m_host);
    m_server.set_socket_options(httplib::default_socket_options);
}

FakeServer::~FakeServer() {
    stop();
}

void FakeServer::start() {
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // listen_after_bind() has nothing to wait for beyond the bound socket, but make sure the loop runs
    // before the first request so that stop() never races a not-yet-started loop.
    while (!m_server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void FakeServer::stop() {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping && !m_thread.joinable())
            return;
        m_stopping = true;
    }
    m_cv.notify_all();
    m_server.stop();
    if (m_thread.joinable())
        m_thread.join();
}

std::string FakeServer::url(const std::string& path) const {
    return "http://" + m_host + ":" + std::to_string(m_port) + path;
}

std::vector<Recorded> FakeServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::size_t FakeServer::request_count() const {
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

void FakeServer::clear_requests() {
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

void FakeServer::record(const httplib::Request& req) {
    std::lock_guard lock(m_mutex);
    m_requests.push_back({req.method, req.path, req.body, req.headers});
}

bool FakeServer::wait_for(std::chrono::milliseconds d) {
    std::unique_lock lock(m_mutex);
    return !m_cv.wait_for(lock, d, [&] { return m_stopping; });
}

std::size_t FakeServer::peak_in_flight() const {
    std::lock_guard lock(m_mutex);
    return m_peak;
}

void FakeServer::hold_until_in_flight(std::size_t n, std::chrono::milliseconds longest) {
    std::lock_guard lock(m_mutex);
    m_hold = n;
    m_hold_longest = longest;
}

std::shared_ptr<void> FakeServer::in_flight() {
    {
        std::lock_guard lock(m_mutex);
        m_peak = std::max(m_peak, ++m_in_flight);
    }
    m_cv.notify_all();
    return std::shared_ptr<void>(nullptr, [this](void*) {
        std::lock_guard lock(m_mutex);
        --m_in_flight;
    });
}

bool FakeServer::wait_for_company() {
    std::unique_lock lock(m_mutex);
    if (m_hold > 0) {
        m_cv.wait_for(lock, m_hold_longest, [&] { return m_stopping || m_hold == 0 || m_in_flight >= m_hold; });
        // Met or given up, the hold is over: later answers (a retry, a next round) do not wait.
        m_hold = 0;
        m_cv.notify_all();
    }
    return !m_stopping;
}

} // namespace orvant::fakes
