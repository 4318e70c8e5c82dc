#pragma once

// The local model server: POST /api/chat answers newline-delimited JSON from scripts taken in order
// (a default script once they run out), GET /api/tags lists the configured models. A chat answer is
// in flight (peak_in_flight, hold_until_in_flight) from its request to its last byte.

#include "fakes/fake_server.h"

#include <atomic>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace orvant::fakes {

struct ChatLine {
    std::string text; // written as one line, a line feed appended
    int delay_ms = 0; // wait before writing it
};

struct ChatScript {
    int status = 200;
    std::string error_body; // the answer body when status is not 200
    std::vector<ChatLine> lines;
    bool cut = false; // drop the connection after the lines instead of ending the answer

    // One line per piece, then a "done" line unless with_done is false.
    static ChatScript pieces(const std::vector<std::string>& pieces, bool with_done = true, int delay_ms = 0);
    static ChatScript error(int status, std::string body = R"({"error":"model failed"})");
    ChatScript& raw(std::string line, int delay_ms = 0);
    ChatScript& then_cut();
};

// A reply line carrying one piece.
std::string chat_piece_line(const std::string& content, bool done = false);
std::string chat_done_line();

class FakeModelServer : public FakeServer {
public:
    FakeModelServer();
    ~FakeModelServer() override;

    std::string chat_url() const { return url("/api/chat"); }

    void push_chat(ChatScript script);
    void set_default_chat(ChatScript script);
    // A chat whose last message begins with `prefix` is answered with this script, every time,
    // ahead of the queue.
    void answer_prompt(std::string prefix, ChatScript script);
    // /api/tags answers {"models":[{"name":...},...]}.
    void set_models(const std::vector<std::string>& names);
    // /api/tags answers this body with this status instead.
    void set_tags_body(int status, std::string body);

    // The parsed bodies of the chat requests, in order.
    std::vector<nlohmann::json> chat_bodies() const;
    std::size_t chat_count() const;
    // Reply lines written to the wire so far, over all chat answers.
    std::size_t lines_sent() const { return m_lines_sent.load(); }
    // Chat answers whose reader closed the connection before the answer ended (a model server then
    // stops generating).
    std::size_t answers_abandoned() const { return m_abandoned.load(); }
    // When on, the time each reply line was handed to the socket is kept (for benchmarks), per chat
    // answer: send_times() gives those of the latest answer begun since, so the last line of an earlier
    // answer, written after its reader already left, never lands among the next one's.
    void record_send_times(bool on);
    std::vector<std::chrono::steady_clock::time_point> send_times() const;

private:
    ChatScript next_script(const std::string& body);

    mutable std::mutex m_script_mutex;
    std::deque<ChatScript> m_scripts;
    ChatScript m_default;
    std::vector<std::pair<std::string, ChatScript>> m_prompt_answers;
    int m_tags_status = 200;
    std::string m_tags_body;
    std::atomic<std::size_t> m_lines_sent{0};
    std::atomic<std::size_t> m_abandoned{0};
    using SendTimes = std::vector<std::chrono::steady_clock::time_point>;
    mutable std::mutex m_times_mutex;
    bool m_record_times = false;
    std::shared_ptr<SendTimes> m_send_times; // the latest answer's
};

} // namespace orvant::fakes
