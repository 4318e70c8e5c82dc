#pragma once

// The model bridge: which model path a request takes, the model threads and their queues, the
// text scrubber, the calm failure sentences and the writing desk's readiness.
//
// Calling pattern of a streaming route: make a queue, run _stream_model or _stream_compose on a
// detached thread (_start_model_thread), then drain the queue inside the route's event stream with
// _pump_tokens; a failure it returns becomes one "error" event holding _friendly_failure(error).

#include "core/json_text.h"
#include "core/model_queue.h"
#include "models/deep.h"
#include "models/engine.h"
#include "models/prompts.h"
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

using orvant::drain_model_queue;
using orvant::make_model_queue;
using orvant::ModelFailure;
using orvant::ModelItem;
using orvant::ModelQueue;
using orvant::ModelQueuePtr;

inline const std::string& DESK_BUSY_MSG = models::DESK_BUSY_MSG;
inline const std::string DESK_NOT_READY_MSG = "ORVANT's writing desk isn't ready on this computer yet - give it a "
                                              "moment to finish setting up, then press Try again.";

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

// Cleans the pieces of one reply: bold markers out, dashes to "..." except a hyphen in a number range.
// What could change with the next piece (a trailing run of asterisks, an en dash after a digit) is held
// back, so the result never depends on where the pieces break.
class Scrubber {
public:
    // The cleaned text to send now (possibly empty).
    std::string put(std::string_view piece);
    // At the end of the reply: what is still held that must be sent (asterisks are dropped).
    std::string finish();

private:
    std::string clean_dashes(std::string emit);
    std::string m_held;
    bool m_after_digit = false; // the last character sent was a decimal digit
};

// A text callback that cleans each piece and puts what remains on `q`, and the call that puts what it
// still holds once the reply has ended. Each call makes its own state.
struct ScrubbedStream {
    models::TextCallback put;
    std::function<void()> finish;
};
ScrubbedStream _scrubbed_stream(ModelQueuePtr q);
// The callback alone, for a caller that has no end of reply to mark.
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
