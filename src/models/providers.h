#pragma once

// Module providers: the user's own model provider for Deep Think (settings in provider.json, the key
// in the key store) and one chat-completions request per call.

#include "core/error.h"
#include "core/json_text.h"

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace orvant::models {

// Its message is written for the user and shown unchanged.
class ProviderError : public OrvantError {
public:
    using OrvantError::OrvantError;
};

struct Preset {
    std::string base_url;
    std::string model;
};

extern const std::map<std::string, Preset, std::less<>> PRESETS;

// The settings object of provider.json, or absent when there is none; throws when the file is not JSON.
std::optional<Json> get_config();
// Saves the settings (and the key when one is given); returns the settings saved.
Json set_config(const std::optional<std::string>& preset, const std::optional<std::string>& base_url,
                const std::optional<std::string>& model, const std::optional<std::string>& api_key);
// Settings saved (a non-empty object) and a key stored.
bool configured();
// One non-streamed chat completion; `messages` carries the system message first when there is one.
// `cancelled`, when given, is asked while the answer is awaited: true closes the connection and the
// call fails at once (nobody waits for the answer any more).
std::string chat(const Json& cfg, const Json& messages, double timeout = 600.0,
                 const std::function<bool()>& cancelled = {});

} // namespace orvant::models
