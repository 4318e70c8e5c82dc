#include "service/http_server.h"

#include "core/json_text.h"
#include "core/log.h"
#include "core/text.h"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <malloc.h>
#include <mutex>
#include <thread>

namespace orvant::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::size_t EVENT_THREADS = 2;
// Freed bodies this large are handed back to the system at once, not kept in an allocator arena.
constexpr std::size_t LARGE_BODY = 1u << 20;
constexpr std::size_t READ_BUFFER = 64u * 1024u;
// How long a connection answered before its body stays open (unread) for the answer to arrive.
constexpr std::chrono::milliseconds CLOSE_PAUSE{250};

// A fixed pool of threads that run handlers; what it is given waits its turn. The worker that went
// idle last takes the next task: a burst of requests then runs on as few threads as it needs, and the
// rest of the pool never touches the allocator (each thread that does gets a heap of its own, which
// the process keeps).
class WorkerPool {
public:
    void start(std::size_t count) {
        m_idle.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            m_threads.emplace_back([this] { run(); });
    }
    void post(std::function<void()> task) {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
        if (!m_idle.empty()) {
            Idle* next = m_idle.back();
            m_idle.pop_back();
            next->woken = true;
            next->cv.notify_one();
        }
    }
    // Lets the running tasks finish and drops the waiting ones.
    void stop() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_tasks.clear();
            for (Idle* idle : m_idle) {
                idle->woken = true;
                idle->cv.notify_one();
            }
            m_idle.clear();
        }
        for (auto& t : m_threads)
            t.join();
        m_threads.clear();
    }

private:
    struct Idle {
        std::condition_variable cv;
        bool woken = false;
    };

    void run() {
        Idle me;
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(m_mutex);
                while (!m_stopping && m_tasks.empty()) {
                    me.woken = false;
                    m_idle.push_back(&me);
                    me.cv.wait(lock, [&] { return me.woken; });
                }
                if (m_stopping)
                    return;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            task();
        }
    }

    std::vector<std::thread> m_threads;
    std::deque<std::function<void()>> m_tasks;
    std::vector<Idle*> m_idle; // most recently idle last
    std::mutex m_mutex;
    bool m_stopping = false;
};

// Takes code points up to 0xFFFF, which is all that four hex digits can give, so three bytes are
// enough. For 0x20AC the last branch yields E2 82 AC.
void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Percent-decoding as the service has always seen paths and query values: %XX, %uXXXX, and '+' as a
// space in the query.
std::string decode_url(std::string_view s, bool plus_is_space) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%' && i + 1 < s.size()) {
            // Needs all six characters of %uXXXX, hence i + 5. A malformed or cut-off escape falls
            // through to the bottom of the loop, where its '%' is copied as it stands: "100%"
            // stays "100%".
            if (s[i + 1] == 'u' && i + 5 < s.size()) {
                unsigned cp = 0;
                bool ok = true;
                for (std::size_t k = i + 2; k < i + 6; ++k) {
                    int d = text::hex_value(s[k]);
                    ok = ok && d >= 0;
                    cp = cp * 16 + static_cast<unsigned>(d < 0 ? 0 : d);
                }
                if (ok) {
                    append_utf8(out, cp);
                    // Skips five characters; the loop's own increment takes the sixth.
                    i += 5;
                    continue;
                }
            } else if (i + 2 < s.size()) {
                int hi = text::hex_value(s[i + 1]);
                int lo = text::hex_value(s[i + 2]);
                if (hi >= 0 && lo >= 0) {
                    // Appended directly, so a decoded plus sign is not taken for a space: in a
                    // query "a%2Bb+c" becomes "a+b c".
                    out += static_cast<char>(hi * 16 + lo);
                    i += 2;
                    continue;
                }
            }
        }
        out += (plus_is_space && c == '+') ? ' ' : c;
    }
    return out;
}

