/*
 * Talks to the console's outside peers over HTTP and through child processes. A chat turn posts
 * the conversation to the local model server or hands it to the DeepThink callbacks, and the reply
 * is shown piece by piece with its dashes scrubbed. Voice polls, starts and ends a speech process;
 * the ids of the processes it starts also go into one mutex-guarded list for the whole program, so
 * that an exit hook can end them. Drafts get a safe file name, are written, and are then passed to
 * an opener.
 */
#include "console/clients.h"

#include "console/colours.h"
#include "console/documents.h"
#include "core/files.h"
#include "core/http_client.h"
#include "core/note_names.h"
#include "core/text.h"
#include "models/deep.h"
#include "models/providers.h"
#include "platform/detached_process.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

namespace orvant::console {

// ---- local chat ------------------------------------------------------------------------------------

std::string ollama_chat(const Conversation& conversation, std::ostream& out, std::string_view url) {
    Json body = Json::object();
    body["model"] = LOCAL_MODEL_TAG;
    body["messages"] = conversation;
    // With streaming on, the server sends one JSON object per line, which is the form the line
    // callback below parses.
    body["stream"] = true;
    body["think"] = false;
    body["options"] = Json{{"num_ctx", LOCAL_NUM_CTX}};

    http::Request request;
    request.method = "POST";
    request.url = std::string(url);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = json_text::ascii(body);
    request.timeout = LOCAL_TIMEOUT;

    out << "\n  " << GOLD << "TOBREN" << RESET << "  " << std::flush;
    std::vector<std::string> pieces;
    bool done = false;
    std::string bad_line;
    // The callback returns true to read on and false to stop. A line that does not parse is kept
    // in bad_line and raised after the fetch, once the status has been checked, so an error status
    // is reported ahead of a malformed line.
    auto response = http::fetch_lines(request, [&](std::string_view line) {
        if (text::strip(line).empty())
            return true;
        auto parsed = json_text::parse(line);
        if (!parsed || !parsed->is_object()) {
            bad_line = std::string(line);
            return false;
        }
        const std::string piece = json_text::get_string(json_text::get_object(*parsed, "message"), "content");
        if (!piece.empty()) {
            // The scrubbed piece is both shown and kept, so the returned reply matches what the
            // user saw.
            std::string clean = scrub_dashes(piece);
            out << CREAM << clean << RESET << std::flush;
            pieces.push_back(std::move(clean));
        }
        if (json_text::get_bool(*parsed, "done")) {
            done = true;
            return false;
        }
        return true;
    });
    if (response.status < 200 || response.status >= 300)
        throw http::HttpError(http::ErrorKind::Status,
                              "local model server answered " + std::to_string(response.status) + ": " + response.body,
                              response.status);
    if (!bad_line.empty())
        throw OrvantError("local model server sent a line that is not JSON: " + text::preview(bad_line, 200));
    (void)done;
    out << "\n\n" << std::flush;
    return text::join(pieces, "");
}

// ---- Deep Think ------------------------------------------------------------------------------------

DeepThink DeepThink::standard() {
    DeepThink d;
    d.chat = [](const Json& messages, const std::function<void(const std::string&)>& on_piece) {
        return models::deep_chat(messages, on_piece, std::nullopt);
    };
    d.configured = [] { return models::available(); };
    // The name is needed just for the reply header, so a failure to read the configuration gives
    // an empty name instead of ending the turn.
    d.model_name = []() -> std::string {
        try {
            auto cfg = models::get_config();
            return cfg ? json_text::get_string(*cfg, "model") : std::string();
        } catch (...) {
            return {};
        }
    };
    return d;
}

// `deep.chat` must be set, since calling an empty std::function throws; `model_name` may be unset
// or return nothing, and the header then says "your provider". Exceptions from `chat` pass through
// to the caller.
std::string deep_chat(const DeepThink& deep, const Conversation& conversation, std::ostream& out) {
    std::string model = deep.model_name ? deep.model_name() : std::string();
    out << "\n  " << GOLD << "TOBREN" << RESET << " " << GREY << "(deep · " << (model.empty() ? "your provider" : model)
        << ")" << RESET << "  " << std::flush;
    std::string reply = deep.chat(
        conversation, [&](const std::string& piece) { out << CREAM << scrub_dashes(piece) << RESET << std::flush; });
    // The callback scrubbed the pieces for display, but `chat` returns its own text, which has to
    // be scrubbed separately before it is handed on.
    reply = scrub_dashes(reply);
    out << "\n\n" << std::flush;
    return reply;
}

// ---- voice companion ---------------------------------------------------------------------------------

namespace {

std::mutex& companions_mutex() {
    // Allocated once and not freed, so the mutex still exists when the exit hook runs, whatever
    // the order in which static objects are destroyed.
    static auto* m = new std::mutex();
    return *m;
}
std::vector<long>& companions() {
    static auto* started = new std::vector<long>(); // ended by the exit hook
    return *started;
}

void end_companions_at_exit() {
    end_all_companions();
}

} // namespace

// Clearing the list means that a later call, such as the one from the exit hook, does not
// terminate the same ids again.
void end_all_companions() {
    std::lock_guard lock(companions_mutex());
    for (long pid : companions())
        platform::terminate_process(pid);
    companions().clear();
}

Voice::Config Voice::standard_config() {
    Config c;
    const fs::path folder = files::executable_dir() / "voice";
#ifdef _WIN32
    // pythonw.exe runs a script without opening a console window.
    c.launcher = folder / ".venv" / "Scripts" / "pythonw.exe";
#else
    c.launcher = folder / ".venv" / "bin" / "python";
#endif
    c.script = folder / "tobren_voice.py";
    return c;
}

Voice::Voice(Config config) : m_config(std::move(config)) {
    // A function-local static is initialised once, even with several threads, so the hook is
    // registered a single time however many Voice objects are made.
    static const bool hooked = [] {
        std::atexit(end_companions_at_exit);
        return true;
    }();
    (void)hooked;
}

// Destroying a Voice leaves its companion running; end_companion or the exit hook ends it.
Voice::~Voice() = default;

// A status below 400 counts as alive. A refused connection or a time-out is caught and counts as
// not alive, so callers need no error handling.
bool Voice::alive() const {
    try {
        http::Request r;
        r.url = m_config.url + "/health";
        r.connect_timeout = 1.0;
        r.timeout = 1.0;
        auto response = http::fetch(r);
        return response.status < 400;
    } catch (...) {
        return false;
    }
}

// A companion that already answers is enough, whoever started it; m_started is then left as it
// was, so end_companion does not touch a process this object did not start. After a start, the
// default 60 checks at 0.5 s intervals wait at least 30 s in all, plus the time the health
// requests take.
bool Voice::ensure_voice() {
    if (alive())
        return true;
    std::error_code ec;
    if (!fs::exists(m_config.launcher, ec))
        return false;
    // -u turns off Python's output buffering.
    auto pid = platform::start_detached(m_config.launcher.string(), {"-u", m_config.script.string()});
    if (pid) {
        m_started = pid;
        std::lock_guard lock(companions_mutex());
        companions().push_back(*pid);
    }
    for (int i = 0; i < m_config.max_checks; ++i) {
        std::this_thread::sleep_for(std::chrono::duration<double>(m_config.check_interval));
        if (alive())
            return true;
    }
    return false;
}

// Failures are swallowed, so a silent or missing companion does not disturb the text conversation.
// The call still waits for the HTTP exchange, within the time-outs set here.
void Voice::speak(std::string_view text) const {
    if (text.empty())
        return;
    try {
        http::Request r;
        r.method = "POST";
        r.url = m_config.url + "/speak";
        r.headers = {{"Content-Type", "application/json"}};
        r.body = json_text::compact(Json{{"text", std::string(text)}});
        r.connect_timeout = 5.0;
        r.timeout = 5.0;
        (void)http::fetch(r);
    } catch (...) {
    }
}

void Voice::stop_speaking() const {
    try {
        http::Request r;
        r.url = m_config.url + "/stop";
        r.connect_timeout = 2.0;
        r.timeout = 2.0;
        (void)http::fetch(r);
    } catch (...) {
    }
}

// Taking the id out of the shared list keeps the exit hook from terminating that number later,
// when the system may have given it to another process.
void Voice::end_companion() {
    if (!m_started)
        return;
    platform::terminate_process(*m_started);
    std::lock_guard lock(companions_mutex());
    auto& all = companions();
    all.erase(std::remove(all.begin(), all.end(), *m_started), all.end());
    m_started.reset();
}

// ---- drafts ----------------------------------------------------------------------------------------

Opener standard_opener() {
    return [](const fs::path& file) { return platform::open_in_text_editor(file); };
}

// The name is split into stem and extension before the shared rules run. "Romans 8: Hope" becomes
// the stem "Romans 8_ Hope" with ".txt", while "a/b.MD" becomes "a_b" with ".MD": the ending is
// matched without regard to case but kept as given.
std::string draft_file_name(std::string_view name) {
    std::string safe;
    for (char c : name)
        safe += std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos ? '_' : c;
    safe = text::strip(safe);
    const std::string lower = text::lower(safe);
    auto ends = [&](std::string_view s) {
        return lower.size() >= s.size() && lower.compare(lower.size() - s.size(), s.size(), s) == 0;
    };
    std::string extension = ".txt";
    if (ends(".txt") || ends(".md")) {
        const std::size_t dot = safe.rfind('.');
        extension = safe.substr(dot);
        safe.resize(dot);
    }
    // The rest of the safe-name rules (control characters, reserved names, length) as for every note.
    return files::safe_file_name(safe, extension, "tobren_draft");
}

// False does not prove that nothing was written: when `open` is empty or fails, the draft is
// already in the folder.
bool deliver_draft(const fs::path& drafts_dir, std::string_view name, std::string_view text, const Opener& open) {
    if (text.empty())
        return false;
    try {
        const fs::path file = drafts_dir / draft_file_name(name);
        files::write_atomic(file, text);
        return open && open(file);
    } catch (...) {
        return false;
    }
}

} // namespace orvant::console
