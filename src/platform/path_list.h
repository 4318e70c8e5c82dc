#pragma once

// The separator of a list of folders in one setting, as in PATH.

namespace orvant::platform {

#ifdef _WIN32
inline constexpr char PATH_LIST_SEPARATOR = ';';
#else
inline constexpr char PATH_LIST_SEPARATOR = ':';
#endif

} // namespace orvant::platform
