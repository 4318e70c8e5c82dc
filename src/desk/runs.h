#pragma once

// Model runs: which model path a request takes, and the model passes on their own threads.
//
// A streaming job starts a ModelRun (the pass on its thread, with its queue and stop flag) and drains
// the run's queue into its events with _pump_tokens; a failure that returns becomes one "error" event
// holding _friendly_failure(error). The run belongs to the stream: when the stream ends early (the
// client left, a failure), leaving the run stops the model and joins its thread.

#include "core/events.h"
#include "core/json_text.h"
#include "core/model_queue.h"
#include "models/deep.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvant::study_library {
class Library;
}
namespace orvant::verify {
class ChapterStore;
}

namespace orvant::desk {

using orvant::drain_model_queue;
using orvant::make_model_queue;
using orvant::ModelFailure;
using orvant::ModelItem;
using orvant::ModelQueue;
using orvant::ModelQueuePtr;

// The optional model components that loaded (the component table's "provider client" and
// "engine/resources seams" rows).
struct ModelComponents {
    bool provider_client = true;
    bool engine_seam = true;
};

// What a request brings to the desk besides its body: whether it asked for Deep Think (its
// x-orvant-deep header is "1"), the model components of this service and the service's library.
struct Caller {
    bool deep = false;
    ModelComponents components;
    // Whether the source matcher (the component table's "gold" row) loaded: annotation then finds the
    // manuscript's use of its sources without a model too.
    bool source_matcher = false;
    // The study library research comes from, and the KJV chapters the source matcher leaves to the
    // Scripture check; null when the service has none.
    std::shared_ptr<const study_library::Library> library;
    std::shared_ptr<verify::ChapterStore> chapters;

    // The library; OrvantError when the service has none.
    const study_library::Library& study() const;
};
// The caller of a request whose x-orvant-deep header has this value (empty when absent): Deep Think
// is asked for by "1" alone.
inline Caller caller_from(std::string_view deep_header, ModelComponents components,
                          std::shared_ptr<const study_library::Library> library = nullptr,
                          std::shared_ptr<verify::ChapterStore> chapters = nullptr) {
    return Caller{deep_header == "1", components, false, std::move(library), std::move(chapters)};
}

// ---- path and voice -----------------------------------------------------------------------------

bool _use_api(const Caller& caller);
models::SystemPrompt _voice_system(const Caller& caller, std::string_view type);
models::SystemPrompt _struct_system(const Caller& caller, const Json& body);
models::ChatFn _chat_fn(bool use_api);
// The critique has no per-user rubric, only its built-in one: always absent.
inline std::optional<std::string> _critique_rubric(const Json& /*profile*/, std::string_view /*type*/) {
    return std::nullopt;
}

// ---- model runs ---------------------------------------------------------------------------------

// Set when nobody reads a run any more; the model client asks it with every piece.
using StopFlag = std::shared_ptr<const std::atomic<bool>>;

// One model pass on a thread of its own, owned by the stream that reads it: a queue and a stop flag.
// The body puts pieces on the queue and ends it; it is handed the flag to pass to the model client.
// Destroying the run sets the flag and joins the thread (the model client closes its connection at
// the next piece, or within about a second when none comes).
class ModelRun {
public:
    using Body = std::function<void(ModelQueuePtr q, StopFlag stop)>;
    explicit ModelRun(Body body);
    ~ModelRun();
    ModelRun(const ModelRun&) = delete;
    ModelRun& operator=(const ModelRun&) = delete;

    ModelQueue& queue() { return *m_queue; }
    // Asks the model to stop; the thread ends soon after (the destructor waits for it).
    void stop() { m_stop->store(true); }

private:
    ModelQueuePtr m_queue;
    std::shared_ptr<std::atomic<bool>> m_stop;
    std::thread m_thread;
};

// Thread bodies: never throw; always end the queue with the end marker. With `stop` set, the model
// call stops at its next piece and nothing more is queued but the end marker.
void _stream_model(std::string prompt, ModelQueuePtr q, models::SystemPrompt system, bool use_api = true,
                   StopFlag stop = {});
void _stream_compose(models::Messages messages, ModelQueuePtr q, models::SystemPrompt system, bool use_api = false,
                     ModelComponents components = {}, StopFlag stop = {});
// The research assistant's pass (follow-up questions), on the same queue protocol.
void _stream_research(models::Messages messages, ModelQueuePtr q, bool use_api, StopFlag stop = {});

// The whole reply, not streamed and not scrubbed; errors reach the caller.
std::string _complete(const std::string& prompt, const models::SystemPrompt& system, bool use_api = true);

// Drains `q` into "token" events, appending each piece to `acc`; returns the failure's error, or null.
// When the client leaves, it stops at once and sets *client_left.
std::exception_ptr _pump_tokens(ModelQueue& q, std::vector<std::string>& acc, EventSink& sink,
                                bool* client_left = nullptr);

// What one model pass gave: the text of all its pieces and the error of its failure marker, if any.
struct RoundResult {
    std::string text;
    std::exception_ptr failure;
    std::optional<std::string> stop_reason; // the model's, with this round's reply
};

// Drains the queue to its end marker without emitting anything.
RoundResult _pump_round(ModelQueue& q);

} // namespace orvant::desk
