#pragma once

#include "service/app.h"

namespace orvant::service {

// POST /api/generate and POST /api/continue: the guided compose and its continuation streams.
void define_compose_routes(RouteTable& routes, const App& app);

} // namespace orvant::service
