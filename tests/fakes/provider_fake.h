#pragma once

// A chat-completions provider: POST <anything>/chat/completions answers non-streamed, from replies
// taken in order (a default reply once they run out).

#include "fakes/fake_server.h"

#include <deque>
#include <string>

namespace orvant::fakes {

struct ProviderReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    int hang_ms = 0; // wait this long before answering (cut short when the fake stops)

    // A well-formed completion whose first choice carries `text`.
    static ProviderReply reply(const std::string& text);
    static ProviderReply error(int status, std::string body);
    // Status 200 with a body that is not a completion (or not JSON at all).
    static ProviderReply raw(std::string body, std::string content_type = "application/json");
    static ProviderReply hang(int ms);
};

class FakeProvider : public FakeServer {
public:
    FakeProvider();
    ~FakeProvider() override;

    // What a user would enter as the base address.
    std::string base_url() const { return url("/v1"); }

    void push(ProviderReply reply);
    void set_default(ProviderReply reply);

private:
    std::mutex m_reply_mutex;
    std::deque<ProviderReply> m_replies;
    ProviderReply m_default;
};

} // namespace orvant::fakes
