#pragma once

// One member of a ZIP archive on disk, through the shared ZIP wrapper of core.

#include "core/error.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace orvant::console {

// The bytes of one member of a ZIP archive on disk. Throws OrvantError with the reason (not a ZIP
// archive, no such member, a damaged member).
std::string read_zip_member(const std::filesystem::path& archive, std::string_view member);

} // namespace orvant::console
