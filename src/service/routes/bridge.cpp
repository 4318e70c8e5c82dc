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
    char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string result = (status == 0 && out) ? out : name;
    std::free(out);
    return result;
}

// "type: message", then each nested cause on its own line.
void describe(const std::exception_ptr& error, std::string& out, int depth) {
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

std::string scrub(std::string emit) {
    emit = text::replace_all(emit, "***", "");
    emit = text::replace_all(emit, "**", "");
    if (!text::contains(emit, "\u2014") && !text::contains(emit, "\u2013"))
        return emit;
    emit = text::replace_all(emit, "\u2014", "...");
    std::u32string cps = text::to_u32(emit);
    std::string out;
    out.reserve(emit.size() + 8);
    for (std::size_t i = 0; i < cps.size(); ++i) {
        char32_t c = cps[i];
        if (c != U'\u2013') {
            text::append_utf8(out, c);
            continue;
        }
        bool between_digits = i > 0 && i + 1 < cps.size() && text::is_digit(cps[i - 1]) && text::is_digit(cps[i + 1]);
        out += between_digits ? "-" : "...";
    }
    return out;
}

} // namespace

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

models::TextCallback _scrubbed_put(ModelQueuePtr q) {
    auto held = std::make_shared<std::string>();
    return [q = std::move(q), held](const std::string& piece) {
        // Most pieces hold nothing to clean: no asterisk and no byte that could start a dash.
        if (held->empty() && piece.find_first_of("*\xE2") == std::string::npos) {
            if (!piece.empty())
                q->push(piece);
            return;
        }
        std::string s = *held + piece;
        // A bold marker split across two pieces is only seen whole with the next piece.
        std::size_t keep = s.size();
        while (keep > 0 && s[keep - 1] == '*')
            --keep;
        *held = s.substr(keep);
        s.resize(keep);
        if (s.empty())
            return;
        std::string emit = scrub(std::move(s));
        if (!emit.empty())
            q->push(std::move(emit));
    };
}

void _stream_model(std::string prompt, ModelQueuePtr q, models::SystemPrompt system, bool use_api) {
    try {
        _chat_fn(use_api)(user_message(prompt), _scrubbed_put(q), system);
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
        models::TextCallback put = _scrubbed_put(q);
        if (use_api) {
            models::deep_chat(messages, put, system);
        } else {
            bool arrived = false;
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
        q->set_stop_reason(models::last_stop());
    } catch (...) {
        auto error = std::current_exception();
        _log_desk_failure(error);
        q->push(ModelFailure{error});
    }
    q->push(std::monostate{});
}

void _start_model_thread(std::function<void()> body) {
    std::thread(std::move(body)).detach();
}

std::string _complete(const std::string& prompt, const models::SystemPrompt& system, bool use_api) {
    return _chat_fn(use_api)(user_message(prompt), models::TextCallback{}, system);
}

std::exception_ptr _pump_tokens(ModelQueue& q, std::vector<std::string>& acc, EventSink& sink, bool* client_left) {
    std::exception_ptr failure;
    if (client_left)
        *client_left = false;
    drain_model_queue(q, [&](ModelItem& item) {
        if (auto* f = std::get_if<ModelFailure>(&item)) {
            failure = f->exc;
            return true;
        }
        const std::string& piece = acc.emplace_back(std::move(std::get<std::string>(item)));
        if (!sink.event("token", Json(piece))) {
            if (client_left)
                *client_left = true;
            return false;
        }
        return true;
    });
    return failure;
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
