#pragma once

#include "service/app.h"
#include "study_library/library.h"
#include "study_library/research.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvant::app {

// GET /api/library and GET /api/commentaries.
void define_library_routes(RouteTable& routes, const App& app);

// The library summary. `deep_model` is the Deep Think model label when Deep Think is available.
Json library_summary(const tobren_local::Library& library, const std::optional<std::string>& deep_model);
// The commentator list; `uploaded_authors` are the names recorded by intake, absent when intake is not
// there. A failure while reading them ends that step, keeping the names added before it.
Json commentator_list(const tobren_local::Library& library,
                      const std::function<std::vector<std::string>()>& uploaded_authors);

// The research wrappers the routes call; the request is accepted and not used.
ResearchResult _g(const Request& request, std::string_view scope, const std::vector<std::string>& selected,
                  bool voiced);
ResearchResult _g_all(const Request& request, std::string_view topic);
ResearchResult _g_research(const Request& request, std::string_view query, std::string_view kind = "auto");

} // namespace orvant::app
