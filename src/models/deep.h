#pragma once

// Module deep: the local model client, the Deep Think entry points and the shared prompts.

#include "core/error.h"
#include "core/json_text.h"
#include "core/settings.h"

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace orvant::models {

// A conversation: a JSON array of {"role", "content"} objects.
using Messages = Json;
// A system prompt: text, a list of {"type": "text", "text"} blocks, or absent.
using SystemPrompt = std::optional<Json>;
// Called once per non-empty reply piece, in order, on the calling thread. A callback that answers
// false asks the model to stop: the client closes its connection (the model server stops generating)
// and the call returns the reply so far. `cancelled`, when given, is asked also while no piece comes
// (a model still loading), so a run that nobody reads any more is let go within about a second.
class TextCallback {
public:
    TextCallback() = default;
    template <typename F>
    requires(!std::same_as<std::decay_t<F>, TextCallback> && std::invocable<F&, const std::string&>)
        TextCallback(F put, std::function<bool()> cancelled = {})
        : m_cancelled(std::move(cancelled)) {
        if constexpr (std::is_void_v<std::invoke_result_t<F&, const std::string&>>)
            m_put = [put = std::move(put)](const std::string& piece) mutable {
                put(piece);
                return true;
            };
        else
            m_put = std::move(put);
    }
    // Whether to go on.
    bool operator()(const std::string& piece) const { return m_put ? m_put(piece) : true; }
    explicit operator bool() const { return static_cast<bool>(m_put); }
    const std::function<bool()>& cancelled() const { return m_cancelled; }
    bool stopped() const { return m_cancelled && m_cancelled(); }

    // Why the reply ended travels with the call that made it: the caller hands a slot, the model
    // client fills it ("end_turn" when the call returned normally; untouched when it failed).
    using EndSlot = std::shared_ptr<std::optional<std::string>>;
    TextCallback& report_end(EndSlot slot) {
        m_end = std::move(slot);
        return *this;
    }
    void ended(std::string reason) const {
        if (m_end)
            *m_end = std::move(reason);
    }
    // Another put function with this callback's stop question and end slot.
    template <typename F> TextCallback around(F put) const {
        TextCallback wrapped(std::move(put), m_cancelled);
        wrapped.m_end = m_end;
        return wrapped;
    }

private:
    std::function<bool(const std::string&)> m_put;
    std::function<bool()> m_cancelled;
    EndSlot m_end;
};
// The calling form shared by every model chat operation; returns the whole reply.
using ChatFn =
    std::function<std::string(const Messages& messages, const TextCallback& on_text, const SystemPrompt& system)>;

// ---- settings -----------------------------------------------------------------------------------

struct LocalSettings {
    std::string LOCAL_URL = "http://127.0.0.1:11434/api/chat";
    std::string LOCAL_MODEL = "gemma4:26b";
    std::string LOCAL_FALLBACK_MODEL = "gemma3:12b";
    long long LOCAL_NUM_CTX = 8192;
    bool LOCAL_THINK = false;
    long long LOCAL_TIMEOUT = 600; // seconds
    std::string COMFYUI_FREE_URL = "http://127.0.0.1:8188/free";
    // Pause after a successful memory release, so the graphics memory is really free.
    double FREE_SETTLE_SECONDS = 3.0;
};

// Reads the settings from the environment afresh and fixes them for the process; a non-integer
// ORVANT_LOCAL_NUM_CTX or ORVANT_LOCAL_TIMEOUT throws OrvantError naming the variable.
const LocalSettings& load_settings();
// Fixes the settings for the process from `s` unless they are fixed already (the composition root calls
// it before the service loads); throws as load_settings() does, and the service must not start.
void install_settings(const settings::Settings& s);
// The settings in force; read from the environment if nothing fixed them before.
LocalSettings settings();
// Tests point the client at their fakes.
void _set_settings(const LocalSettings& s);

// ---- local model client -------------------------------------------------------------------------

std::string _system_text(const SystemPrompt& system);
std::string local_chat(const Messages& messages, const TextCallback& on_text, const SystemPrompt& system);
bool _free_comfyui_vram();
// (ready, why): why is "unreachable" or "missing" when not ready.
std::pair<bool, std::optional<std::string>> local_ready(double timeout = 4.0);
// What to do about a local model server that is not ready, in one sentence naming the address and the
// models in force (why as local_ready gives it).
std::string local_not_ready_advice(const std::optional<std::string>& why);

// ---- Deep Think ---------------------------------------------------------------------------------

bool available();
std::string deep_chat(const Messages& messages, const TextCallback& on_text, const SystemPrompt& system);
// The web-search wish has no effect: no search is made and no tool is offered.
std::string research_chat(const Messages& messages, const TextCallback& on_text, bool web_search = false);

// ---- shared prompts -----------------------------------------------------------------------------

extern const std::string CRAFT;
extern const std::string TEACH_SYSTEM;
extern const std::string RESEARCH_SYSTEM;
// The craft prompt as a list of one text block, made once per process.
const Json& build_system();

} // namespace orvant::models
