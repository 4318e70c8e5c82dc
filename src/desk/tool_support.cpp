/*
 * Helpers for the writing tools: thin calls into the study library, tolerant readers of request
 * bodies and model replies, and the steps from starting a model run to sending its tokens. The
 * queue of a run from start_model goes to pump, whose Tokens carry the pieces and any failure. The
 * research calls go through Caller::study(), which throws OrvantError when there is no library.
 */
#include "desk/tool_support.h"

#include "core/text.h"
#include "models/deep.h"

namespace orvant::desk::detail {

study_library::ResearchResult _g(const Caller& caller, std::string_view scope, const std::vector<std::string>& selected,
                                 bool voiced) {
    return study_library::gather(caller.study(), scope, selected, voiced);
}
study_library::ResearchResult _g_all(const Caller& caller, std::string_view topic) {
    return study_library::gather_all(caller.study(), topic);
}
study_library::ResearchResult _g_research(const Caller& caller, std::string_view query, std::string_view kind) {
    return study_library::gather_research(caller.study(), query, kind);
}

std::string field(const Json& body, std::string_view key) {
    return text::strip(json_text::get_string(body, key));
}

std::string piece_type(const Json& body) {
    const std::string type = json_text::get_string(body, "type");
    return type.empty() ? "sermon" : type;
}

// A string skips dump(), which would put quotes round it; the number 7 becomes "7" and null stays
// absent.
std::optional<std::string> text_form(const Json& v) {
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_null())
        return std::nullopt;
    return v.dump();
}

std::string joined(const std::vector<std::string>& pieces) {
    std::string out;
    for (const auto& p : pieces)
        out += p;
    return out;
}

std::string friendly_text(const std::exception_ptr& error) {
    return _friendly_failure(error)["error"].get<std::string>();
}

// A reply that parses to something else, such as a list, also gives an empty object, so callers
// can look up members without checking.
Json reply_object(const std::string& reply) {
    Json parsed = *json_text::_loads(reply, Json::object());
    return parsed.is_object() ? parsed : Json::object();
}

bool provider_available(const Caller& caller) {
    return caller.components.provider_client && models::available();
}

std::unique_ptr<ModelRun> start_model(std::string prompt, models::SystemPrompt system, bool use_api) {
    // The lambda owns both prompts, since the thread outlives this call.
    return std::make_unique<ModelRun>(
        [prompt = std::move(prompt), system = std::move(system), use_api](ModelQueuePtr q, StopFlag stop) {
            _stream_model(prompt, std::move(q), system, use_api, std::move(stop));
        });
}

void plain_failed(ClientSink& out, const std::exception_ptr& error) {
    out.fail(_friendly_failure(error));
}

std::optional<Tokens> pump(ModelQueue& q, ClientSink& out) {
    Tokens tokens;
    bool left = false;
    tokens.failure = _pump_tokens(q, tokens.pieces, out, &left);
    // The pieces gathered so far are dropped, along with any failure.
    if (left)
        return std::nullopt;
    return tokens;
}

} // namespace orvant::desk::detail
