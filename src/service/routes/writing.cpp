/*
 * Puts the desk tools behind POST routes. For most of them one adapter does the work: it parses
 * the body, builds a caller from the request and the loaded components, runs the tool and turns
 * its reply into a response. Refine, critique and point merging have handlers of their own,
 * because each differs from that path in one step. The handlers hold a reference to the app, which
 * must outlive them.
 */
#include "service/routes/writing.h"

#include "desk/tools.h"
#include "service/conventions.h"

namespace orvant::service {

namespace {

// Built anew for each request, so a component's presence is asked each time and not fixed when the
// routes are defined.
desk::Caller caller_of(const Request& request, const App& app) {
    desk::Caller caller = desk::caller_from(request.header("x-orvant-deep"),
                                            {app.has("provider client"), app.has("engine/resources seams")},
                                            app.context().library, app.context().chapters);
    caller.source_matcher = app.has("gold");
    return caller;
}

// A stream takes precedence: when it is set, the reply's json and status are not used.
Response answer(desk::Reply reply) {
    if (reply.stream)
        return Response::events(std::move(reply.stream));
    return Response::json(reply.json, reply.status);
}

using Tool = desk::Reply (*)(const desk::Caller&, const Json&);

// A tool that takes the request body as it is.
Handler tool(Tool job, const App& app) {
    return [job, &app](const Request& request) {
        const Json body = _json(request);
        return answer(job(caller_of(request, app), body));
    };
}

Response refine(const Request& request, const App& app) {
    const Json body = _json(request);
    // The area is worked out from the body and checked before the tool runs.
    const std::string typ = checked_area(desk::refine_area(body));
    return answer(desk::refine(caller_of(request, app), body, typ));
}

} // namespace

void define_writing_routes(RouteTable& routes, const App& app) {
    routes.define("POST", "/api/outline", tool(desk::outline, app));
    routes.define("POST", "/api/deepthink", tool(desk::deepthink, app));
    routes.define("POST", "/api/angles", tool(desk::angles, app));
    routes.define("POST", "/api/suggest", tool(desk::suggest, app));
    routes.define("POST", "/api/parse-brief", tool(desk::parse_brief, app));
    routes.define("POST", "/api/research-raw", tool(desk::research_raw, app));
    routes.define("POST", "/api/research", tool(desk::research, app));
    routes.define("POST", "/api/ask", tool(desk::ask, app));
    routes.define("POST", "/api/refine", [&app](const Request& request) { return refine(request, app); });
    routes.define("POST", "/api/annotate", tool(desk::annotate, app));
    // The wrapped handler is built once and kept in the capture.
    routes.define("POST", "/api/critique", [&app, critique = tool(desk::critique, app)](const Request& request) {
        // Without its component the answer comes at once, whatever the request holds.
        return app.has("critique") ? critique(request) : answer(desk::critique_unavailable());
    });
    routes.define("POST", "/api/merge-points", [&app](const Request& request) {
        const Json body = _json(request);
        // Sent as plain JSON, without going through answer().
        return Response::json(desk::merge_points(caller_of(request, app), body));
    });
}

} // namespace orvant::service