// Splits on the raw text and decodes afterwards, so an encoded %26 or %3D stays inside its key or
// value. Repeated keys are all kept, in order; a pair with an empty key is dropped, and "flag"
// without '=' gets an empty value.
void parse_query(std::string_view q, Headers& out) {
    while (!q.empty()) {
        std::size_t amp = q.find('&');
        std::string_view pair = q.substr(0, amp);
        q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
        std::size_t eq = pair.find('=');
        std::string_view key = pair.substr(0, eq);
        std::string_view value;
        if (eq != std::string_view::npos) {
            value = pair.substr(eq + 1);
            // The value ends at a second '=': "a=1=2" gives a the value "1".
            value = value.substr(0, value.find('='));
        }
        if (!key.empty())
            out.emplace_back(decode_url(key, true), decode_url(value, true));
    }
}

// One chunk of a chunked body: the length in hex, CRLF, the data, CRLF. "hello" becomes
// "5\r\nhello\r\n". Empty data would give "0\r\n\r\n", which ends the whole body, so callers must
// not frame an empty chunk.
std::string chunk_frame(std::string_view data) {
    char size[20];
    int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    std::string out;
    out.reserve(static_cast<std::size_t>(n) + data.size() + 2);
    out.append(size, static_cast<std::size_t>(n));
    out.append(data);
    out += "\r\n";
    return out;
}

Response plain(int status, std::string body = {}) {
    return Response::text(std::move(body), "text/plain", status);
}

// The refusal used when the screen has supplied none of its own.
Response too_large() {
    return Response::json(Json{{"detail", "request body too large"}}, 413);
}

Response busy() {
    return Response::json(Json{{"error", "the program is busy with other uploads; try again in a minute"}}, 503);
}

// The bytes request bodies hold across all connections. Bodies that do not fit wait in the order they
// came: a large one is not passed over for ever by small ones.
class BodyBudget {
public:
    void set_total(std::size_t total) { m_total = total; }
    bool enabled() const { return m_total > 0; }
    bool can_ever_fit(std::size_t bytes) const { return bytes <= m_total; }

    // True when `bytes` are held for the caller now; otherwise the caller waits under the returned id
    // and `granted` is called (under the budget's lock: it must only post) once they are held.
    std::optional<std::uint64_t> take_or_wait(std::size_t bytes, std::function<void()> granted) {
        std::lock_guard lock(m_mutex);
        if (m_waiting.empty() && m_used + bytes <= m_total) {
            m_used += bytes;
            return std::nullopt;
        }
        m_waiting.push_back(Waiter{++m_next_id, bytes, std::move(granted)});
        return m_next_id;
    }
    // False when the wait had already been granted (the grant is on its way).
    bool cancel(std::uint64_t id) {
        std::lock_guard lock(m_mutex);
        auto it = std::find_if(m_waiting.begin(), m_waiting.end(), [id](const Waiter& w) { return w.id == id; });
        if (it == m_waiting.end())
            return false;
        m_waiting.erase(it);
        grant_waiting();
        return true;
    }
    void give_back(std::size_t bytes) {
        std::lock_guard lock(m_mutex);
        m_used -= std::min(bytes, m_used);
        grant_waiting();
    }
    // At the end of serving: the waiting connections are let go (outside the lock, as they may hold
    // bytes of an earlier request).
    void drop_waiting() {
        std::deque<Waiter> dropped;
        {
            std::lock_guard lock(m_mutex);
            dropped.swap(m_waiting);
        }
    }

private:
    struct Waiter {
        std::uint64_t id;
        std::size_t bytes;
        std::function<void()> granted;
    };
    void grant_waiting() {
        while (!m_waiting.empty() && m_used + m_waiting.front().bytes <= m_total) {
            m_used += m_waiting.front().bytes;
            auto granted = std::move(m_waiting.front().granted);
            m_waiting.pop_front();
            granted();
        }
    }

    std::size_t m_total = 0;
    std::size_t m_used = 0;
    std::uint64_t m_next_id = 0;
    std::deque<Waiter> m_waiting;
    std::mutex m_mutex;
};

