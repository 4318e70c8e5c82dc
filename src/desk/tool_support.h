#pragma once

// What the writing tools' jobs share: reading a request body, the research they read, starting a
// model run and ending a stream. For the desk's own files only.

#include "core/json_text.h"
#include "desk/failures.h"
#include "desk/runs.h"
#include "desk/stream.h"
#include "study_library/research.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvant::desk::detail {

// The research the writing tools read, straight from this computer's library: the composition
// context, the research brief and the research workbench.
study_library::ResearchResult _g(const Caller& caller, std::string_view scope, const std::vector<std::string>& selected,
                                 bool voiced);
study_library::ResearchResult _g_all(const Caller& caller, std::string_view topic);
study_library::ResearchResult _g_research(const Caller& caller, std::string_view query, std::string_view kind);

inline const std::string RESEARCH_HEAD = "[RESEARCH FROM THE RESOURCE LIBRARY:]";

// A text member, trimmed; empty when absent or not text.
std::string field(const Json& body, std::string_view key);
// The piece type, used as sent; "sermon" when absent, empty or not text.
std::string piece_type(const Json& body);
// A value in text form: text as itself, anything else (but null) as JSON.
std::optional<std::string> text_form(const Json& v);
std::string joined(const std::vector<std::string>& pieces);
// The sentence the user sees for a failure.
std::string friendly_text(const std::exception_ptr& error);
// The model's object, or an empty object when the reply holds none.
Json reply_object(const std::string& reply);

// Whether Deep Think's provider client loaded and is set up.
bool provider_available(const Caller& caller);

// Runs one prompt on a model run of its own; the stream that reads it owns it.
std::unique_ptr<ModelRun> start_model(std::string prompt, models::SystemPrompt system, bool use_api);

// An event stream whose body runs `run`; any error it lets out is logged and handed to `failed`.
template <typename Job, typename Run, typename Failed> Reply guarded_stream(Job job, Run run, Failed failed) {
    return Reply::events([job = std::move(job), run, failed](EventSink& sink) {
        ClientSink out(sink);
        try {
            run(job, out);
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            _log_desk_failure(error);
            failed(out, error);
        }
    });
}

// How a failure ends a stream: the step marked failed, then the calm error.
inline auto step_failed(std::string step_id) {
    return [step_id = std::move(step_id)](ClientSink& out, const std::exception_ptr& error) {
        out.fail(step_id, _friendly_failure(error));
    };
}
// ... or the calm error alone.
void plain_failed(ClientSink& out, const std::exception_ptr& error);

// What the model sent, each piece already out as a "token" event.
struct Tokens {
    std::vector<std::string> pieces;
    std::exception_ptr failure;
};

// Absent when the client left: then nothing more is sent.
std::optional<Tokens> pump(ModelQueue& q, ClientSink& out);

// The model's tokens, then done; a failure ends the stream through `failed` instead.
template <typename Failed> void tokens_then_done(ModelQueue& q, ClientSink& out, const Failed& failed) {
    const std::optional<Tokens> tokens = pump(q, out);
    if (!tokens)
        return;
    if (tokens->failure)
        failed(out, tokens->failure);
    else
        out.done(true);
}

} // namespace orvant::desk::detail
