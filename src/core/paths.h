#pragma once

#include <filesystem>

namespace orvant::paths {

// True when the program runs as the installed build.
bool frozen();
// The data directory, created with its parents when missing; evaluated at every call so a change of
// ORVANT_PRO_DATA_DIR takes effect at the next call.
std::filesystem::path data_dir();

} // namespace orvant::paths