// Bytes held in the budget for one request's body, given back when the request is done with.
class BodyHold {
public:
    BodyHold(std::shared_ptr<BodyBudget> budget, std::size_t bytes) : m_budget(std::move(budget)), m_bytes(bytes) {}
    ~BodyHold() { m_budget->give_back(m_bytes); }
    BodyHold(const BodyHold&) = delete;
    BodyHold& operator=(const BodyHold&) = delete;

private:
    std::shared_ptr<BodyBudget> m_budget;
    std::size_t m_bytes;
};

// What the event threads, the workers and the server share.
struct Shared {
    HttpServer::Dispatch dispatch;
    HttpServer::Screen screen;
    std::function<void(const std::string&, const std::string&, int)> request_log;
    TransportLimits limits;
    std::shared_ptr<BodyBudget> budget = std::make_shared<BodyBudget>();
    asio::io_context io{static_cast<int>(EVENT_THREADS)};
    tcp::acceptor acceptor{io};
    WorkerPool pool;
    std::atomic<bool> serving{false};
    std::atomic<bool> stopping{false};
    std::mutex stop_mutex;
    // Event streams running now: when the last of a burst ends, the memory its threads freed is given
    // back to the system (each worker thread's heap otherwise keeps its high-water mark).
    std::atomic<int> streams{0};

    // Called from event threads and workers alike, so the callback must cope with concurrent
    // calls.
    void log(const std::string& method, const std::string& path, int status) const {
        if (request_log)
            request_log(method, path, status);
    }
};

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(Shared& impl, tcp::socket socket)
        : m_impl(impl), m_stream(std::move(socket)), m_budget_timer(m_stream.get_executor()) {
        error_code ec;
        m_stream.socket().set_option(tcp::no_delay(true), ec);
        auto peer = m_stream.socket().remote_endpoint(ec);
        if (!ec) {
            m_remote_addr = peer.address().to_string();
            m_remote_port = peer.port();
        }
    }

    // Separate from the constructor because shared_from_this() works only once a shared_ptr owns
    // the session.
    void start() {
        // Reads take what the buffer can hold: without room, a body arrives 512 bytes at a time.
        m_buffer.reserve(READ_BUFFER);
        read_head(false);
    }

    // From a worker: writes `bytes` and waits until they are out. False once the client has gone.
    bool write_blocking(std::string bytes) {
        // The promise is fulfilled on an event thread, so calling this from one would block the
        // strand that has to finish the write.
        auto done = std::make_shared<std::promise<bool>>();
        auto result = done->get_future();
        // Shared with the callbacks because the worker may give up below while the write is still
        // pending; the bytes must outlive this call.
        auto data = std::make_shared<std::string>(std::move(bytes));
        asio::post(m_stream.get_executor(), [self = shared_from_this(), done, data] {
            self->m_stream.expires_after(self->m_impl.limits.write_timeout);
            asio::async_write(self->m_stream, asio::buffer(*data),
                              [done, data](error_code ec, std::size_t) { done->set_value(!ec); });
        });
        // Once the event loop is stopped, the write's callback may not run and the promise would
        // stay unset. Looking at the flag every 100 ms frees the worker, so that the pool can be
        // joined.
        while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
            if (m_impl.stopping)
                return false;
        return result.get();
    }

