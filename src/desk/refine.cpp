/*
 * Rewrites an earlier model-made piece according to the user's feedback and streams the new
 * version. Structured kinds are revised as JSON, while other kinds must first pass the socratic
 * check and are revised as text in the caller's voice. The checks come before the job is built, so
 * a refused or incomplete request never starts a model.
 */
#include "composition/socratic.h"
#include "core/text.h"
#include "desk/tool_support.h"
#include "desk/tools.h"

#include <string>

namespace orvant::desk {

using namespace detail;
using json_text::_loads;
using json_text::member;
using json_text::truthy;
using study_library::ResearchResult;

namespace {

// ---- refine -------------------------------------------------------------------------------------

bool is_structured_kind(const std::string& kind) {
    // Lowercased first so that "Outline" matches as well; the hyphen and the space form of the
    // graph name both count.
    const std::string k = text::lower(kind);
    return k == "outline" || k == "thought-graph" || k == "thought graph" || k == "topics";
}

struct RefineJob {
    std::string prompt;
    models::SystemPrompt system;
    bool use_api = false;
};

} // namespace

// Only a null type becomes "sermon". A value of another JSON type is returned unchanged, which is
// why the result is Json and not a string.
Json refine_area(const Json& body) {
    const Json type_member = member(body, "type");
    return type_member.is_null() ? Json("sermon") : type_member;
}

Reply refine(const Caller& caller, const Json& body, const std::string& typ) {
    std::string kind = field(body, "kind");
    // The default is not a structured kind, so a request that names no kind still has to pass the
    // check below.
    if (kind.empty())
        kind = "piece";
    const bool structured = is_structured_kind(kind);
    if (!structured) {
        const Json answers = json_text::get_object(json_text::get_object(body, "socratic"), "answers");
        auto [open, blockers] = composition::can_compose(Json{{"area", typ}, {"answers", answers}});
        if (!open)
            return Reply::answer(Json{{"error", "socratic_incomplete"}, {"blockers", blockers}}, 403);
    }

    const std::string current = field(body, "current");
    const std::string feedback = field(body, "feedback");
    // Answered as a short stream ending in ok false, so a client already reading events needs no
    // separate error path.
    if (current.empty() || feedback.empty())
        return Reply::events([](EventSink& sink) {
            sink.event("token", Json("[need both the current text and your feedback]"));
            sink.event("done", Json{{"ok", false}});
        });

    const std::string topic = field(body, "topic");
    RefineJob job;
    job.use_api = _use_api(caller);
    if (structured) {
        // Structured text is cut at 12000 and prose at 16000 before the request for change is
        // added, so the feedback is never cut off.
        job.prompt = "You previously produced this " + kind + " (JSON) for a " + typ + " on " + topic + ":\n\n" +
                     text::cut(current, 12000) + "\n\nThe preacher asks for this change: " + feedback +
                     "\n\nReturn the FULL revised " + kind + " as the SAME JSON shape. Return ONLY the JSON.";
        job.system = _struct_system(caller, body);
    } else {
        job.prompt = "You previously produced the following " + kind + " for a " + typ + " on " + topic + ":\n\n---\n" +
                     text::cut(current, 16000) + "\n---\n\nThe preacher now asks for this change:\n" + feedback +
                     "\n\nRewrite and return the FULL revised " + kind +
                     ", incorporating that change while keeping everything else that was good. Output ONLY the "
                     "revised " +
                     kind + " - no preamble.";
        job.system = _voice_system(caller, typ);
    }
    return guarded_stream(
        std::move(job),
        [](const RefineJob& job, ClientSink& out) {
            out.step("refine", "Revising from your feedback");
            const auto run = start_model(job.prompt, job.system, job.use_api);
            tokens_then_done(run->queue(), out, step_failed("refine"));
        },
        step_failed("refine"));
}

} // namespace orvant::desk
