#pragma once

// The console agent TOBREN: the start banner and the command loop over the study library, the local
// model and Deep Think.

#include "console/clients.h"
#include "console/documents.h"
#include "console/input.h"
#include "console/wrap.h"
#include "core/json_text.h"
#include "core/settings.h"

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvant::study_library {
class Library;
}

namespace orvant::console {

namespace fs = std::filesystem;

extern const std::string SERMON_TASK;

// A third dictionary named beside the two the lookup searches when the library holds it (the library
// summary's list); its folder under Resources/Dictionaries.
inline constexpr std::string_view EXTRA_DICTIONARY = "Hitchcock's Bible Dictionary";

// A command as /help and the banner show it.
struct CommandHelp {
    std::string_view usage;
    std::string_view what;
};
extern const std::vector<CommandHelp> COMMAND_HELP;
// Every first word the command loop runs as a command (lower case).
bool is_command_word(std::string_view word);

// The reference works the library holds, as /library counts them: lexicons, dictionaries (short names)
// and the topical textbook.
struct HeldWorks {
    std::vector<std::string> lexicons;
    std::vector<std::string> dictionaries;
    std::vector<std::string> topical;
};
HeldWorks held_works(const study_library::Library& library);

struct ConsoleConfig {
    fs::path sermons_dir;  // the user's own sermon documents
    fs::path drafts_dir;   // drafts the console writes
    fs::path history_file; // the turn log
    fs::path line_history; // the lines Up and Down walk
    fs::path desk_log;     // the failure log
    const study_library::Library* library = nullptr;
    std::string local_url = std::string(LOCAL_CHAT_URL);
    DeepThink deep; // chat left empty: the Deep Think path is unavailable
    Voice::Config voice;
    Opener opener;
    std::string editor_name;
    std::function<void()> start_reader;                  // empty in tests that feed the line source themselves
    std::function<std::size_t()> columns = output_width; // the width output is laid out for
};

// The program's configuration: the data directory's files, `library` (which must outlive the agent),
// the fixed local endpoint (or TOBREN_LOCAL_URL), the provider client, the companion beside the program.
ConsoleConfig standard_config(const study_library::Library& library, const settings::Settings& s);
// TOBREN_COOKED is set and not empty.
bool cooked_input_wanted(const settings::Settings& s);

struct VaultStats {
    std::size_t commentaries = 0; // .md files directly inside the commentaries' book folders
    bool kjv = false;
    bool crossrefs = false; // some KJV chapter note has cross-references
};
VaultStats _vault_stats(const study_library::Library& library);

class Agent {
public:
    Agent(ConsoleConfig config, MessageInput& input, std::ostream& out);

    void banner();
    // The loop `main`: returns when the user leaves.
    void main();
    // Runs one message (already read); false when it ends the loop.
    bool handle(std::string message);
    // One Deep Think turn; the reply, or absent on failure.
    std::optional<std::string> run_deep(const std::string& typed, const std::string& enriched);

    const Conversation& conversation() const { return m_conversation; }
    const Staged& staged() const { return m_staged; }
    const std::string& last_reply() const { return m_last_reply; }
    bool voice_on() const { return m_voice_on; }
    Voice& voice() { return m_voice; }

private:
    // `whole`, a part of the text (a path), is kept on one row when the text wraps.
    void say(std::string_view colour, std::string_view text, std::string_view whole = {});
    void farewell();
    void chat_turn(const std::string& message);
    void deep_turn(const std::string& message, bool sermon);
    void library_summary();
    void help();
    void say_wrapped(std::string_view colour, std::string_view text);
    void save_sermon(const std::string& rest);
    void save_draft(const std::string& message);
    void load_sermon(const std::string& message);
    void read_file(const std::string& rest);
    void paste();
    void speak_command(const std::string& lowered);
    void verse(const std::string& rest);
    void vault(const std::string& rest);
    void commentary(const std::string& rest);
    void dict(const std::string& rest);
    void topic(const std::string& rest);
    void strongs(const std::string& rest);
    void log_turn(const std::string& typed, const std::string& reply, bool deep);
    void log_failure(const std::exception& e);

    ConsoleConfig m_config;
    MessageInput& m_input;
    std::ostream& m_out;
    Conversation m_conversation = Json::array();
    Staged m_staged;
    bool m_voice_on = false;
    std::string m_last_reply;
    Voice m_voice;
};

} // namespace orvant::console