private:
    // A reused connection first waits (keep-alive) for the next request to begin; from a request's
    // first byte its whole head must arrive within the head deadline, however slowly it trickles.
    void read_head(bool reused) {
        // A Beast parser handles a single message, so each request gets a new one. m_buffer is
        // kept, since it may already hold the start of the next request.
        m_parser.emplace();
        m_parser->header_limit(static_cast<std::uint32_t>(m_impl.limits.max_head_bytes));
        // The body's limit is known once the head has been screened.
        m_parser->body_limit(boost::none);
        m_head_only = false;
        // Bytes left over from the previous read mean the next request has begun, so the idle wait
        // is skipped. A new connection skips it too and is under the head deadline from the start.
        if (reused && m_buffer.size() == 0) {
            m_stream.expires_after(m_impl.limits.keep_alive);
            m_stream.async_read_some(m_buffer.prepare(4096), [self = shared_from_this()](error_code ec, std::size_t n) {
                if (ec)
                    return self->close();
                // Hands the bytes just read to the buffer's readable part, where the parser will
                // find them.
                self->m_buffer.commit(n);
                self->read_rest_of_head();
            });
            return;
        }
        read_rest_of_head();
    }

    // The deadline is set once for the whole composed read; the single socket reads inside it do
    // not renew it.
    void read_rest_of_head() {
        m_stream.expires_after(m_impl.limits.head_deadline);
        bhttp::async_read_header(m_stream, m_buffer, *m_parser,
                                 [self = shared_from_this()](error_code ec, std::size_t) { self->on_head(ec); });
    }

    void on_head(error_code ec) {
        if (ec == bhttp::error::header_limit)
            return answer_and_close(Json{{"detail", "request head too large"}}, 431);
        if (ec == bhttp::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::eof ||
            ec == asio::error::connection_reset || ec == asio::error::operation_aborted)
            return close();
        if (ec)
            return answer_and_close(plain(400));
        auto& head = m_parser->get();
        if (static_cast<std::size_t>(std::distance(head.begin(), head.end())) > m_impl.limits.max_headers)
            return answer_and_close(Json{{"detail", "request head too large"}}, 431);

        m_head_only = head.method() == bhttp::verb::head;
        m_keep_alive = head.keep_alive();
        m_request = Request{};
        m_request.method = m_head_only ? "GET" : std::string(head.method_string());
        std::string_view target = head.target();
        std::size_t q = target.find('?');
        m_request.path = decode_url(target.substr(0, q), false);
        if (q != std::string_view::npos)
            parse_query(target.substr(q + 1), m_request.query);
        m_request.remote_addr = m_remote_addr;
        m_request.remote_port = m_remote_port;
        for (const auto& field : head)
            m_request.headers.emplace_back(text::lower(field.name_string()), std::string(field.value()));

        std::size_t limit = m_impl.limits.max_body_bytes;
        if (m_impl.screen) {
            HeadVerdict verdict = m_impl.screen(m_request);
            if (verdict.answer) {
                m_impl.log(m_request.method, m_request.path, verdict.answer->status);
                return m_parser->is_done() ? write_answer(std::move(*verdict.answer))
                                           : answer_and_close(std::move(*verdict.answer));
            }
            limit = std::min(limit, verdict.max_body_bytes);
            m_refuse = std::move(verdict.refuse);
            m_budget_per_byte = std::max<std::size_t>(1, verdict.budget_per_byte);
        } else {
            m_refuse = nullptr;
            m_budget_per_byte = 1;
        }
        if (m_parser->is_done())
            return dispatch();
        if (auto length = m_parser->content_length(); length && *length > limit)
            return refuse(static_cast<std::size_t>(*length));
        m_limit = limit;
        m_parser->body_limit(limit);
        if (m_impl.budget->enabled()) {
            auto length = m_parser->content_length();
            std::size_t bytes = (length ? static_cast<std::size_t>(*length) : limit) * m_budget_per_byte;
            if (!m_impl.budget->can_ever_fit(bytes))
                return refuse_busy();
            auto wait = m_impl.budget->take_or_wait(bytes, [self = shared_from_this(), bytes] {
                asio::post(self->m_stream.get_executor(), [self, bytes] {
                    self->m_budget_timer.cancel();
                    self->m_hold = std::make_shared<BodyHold>(self->m_impl.budget, bytes);
                    self->start_body();
                });
            });
            if (wait) {
                m_budget_timer.expires_after(m_impl.limits.budget_wait);
                m_budget_timer.async_wait([self = shared_from_this(), id = *wait](error_code ec) {
                    if (!ec && self->m_impl.budget->cancel(id))
                        self->refuse_busy();
                });
                // The budget's wait, not the head's deadline, bounds this pause.
                m_stream.expires_never();
                return;
            }
            m_hold = std::make_shared<BodyHold>(m_impl.budget, bytes);
        }
        start_body();
    }

    void start_body() {
        auto& head = m_parser->get();
        if (beast::iequals(head[bhttp::field::expect], "100-continue")) {
            auto go_on = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
            m_stream.expires_after(m_impl.limits.write_timeout);
            asio::async_write(m_stream, asio::buffer(*go_on),
                              [self = shared_from_this(), go_on](error_code ec, std::size_t) {
                                  if (ec)
                                      return self->close();
                                  self->read_body();
                              });
            return;
        }
        read_body();
    }

    void read_body() {
        m_stream.expires_after(m_impl.limits.body_deadline);
        bhttp::async_read(m_stream, m_buffer, *m_parser, [self = shared_from_this()](error_code ec, std::size_t) {
            // The parser gives up without storing what exceeds the limit, so the collected size
            // alone may look allowed. With a limit of 1000 and 900 bytes collected, 1001 is
            // reported.
            if (ec == bhttp::error::body_limit)
                return self->refuse(std::max(self->m_limit + 1, self->m_parser->get().body().size()));
            if (ec == beast::error::timeout || ec == bhttp::error::partial_message || ec == asio::error::eof ||
                ec == asio::error::connection_reset)
                return self->close();
            if (ec)
                return self->answer_and_close(plain(400));
            self->m_request.body = std::move(self->m_parser->get().body());
            self->dispatch();
        });
    }

    void refuse_busy() {
        m_impl.log(m_request.method, m_request.path, 503);
        answer_and_close(busy());
    }

    void dispatch() {
        m_parser.reset();
        m_impl.pool.post(
            [self = shared_from_this(), request = std::move(m_request), hold = std::move(m_hold)]() mutable {
                bool large = request.body.size() >= LARGE_BODY;
                std::string method = request.method;
                std::string path = request.path;
                Response response = self->m_impl.dispatch(std::move(request));
                // The body and whatever the handler made of it are gone by now.
                hold.reset();
                self->m_impl.log(method, path, response.status);
                if (response.stream)
                    self->run_stream(std::move(response));
                else
                    asio::post(self->m_stream.get_executor(), [self, response = std::move(response)]() mutable {
                        self->write_answer(std::move(response));
                    });
                if (large)
                    ::malloc_trim(0);
            });
    }

    bhttp::response<bhttp::string_body> build(Response&& in, bool keep_alive) {
        bhttp::response<bhttp::string_body> out;
        out.version(11);
        out.result(static_cast<unsigned>(in.status));
        out.set(bhttp::field::content_type, in.content_type);
        for (auto& [name, value] : in.headers)
            out.insert(name, value);
        std::size_t length = in.body.size();
        if (!m_head_only)
            out.body() = std::move(in.body);
        // A 304 has no content, and its length would have to be the full answer's: none is sent.
        if (in.status != 304)
            out.content_length(length);
        out.keep_alive(keep_alive);
        return out;
    }

    // Head and body go out in one write.
    void write_answer(Response&& response) {
        // Kept in a member because the asynchronous write refers to the message until it
        // completes.
        m_answer = build(std::move(response), m_keep_alive);
        m_stream.expires_after(m_impl.limits.write_timeout);
        bhttp::async_write(m_stream, *m_answer, [self = shared_from_this()](error_code ec, std::size_t) {
            bool keep = self->m_answer->keep_alive();
            self->m_answer.reset();
            if (ec || !keep)
                return self->close();
            self->read_head(true);
        });
    }

    // Reached with the declared length from on_head(), or with the size seen so far from
    // read_body().
    void refuse(std::size_t bytes) {
        Response answer = m_refuse ? m_refuse(bytes) : too_large();
        m_impl.log(m_request.method, m_request.path, answer.status);
        answer_and_close(std::move(answer));
    }

    // Answers before the body is read, then closes (the body is left unread).
    void answer_and_close(Json detail, int status) { answer_and_close(Response::json(detail, status)); }
    void answer_and_close(Response&& response) {
        m_keep_alive = false;
        m_parser.reset();
        m_hold.reset();
        m_answer = build(std::move(response), false);
        m_stream.expires_after(m_impl.limits.write_timeout);
        bhttp::async_write(m_stream, *m_answer, [self = shared_from_this()](error_code, std::size_t) {
            self->m_answer.reset();
            self->end_after_answer();
        });
    }

    // Nothing more of the request is read. Closing at once with its bytes unread would reset the
    // connection, and a reset that overtakes the answer loses it: stop sending, let the client see the
    // end, then close after a short pause, however much it still sends (what it does send only fills
    // the socket's buffer).
    void end_after_answer() {
        error_code ec;
        m_stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        m_budget_timer.expires_after(CLOSE_PAUSE);
        m_budget_timer.async_wait([self = shared_from_this()](error_code) { self->close(); });
    }

    void run_stream(Response&& response) {
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                           std::string(bhttp::obsolete_reason(static_cast<bhttp::status>(response.status))) +
                           "\r\nContent-Type: text/event-stream\r\n";
        for (const auto& [name, value] : response.headers)
            head += name + ": " + value + "\r\n";
        head += "Transfer-Encoding: chunked\r\n";
        if (!m_keep_alive)
            head += "Connection: close\r\n";
        head += "\r\n";

        class ChunkSink final : public EventSink {
        public:
            explicit ChunkSink(Session& session) : m_session(session) {}
            bool write(std::string_view chunk) override {
                if (m_gone)
                    return false;
                if (chunk.empty())
                    return true;
                m_gone = !m_session.write_blocking(chunk_frame(chunk));
                return !m_gone;
            }
            bool gone() const { return m_gone; }

        private:
            Session& m_session;
            bool m_gone = false;
        };

        if (!write_blocking(std::move(head)))
            return asio::post(m_stream.get_executor(), [self = shared_from_this()] { self->close(); });
        ChunkSink sink(*this);
        m_impl.streams.fetch_add(1);
        try {
            response.stream(sink);
        } catch (const std::exception& e) {
            log::error("orvant", std::string("[orvant] event stream failed: ") + e.what());
        }
        response.stream = nullptr; // what the producer holds goes now, before the memory is trimmed
        if (m_impl.streams.fetch_sub(1) == 1)
            ::malloc_trim(0);
        bool ended = !sink.gone() && write_blocking("0\r\n\r\n");
        asio::post(m_stream.get_executor(), [self = shared_from_this(), ended] {
            if (ended && self->m_keep_alive)
                self->read_head(true);
            else
                self->close();
        });
    }

    void close() {
        m_hold.reset();
        error_code ec;
        m_stream.socket().shutdown(tcp::socket::shutdown_both, ec);
        m_stream.socket().close(ec);
    }

    Shared& m_impl;
    beast::tcp_stream m_stream;
    beast::flat_buffer m_buffer;
    std::optional<bhttp::request_parser<bhttp::string_body>> m_parser;
    std::optional<bhttp::response<bhttp::string_body>> m_answer;
    Request m_request;
    std::string m_remote_addr;
    int m_remote_port = 0;
    bool m_keep_alive = true;
    bool m_head_only = false;
    std::function<Response(std::size_t)> m_refuse;
    std::size_t m_limit = 0;
    std::size_t m_budget_per_byte = 1;
    // Waits for room in the body budget, then for the pause before a refused connection is closed.
    asio::steady_timer m_budget_timer;
    std::shared_ptr<BodyHold> m_hold;
};

