#pragma once

// A ZIP archive built in memory: the one file of the export library that includes libzip.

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
