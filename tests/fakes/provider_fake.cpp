/*
 * Answers chat-completion posts from a queue of prepared replies, falling back to a default once
 * the queue is empty. The test fills the queue while request handlers drain it, so both sides take
 * the same mutex.
 */
#include "fakes/provider_fake.h"

#include <nlohmann/json.hpp>

namespace orvant::fakes {

ProviderReply ProviderReply::reply(const std::string& text) {
    nlohmann::json body = {
        {"id", "chatcmpl-fake"},
        {"object", "chat.completion"},
        {"choices",
         {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", text}}}, {"finish_reason", "stop"}}}}};
    return {200, body.dump(), "application/json", 0};
}

ProviderReply ProviderReply::error(int status, std::string body) {
    return {status, std::move(body), "application/json", 0};
}

ProviderReply ProviderReply::raw(std::string body, std::string content_type) {
    return {200, std::move(body), std::move(content_type), 0};
}

ProviderReply ProviderReply::hang(int ms) {
    // Carries a normal completion, so a caller that waits long enough still gets a valid answer.
    ProviderReply r = reply("too late");
    r.hang_ms = ms;
    return r;
}

FakeProvider::FakeProvider() {
    m_default = ProviderReply::reply("Provider reply");
    server().Post(R"(.*/chat/completions)", [this](const httplib::Request& req, httplib::Response& res) {
        record(req);
        ProviderReply r;
        {
            // The lock covers only taking the reply; waiting under it would block push() and other
            // requests for the whole hang.
            std::lock_guard lock(m_reply_mutex);
            if (m_replies.empty()) {
                r = m_default;
            } else {
                r = std::move(m_replies.front());
                m_replies.pop_front();
            }
        }
        // The result of the wait is ignored: a wait cut short still goes on to fill in the reply.
        if (r.hang_ms > 0)
            wait_for(std::chrono::milliseconds(r.hang_ms));
        res.status = r.status;
        res.set_content(r.body, r.content_type.c_str());
    });
    start();
}

FakeProvider::~FakeProvider() {
    // Has to happen here, while the queue, default and mutex used by the handler still exist; the
    // base destructor runs after they are gone.
    stop();
}

void FakeProvider::push(ProviderReply reply) {
    std::lock_guard lock(m_reply_mutex);
    m_replies.push_back(std::move(reply));
}

void FakeProvider::set_default(ProviderReply reply) {
    std::lock_guard lock(m_reply_mutex);
    m_default = std::move(reply);
}

} // namespace orvant::fakes
