/*
 * Serves the Socratic questions, checks a writer's answers against the compose gate, and asks the
 * local model for follow-up questions. The first two work from the composition rules alone and
 * need no model. The third builds a prompt, collects the model's reply as text and parses it into
 * questions; a failure on that path is logged and answered as an offline result rather than an
 * error status.
 */
#include "service/routes/composition.h"

#include "composition/socratic.h"
#include "core/error.h"
#include "core/log.h"
#include "service/conventions.h"

#include <algorithm>
#include <exception>

#ifdef ORVANT_HAS_DESK
#include "desk/failures.h"
#endif
#ifdef ORVANT_HAS_MODELS
#include "models/deep.h"
#endif

namespace orvant::service {

namespace {

Json writing_of(const Json& answers, std::string_view id) {
    // An answer that is missing or not text is judged as empty text, and an absent reason is sent
    // as null.
    const Json value = member(answers, id);
    const auto [ok, reason] = composition::writing_quality(value.is_string() ? value.get<std::string>() : "");
    return {{"ok", ok}, {"reason", reason ? Json(*reason) : Json(nullptr)}};
}

void log_mentor_failure(const std::exception_ptr& error) noexcept {
#ifdef ORVANT_HAS_DESK
    desk::_log_desk_failure(error);
#else
    // Rethrowing is the way to reach the message inside an exception_ptr. Something that is not a
    // std::exception is swallowed, because an exception leaving this noexcept function would end
    // the program.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        log::error("orvant.desk", "model call failed: " + std::string(e.what()));
    } catch (...) {
    }
#endif
}

Response questions(const Request& request) {
    const std::string area = checked_area(request.query_param("area").value_or("sermon"));
    Json stages = Json::object();
    for (const auto& stage : composition::STAGES) {
        Json list = Json::array();
        for (const auto& q : composition::core_questions(stage, area))
            list.push_back({{"id", q.id}, {"q", q.q}, {"kind", q.kind}});
        stages[stage] = std::move(list);
    }
    return Response::json({{"stages", std::move(stages)}});
}

Response validate(const Request& request) {
    const Json body = _json(request);
    Json area = member(body, "area");
    // The area falls back in steps: "area", then "type", then "sermon".
    if (!truthy(area))
        area = member(body, "type");
    if (!truthy(area))
        area = "sermon";
    checked_area(area);

    Json answers = member(member(body, "socratic"), "answers");
    // Nested answers win when they hold something. With {"socratic": {"answers": {}}, "answers":
    // {"main_point": "x"}} the nested object is empty, so the outer one is used.
    if (!answers.is_object() || answers.empty())
        answers = member(body, "answers");
    if (!answers.is_object())
        answers = Json::object();

    const auto [ok, blockers] = composition::can_compose({{"area", area}, {"answers", answers}});
    return Response::json(
        {{"ok", ok},
         {"blockers", blockers},
         {"writing",
          {{"main_point", writing_of(answers, "main_point")}, {"my_story", writing_of(answers, "my_story")}}}});
}

Response followups(const Request& request) {
    const Json body = _json(request);
    const std::string stage = json_text::get_string(body, "stage", "observation");
    const std::string area = json_text::get_string(body, "area", "sermon");
    const Json answers = json_text::get_object(body, "answers");
    // Parsing sits inside the try as well, so an unreadable reply gives the same offline answer as
    // a failed call. The body is read before it, so a BadRequest still reaches the route boundary.
    try {
        const std::string reply = _ask_mentor(composition::followup_prompt(stage, area, answers));
        return Response::json({{"questions", composition::_parse_followups(reply)}});
    } catch (...) {
        log_mentor_failure(std::current_exception());
    }
    return Response::json({{"questions", Json::array()}, {"offline", true}});
}

} // namespace

std::string _ask_mentor(const std::string& prompt) {
#ifdef ORVANT_HAS_MODELS
    std::string reply;
    const Json messages = Json::array({{{"role", "user"}, {"content", prompt}}});
    // The callback appends to a local by reference, so this relies on local_chat making its last
    // call before it returns.
    models::local_chat(
        messages, [&reply](const std::string& piece) { reply += piece; }, std::nullopt);
    return reply;
#else
    (void)prompt;
    throw OrvantError("the local model client is not part of this build");
#endif
}

void define_composition_routes(RouteTable& routes, const App& /*app*/) {
    routes.define("GET", "/api/socratic/questions", questions);
    routes.define("POST", "/api/socratic/validate", validate);
    routes.define("POST", "/api/socratic/followups", followups);
}

} // namespace orvant::service
