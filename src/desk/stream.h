#pragma once

// What a desk job hands back to its route: a JSON answer (with its status) or an event stream, and
// the writer its streams use.

#include "core/events.h"
#include "core/json_text.h"

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace orvant::desk {

struct Reply {
    int status = 200;
    Json json;                              // the answer, when there is no stream
    std::function<void(EventSink&)> stream; // when set, the answer is this event stream

    static Reply answer(Json value, int status = 200) { return Reply{status, std::move(value), {}}; }
    static Reply events(std::function<void(EventSink&)> producer) { return Reply{200, nullptr, std::move(producer)}; }
};

// An event stream that remembers that the client left, so that nothing more is written and no
// further model pass starts.
class ClientSink final : public EventSink {
public:
    explicit ClientSink(EventSink& inner) : m_inner(inner) {}
    bool write(std::string_view chunk) override {
        if (!m_gone && !m_inner.write(chunk))
            m_gone = true;
        return !m_gone;
    }
    bool gone() const { return m_gone; }

    void step(const std::string& id, const std::string& label) { event("step", Json{{"id", id}, {"label", label}}); }
    void done(bool ok) { event("done", Json{{"ok", ok}}); }
    // error, done false.
    void fail(const Json& error) {
        event("error", error);
        done(false);
    }
    // stepfail, error, done false: how a failure inside a step ends the stream.
    void fail(const std::string& step_id, const Json& error) {
        event("stepfail", Json{{"id", step_id}});
        fail(error);
    }

private:
    EventSink& m_inner;
    bool m_gone = false;
};

} // namespace orvant::desk
