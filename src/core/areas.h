#pragma once

// The kinds of piece the system writes, and which of them are preached or taught.

#include <string>
#include <vector>

namespace orvant {

inline const std::vector<std::string> ALLOWED_AREAS = {"lesson", "sermon", "devotional"};
inline const std::vector<std::string> VOICED_TYPES = {"sermon", "devotional"};
inline const std::vector<std::string> TEACH_TYPES = {"notes", "lesson", "handout"};

} // namespace orvant
