/*
 * Turns a checked request into an event stream in which a model writes a manuscript or carries on
 * with a partial one. Both entry points fill a job through the same gate, then hand it to a stream
 * function that gathers research, checks that the desk is ready, runs the model and closes with
 * quality events. The new piece is streamed as it arrives and then lengthened in rounds while it
 * is short; a continuation is a single round shown only once it is whole. The text kept here has
 * to match what the client was sent, because later model calls and the quality events work from
 * it.
 */
#include "desk/compose.h"

#include "composition/socratic.h"
#include "core/areas.h"
#include "core/error.h"
#include "core/text.h"
#include "desk/failures.h"
#include "study_library/notes.h"
#include "study_library/research.h"
#include "study_library/resources.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace orvant::desk {

namespace {

const std::string LIBRARY_LABEL = "Resource Library unreachable - composing from your study and uploads only";
const std::string DEEPEN_LABEL = "Going deeper \u2014 the manuscript is still short";
const std::string NOTHING_TO_CONTINUE = "\n[nothing to continue \u2014 generate first]";
const std::string RESUME_INSTRUCTION =
    "Continue the piece EXACTLY from where the text above stopped. It breaks at a word boundary, so simply continue "
    "with the very next word. Do NOT repeat, rewrite, or summarize any of what is already written, and do NOT add any "
    "preface, heading restatement, or comment. Output only the remaining text until the piece is fully finished "
    "(include the 'Sources:' list at the end if the instructions called for it).";
const std::string REFUSED_REPLY_MSG = "ORVANT's writing desk returned an empty or refused reply.";

// Everything a stream needs from its request, read before the stream starts.
struct ComposeJob {
    // Together with the answers this decides the gate, the word budget and the prompt.
    std::string area;
    Json answers;
    std::string length;
    std::vector<std::string> selected;
    bool use_api = false;
    models::SystemPrompt system;
    ModelComponents components;
    // Shared ownership keeps the library alive for as long as the stream runs. A null pointer
    // makes gather_research throw, which ends the stream as a failed compose step.
    std::shared_ptr<const study_library::Library> library;
    std::string partial; // continue only: the partial text with its error tail removed and right-trimmed
};

// The two texts differ on purpose: the quality events get the library research alone, without the
// Scripture block that the prompt puts before it. When the library cannot be reached, the first is
// empty and the second is just the Scripture block.
struct Research {
    std::string library; // what the quality events read the resources from
    std::string prompt;  // Scripture block, then the library research
};

Json messages_of(std::initializer_list<std::pair<const char*, std::string>> turns) {
    Json messages = Json::array();
    for (const auto& [role, content] : turns)
        messages.push_back(Json{{"role", role}, {"content", content}});
    return messages;
}

Json user_turn(const std::string& content) {
    return messages_of({{"user", content}});
}

bool is_voiced(std::string_view area) {
    return std::find(VOICED_TYPES.begin(), VOICED_TYPES.end(), area) != VOICED_TYPES.end();
}

// Only an unreachable library is tolerated, and the client is told through a "library" step. Other
// errors pass up to guarded and end the stream.
Research gather_research(const ComposeJob& job, ClientSink& out) {
    if (!job.library)
        throw OrvantError("the study library is not part of this service");
    const std::string scope = text::strip(json_text::get_string(job.answers, "passage"));
    Research research;
    try {
        research.library =
            study_library::research_for(*job.library, {scope, job.selected, is_voiced(job.area), false, {}},
                                        job.components.engine_seam)
                .text;
    } catch (const study_library::ResourceUnavailable&) {
        out.step("library", LIBRARY_LABEL);
    }
    // Stands outside the try, so the prompt still gets its Scripture when the library lookup has
    // failed.
    research.prompt = job.library->scripture_block(scope);
    if (!research.library.empty())
        research.prompt += "\n\n" + research.library;
    return research;
}

composition::Band budget_of(const ComposeJob& job) {
    return composition::word_budget(job.length, job.area);
}

std::string instruction_of(const ComposeJob& job, const Research& research, composition::Band budget) {
    return composition::compose_prompt(Json{{"area", job.area}, {"answers", job.answers}}, research.prompt, budget);
}

bool ends_in_blank(const std::string& s) {
    return !s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\t');
}

// Whether the last model call of this stream stopped at its token limit.
bool truncated(const std::optional<std::string>& stop_reason) {
    // An absent stop reason compares unequal, so it counts as not truncated.
    return stop_reason == std::optional<std::string>("max_tokens");
}

// The order matters to the client: the quality events come first and "done" ends the stream. The
// stop reason must be that of the last model call, since the truncated flag describes how the
// finished text ended.
void close_with_quality(ClientSink& out, const std::string& manuscript, const ComposeJob& job, const Research& research,
                        const std::optional<std::string>& stop_reason) {
    for (const auto& [name, data] : composition::_compose_quality_events(manuscript, job.answers, research.library))
        out.event(name, data);
    out.event("done", Json{{"ok", true}, {"truncated", truncated(stop_reason)}});
}

// Runs one model pass on its own thread; the stream owns the run.
std::unique_ptr<ModelRun> start_compose_pass(const Json& messages, const ComposeJob& job) {
    // Everything is captured by value because the run works on its own thread and must not depend
    // on the caller's locals.
    return std::make_unique<ModelRun>([messages, system = job.system, use_api = job.use_api,
                                       components = job.components](ModelQueuePtr q, StopFlag stop) {
        _stream_compose(messages, std::move(q), system, use_api, components, std::move(stop));
    });
}

// The research, then the compose step; absent when the client has left or the desk is not ready
// (that failure is already sent).
std::optional<Research> research_at_desk(const ComposeJob& job, ClientSink& out, const std::string& compose_label) {
    Research research = gather_research(job, out);
    out.step("compose", compose_label);
    // Checked after the research, which can take a while, so that no model is started for a client
    // who has gone.
    if (out.gone())
        return std::nullopt;
    // The local model is probed only when the job does not use the API; with use_api set, the
    // preflight reports ready at once.
    if (auto [ready, message] = _desk_preflight(!job.use_api, job.components); !ready) {
        out.fail("compose", Json{{"error", message}});
        return std::nullopt;
    }
    return research;
}

// Writes the first pass live, then asks for more while the text is under budget. Each return
// before the last line skips the quality events, so they are sent only for a piece that came
// through without a failure.
void compose_stream(const ComposeJob& job, ClientSink& out) {
    out.step("scripture", "Gathering Scripture");
    out.step("commentary", "Searching the Resource Library");
    const std::optional<Research> gathered = research_at_desk(job, out, "Writing the manuscript");
    if (!gathered)
        return;
    const Research& research = *gathered;

    const composition::Band budget = budget_of(job);
    const std::string instruction = instruction_of(job, research, budget);

    const std::unique_ptr<ModelRun> run = start_compose_pass(user_turn(instruction), job);
    std::vector<std::string> pieces;
    bool client_left = false;
    std::exception_ptr failure = _pump_tokens(run->queue(), pieces, out, &client_left);
    // Tested before the failure, so nothing more is sent once the client has left.
    if (client_left || out.gone())
        return;
    if (failure) {
        out.fail("compose", _friendly_failure(failure));
        return;
    }

    std::string manuscript;
    for (const auto& piece : pieces)
        manuscript += piece;
    std::optional<std::string> stop_reason = run->queue().stop_reason();

    // The need is judged before each round, so a first pass that is long enough adds none. Blank
    // text also stops the loop, as there is nothing to build on, and so does a text ending in an
    // error note, which would otherwise be fed back to the model as manuscript.
    for (int round = 1; round <= composition::MAX_CONTINUE_ROUNDS; ++round) {
        if (text::strip(manuscript).empty() || ERR_TAIL().test(manuscript) ||
            !composition::needs_more(manuscript, budget))
            break;
        const std::string id = "deepen" + std::to_string(round);
        out.step(id, DEEPEN_LABEL);
        // New paragraphs must not run into the old text. The same break goes into the manuscript
        // and to the client, keeping the two equal: a text ending in "grace." gets a blank line,
        // one ending in a newline gets nothing.
        if (!ends_in_blank(manuscript)) {
            manuscript += "\n\n";
            out.event("token", Json("\n\n"));
        }
        if (out.gone())
            return;
        // Each round sends three turns, however many rounds came before: the original instruction,
        // the whole manuscript so far and the request for more. Only the middle turn grows.
        const Json messages = messages_of(
            {{"user", instruction}, {"assistant", manuscript}, {"user", _keep_writing_instruction(budget)}});
        RoundResult result = _guarded_continue_round(messages, job.system, job.use_api, out, job.components);
        if (out.gone())
            return;
        // Reported under this round's own step id, such as "deepen2", not under "compose". The
        // text already streamed stays with the client.
        if (result.failure) {
            out.fail(id, _friendly_failure(result.failure));
            return;
        }
        // The round has already sent this text as a token, so it is only added to the local copy
        // here.
        manuscript += result.text;
        // Replaces the earlier reason: a first pass cut off at its limit no longer counts as
        // truncated if this round ended normally.
        stop_reason = result.stop_reason;
    }
    close_with_quality(out, manuscript, job, research, stop_reason);
}

void continue_stream(const ComposeJob& job, ClientSink& out) {
    // Also reached when the partial text was nothing but an error note, since continue_gen strips
    // that before the stream starts.
    if (job.partial.empty()) {
        out.event("token", Json(NOTHING_TO_CONTINUE));
        out.done(false);
        return;
    }
    out.step("continue", "Picking up where it left off");
    const std::optional<Research> gathered = research_at_desk(job, out, "Finishing the manuscript");
    if (!gathered)
        return;
    const Research& research = *gathered;

    const composition::Band budget = budget_of(job);
    const Json messages = messages_of(
        {{"user", instruction_of(job, research, budget)}, {"assistant", job.partial}, {"user", RESUME_INSTRUCTION}});
    RoundResult result = _guarded_continue_round(messages, job.system, job.use_api, out, job.components);
    if (out.gone())
        return;
    if (result.failure) {
        out.fail("compose", _friendly_failure(result.failure));
        return;
    }
    // The quality events look at the joined piece, while the client is sent only the new part.
    close_with_quality(out, job.partial + result.text, job, research, result.stop_reason);
}

// Any error inside a stream is logged and ends it as a failed compose step.
void guarded(void (*stream)(const ComposeJob&, ClientSink&), const ComposeJob& job, EventSink& sink) {
    ClientSink out(sink);
    try {
        stream(job, out);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        _log_desk_failure(error);
        out.fail("compose", _friendly_failure(error));
    }
}

// The gate, the voice and the rest of the request; an answer when the request is refused before any
// stream.
std::optional<Reply> read_job(const Caller& caller, const Json& body, const std::string& area, ComposeJob& job) {
    job.area = area;
    job.answers = json_text::get_object(json_text::get_object(body, "socratic"), "answers");
    // The gate needs nothing but the area and the answers, so a closed one returns before the rest
    // of the body is read.
    auto [open, blockers] = composition::can_compose(Json{{"area", job.area}, {"answers", job.answers}});
    if (!open)
        return Reply::answer(Json{{"error", "socratic_incomplete"}, {"blockers", blockers}}, 403);

    job.length = json_text::get_string(body, "length");
    for (const auto& name : json_text::get_array(body, "commentaries"))
        if (name.is_string())
            job.selected.push_back(name.get<std::string>());
    job.use_api = _use_api(caller);
    job.system = _voice_system(caller, job.area);
    job.components = caller.components;
    job.library = caller.library;
    return std::nullopt;
}

} // namespace

