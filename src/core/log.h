#pragma once

// Log channels in the manner of named loggers: warnings and errors go to standard error as the bare
// message, lower levels only when ORVANT_DEBUG is set. Lines are written whole under one lock.

#include <string_view>

namespace orvant::log {

enum class Level { Debug, Info, Warning, Error };

void write(std::string_view channel, Level level, std::string_view message);
// Whether debug and info lines are written too (ORVANT_DEBUG; the composition root sets it).
void set_debug(bool on);
inline void debug(std::string_view channel, std::string_view m) {
    write(channel, Level::Debug, m);
}
inline void info(std::string_view channel, std::string_view m) {
    write(channel, Level::Info, m);
}
inline void warning(std::string_view channel, std::string_view m) {
    write(channel, Level::Warning, m);
}
inline void error(std::string_view channel, std::string_view m) {
    write(channel, Level::Error, m);
}

// A line on standard output (the service's "[orvant] ..." lines), flushed at once.
void print(std::string_view line);

} // namespace orvant::log
