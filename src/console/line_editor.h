#pragma once

// The terminal's line editor (libedit stays behind this file): moving and editing in the line, the
// history, Ctrl+L, Ctrl+C that clears a line, and pastes the terminal brackets kept whole. The keys pass
// through the console's own reading first, so pastes the terminal does not bracket are still told by
// their timing, and a line only begun when its time runs out waits for the next prompt.

#include "console/input.h"

#include <cstddef>
#include <filesystem>
#include <memory>

namespace orvant::console {

inline constexpr std::size_t HISTORY_LINES = 500;

// The editor on the program's terminal, its history kept in `history_file` (the last HISTORY_LINES
// lines). Absent when this build has no line editor or standard input cannot be edited.
std::unique_ptr<LineEditor> terminal_line_editor(const std::filesystem::path& history_file);

} // namespace orvant::console
