/*
 * Chooses between the deep provider and the local model for a request, picks the matching system
 * prompt, and runs model passes that reach their reader through a queue. A ModelRun starts its
 * body on a thread; the streaming bodies send the model's pieces through the scrubber onto the
 * queue, then a failure if there was one, then a std::monostate as end marker. _pump_tokens and
 * _pump_round are the reading side. The answer of _use_api has to steer both the system prompt and
 * the chat function, as the two paths take different prompts.
 */
#include "desk/runs.h"

#include "core/areas.h"
#include "desk/failures.h"
#include "desk/scrubber.h"
#include "models/engine.h"
#include "models/prompts.h"
#include "models/providers.h"

#include <algorithm>
#include <utility>
#include <variant>

namespace orvant::desk {

namespace {

Json user_message(const std::string& prompt) {
    Json messages = Json::array();
    messages.push_back(Json{{"role", "user"}, {"content", prompt}});
    return messages;
}

bool is_teach_type(std::string_view type) {
    return std::find(TEACH_TYPES.begin(), TEACH_TYPES.end(), type) != TEACH_TYPES.end();
}

// The model client's callback for a run: scrubbed pieces onto the queue, going on while nobody asked
// the run to stop (also asked while no piece comes).
models::TextCallback stoppable(models::TextCallback put, const StopFlag& stop) {
    if (!stop)
        return put;
    // The flag is read before put so that a piece arriving after the stop is not queued, and again
    // after it so that a stop set meanwhile ends the call at this piece.
    return models::TextCallback(
        [put = std::move(put), stop](const std::string& piece) { return !stop->load() && put(piece) && !stop->load(); },
        [stop] { return stop->load(); });
}

bool stopped(const StopFlag& stop) {
    return stop && stop->load();
}

// A failure of a run nobody reads any more is not worth a log line: the client left.
void end_failed(const ModelQueuePtr& q, const StopFlag& stop) {
    auto error = std::current_exception();
    if (!stopped(stop)) {
        _log_desk_failure(error);
        q->push(ModelFailure{error});
    }
}

} // namespace

const study_library::Library& Caller::study() const {
    if (!library)
        throw OrvantError("the study library is not part of this service");
    return *library;
}

bool _use_api(const Caller& caller) {
    if (!caller.deep || !caller.components.provider_client)
        return false;
    // A throw from configured() counts as not configured, so the request falls back to the local
    // model instead of failing.
    try {
        return models::configured();
    } catch (...) {
        return false;
    }
}

models::SystemPrompt _voice_system(const Caller& caller, std::string_view type) {
    if (!_use_api(caller))
        return Json(models::LOCAL_WRITE_SYSTEM);
    if (is_teach_type(type))
        return Json(models::TEACH_SYSTEM);
    return models::build_system();
}

models::SystemPrompt _struct_system(const Caller& caller, const Json& body) {
    if (!_use_api(caller))
        return Json(models::JSON_SYSTEM);
    return _voice_system(caller, json_text::get_string(body, "type", "sermon"));
}

models::ChatFn _chat_fn(bool use_api) {
    if (use_api)
        return models::deep_chat;
    return models::local_chat;
}

ModelRun::ModelRun(Body body) : m_queue(make_model_queue()), m_stop(std::make_shared<std::atomic<bool>>(false)) {
    // The thread holds its own shared pointers to the queue and the flag. It starts in the
    // constructor body, when both members are already set.
    m_thread = std::thread([body = std::move(body), q = m_queue, stop = StopFlag(m_stop)] { body(q, stop); });
}

ModelRun::~ModelRun() {
    stop();
    if (m_thread.joinable())
        m_thread.join();
}

void _stream_model(std::string prompt, ModelQueuePtr q, models::SystemPrompt system, bool use_api, StopFlag stop) {
    try {
        auto scrubbed = _scrubbed_stream(q);
        _chat_fn(use_api)(user_message(prompt), stoppable(scrubbed.put, stop), system);
        // finish() queues what the scrubber held back: for a reply ending in "12–", put has sent
        // "12" and this sends "...". After a stop nobody is left to read it.
        if (!stopped(stop))
            scrubbed.finish();
    } catch (...) {
        end_failed(q, stop);
    }
    // Pushed outside the try and after any ModelFailure, so the reader's drain ends on success,
    // failure and stop alike.
    q->push(std::monostate{});
}

void _stream_compose(models::Messages messages, ModelQueuePtr q, models::SystemPrompt system, bool use_api,
                     ModelComponents components, StopFlag stop) {
    try {
        auto scrubbed = _scrubbed_stream(q);
        const auto end = std::make_shared<std::optional<std::string>>();
        models::TextCallback put = stoppable(scrubbed.put, stop);
        put.report_end(end);
        if (use_api) {
            models::deep_chat(messages, put, system);
        } else {
            bool arrived = false;
            // Records whether a piece was streamed; without that, the fallback below would queue a
            // streamed reply a second time.
            const models::TextCallback noted = put.around([&](const std::string& piece) {
                arrived = true;
                return put(piece);
            });
            std::string reply = components.engine_seam ? models::standard_chat(messages, noted, system)
                                                       : models::local_chat(messages, noted, system);
            // An engine that answers without streaming still lands in the pane.
            if (!reply.empty() && !arrived)
                put(reply);
        }
        if (!stopped(stop))
            scrubbed.finish();
        // Set before the end marker, so that a reader who has drained the queue finds it.
        q->set_stop_reason(*end);
    } catch (...) {
        end_failed(q, stop);
    }
    q->push(std::monostate{});
}

void _stream_research(models::Messages messages, ModelQueuePtr q, bool use_api, StopFlag stop) {
    try {
        const models::TextCallback put = stoppable(_scrubbed_put(q), stop);
        if (use_api)
            models::research_chat(messages, put);
        else
            models::local_chat(messages, put, Json(models::RESEARCH_SYSTEM));
    } catch (...) {
        end_failed(q, stop);
    }
    q->push(std::monostate{});
}

std::string _complete(const std::string& prompt, const models::SystemPrompt& system, bool use_api) {
    return _chat_fn(use_api)(user_message(prompt), models::TextCallback{}, system);
}

std::exception_ptr _pump_tokens(ModelQueue& q, std::vector<std::string>& acc, EventSink& sink, bool* client_left) {
    return pump_model_queue(
        q, acc, [&sink](const std::string& piece) { return sink.event("token", Json(piece)); }, client_left);
}

// Pieces received before a failure are kept: "Grace " followed by a ModelFailure gives that text
// and the error together. The callback returns true even then, so draining goes on to the end
// marker.
RoundResult _pump_round(ModelQueue& q) {
    RoundResult result;
    drain_model_queue(q, [&](ModelItem& item) {
        if (auto* f = std::get_if<ModelFailure>(&item))
            result.failure = f->exc;
        else
            result.text += std::get<std::string>(item);
        return true;
    });
    return result;
}

} // namespace orvant::desk