// Keeps one accept pending and starts the next from its callback. The new socket gets its own
// strand, which the session's callbacks then run on.
void accept(Shared& shared) {
    shared.acceptor.async_accept(asio::make_strand(shared.io), [&shared](error_code ec, tcp::socket socket) {
        if (!shared.acceptor.is_open())
            return;
        // A failed accept costs just that one connection; the loop goes on.
        if (!ec)
            std::make_shared<Session>(shared, std::move(socket))->start();
        accept(shared);
    });
}

} // namespace

// Gives the shared state the name declared in the header, while Session and accept() use it
// through its base type.
struct HttpServer::Impl : Shared {};

// Leaves the remaining limits at the defaults of TransportLimits.
HttpServer::HttpServer(Dispatch dispatch, std::size_t workers, std::size_t max_body_bytes)
    : HttpServer(std::move(dispatch), [&] {
          TransportLimits limits;
          limits.workers = workers;
          limits.max_body_bytes = max_body_bytes;
          return limits;
      }()) {}

HttpServer::HttpServer(Dispatch dispatch, TransportLimits limits) : m_impl(std::make_unique<Impl>()) {
    m_impl->dispatch = std::move(dispatch);
    m_impl->limits = limits;
    m_impl->budget->set_total(limits.max_total_body_bytes);
    // Large bodies are mapped and unmapped on their own, so they never stay behind in an arena
    // (by default the threshold climbs with each freed large block until 32 MiB bodies stay).
    static std::once_flag tuned;
    std::call_once(tuned, [] { ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(LARGE_BODY)); });
}

