#pragma once

#include "intake/orvant_fetch.h"
#include "service/app.h"
#include "service/conventions.h"

#include <functional>
#include <string>

namespace orvant::service {

// One downloaded file through the ingest driver, for the user "local": (file name, bytes, overwrite)
// → the driver's result. Absent when the driver is not in this build.
using IngestFn = std::function<Json(const std::string& name, const std::string& data, bool overwrite)>;

// POST /api/ingest-url.
void define_fetch_routes(RouteTable& routes, const App& app);

// The route's answer with this fetcher and driver; an absent driver answers that the module is missing.
// An empty address throws BadRequest.
Response ingest_url(const Request& request, const intake::Fetcher& fetcher, const IngestFn& ingest);

} // namespace orvant::service
