/*
 * Asks a model for companion sermon plans for a series and answers with them as JSON. The
 * requested count is brought into range, then one pass writes the plans; if none can be read from
 * it, a second pass is asked to turn that reply into strict JSON. Built without
 * ORVANT_HAS_HISTORY, it calls no model and answers with status 500.
 */
#include "core/text.h"
#include "desk/failures.h"
#include "desk/tool_support.h"
#include "desk/tools.h"
#include "models/prompts.h"
#ifdef ORVANT_HAS_HISTORY
#include "history/series_loader.h"
#endif

#include <algorithm>
#include <cmath>
#include <exception>

namespace orvant::desk {

using namespace detail;

namespace {

// `count` as a whole number, 3 when missing or not a number, held between 1 and 8.
int plan_count(const Json& body) {
    const auto it = body.is_object() ? body.find("count") : body.end();
    double n = 3;
    if (it != body.end()) {
        if (it->is_number())
            n = it->get<double>();
        else if (it->is_string()) {
            try {
                std::size_t used = 0;
                const std::string s = text::strip(it->get<std::string>());
                const double v = std::stod(s, &used);
                // The whole text has to be a number: "4 weeks" stops after one character of seven
                // and gives 3, while " 5.7 " is stripped, read in full and ends as 5.
                n = used == s.size() ? v : 3;
            } catch (const std::exception&) {
                n = 3;
            }
        }
    }
    // stod also reads "nan" and "inf", and casting a NaN to int is undefined, so this comes before
    // the clamp.
    if (!std::isfinite(n))
        n = 3;
    return static_cast<int>(std::clamp(std::trunc(n), 1.0, 8.0));
}

} // namespace

Reply series_suggest(const Caller& caller, const Json& body) {
#ifdef ORVANT_HAS_HISTORY
    const int count = plan_count(body);
    try {
        const Json series = body.is_object() && body.contains("series") ? body["series"] : Json::object();
        const bool use_api = _use_api(caller);
        const std::string first =
            _complete(history::suggest_prompt(series, count), _struct_system(caller, body), use_api);
        Json plans = history::plans_from(json_text::_loads(first, Json::object()).value_or(Json::object()));
        // The second pass stays on the same model path but takes JSON_SYSTEM even for Deep Think,
        // as it only reshapes text already written.
        if (plans.empty()) {
            const std::string again = _complete(
                "Convert this into STRICT JSON matching exactly "
                "{\"plans\":[{\"week\":int,\"passage\":str,\"title\":str,\"governingImage\":str,\"thesis\":str,"
                "\"outline\":[str],\"why\":str}]} \u2014 output ONLY the JSON:\n\n" +
                    text::cut(first, 8000),
                models::SystemPrompt(Json(models::JSON_SYSTEM)), use_api);
            plans = history::plans_from(json_text::_loads(again, Json::object()).value_or(Json::object()));
        }
        Json answer{{"plans", plans}};
        if (plans.empty())
            answer["error"] = "the model did not return usable plans \u2014 try again";
        return Reply::answer(std::move(answer));
    } catch (...) {
        // A failure still answers with status 200 and a plans list, here empty, so the answer
        // keeps its form.
        _log_desk_failure(std::current_exception());
        return Reply::answer(Json{{"plans", Json::array()}, {"error", DESK_BUSY_MSG}});
    }
#else
    (void)caller;
    (void)body;
    return Reply::answer(Json{{"plans", Json::array()}, {"error", "series loader unavailable"}}, 500);
#endif
}

} // namespace orvant::desk
