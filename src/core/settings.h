#pragma once

// The settings read at each use (a change takes effect at the next call). The data directory is
// paths::data_dir().

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvant::settings {

// Hosted mode: ORVANT_PRO_MODE is "prod"; an installed build counts an absent variable as "prod".
bool hosted_mode();
// ORVANT_PRO_SERVER without trailing slashes; empty when not set.
std::string hosted_base();
// ORVANT_LIBRARY_DIR when set and not empty, else "library" in the data directory.
std::filesystem::path library_root();
// ORVANT_ARCHIVE_URL, the Internet Archive's base address, without trailing slashes; the archive's
// public address when not set or empty.
std::string archive_base();

// The folder of the outside indexer of uploaded notes: ORVANT_UPLOADER_DIR; empty when not set.
std::string uploader_dir();

// The console agent reads cooked lines: TOBREN_COOKED is set and not empty.
bool tobren_cooked();
// The console agent's local chat endpoint: TOBREN_LOCAL_URL when set and not empty, else `fallback`.
std::string tobren_local_url(const std::string& fallback);

// Where the update manifest is fetched from: ORVANT_PRO_UPDATE_URL when set; otherwise, in hosted mode
// with a hosted base address, that address followed by "/api/v1/update"; otherwise none, and no update
// is ever looked for.
std::optional<std::string> update_manifest_url();

// Folders of this user's own under which a private folder can be made, best first: the runtime folder
// (XDG_RUNTIME_DIR), then the cache folder (XDG_CACHE_HOME, else .cache in HOME). Only absolute paths
// count.
std::vector<std::filesystem::path> private_folder_bases();

} // namespace orvant::settings
