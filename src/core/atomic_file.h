#pragma once

// Replacing a file so that no reader, killed writer or power cut ever sees it half written: the bytes
// go to a temporary file of a unique name beside the target, which is then renamed over it. The one
// place the program writes a file that way (stores, settings, keys, notes).

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <system_error>

namespace orvant::files {

namespace fs = std::filesystem;

enum class Durability {
    // The file and the folder's entry are on disk before the call returns.
    synced,
    // Renamed into place without waiting for the disk: a crash may lose the write, never tear it.
    // For many small files at once (the notes of an upload), where a sync for each would be slow.
    unsynced,
};

struct AtomicWrite {
    Durability durability = Durability::synced;
    // Permission bits of the new file, less the umask (POSIX).
    unsigned mode = 0666;
    // Readable and writable by the owner alone: exactly 0600, whatever the umask (POSIX). On Windows
    // the folder's own permissions apply.
    bool owner_only = false;
};

// Replaces `path` with `data`: a temporary ".<name>.<pid>-<n>.tmp" beside it, flushed (and synced
// unless asked otherwise), renamed over the target, then the folder synced. Missing parent folders are
// created. On Windows the rename is retried for a moment while another program holds the target.
// On any failure the target keeps its old content, the temporary file is removed, and OrvantError
// "could not write "<path>": <reason>" is thrown.
void write_atomic(const fs::path& path, std::string_view data, const AtomicWrite& how = {});
// The same, the content given in parts written one after another (a large text is not copied first).
void write_atomic_parts(const fs::path& path, std::initializer_list<std::string_view> parts,
                        const AtomicWrite& how = {});

// Puts a folder's entry list on disk (POSIX), so that a rename or link in it survives a power cut;
// nothing on Windows. Failures are ignored: the entries are in place and a later sync carries them.
void sync_folder(const fs::path& folder);

namespace detail {

// Runs `attempt` until it succeeds, fails for a reason other than permission, or has been refused for
// permission six times, waiting 10, 20, 30, 40 and 50 ms between refusals. Returns the last result.
// (On Windows a replace is refused while a scanner, backup tool or editor holds the target open.)
std::error_code retry_refused(const std::function<std::error_code()>& attempt,
                              const std::function<void(std::chrono::milliseconds)>& wait);

} // namespace detail

} // namespace orvant::files
