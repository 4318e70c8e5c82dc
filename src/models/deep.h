#pragma once

// Module deep: the local model client, the Deep Think entry points and the shared prompts.

#include "core/error.h"
#include "core/json_text.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace orvant::models {

// A conversation: a JSON array of {"role", "content"} objects.
using Messages = Json;
// A system prompt: text, a list of {"type": "text", "text"} blocks, or absent.
using SystemPrompt = std::optional<Json>;
// Called once per non-empty reply piece, in order, on the calling thread.
using TextCallback = std::function<void(const std::string& piece)>;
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
// The settings in force: on first use (the service calls it once when it loads) taken from the
// process's settings (settings::current()), throwing as load_settings() does, and the service must not
// start.
LocalSettings settings();
// Tests point the client at their fakes.
void _set_settings(const LocalSettings& s);

// ---- stop reason --------------------------------------------------------------------------------

// The stop reason of this thread's last reply: cleared when a call starts, "end_turn" when it returns
// normally. The model threads hand it on with their queue (ModelQueue::stop_reason).
std::optional<std::string> last_stop();
void _clear_last_stop();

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
