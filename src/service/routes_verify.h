#pragma once

#include "service/app.h"

namespace orvant::app {

// POST /api/verify-scripture and POST /api/verify-citations.
void define_verify_routes(RouteTable& routes, const App& app);

} // namespace orvant::app
