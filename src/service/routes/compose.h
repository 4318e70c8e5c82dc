#pragma once

#include "composition/compose_quality.h"
#include "core/regex.h"
#include "models/deep.h"
#include "service/app.h"
#include "service/routes/bridge.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace orvant::service {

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

// POST /api/generate and POST /api/continue: the guided compose and its continuation streams.
void define_compose_routes(RouteTable& routes, const App& app);

// A note such as "[error: ...]" or "[continue error]" at the very end of a text.
const Regex& ERR_TAIL();

// The text that sends a short manuscript back for more writing, naming the budget's band.
std::string _keep_writing_instruction(composition::Band budget);

// What one model pass gave: the text of all its pieces and the error of its failure marker, if any.
struct RoundResult {
    std::string text;
    std::exception_ptr failure;
    std::optional<std::string> stop_reason; // the model's, with this round's reply
};

// Drains the queue to its end marker without emitting anything.
RoundResult _pump_round(ModelQueue& q);

// One continuation round, validated whole before any of it is shown: up to two identical attempts;
// a good reply goes out as one "token" event, a refusal-shaped one is logged and never shown. After
// two failed attempts the result carries the last failure (or the refusal error) and empty text.
RoundResult _guarded_continue_round(const models::Messages& messages, const models::SystemPrompt& system, bool use_api,
                                    EventSink& sink);

} // namespace orvant::service
