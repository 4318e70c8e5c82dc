#pragma once

// Starting programs that run on their own: the console's voice companion and the plain text editor, and
// the installer that replaces this program.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvant::platform {

// Starts `program` with `args`, output discarded, without waiting for it (and without a console
// window on Windows). The program is looked up on the search path when it has no folder part.
// Returns its process id, or absent when it could not be started.
std::optional<long> start_detached(const std::string& program, const std::vector<std::string>& args);

// Starts `program` (a path, not looked up) with `args` as a process that outlives us and shares nothing
// with us: none of our open files or sockets, on Linux a session of its own with its standard streams on
// /dev/null, not our child. Returns at once; throws OrvantError when it could not be started.
void start_independent(const std::filesystem::path& program, const std::vector<std::string>& args);

// Ends a process started by start_detached; failures are ignored.
void terminate_process(long pid);

// Opens a text file in the system's plain text editor without waiting: Notepad on Windows, the
// desktop's opener (xdg-open) elsewhere. False when the editor could not be started.
bool open_in_text_editor(const std::filesystem::path& file);

// How the console names that editor to the user.
const char* text_editor_name();

} // namespace orvant::platform
