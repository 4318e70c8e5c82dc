#pragma once

#include "service/app.h"

namespace orvant::service {

// GET /api/library and GET /api/commentaries; the library as the window browses it (search, one note,
// one folder), and the passage pane (verses, Strong's entries). The answers are the study library's
// (study_library/browse.h).
void define_library_routes(RouteTable& routes, const App& app);

} // namespace orvant::service
