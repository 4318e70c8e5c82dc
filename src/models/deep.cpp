/*
 * Carries chats to a language model, either a local server that streams its reply line by line or
 * the provider the user has configured, whose reply arrives whole. Both paths put the system text
 * in front of the messages as a message of its own, hand text to the caller's callback and signal
 * the end of the turn on success. The local path retries after a failure, first with the same
 * model and then with the fallback, as long as the caller has received no text. The local settings
 * are shared state behind a mutex, and each operation works on a copy taken when it starts.
 */
#include "models/deep.h"

#include "core/http_client.h"
#include "core/settings.h"
#include "core/text.h"
#include "models/providers.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

namespace orvant::models {

namespace {

// Guards s_settings, which stays empty until settings are loaded, installed or first asked for.
std::mutex s_settings_mutex;
std::optional<LocalSettings> s_settings;

LocalSettings from_settings(const settings::Settings& from) {
    // Starts from the defaults of LocalSettings, and a value that is not configured leaves its
    // default in place. LOCAL_THINK is copied as it is.
    LocalSettings s;
    s.LOCAL_URL = from.local_url.value_or(s.LOCAL_URL);
    s.LOCAL_MODEL = from.local_model.value_or(s.LOCAL_MODEL);
    s.LOCAL_FALLBACK_MODEL = from.local_fallback_model.value_or(s.LOCAL_FALLBACK_MODEL);
    s.LOCAL_NUM_CTX = from.local_num_ctx.value_or(s.LOCAL_NUM_CTX);
    s.LOCAL_THINK = from.local_think;
    s.LOCAL_TIMEOUT = from.local_timeout.value_or(s.LOCAL_TIMEOUT);
    s.COMFYUI_FREE_URL = from.comfyui_free_url.value_or(s.COMFYUI_FREE_URL);
    return s;
}

bool is_success(long status) {
    return status >= 200 && status < 300;
}

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// One reply line as JSON, or absent. Lines arrive at model speed, so the usual ASCII case skips the
// Unicode trim; a line whose ends are not ASCII, or which does not parse as it is, takes the full path.
std::optional<Json> parse_line(std::string_view raw) {
    while (!raw.empty() && is_ascii_space(raw.front()))
        raw.remove_prefix(1);
    while (!raw.empty() && is_ascii_space(raw.back()))
        raw.remove_suffix(1);
    if (raw.empty())
        return std::nullopt;
    // A byte from 0x80 up at either end may belong to a Unicode space that the loops above do not
    // remove. The cast is needed because char may be signed, which would make such bytes negative.
    auto high = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
    if (!high(raw.front()) && !high(raw.back()))
        if (auto parsed = json_text::parse(raw))
            return parsed;
    std::string line = text::strip(raw);
    if (line.empty())
        return std::nullopt;
    return json_text::parse(line);
}

// The text of a reply line's message, empty when missing.
std::string piece_of(const Json& line) {
    // A line such as {"message":{"content":"Hel"},"done":false} yields "Hel". A missing or wrongly
    // typed member yields an empty piece instead of an exception.
    auto message = line.find("message");
    if (message == line.end() || !message->is_object())
        return {};
    auto content = message->find("content");
    if (content == message->end() || !content->is_string())
        return {};
    return content->get<std::string>();
}

} // namespace

const LocalSettings& load_settings() {
    // Reads the environment anew on each call and replaces what is held, where settings() reads it
    // just once. The reading is done before the lock is taken, so other threads wait for the
    // assignment alone.
    LocalSettings s = from_settings(settings::from_environment());
    std::lock_guard lock(s_settings_mutex);
    s_settings = std::move(s);
    return *s_settings;
}

void install_settings(const settings::Settings& s) {
    std::lock_guard lock(s_settings_mutex);
    // Settings that are already in place win; this fills the gap but does not overwrite.
    if (!s_settings)
        s_settings = from_settings(s);
}

// Returns a copy, so a caller keeps one consistent set of values even if another thread replaces
// the settings meanwhile. The lock is held during the first load so that two threads cannot both
// do it.
LocalSettings settings() {
    std::lock_guard lock(s_settings_mutex);
    if (!s_settings)
        s_settings = from_settings(settings::from_environment());
    return *s_settings;
}

void _set_settings(const LocalSettings& s) {
    std::lock_guard lock(s_settings_mutex);
    s_settings = s;
}

// Accepts a plain string or a list of blocks; the texts "A" and "B" become "A", a blank line, then
// "B". Anything else, including null, gives an empty string, which the callers take to mean that
// no system message is sent.
std::string _system_text(const SystemPrompt& system) {
    if (!system)
        return {};
    const Json& v = *system;
    if (v.is_string())
        return v.get<std::string>();
    if (!v.is_array())
        return {};
    std::string out;
    bool first = true;
    for (const auto& block : v) {
        if (!block.is_object())
            continue;
        // The flag, not the length of the text so far, decides on the separator, so a first block
        // with empty text is still followed by a blank line.
        if (!first)
            out += "\n\n";
        first = false;
        out += json_text::get_string(block, "text");
    }
    return out;
}

namespace {

// One streamed request for `model`; throws http::HttpError on a transport failure or error status.
std::string _local_stream(const std::string& model, const Messages& messages, const TextCallback& on_text) {
    const LocalSettings s = settings();
    Json body = {{"model", model},
                 {"messages", messages},
                 {"stream", true},
                 {"think", s.LOCAL_THINK},
                 {"options", {{"num_ctx", s.LOCAL_NUM_CTX}}}};

    http::Request request;
    request.method = "POST";
    request.url = s.LOCAL_URL;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = json_text::ascii(body);
    // The limit is per wait, not for the whole reply: a long manuscript may stream for many minutes.
    request.connect_timeout = static_cast<double>(s.LOCAL_TIMEOUT);
    request.timeout = 0;
    request.read_timeout = static_cast<double>(s.LOCAL_TIMEOUT);
    request.cancelled = on_text.cancelled();

    std::string reply;
    bool stop = false;
    std::exception_ptr callback_error;
    // Returning true asks for the next line and false ends the transfer. Lines that are not JSON
    // objects are skipped, so one stray line does not lose the reply.
    http::Response response = http::fetch_lines(request, [&](std::string_view raw) {
        auto parsed = parse_line(raw);
        if (!parsed || !parsed->is_object())
            return true;
        std::string piece = piece_of(*parsed);
        if (!piece.empty()) {
            // Added before the callback runs, so the returned reply includes the very piece at
            // which the caller asked to stop.
            reply += piece;
            if (on_text) {
                // An exception must not cross the transfer's C callback; it is raised after the transfer.
                try {
                    stop = !on_text(piece);
                } catch (...) {
                    callback_error = std::current_exception();
                    return false;
                }
                if (stop)
                    return false;
            }
        }
        // Looked at last, because the line marked as done may itself carry text, which has been
        // added by now.
        return !json_text::get_bool(*parsed, "done");
    });
    // Must come first: when the callback throws, stop is still false, and the shortened reply
    // could otherwise be returned as if it were complete.
    if (callback_error)
        std::rethrow_exception(callback_error);
    // Nobody reads this reply any more: what came is all there is, and no status is owed.
    if (stop || on_text.stopped())
        return reply;
    if (!is_success(response.status))
        throw http::HttpError(http::ErrorKind::Status,
                              "local model server answered " + std::to_string(response.status) + " for model \"" +
                                  model + "\": " + text::preview(text::decode_with_replacement(response.body), 300),
                              response.status);
    return reply;
}

} // namespace

std::string local_chat(const Messages& messages, const TextCallback& on_text, const SystemPrompt& system) {
    Json sent = Json::array();
    std::string system_text = _system_text(system);
    if (!system_text.empty())
        sent.push_back(Json{{"role", "system"}, {"content", system_text}});
    if (messages.is_array())
        for (const auto& m : messages)
            sent.push_back(m);

    bool delivered = false;
    // Sets the flag before passing the piece on, so a callback that throws also counts as having
    // received text, and no retry follows.
    const TextCallback tracked = on_text.around([&](const std::string& piece) {
        delivered = true;
        return on_text(piece);
    });

    const LocalSettings s = settings();
    std::string reply;
    // Up to three attempts: the main model, the main model again after asking for memory to be
    // freed, then the fallback model. The reply is assigned when an attempt returns, so text
    // gathered by a failed attempt is dropped.
    try {
        reply = _local_stream(s.LOCAL_MODEL, sent, tracked);
    } catch (...) {
        // A retry after a delivered piece would repeat text the caller already shows; one nobody waits
        // for any more is not made at all.
        if (delivered || on_text.stopped())
            throw;
        // The result is ignored on purpose: the second attempt is made whether or not memory could
        // be freed.
        _free_comfyui_vram();
        try {
            reply = _local_stream(s.LOCAL_MODEL, sent, tracked);
        } catch (...) {
            // Rethrows the error of the second attempt, not of the first. An error of the fallback
            // below goes straight to the caller.
            if (delivered || on_text.stopped())
                throw;
            reply = _local_stream(s.LOCAL_FALLBACK_MODEL, sent, tracked);
        }
    }
    // Reached after a successful attempt alone; a caller that gets an exception receives no end
    // signal from here.
    on_text.ended("end_turn");
    return reply;
}

bool _free_comfyui_vram() {
    const LocalSettings s = settings();
    http::Request request;
    request.method = "POST";
    request.url = s.COMFYUI_FREE_URL;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = R"({"unload_models":true,"free_memory":true})";
    request.connect_timeout = 10.0;
    request.timeout = 10.0;
    try {
        // An error status or a failed request returns false at once, without the pause below, so
        // an absent server adds no settling time to the retry.
        if (!is_success(http::fetch(request).status))
            return false;
    } catch (const std::exception&) {
        return false;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(s.FREE_SETTLE_SECONDS));
    return true;
}

std::pair<bool, std::optional<std::string>> local_ready(double timeout) {
    const LocalSettings s = settings();
    std::string base = s.LOCAL_URL;
    // Cuts the chat path off the configured URL, so one ending in "/api/chat" is asked for
    // "/api/tags" instead. A URL without "/api/" is used whole as the base.
    if (auto cut = base.find("/api/"); cut != std::string::npos)
        base.resize(cut);
    http::Request request;
    request.url = base + "/api/tags";
    request.connect_timeout = timeout;
    request.timeout = timeout;

    std::optional<Json> answer;
    // A failed request, an error status and an unparsable body all leave the answer absent, and so
    // are reported alike as "unreachable".
    try {
        http::Response response = http::fetch(request);
        if (is_success(response.status))
            answer = json_text::parse(text::decode_with_replacement(response.body));
    } catch (const std::exception&) {
    }
    if (!answer)
        return {false, "unreachable"};

    std::vector<std::string> installed;
    for (const auto& entry : json_text::get_array(*answer, "models"))
        if (entry.is_object())
            installed.push_back(json_text::get_string(entry, "name"));

    // Either model is enough, because local_chat can end up using the fallback.
    for (const std::string& wanted : {s.LOCAL_MODEL, s.LOCAL_FALLBACK_MODEL}) {
        for (const auto& name : installed) {
            if (name == wanted)
                return {true, std::nullopt};
            // A wanted name without a tag accepts any installed tag, so "model" fits "model:8b". A
            // wanted "model:8b" needs the exact name.
            if (wanted.find(':') == std::string::npos && name.substr(0, name.find(':')) == wanted)
                return {true, std::nullopt};
        }
    }
    return {false, "missing"};
}

std::string local_not_ready_advice(const std::optional<std::string>& why) {
    const LocalSettings s = settings();
    const std::string models = s.LOCAL_MODEL + " and " + s.LOCAL_FALLBACK_MODEL;
    // Any other reason, and no reason at all, gets the advice about a server that does not answer.
    if (why == std::optional<std::string>("missing"))
        return "the local model server at " + s.LOCAL_URL + " has neither of the models " + models +
               ": add one of them to it, or set ORVANT_LOCAL_MODEL and ORVANT_LOCAL_FALLBACK_MODEL; see the README";
    return "no local model server answers at " + s.LOCAL_URL + ": start one with the models " + models +
           ", or set ORVANT_LOCAL_URL; see the README";
}

bool available() {
    try {
        return models::configured();
    } catch (...) {
        // A configuration that cannot be read counts as not available, so callers need not handle
        // exceptions here.
        return false;
    }
}

std::string deep_chat(const Messages& messages, const TextCallback& on_text, const SystemPrompt& system) {
    auto cfg = models::get_config();
    if (!cfg || !cfg->is_object() || cfg->empty())
        throw models::ProviderError("No AI provider configured - open Settings > Equip your own AI.");

    // No prompt and a JSON null both select the default from build_system(). An empty string
    // counts as given and switches the system message off.
    bool given = system && !system->is_null();
    std::string system_text = _system_text(given ? system : SystemPrompt(build_system()));
    Json sent = Json::array();
    if (!system_text.empty())
        sent.push_back(Json{{"role", "system"}, {"content", system_text}});
    if (messages.is_array())
        for (const auto& m : messages)
            sent.push_back(m);

    std::string reply = models::chat(*cfg, sent, 600.0, on_text.cancelled());
    // The callback gets the whole reply as one piece, and its answer is ignored because nothing is
    // left to stop.
    if (on_text && !reply.empty())
        on_text(reply);
    on_text.ended("end_turn");
    return reply;
}

std::string research_chat(const Messages& messages, const TextCallback& on_text, bool /*web_search*/) {
    // Passes its own system text explicitly, so the default prompt of deep_chat is not used.
    return deep_chat(messages, on_text, SystemPrompt(Json(RESEARCH_SYSTEM)));
}

} // namespace orvant::models
