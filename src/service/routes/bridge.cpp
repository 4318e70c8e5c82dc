#include "service/routes/bridge.h"

#include "core/log.h"
#include "core/text.h"
#include "models/providers.h"
#include "service/app.h"
#include "service/conventions.h"

#include <atomic>
#include <cxxabi.h>
#include <thread>
#include <typeinfo>

namespace orvant::service {

const std::string JSON_SYSTEM =
    "You are a precise JSON generator for a Bible sermon-preparation tool. Output ONLY a single valid JSON object that "
    "matches the schema given in the instruction — no prose, no explanation, no markdown, no code fences. Start your "
    "reply with { and end with }. Use the exact keys requested. Draw only on the research provided; never invent "
    "Scripture or sources.";

const std::string LOCAL_WRITE_SYSTEM =
    "You ARE writing the finished Bible piece ITSELF (the sermon, devotional, lesson, or notes the instruction asks "
    "for) — the actual text a congregation or reader receives, beginning to end. Write ONLY that piece. You NEVER "
    "analyze, summarize, outline, review, or describe the reference material; you NEVER open with 'Okay', 'Here is', "
    "'Sure', a 'breakdown', numbered meta-sections, or any commentary about the task. Quote Scripture only from the "
    "exact text provided (default KJV); never invent wording or sources. Use ONLY the Scripture and cross-references "
    "found in the passage and the research notes you are given - never add a Bible reference from your own memory, and "
    "never claim a verse says something it does not; quote every verse word-for-word from the text given (never "
    "paraphrase or modernize wording). Do not open with a generic rhetorical question ('Have you ever...') - open with "
    "the governing image or the text itself. Do NOT quote or name famous preachers or theologians (Spurgeon, Wesley, "
    "Edwards, Whitefield, etc.) - let Scripture be the only authority you cite. Plain text — no markdown bold/italic "
    "markers (no ** or *). Begin immediately with the title.";

const std::string LOCAL_STRATEGY_SYSTEM =
    "You are a preaching strategist. Produce a SHORT planning note for a sermon - NOT the sermon itself. Give the "
    "central idea, one governing image, the main points with the key move of each, the strongest cross-references, and "
    "where it lands (the gospel). You NEVER write the manuscript, never address the congregation, never preach - you "
    "only plan. Plain prose, a few crisp paragraphs, no preamble.";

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

void ModelQueue::push(ModelItem item) {
    bool wake;
    {
        std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(item));
        // One wake-up per wait: pieces pushed before the stream is running again need none.
        wake = m_waiting;
        m_waiting = false;
    }
    if (wake) {
        m_wakeups.fetch_add(1);
        m_wakeups.notify_one();
    }
}

void ModelQueue::wait_for_items(std::unique_lock<std::mutex>& lock) {
    while (m_items.empty()) {
        // The stream sleeps without the mutex, so waking it never contends with the next push.
        unsigned seen = m_wakeups.load();
        m_waiting = true;
        lock.unlock();
        m_wakeups.wait(seen);
        lock.lock();
    }
    m_waiting = false;
}

ModelItem ModelQueue::pop() {
    std::unique_lock lock(m_mutex);
    wait_for_items(lock);
    ModelItem item = std::move(m_items.front());
    m_items.pop_front();
    return item;
}

std::optional<ModelItem> ModelQueue::try_pop() {
    std::lock_guard lock(m_mutex);
    if (m_items.empty())
        return std::nullopt;
    ModelItem item = std::move(m_items.front());
    m_items.pop_front();
    return item;
}

void ModelQueue::pop_all(std::deque<ModelItem>& out) {
    std::unique_lock lock(m_mutex);
    wait_for_items(lock);
    if (out.empty()) {
        out.swap(m_items);
    } else {
        for (auto& item : m_items)
            out.push_back(std::move(item));
        m_items.clear();
    }
}

std::size_t ModelQueue::size() const {
    std::lock_guard lock(m_mutex);
    return m_items.size();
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
        return Json(LOCAL_WRITE_SYSTEM);
    if (is_teach_type(type))
        return Json(models::TEACH_SYSTEM);
    return models::build_system();
}

models::SystemPrompt _struct_system(const Request& request, const Json& body) {
    if (!_use_api(request))
        return Json(JSON_SYSTEM);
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
