/*
 * Plays scripted chat answers back line by line and serves a configurable model list. A chat
 * request is recorded, counted in flight and given a script by next_script(); its content provider
 * then sends one line per call, after the handler itself has returned. What the answer needs until
 * its end (script, in-flight token, timings, abandonment watch) is therefore held by shared
 * pointers in the provider. m_script_mutex guards the scripts and the model list, m_times_mutex
 * the timings.
 */
#include "fakes/model_server_fake.h"

#include <memory>

namespace orvant::fakes {

// dump() without an indent gives one line and escapes line feeds in the content, which
// newline-delimited JSON depends on.
std::string chat_piece_line(const std::string& content, bool done) {
    nlohmann::json line = {
        {"model", "fake"}, {"message", {{"role", "assistant"}, {"content", content}}}, {"done", done}};
    return line.dump();
}

std::string chat_done_line() {
    return nlohmann::json{{"model", "fake"}, {"message", {{"role", "assistant"}, {"content", ""}}}, {"done", true}}
        .dump();
}

// The delay comes before each piece but not before the done line: pieces({"a", "b"}, true, 50)
// takes about 100 ms in all.
ChatScript ChatScript::pieces(const std::vector<std::string>& pieces, bool with_done, int delay_ms) {
    ChatScript s;
    s.lines.reserve(pieces.size() + 1);
    for (const auto& p : pieces)
        s.lines.push_back({chat_piece_line(p), delay_ms});
    if (with_done)
        s.lines.push_back({chat_done_line(), 0});
    return s;
}

ChatScript ChatScript::error(int status, std::string body) {
    ChatScript s;
    s.status = status;
    s.error_body = std::move(body);
    return s;
}

// The text is not checked, so a test can send malformed JSON; the handler adds the line feed.
ChatScript& ChatScript::raw(std::string line, int delay_ms) {
    lines.push_back({std::move(line), delay_ms});
    return *this;
}

ChatScript& ChatScript::then_cut() {
    cut = true;
    return *this;
}

FakeModelServer::FakeModelServer() {
    m_default = ChatScript::pieces({"Hello", " world"});
    set_models({});
    server().Post("/api/chat", [this](const httplib::Request& req, httplib::Response& res) {
        record(req);
        // An error answer gives the token up when the handler returns; a streamed one keeps it in
        // the provider. Both count towards the peak, but only the streamed one waits for company.
        auto answering = in_flight();
        std::shared_ptr<SendTimes> times;
        {
            std::lock_guard lock(m_times_mutex);
            // A new vector for this answer: an earlier one still running goes on appending to its
            // own, which send_times() no longer shows.
            if (m_record_times)
                times = m_send_times = std::make_shared<SendTimes>();
        }
        auto script = std::make_shared<ChatScript>(next_script(req.body));
        if (script->status != 200) {
            res.status = script->status;
            res.set_content(script->error_body, "application/json");
            return;
        }
        res.status = 200;
        // Counts the answer as abandoned when it is let go before its end (the reader closed the
        // connection), unless the script cut it or the fake is stopping.
        struct Watch {
            explicit Watch(std::atomic<std::size_t>& count) : abandoned(count) {}
            Watch(const Watch&) = delete;
            std::atomic<std::size_t>& abandoned;
            bool ended = false;
            ~Watch() {
                if (!ended)
                    ++abandoned;
            }
        };
        // Made after the error return above, so error answers do not count as abandoned.
        auto watch = std::make_shared<Watch>(m_abandoned);
        res.set_chunked_content_provider(
            "application/x-ndjson",
            [this, script, answering, times, watch, i = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                // Held before the first line only; once i has moved on, the answer does not wait
                // for company again.
                if (i == 0 && !wait_for_company()) {
                    watch->ended = true;
                    return false;
                }
                // One line per call, so delays and cuts fall between lines.
                if (i < script->lines.size()) {
                    const auto& line = script->lines[i++];
                    if (line.delay_ms > 0 && !wait_for(std::chrono::milliseconds(line.delay_ms))) {
                        watch->ended = true;
                        return false;
                    }
                    std::string out = line.text + "\n";
                    bool ok = sink.write(out.data(), out.size());
                    ++m_lines_sent;
                    if (times) {
                        // Read before taking the lock, so that waiting for it does not shift the
                        // time.
                        const auto now = std::chrono::steady_clock::now();
                        std::lock_guard lock(m_times_mutex);
                        times->push_back(now);
                    }
                    // A failed write leaves `ended` false, so the answer counts as abandoned when
                    // the provider is let go.
                    return ok;
                }
                watch->ended = true;
                if (script->cut)
                    return false;
                sink.done();
                return true;
            });
    });
    server().Get("/api/tags", [this](const httplib::Request& req, httplib::Response& res) {
        record(req);
        std::lock_guard lock(m_script_mutex);
        res.status = m_tags_status;
        res.set_content(m_tags_body, "application/json");
    });
    start();
}

// Ends the handlers before the mutexes, scripts and counters they use are destroyed.
FakeModelServer::~FakeModelServer() {
    stop();
}

void FakeModelServer::push_chat(ChatScript script) {
    std::lock_guard lock(m_script_mutex);
    m_scripts.push_back(std::move(script));
}

void FakeModelServer::set_default_chat(ChatScript script) {
    std::lock_guard lock(m_script_mutex);
    m_default = std::move(script);
}

void FakeModelServer::set_models(const std::vector<std::string>& names) {
    nlohmann::json models = nlohmann::json::array();
    for (const auto& n : names)
        models.push_back({{"name", n}, {"model", n}, {"size", 1}});
    set_tags_body(200, nlohmann::json{{"models", models}}.dump());
}

void FakeModelServer::set_tags_body(int status, std::string body) {
    std::lock_guard lock(m_script_mutex);
    m_tags_status = status;
    m_tags_body = std::move(body);
}

// Entries are tried in the order added, so of two matching prefixes the earlier one answers.
void FakeModelServer::answer_prompt(std::string prefix, ChatScript script) {
    std::lock_guard lock(m_script_mutex);
    m_prompt_answers.emplace_back(std::move(prefix), std::move(script));
}

// A matching prompt answer is copied and leaves the queue untouched; otherwise the front script is
// used up, or the default copied. "Score this " matches a last message "Score this draft" but not
// "Please Score this draft", as rfind from 0 tests the start alone. A body that does not parse
// gives a discarded value instead of throwing, and `last` stays empty.
ChatScript FakeModelServer::next_script(const std::string& body) {
    std::lock_guard lock(m_script_mutex);
    if (!m_prompt_answers.empty()) {
        const auto request = nlohmann::json::parse(body, nullptr, false);
        std::string last;
        if (request.is_object() && request.contains("messages") && request["messages"].is_array() &&
            !request["messages"].empty()) {
            const auto& message = request["messages"].back();
            if (message.is_object() && message.contains("content") && message["content"].is_string())
                last = message["content"].get<std::string>();
        }
        for (const auto& [prefix, script] : m_prompt_answers)
            if (last.rfind(prefix, 0) == 0)
                return script;
    }
    if (m_scripts.empty())
        return m_default;
    ChatScript s = std::move(m_scripts.front());
    m_scripts.pop_front();
    return s;
}

// A body that is not JSON still takes its place, as a discarded value, so chat_count() includes
// it.
std::vector<nlohmann::json> FakeModelServer::chat_bodies() const {
    std::vector<nlohmann::json> out;
    for (const auto& r : requests())
        if (r.path == "/api/chat")
            out.push_back(nlohmann::json::parse(r.body, nullptr, false));
    return out;
}

// Switching either way forgets the kept times; send_times() is then empty until a chat answer
// begins with recording on.
void FakeModelServer::record_send_times(bool on) {
    std::lock_guard lock(m_times_mutex);
    m_send_times.reset();
    m_record_times = on;
}

std::vector<std::chrono::steady_clock::time_point> FakeModelServer::send_times() const {
    std::lock_guard lock(m_times_mutex);
    return m_send_times ? *m_send_times : SendTimes{};
}

std::size_t FakeModelServer::chat_count() const {
    return chat_bodies().size();
}

} // namespace orvant::fakes
