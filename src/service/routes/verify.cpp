/*
 * Defines two POST routes that check a text against the chapter store, one for scripture and one
 * for citations. Each asks first whether the verify component is loaded and reads the body only
 * then. The citation route also builds a content scope from the body, has the study library turn
 * it into research, and checks the text against that research and the chapters. The labels of the
 * sources used travel with the research and end up in the report.
 */
#include "service/routes/verify.h"

#include "core/json_text.h"
#include "core/text.h"
#include "service/conventions.h"
#include "verify/orvant_verify.h"

#ifdef ORVANT_HAS_STUDY_LIBRARY
#include "study_library/research.h"
#include "study_library/resources.h"
#endif

#include <algorithm>

namespace orvant::service {

namespace {
// Named apart from the app's own helpers: these are private to the two routes below.
namespace verify_routes {

// The content scope: the given fields, each trimmed, joined by line feeds. Research for citation checks
// comes from this, never from instruction text.
std::string _scope(const Json& body) {
    // The order of the result is that of this array, not of the body, and absent or falsy fields
    // are left out: topic " Grace " and outline "Three points" without notes give "Grace", a line
    // feed, "Three points".
    static const char* const FIELDS[] = {"topic", "title", "idea", "takeaway", "notes", "outline", "strategy"};
    std::vector<std::string> parts;
    if (body.is_object())
        for (const char* field : FIELDS)
            if (auto it = body.find(field); it != body.end() && truthy(*it))
                parts.push_back(text::strip(json_text::as_text(*it)));
    return text::join(parts, "\n");
}

struct Research {
    std::string text;
    Json labels = Json::array();
};

// The research the quotations are checked against: through the Resource Library seam when it loaded,
// else the composition context (or, for "scope": "all", the research brief of the topic).
Research gather_research(const Context& context, const Json& body, const std::string& scope, bool seam) {
#ifdef ORVANT_HAS_STUDY_LIBRARY
    // Filled by position, so the values must follow the order of the query's fields. The selection
    // and the voiced flag get their real values below.
    study_library::ResearchQuery query{scope,
                                       {},
                                       false,
                                       json_text::get_string(body, "scope") == "all",
                                       text::strip(json_text::get_string(body, "topic"))};
    for (const auto& name : json_text::get_array(body, "commentaries"))
        if (name.is_string())
            query.selected.push_back(name.get<std::string>());
    // A body without a type is looked up as a sermon.
    const std::string type = json_text::get_string(body, "type", "sermon");
    query.voiced = std::find(VOICED_TYPES.begin(), VOICED_TYPES.end(), type) != VOICED_TYPES.end();
    study_library::ResearchResult result;
    try {
        result = study_library::research_for(part_of(context.library, "study library"), query, seam);
    } catch (const study_library::ResourceUnavailable&) {
        // An unavailable resource does not fail the request: the citations are then checked
        // against empty research and no source is listed. Other exceptions pass on to the caller.
        return {};
    }
    Research research{std::move(result.text)};
    for (auto& label : result.used)
        research.labels.push_back(std::move(label));
    return research;
#else
    (void)context, (void)body, (void)scope, (void)seam;
    return {};
#endif
}

Json module_missing() {
    return Json{{"checked", 0},
                {"results", Json::array()},
                {"summary", Json::object()},
                {"error", "verify module unavailable"}};
}

} // namespace verify_routes
} // namespace

void define_verify_routes(RouteTable& routes, const App& app) {
    // Looked up once, when the routes are defined. The handlers copy the pointer, so the store
    // must outlive them.
    verify::ChapterStore* chapters = &part_of(app.context().chapters, "chapter store");
    routes.define("POST", "/api/verify-scripture", [&app, chapters](const Request& request) {
        if (!app.has("verify"))
            return Response::json(verify_routes::module_missing());
        const Json body = _json(request);
        return Response::json(verify::verify_scripture(json_text::get_string(body, "text"),
                                                       json_text::get_string(body, "translation", "KJV"), *chapters));
    });

    routes.define("POST", "/api/verify-citations", [&app, chapters](const Request& request) {
        if (!app.has("verify"))
            return Response::json(verify_routes::module_missing());
        const Json body = _json(request);
        const std::string scope = verify_routes::_scope(body);
        auto research = verify_routes::gather_research(app.context(), body, scope, app.has("engine/resources seams"));
        Json report = verify::verify_citations(json_text::get_string(body, "text"), research.text, *chapters);
        report["sources_checked_against"] = std::move(research.labels);
        return Response::json(report);
    });
}

} // namespace orvant::service
