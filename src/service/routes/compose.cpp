/*
 * Connects the two compose endpoints to the desk. Each request is parsed and its area checked, a
 * caller record is built from the request header and the app's state, and the desk function's
 * reply becomes either an event stream or one JSON answer.
 */
#include "service/routes/compose.h"

#include "desk/compose.h"
#include "service/conventions.h"

namespace orvant::service {

namespace {

desk::Caller caller_of(const Request& request, const App& app) {
    return desk::caller_from(request.header("x-orvant-deep"),
                             {app.has("provider client"), app.has("engine/resources seams")}, app.context().library,
                             app.context().chapters);
}

Response answer(desk::Reply reply) {
    // A reply with a producer is answered as events; its json and status are then ignored.
    if (reply.stream)
        return Response::events(std::move(reply.stream));
    return Response::json(reply.json, reply.status);
}

// The body, then the area (a 400 when it is not one of ours), then the desk.
template <typename Job> Response compose_with(Job job, const Request& request, const App& app) {
    const Json body = _json(request);
    const std::string area = checked_area(desk::compose_area(body));
    return answer(job(caller_of(request, app), body, area));
}

} // namespace

void define_compose_routes(RouteTable& routes, const App& app) {
    // The handlers keep a reference to app, so it must outlive the route table.
    routes.define("POST", "/api/generate",
                  [&app](const Request& request) { return compose_with(desk::generate, request, app); });
    routes.define("POST", "/api/continue",
                  [&app](const Request& request) { return compose_with(desk::continue_gen, request, app); });
}

} // namespace orvant::service
