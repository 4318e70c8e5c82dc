#pragma once

#include "service/app.h"

namespace orvant::service {

// POST /api/export-vault and POST /api/ingest.
void define_intake_routes(RouteTable& routes, const App& app);

} // namespace orvant::service
