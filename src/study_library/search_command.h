#pragma once

#include <string>
#include <vector>

namespace orvant::study_library {

// `orvant-search ...` (the arguments after "search"); the process's exit status.
int search_command(const std::vector<std::string>& args);

} // namespace orvant::study_library
