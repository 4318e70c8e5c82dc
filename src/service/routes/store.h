#pragma once

#include "service/app.h"

namespace orvant::service {

// Projects per area, sermon series and the illustration bank.
void define_store_routes(RouteTable& routes, const App& app);

} // namespace orvant::service
