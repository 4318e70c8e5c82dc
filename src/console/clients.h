#pragma once

// The console's outside peers: the local model server, Deep Think, the voice companion, and the
// text editor that opens drafts.

#include "core/json_text.h"

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace orvant::console {

namespace fs = std::filesystem;

inline constexpr std::string_view LOCAL_CHAT_URL = "http://127.0.0.1:11434/api/chat";
inline constexpr std::string_view LOCAL_MODEL_TAG = "tobren";
inline constexpr long long LOCAL_NUM_CTX = 8192;
inline constexpr double LOCAL_TIMEOUT = 600.0;
inline constexpr std::string_view VOICE_URL = "http://127.0.0.1:7100";

// A conversation: a JSON array of {"role", "content"}.
using Conversation = Json;

// Streams the local model's reply to `out` as it arrives (scrubbed, in cream) and returns it.
// Throws on any failure (no server, time-out, an error status, a line that is not JSON).
std::string ollama_chat(const Conversation& conversation, std::ostream& out, std::string_view url = LOCAL_CHAT_URL);

// The Deep Think reply operation and the configured provider's model name.
struct DeepThink {
    std::function<std::string(const Json& messages, const std::function<void(const std::string&)>& on_piece)> chat;
    std::function<bool()> configured;
    std::function<std::string()> model_name; // empty on any failure
    // The system's own: the provider client of the model subsystem.
    static DeepThink standard();
};

// Prints the header, the pieces as delivered (scrubbed, in cream) and returns the scrubbed reply.
std::string deep_chat(const DeepThink& deep, const Conversation& conversation, std::ostream& out);

// The voice companion: an outside speech service on loopback that the console may start.
class Voice {
public:
    struct Config {
        std::string url = std::string(VOICE_URL);
        fs::path launcher; // the interpreter that runs the companion's script
        fs::path script;
        double check_interval = 0.5;
        int max_checks = 60;
    };
    // The companion in the `voice` folder beside the program, at its fixed address.
    static Config standard_config();

    explicit Voice(Config config);
    ~Voice();

    bool alive() const;
    bool ensure_voice();
    void speak(std::string_view text) const;
    void stop_speaking() const;
    // Ends a companion this console started; failures ignored. Also run at process exit.
    void end_companion();

private:
    Config m_config;
    std::optional<long> m_started;
};

// Ends every companion started by this process (the exit hook does the same).
void end_all_companions();

// Opens a file in the plain text editor without waiting; false when that failed.
using Opener = std::function<bool(const fs::path&)>;
Opener standard_opener();

// The draft file name for a given name (unsafe characters replaced, ".txt" unless .txt/.md).
std::string draft_file_name(std::string_view name);
// Writes the text into `drafts_dir` and opens it; false for an empty text or any failure.
bool deliver_draft(const fs::path& drafts_dir, std::string_view name, std::string_view text, const Opener& open);

} // namespace orvant::console
