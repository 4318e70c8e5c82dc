#pragma once

// The model bridge: which model path a request takes, the model threads and their queues, the
// text scrubber, the calm failure sentences and the writing desk's readiness.
//
// Calling pattern of a streaming route: make a queue, run _stream_model or _stream_compose on a
// detached thread (_start_model_thread), then drain the queue inside the route's event stream with
// _pump_tokens; a failure it returns becomes one "error" event holding _friendly_failure(error).

#include "core/json_text.h"
#include "models/deep.h"
#include "models/engine.h"
#include "service/http_types.h"

#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvant::service {

inline const std::string& DESK_BUSY_MSG = models::DESK_BUSY_MSG;
inline const std::string DESK_NOT_READY_MSG = "ORVANT's writing desk isn't ready on this computer yet - give it a "
                                              "moment to finish setting up, then press Try again.";

extern const std::string JSON_SYSTEM;
extern const std::string LOCAL_WRITE_SYSTEM;
extern const std::string LOCAL_STRATEGY_SYSTEM;

// ---- model queue --------------------------------------------------------------------------------

// Holds the error of a failed call; its text is never sent to the client.
struct ModelFailure {
    std::exception_ptr exc;
};
// Text pieces, then at most one failure, then always the end marker (the empty alternative).
using ModelItem = std::variant<std::monostate, std::string, ModelFailure>;

// Thread-safe, unbounded FIFO between one model thread and one stream. Unlike a plain blocking queue
// it wakes the consumer once per wait (not once per item), the consumer sleeps without holding or
// re-taking the mutex on wake-up, and it can take everything queued under one lock: at the rate a
// fast reply arrives, per-piece wake-ups and lock hand-offs cost more than the rest of the relay.
class ModelQueue {
public:
    void push(ModelItem item);
    // Waits (without polling) until an item is there.
    ModelItem pop();
    std::optional<ModelItem> try_pop();
    // Waits until at least one item is there, then moves every queued item to the end of `out`.
    void pop_all(std::deque<ModelItem>& out);
    std::size_t size() const;

private:
    // Waits until at least one item is there; `lock` holds m_mutex on return.
    void wait_for_items(std::unique_lock<std::mutex>& lock);

    mutable std::mutex m_mutex;
    std::deque<ModelItem> m_items;
    bool m_waiting = false;             // guarded by m_mutex
    std::atomic<unsigned> m_wakeups{0}; // waited on without the mutex
};
// Shared: the model thread may outlive a stream whose client has left.
using ModelQueuePtr = std::shared_ptr<ModelQueue>;

inline ModelQueuePtr make_model_queue() {
    return std::make_shared<ModelQueue>();
}

// Hands each item of `q` before the end marker to `take` (text pieces and failures, in arrival order);
// stops early when `take` returns false.
template <typename Take> void drain_model_queue(ModelQueue& q, Take take) {
    std::deque<ModelItem> batch;
    for (;;) {
        q.pop_all(batch);
        for (; !batch.empty(); batch.pop_front()) {
            ModelItem& item = batch.front();
            if (std::holds_alternative<std::monostate>(item) || !take(item))
                return;
        }
    }
}

// ---- path and voice -----------------------------------------------------------------------------

bool _use_api(const Request& request);
models::SystemPrompt _voice_system(const Request& request, std::string_view type);
models::SystemPrompt _struct_system(const Request& request, const Json& body);
models::ChatFn _chat_fn(bool use_api);
// The critique has no per-user rubric, only its built-in one: always absent.
inline std::optional<std::string> _critique_rubric(const Json& /*profile*/, std::string_view /*type*/) {
    return std::nullopt;
}

// Whether the optional components the bridge relies on loaded (set when the routes are defined).
void _set_model_components(bool provider_client, bool engine_seam);
bool _provider_client_present();
bool _engine_seam_present();

// ---- model threads ------------------------------------------------------------------------------

// Thread bodies: never throw; always end the queue with the end marker.
void _stream_model(std::string prompt, ModelQueuePtr q, models::SystemPrompt system, bool use_api = true);
void _stream_compose(models::Messages messages, ModelQueuePtr q, models::SystemPrompt system, bool use_api = false);
// Runs `body` on a detached thread.
void _start_model_thread(std::function<void()> body);

// The whole reply, not streamed and not scrubbed; errors reach the caller.
std::string _complete(const std::string& prompt, const models::SystemPrompt& system, bool use_api = true);

// Drains `q` into "token" events, appending each piece to `acc`; returns the failure's error, or null.
// When the client leaves, it stops at once and sets *client_left.
std::exception_ptr _pump_tokens(ModelQueue& q, std::vector<std::string>& acc, EventSink& sink,
                                bool* client_left = nullptr);

// A text callback that cleans each piece and puts what remains on `q`; each call makes its own state.
models::TextCallback _scrubbed_put(ModelQueuePtr q);

// ---- failures and readiness ---------------------------------------------------------------------

// {"error": the sentence the user sees}.
Json _friendly_failure(const std::exception_ptr& error);
// "model call failed: " and the full error on the "orvant.desk" channel; never throws.
void _log_desk_failure(const std::exception_ptr& error) noexcept;
// (ready, message); message is empty when ready.
std::pair<bool, std::string> _desk_preflight(bool local);
// The start-up probe: prints whether the writing desk is ready.
void _desk_startup_probe();

} // namespace orvant::service
