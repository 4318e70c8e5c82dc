#pragma once

#include "service/app.h"

namespace orvant::service {

// Every subsystem's route definitions, called once when the app is built.
void define_all_routes(RouteTable& routes, const App& app);

} // namespace orvant::service