const Regex& ERR_TAIL() {
    // The word boundary keeps "[errors]" from matching, and the end anchor leaves a note in
    // mid-text alone. The note's body runs to the first closing bracket. The leading whitespace is
    // part of the match, so removing a note also removes the gap before it. The static is built
    // once, on the first call.
    static const Regex re(R"(\s*\n*\[(?:error|continue error|deep-think error)\b[^\]]*\]\s*$)");
    return re;
}

std::string _keep_writing_instruction(composition::Band budget) {
    return "The piece above stopped well short of its target of " + std::to_string(budget.first) + "-" +
           std::to_string(budget.second) +
           " words. Continue it seamlessly from exactly where it stops: develop the remaining verses and movements "
           "with full exposition, illustration, and application until the piece is genuinely finished. Do NOT "
           "repeat, rewrite, or summarize anything already written, and do NOT add any preface or comment about "
           "continuing. Output only the additional spoken text (with the 'Sources:' list at the very end if the "
           "instructions called for one).";
}

RoundResult _guarded_continue_round(const models::Messages& messages, const models::SystemPrompt& system, bool use_api,
                                    EventSink& sink, ModelComponents components) {
    std::exception_ptr last;
    bool refused = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The messages and system prompt are borrowed by reference, so both must outlive the run's
        // thread; the other two captures are copies.
        ModelRun run([&messages, &system, use_api, components](ModelQueuePtr q, StopFlag stop) {
            _stream_compose(messages, std::move(q), system, use_api, components, std::move(stop));
        });
        // Collects the whole reply before anything is sent, so a failed attempt leaves no stray
        // text on the client's page and can be repeated.
        RoundResult reply = _pump_round(run.queue());
        reply.stop_reason = run.queue().stop_reason();
        if (!reply.failure && !composition::is_refusal(reply.text)) {
            if (!reply.text.empty())
                sink.event("token", Json(reply.text));
            return reply;
        }
        // Describes the latest attempt only. A refusal followed by a model failure therefore
        // returns that failure, while a failure followed by a refusal returns the refusal error.
        refused = !reply.failure;
        if (refused) {
            // A model without the context answers politely instead of continuing; no failure marker says so.
            last = std::make_exception_ptr(OrvantError("model returned a refusal-shaped reply instead of continuing: " +
                                                       json_text::compact(Json(text::cut(reply.text, 200)))));
            _log_desk_failure(last);
        } else {
            last = reply.failure;
        }
    }
    // Swaps the detailed error, which quotes up to 200 characters of the reply and is already
    // logged, for a general one.
    if (refused)
        last = std::make_exception_ptr(OrvantError(REFUSED_REPLY_MSG));
    return RoundResult{"", last, std::nullopt};
}

std::string compose_area(const Json& body) {
    // A body that is not an object, or has no "type", becomes null here and so ends as "sermon".
    const Json type = body.is_object() && body.contains("type") ? body["type"] : Json(nullptr);
    return json_text::truthy(type) ? (type.is_string() ? type.get<std::string>() : std::string()) : "sermon";
}

Reply generate(const Caller& caller, const Json& body, const std::string& area) {
    ComposeJob job;
    if (auto refused = read_job(caller, body, area, job))
        return *refused;
    // The closure owns the job, so the stream does not go back to the caller or the body.
    return Reply::events([job = std::move(job)](EventSink& sink) { guarded(compose_stream, job, sink); });
}

Reply continue_gen(const Caller& caller, const Json& body, const std::string& area) {
    ComposeJob job;
    if (auto refused = read_job(caller, body, area, job))
        return *refused;
    // The note goes first, then the trailing space: "And so we \n[error: timeout]" becomes "And so
    // we". Trimming first would leave the space that stood before the note.
    job.partial = text::rstrip(ERR_TAIL().replace(json_text::get_string(body, "partial"), ""));
    return Reply::events([job = std::move(job)](EventSink& sink) { guarded(continue_stream, job, sink); });
}

} // namespace orvant::desk
