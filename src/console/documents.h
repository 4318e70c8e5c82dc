#pragma once

// Documents the console reads: files named by path, the user's own sermon files, file tokens in a
// message, staged attachments, and the dash scrubbing of model text.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvant::console {

namespace fs = std::filesystem;

// The document's plain text, or a bracketed message for a .pdf or an unreadable .docx.
std::string read_doc(const fs::path& path);

// Files below `sermons_dir` ending in .txt, .docx or .pdf (any case), relative to it, sorted.
std::vector<std::string> list_sermons(const fs::path& sermons_dir);
// The listed paths containing the trimmed, lower-cased query; an empty query keeps all.
std::vector<std::string> find_sermon(const fs::path& sermons_dir, std::string_view query);

// Every @"path" or @path naming an existing file replaced by the file's text between markers.
std::string expand_files(std::string_view text);

using Staged = std::vector<std::pair<std::string, std::string>>; // (label, text)
// The text with the staged attachments appended in order; the list is emptied.
std::string attach_pending(std::string_view text, Staged& staged);

// Em and en dashes become "...".
std::string scrub_dashes(std::string_view text);

} // namespace orvant::console
