#pragma once

#include "service/app.h"

namespace orvant::service {

// GET /api/preflight, GET and POST /api/provider, and the writing desk's start-up probe.
void define_models_routes(RouteTable& routes, const App& app);

} // namespace orvant::service
