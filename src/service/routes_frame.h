#pragma once

#include "service/app.h"

namespace orvant::app {

// /api/me, /api/telemetry, the pages and assets, and the preferences store.
void define_frame_routes(RouteTable& routes, const App& app);

} // namespace orvant::app
