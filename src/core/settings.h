#pragma once

// The settings read at each use (a change takes effect at the next call). The data directory is
// paths::data_dir().

#include <filesystem>
#include <string>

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

// The console agent reads cooked lines: TOBREN_COOKED is set and not empty.
bool tobren_cooked();
// The console agent's local chat endpoint: TOBREN_LOCAL_URL when set and not empty, else `fallback`.
std::string tobren_local_url(const std::string& fallback);

} // namespace orvant::settings
