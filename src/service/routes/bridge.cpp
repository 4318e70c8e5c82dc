/*
 * Picks a deep or a local model path for a request, runs the model call on a detached thread and
 * carries the reply to the route through a queue. On the way each piece passes a scrubber that
 * removes markers and rewrites dashes, holding back what the next piece could change. A thread
 * body catches any exception, queues it as a ModelFailure and then queues the end marker, so the
 * draining side learns of trouble from the queue itself. Two atomic flags say which components are
 * present and steer both path choice and readiness check.
 */
#include "service/routes/bridge.h"

#include "core/log.h"
#include "core/text.h"
#include "models/prompts.h"
#include "models/providers.h"
#include "service/app.h"
#include "service/conventions.h"

#include <atomic>
#include <cxxabi.h>
#include <thread>
#include <typeinfo>

namespace orvant::service {

namespace {

std::atomic<bool> s_provider_client{true};
std::atomic<bool> s_engine_seam{true};

Json user_message(const std::string& prompt) {
    Json messages = Json::array();
    messages.push_back(Json{{"role", "user"}, {"content", prompt}});
    return messages;
}

bool is_teach_type(std::string_view type) {
    for (const auto& t : TEACH_TYPES)
        if (t == type)
            return true;
    return false;
}

std::string demangled(const char* name) {
    int status = 0;
    // __cxa_demangle allocates its result with malloc, so it is released with free once copied
    // into result. On failure the raw name is used, and free accepts the null pointer.
    char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string result = (status == 0 && out) ? out : name;
    std::free(out);
    return result;
}

// "type: message", then each nested cause on its own line.
void describe(const std::exception_ptr& error, std::string& out, int depth) {
    // Bounds the recursion to depths 0 to 16, so a very long chain of causes is cut short.
    if (depth > 16)
        return;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        if (!out.empty())
            out += "\ncaused by: ";
        out += demangled(typeid(e).name()) + ": " + e.what();
        try {
            std::rethrow_if_nested(e);
        } catch (...) {
            describe(std::current_exception(), out, depth + 1);
        }
    } catch (...) {
        if (!out.empty())
            out += "\ncaused by: ";
        out += "unknown error";
    }
}

// Deletes every run of two or more asterisks: bold and triple markers go whole, whatever their length
// ("**Grace**" + "**Truth" meet as "****"). A single asterisk stays.
void delete_markers(std::string& s) {
    if (s.find("**") == std::string::npos)
        return;
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t j = i;
        // Measures the run of asterisks that starts at i. In "a**b*c" the run of two is skipped
        // and the run of one is put back, which gives "ab*c".
        while (j < s.size() && s[j] == '*')
            ++j;
        if (j == i) {
            out += s[i++];
            continue;
        }
        if (j - i == 1)
            out += '*';
        i = j;
    }
    s = std::move(out);
}

constexpr std::string_view EN_DASH = "\u2013";

bool last_is_digit(std::string_view s) {
    if (s.empty())
        return false;
    std::size_t start = s.size() - 1;
    // UTF-8 continuation bytes have the form 10xxxxxx; stepping back over them finds the first
    // byte of the last character, so a multi-byte character is decoded whole.
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
        --start;
    const std::u32string last = text::to_u32(s.substr(start));
    return !last.empty() && text::is_digit(last.front());
}

} // namespace

std::string Scrubber::put(std::string_view piece) {
    // Most pieces hold nothing to clean: no asterisk and no byte that could start a dash.
    if (m_held.empty() && piece.find_first_of("*\xE2") == std::string_view::npos) {
        if (!piece.empty())
            m_after_digit = last_is_digit(piece);
        return std::string(piece);
    }
    // Held text goes back in front of the new piece. If "3" and an en dash arrive first and "5"
    // next, the first call sends "3" and holds the dash; the second finds that a digit was sent
    // last and sends "-5".
    std::string s = m_held + std::string(piece);
    m_held.clear();
    // A marker split across two pieces is only seen whole with the next piece.
    std::size_t keep = s.size();
    while (keep > 0 && s[keep - 1] == '*')
        --keep;
    std::string asterisks = s.substr(keep);
    s.resize(keep);
    delete_markers(s);
    // An en dash after a digit is a range only if a digit follows, which may be in the next piece.
    if (s.ends_with(EN_DASH)) {
        const std::string_view head = std::string_view(s).substr(0, s.size() - EN_DASH.size());
        if (head.empty() ? m_after_digit : last_is_digit(head)) {
            s.resize(s.size() - EN_DASH.size());
            m_held = std::string(EN_DASH);
        }
    }
    // The dash goes before the asterisks, as in the text, and finish() relies on finding it first.
    // If "3", dash, "*" is followed by "*5", the asterisks meet as a pair and vanish, and the
    // range comes out as "3-5".
    m_held += asterisks;
    return clean_dashes(std::move(s));
}

