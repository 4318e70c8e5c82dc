#pragma once

#include "service/app.h"
#include "study_library/library.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvant::service {

// GET /api/library and GET /api/commentaries.
void define_library_routes(RouteTable& routes, const App& app);

// The library summary. `deep_model` is the Deep Think model label when Deep Think is available.
Json library_summary(const study_library::Library& library, const std::optional<std::string>& deep_model);
// The commentator list; `uploaded_authors` are the names recorded by intake, absent when intake is not
// there. A failure while reading them ends that step, keeping the names added before it.
Json commentator_list(const study_library::Library& library,
                      const std::function<std::vector<std::string>()>& uploaded_authors);

} // namespace orvant::service
