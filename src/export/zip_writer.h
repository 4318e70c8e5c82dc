#pragma once

// A ZIP archive built in memory, through the shared ZIP wrapper of core.

#include <string>
#include <utility>
#include <vector>

namespace orvant::exports {

struct ZipEntry {
    std::string name; // path inside the archive, "/" separated
    std::string data;
};

// The archive's bytes, entries deflated and stored in the given order. Throws OrvantError with
// libzip's message when the archive cannot be built.
std::string zip_archive(const std::vector<ZipEntry>& entries);

} // namespace orvant::exports
