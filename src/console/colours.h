#pragma once

// Terminal escape sequences of all console output.

#include <string_view>

namespace orvant::console {

inline constexpr std::string_view RESET = "\x1b[0m";
inline constexpr std::string_view BOLD = "\x1b[1m";
inline constexpr std::string_view GOLD = "\x1b[38;5;136m";  // the agent's name and the prompt sign
inline constexpr std::string_view CREAM = "\x1b[38;5;230m"; // model text and listings
inline constexpr std::string_view GREY = "\x1b[90m";        // hints, usage and errors
inline constexpr std::string_view GREEN = "\x1b[92m";       // confirmations

} // namespace orvant::console