HttpServer::~HttpServer() {
    stop();
    m_impl->budget->drop_waiting();
}

// Read without a lock while serving, so set it before serve().
void HttpServer::set_request_log(std::function<void(const std::string&, const std::string&, int)> log) {
    m_impl->request_log = std::move(log);
}

// As with the log, set it before serve(): the event threads read it without a lock.
void HttpServer::set_screen(Screen screen) {
    m_impl->screen = std::move(screen);
}

// Tries the resolved addresses in order and keeps the first that can be opened, bound and listened
// on. The port is read back from the socket, so port 0 returns the one the system chose. A name
// that does not resolve throws and ends in -1.
int HttpServer::bind(const std::string& host, int port) {
    try {
        tcp::resolver resolver(m_impl->io);
        auto endpoints = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service);
        for (const auto& entry : endpoints) {
            error_code ec;
            auto& acceptor = m_impl->acceptor;
            // An earlier address may have been opened and then failed to bind; the acceptor must
            // be closed before it can be opened again.
            if (acceptor.is_open())
                acceptor.close(ec);
            acceptor.open(entry.endpoint().protocol(), ec);
            if (ec)
                continue;
            acceptor.set_option(asio::socket_base::reuse_address(true), ec);
            acceptor.bind(entry.endpoint(), ec);
            if (!ec)
                acceptor.listen(asio::socket_base::max_listen_connections, ec);
            if (!ec)
                return acceptor.local_endpoint().port();
        }
    } catch (const std::exception&) {
    }
    return -1;
}

bool HttpServer::serve() {
    {
        std::lock_guard lock(m_impl->stop_mutex);
        if (m_impl->stopping || !m_impl->acceptor.is_open())
            return false;
        m_impl->serving = true;
    }
    // A few allocator heaps for all the threads: each extra heap is memory the process keeps after a
    // burst of requests (the default allows eight per core).
    ::mallopt(M_ARENA_MAX, 4);
    m_impl->pool.start(m_impl->limits.workers);
    accept(*m_impl);
    std::vector<std::thread> extra;
    for (std::size_t i = 1; i < EVENT_THREADS; ++i)
        extra.emplace_back([this] { m_impl->io.run(); });
    m_impl->io.run();
    for (auto& t : extra)
        t.join();
    m_impl->pool.stop();
    m_impl->serving = false;
    return true;
}

void HttpServer::stop() {
    std::lock_guard lock(m_impl->stop_mutex);
    // Set before the loop is stopped, so that workers waiting in write_blocking() see it and give
    // up. This call does not wait for handlers; serve() does.
    m_impl->stopping = true;
    asio::post(m_impl->io, [impl = m_impl.get()] {
        error_code ec;
        impl->acceptor.close(ec);
    });
    m_impl->io.stop();
}

} // namespace orvant::service
