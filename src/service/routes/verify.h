#pragma once

#include "service/app.h"

namespace orvant::service {

// POST /api/verify-scripture and POST /api/verify-citations.
void define_verify_routes(RouteTable& routes, const App& app);

} // namespace orvant::service