std::string Scrubber::finish() {
    // Asterisks at the very end are dropped; a held en dash had no digit after it.
    const bool dash = m_held.starts_with(EN_DASH);
    m_held.clear();
    return dash ? clean_dashes(std::string(EN_DASH)) : std::string();
}

std::string Scrubber::clean_dashes(std::string emit) {
    // Returning early keeps m_after_digit as it was when the whole piece was held back.
    if (emit.empty())
        return emit;
    if (text::contains(emit, "\u2014") || text::contains(emit, EN_DASH)) {
        emit = text::replace_all(emit, "\u2014", "...");
        const std::u32string cps = text::to_u32(emit);
        std::string out;
        out.reserve(emit.size() + 8);
        for (std::size_t i = 0; i < cps.size(); ++i) {
            const char32_t c = cps[i];
            if (c != U'\u2013') {
                text::append_utf8(out, c);
                continue;
            }
            // A range needs a digit directly on both sides: "3", en dash, "5" gives "3-5", while
            // spaces around the dash give "...". For the first character the answer comes from the
            // text already sent.
            const bool digit_before = i > 0 ? text::is_digit(cps[i - 1]) : m_after_digit;
            const bool digit_after = i + 1 < cps.size() && text::is_digit(cps[i + 1]);
            out += digit_before && digit_after ? "-" : "...";
        }
        emit = std::move(out);
    }
    // A piece that ends in a digit lets a range continue into the next piece.
    m_after_digit = last_is_digit(emit);
    return emit;
}

void _set_model_components(bool provider_client, bool engine_seam) {
    s_provider_client = provider_client;
    s_engine_seam = engine_seam;
}

bool _provider_client_present() {
    return s_provider_client.load();
}
bool _engine_seam_present() {
    return s_engine_seam.load();
}

bool _use_api(const Request& request) {
    // The header is tested first, so a request without it does not reach models::configured(). A
    // failed test, or a throw from that call, selects the local path.
    if (request.header("x-orvant-deep") != "1")
        return false;
    if (!_provider_client_present())
        return false;
    try {
        return models::configured();
    } catch (...) {
        return false;
    }
}

models::SystemPrompt _voice_system(const Request& request, std::string_view type) {
    if (!_use_api(request))
        return Json(models::LOCAL_WRITE_SYSTEM);
    if (is_teach_type(type))
        return Json(models::TEACH_SYSTEM);
    return models::build_system();
}

models::SystemPrompt _struct_system(const Request& request, const Json& body) {
    if (!_use_api(request))
        return Json(models::JSON_SYSTEM);
    return _voice_system(request, json_text::get_string(body, "type", "sermon"));
}

models::ChatFn _chat_fn(bool use_api) {
    if (use_api)
        return models::deep_chat;
    return models::local_chat;
}

ScrubbedStream _scrubbed_stream(ModelQueuePtr q) {
    // put and finish share one Scrubber through this pointer, so copies of either callback work on
    // the same held text. The Scrubber has no lock: the calls for one reply must come one after
    // another, with finish last.
    auto scrubber = std::make_shared<Scrubber>();
    models::TextCallback put = [q, scrubber](const std::string& piece) {
        std::string emit = scrubber->put(piece);
        if (!emit.empty())
            q->push(std::move(emit));
    };
    std::function<void()> finish = [q, scrubber] {
        std::string rest = scrubber->finish();
        if (!rest.empty())
            q->push(std::move(rest));
    };
    return {std::move(put), std::move(finish)};
}

