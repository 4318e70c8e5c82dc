#pragma once

#include "service/app.h"

namespace orvant::service {

// /api/me, /api/telemetry, the pages and assets, and the preferences store.
void define_frame_routes(RouteTable& routes, const App& app);

} // namespace orvant::service
