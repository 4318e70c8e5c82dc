/*
 * Has a model score a draft against a rubric and streams the progress and the result. The prompt
 * is built once, the reply is collected while the scores in it are counted, and the full text is
 * then parsed. A result without criteria gets one silent second attempt. Builds without the
 * critique component, and drafts that are too short, get an empty critique with an error and no
 * model call.
 */
#include "core/log.h"
#include "core/text.h"
#include "desk/failures.h"
#include "desk/tool_support.h"
#include "desk/tools.h"
#ifdef ORVANT_HAS_CRITIQUE
#include "critique/critique.h"
#endif

#include <exception>
#include <optional>
#include <string>

namespace orvant::desk {

using namespace detail;

namespace {

Json empty_critique(std::string error) {
    return Json{{"error", std::move(error)}, {"overall", 0}, {"criteria", Json::array()}, {"topFixes", Json::array()}};
}

// Sends the same closing pair of events as a real run, so a client needs no separate path for
// these answers.
Reply at_once(Json result) {
    return Reply::events([result = std::move(result)](EventSink& sink) {
        sink.event("result", result);
        sink.event("done", Json{{"ok", false}});
    });
}

#ifdef ORVANT_HAS_CRITIQUE
// How many times the field name "score", with its quotes, stands in the reply so far.
std::size_t scores_in(const std::string& reply, std::size_t total) {
    std::size_t n = 0;
    // Stops at the total, so a reply that repeats the field cannot push progress past the end: 12
    // matches against a total of 10 count as 10.
    for (auto at = reply.find("\"score\""); at != std::string::npos && n < total; at = reply.find("\"score\"", at + 1))
        ++n;
    return n;
}

bool has_criteria(const Json& result) {
    const auto it = result.find("criteria");
    return it != result.end() && it->is_array() && !it->empty();
}

struct CritiqueJob {
    std::string type, title, draft;
    bool use_api = false;
};

void run_critique(const CritiqueJob& job, ClientSink& out) {
    std::size_t total = 10;
    try {
        // If the rubric cannot be read, 10 stands in; it affects only the progress figures.
        total = critique::rubric_for(job.type).size();
    } catch (...) {
        total = 10;
    }
    // The service has no per-user rubric: the component's own applies.
    const std::string prompt = critique::build_prompt(job.type, job.title, job.draft, std::nullopt);
    const models::SystemPrompt system(Json(std::string(critique::SYSTEM)));
    out.event("start", Json{{"total", total}});
    out.step("score", "Scoring against " + std::to_string(total) + " criteria");

    std::string reply;
    std::exception_ptr failure;
    {
        auto run = start_model(prompt, system, job.use_api);
        // Starts empty, not at zero, so the first piece of text sends a progress event even when
        // no score has arrived. After that, one goes out only when the count changes.
        std::optional<std::size_t> sent;
        drain_model_queue(run->queue(), [&](ModelItem& item) {
            if (auto* f = std::get_if<ModelFailure>(&item)) {
                failure = f->exc;
                return true;
            }
            reply += std::get<std::string>(item);
            // Counts over the whole reply each time, because the field name may be split between
            // two pieces.
            const std::size_t count = scores_in(reply, total);
            if (sent != count) {
                sent = count;
                out.event("progress", Json{{"done", count}, {"total", total}});
            }
            return !out.gone();
        });
    }
    if (out.gone())
        return;

    Json result;
    if (failure) {
        result = Json{{"overall", 0}, {"criteria", Json::array()}, {"topFixes", Json::array()}};
        result["error"] = friendly_text(failure);
    } else {
        try {
            result = critique::parse(reply);
        } catch (...) {
            _log_desk_failure(std::current_exception());
            result = empty_critique(DESK_BUSY_MSG);
        }
    }
    // Covers a failed call, a reply that would not parse and a parsed one with no criteria.
    // Replacing the result as a whole also drops the first attempt's error, so the stream can
    // still close as ok.
    if (!has_criteria(result)) {
        // One more try, silently; whatever goes wrong with it leaves the first result.
        try {
            auto again = start_model(prompt, system, job.use_api);
            const RoundResult second = _pump_round(again->queue());
            if (!second.failure) {
                Json parsed = critique::parse(second.text);
                if (has_criteria(parsed))
                    result = std::move(parsed);
            }
        } catch (...) {
        }
    }
    // Success means that no "error" key is left; the criteria are not looked at again.
    const bool ok = !result.contains("error");
    out.event("result", result);
    out.done(ok);
}
#endif

} // namespace

Reply critique_unavailable() {
    return at_once(empty_critique("critique module unavailable"));
}

Reply critique(const Caller& caller, const Json& body) {
#ifdef ORVANT_HAS_CRITIQUE
    CritiqueJob job{piece_type(body), field(body, "title"), field(body, "text"), _use_api(caller)};
    // A draft of 199 is turned away and one of 200 is scored.
    if (text::length(job.draft) < 200)
        return at_once(empty_critique("Write a draft first."));
    return guarded_stream(std::move(job), run_critique, step_failed("score"));
#else
    (void)caller;
    (void)body;
    return critique_unavailable();
#endif
}

} // namespace orvant::desk
