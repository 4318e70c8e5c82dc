#pragma once

#include "service/app.h"

namespace orvant::service {

// The writing tools around the guided compose: outline, deep think, angles, suggestions, brief
// parsing, research, follow-up questions, refine, source annotation, point merging and critique.
void define_writing_routes(RouteTable& routes, const App& app);

} // namespace orvant::service
