#pragma once

// Durable file steps for the stores. This is where writing a store file differs by operating system: on Windows a
// replace is refused for a moment while another program (an editor, a virus scanner, a backup tool)
// holds the target open, so the move is retried; on Linux a rename over the target is atomic and is
// tried once, and the folder is synced so that the rename itself survives a power cut.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

namespace orvant::platform {

namespace fs = std::filesystem;

int _process_id();

// Writes `data` to a new file at `path` (truncating one that is there), flushed and synced to disk.
// Throws OrvantError naming the path and the reason.
void _write_synced(const fs::path& path, std::string_view data);

// Syncs a folder's entry list (Linux); nothing elsewhere. Failures are ignored: the data is already
// in place and a later sync will carry the entry.
void _sync_folder(const fs::path& folder);

// Runs `attempt` until it succeeds, fails for a reason other than permission, or has been refused for
// permission six times, waiting 10, 20, 30, 40 and 50 ms between refusals. Returns the last result.
std::error_code _retry_on_permission(const std::function<std::error_code()>& attempt,
                                     const std::function<void(std::chrono::milliseconds)>& wait);

// Moves `from` over `to` atomically (retried as above on Windows, a single rename on Linux).
std::error_code _replace_file(const fs::path& from, const fs::path& to);

} // namespace orvant::platform
