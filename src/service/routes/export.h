#pragma once

#include "service/app.h"

namespace orvant::service {

// Word documents of a manuscript or of the whole pipeline, and presentation slides.
void define_export_routes(RouteTable& routes, const App& app);

} // namespace orvant::service
