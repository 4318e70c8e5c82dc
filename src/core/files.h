#pragma once

// File reads that tolerate bad input and writes that never leave a half-written file.

#include "core/atomic_file.h" // write_atomic: replacing a file whole

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvant::files {

namespace fs = std::filesystem;

// Whole file as bytes; absent when it is missing or unreadable.
std::optional<std::string> read_bytes(const fs::path& path);
// Whole file as UTF-8 (invalid bytes become U+FFFD); absent when missing or unreadable.
std::optional<std::string> read_text(const fs::path& path);
// Same, empty text when missing.
std::string read_text_or_empty(const fs::path& path);

// Write a whole file in place (library notes). Creates missing parent folders. Throws OrvantError.
void write_whole(const fs::path& path, std::string_view data);
// Removes the temporary files ("*.tmp") that writers killed mid-write left in `folder` (and below it
// when `recursive`), leaving alone any touched in the last `quiet` (a write may be in progress).
// Returns how many were removed.
std::size_t remove_leftover_temps(const fs::path& folder, bool recursive,
                                  std::chrono::seconds quiet = std::chrono::seconds(10));

// `relative` joined to `base` and normalised, when the result lies strictly inside `base`; else absent.
std::optional<fs::path> join_inside(const fs::path& base, std::string_view relative);
// The last path component of a name, either kind of slash dropped.
std::string last_component(std::string_view name);

// Folder of the running executable (the program directory).
fs::path executable_dir();

} // namespace orvant::files
