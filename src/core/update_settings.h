#pragma once

// The settings of software updates, read at each use.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvant::update_settings {

// Where the update manifest is fetched from: ORVANT_PRO_UPDATE_URL when set; otherwise, in hosted mode
// (ORVANT_PRO_MODE "prod") with a hosted base address (ORVANT_PRO_SERVER, trailing "/" removed), that
// address followed by "/api/v1/update"; otherwise none, and no update is ever looked for.
std::optional<std::string> manifest_url();

// Folders of this user's own under which a private folder can be made, best first: the runtime folder
// (XDG_RUNTIME_DIR), then the cache folder (XDG_CACHE_HOME, else .cache in HOME). Only absolute paths
// count.
std::vector<std::filesystem::path> private_bases();

} // namespace orvant::update_settings
