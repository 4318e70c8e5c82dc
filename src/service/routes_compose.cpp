/*
 * Defines the compose hook with an empty body, registering no route.
 */
#include "service/routes_compose.h"

namespace orvant::app {

void define_compose_routes(RouteTable&, const App&) {}

} // namespace orvant::app