models::TextCallback _scrubbed_put(ModelQueuePtr q) {
    return _scrubbed_stream(std::move(q)).put;
}

// On a throw, finish is skipped, so text still held by the scrubber is dropped and the failure
// follows the pieces already queued. The end marker comes last on both paths, since the reader
// waits for it.
void _stream_model(std::string prompt, ModelQueuePtr q, models::SystemPrompt system, bool use_api) {
    try {
        auto scrubbed = _scrubbed_stream(q);
        _chat_fn(use_api)(user_message(prompt), scrubbed.put, system);
        scrubbed.finish();
    } catch (...) {
        auto error = std::current_exception();
        _log_desk_failure(error);
        q->push(ModelFailure{error});
    }
    q->push(std::monostate{});
}

void _stream_compose(models::Messages messages, ModelQueuePtr q, models::SystemPrompt system, bool use_api) {
    try {
        models::_clear_last_stop();
        auto scrubbed = _scrubbed_stream(q);
        models::TextCallback& put = scrubbed.put;
        if (use_api) {
            models::deep_chat(messages, put, system);
        } else {
            bool arrived = false;
            // Refers to locals of this block, so the model call must be done with it on return.
            // arrived is set even when the scrubber holds the piece back, which keeps the reply
            // from being put twice.
            models::TextCallback noted = [&](const std::string& piece) {
                arrived = true;
                put(piece);
            };
            std::string reply = _engine_seam_present() ? models::standard_chat(messages, noted, system)
                                                       : models::local_chat(messages, noted, system);
            // An engine that answers without streaming still lands in the pane.
            if (!reply.empty() && !arrived)
                put(reply);
        }
        // The held text and the stop reason must be in place before the end marker, because the
        // reader takes the stop reason once it has drained the queue. A failed call skips both.
        scrubbed.finish();
        q->set_stop_reason(models::last_stop());
    } catch (...) {
        auto error = std::current_exception();
        _log_desk_failure(error);
        q->push(ModelFailure{error});
    }
    q->push(std::monostate{});
}

void _start_model_thread(std::function<void()> body) {
    // Nothing joins this thread, so body must own what it uses, as it can outlive its caller. An
    // exception leaving body would end the process.
    std::thread(std::move(body)).detach();
}

std::string _complete(const std::string& prompt, const models::SystemPrompt& system, bool use_api) {
    return _chat_fn(use_api)(user_message(prompt), models::TextCallback{}, system);
}

std::exception_ptr _pump_tokens(ModelQueue& q, std::vector<std::string>& acc, EventSink& sink, bool* client_left) {
    return pump_model_queue(
        q, acc, [&sink](const std::string& piece) { return sink.event("token", Json(piece)); }, client_left);
}

Json _friendly_failure(const std::exception_ptr& error) {
    std::string message = DESK_BUSY_MSG;
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const models::ProviderError& e) {
            message = e.what();
        } catch (const models::HostedServiceError& e) {
            message = e.what();
        } catch (...) {
        }
    }
    return Json{{"error", message}};
}

void _log_desk_failure(const std::exception_ptr& error) noexcept {
    // Called from catch blocks that still have to queue or send the failure, so a throw from
    // formatting or logging is swallowed here. A null error logs just the prefix.
    try {
        std::string formatted;
        if (error)
            describe(error, formatted, 0);
        log::error("orvant.desk", text::strip("model call failed: " + formatted));
    } catch (...) {
    }
}

std::pair<bool, std::string> _desk_preflight(bool local) {
    // Deep Think reports its own configuration errors in plain words.
    if (!local || !_engine_seam_present())
        return {true, ""};
    try {
        auto [ready, why] = models::preflight();
        if (!ready)
            return {false, DESK_NOT_READY_MSG};
    } catch (...) {
        // A broken probe never blocks composing.
    }
    return {true, ""};
}

void _desk_startup_probe() {
    try {
        auto [ready, message] = _desk_preflight(true);
        log::print(ready ? std::string("[orvant] writing desk ready") : "[orvant] writing desk NOT ready: " + message);
    } catch (...) {
    }
}

} // namespace orvant::service
