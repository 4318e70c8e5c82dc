#pragma once

// Reading rules shared by every reader of the library's Markdown notes: wiki links, field lines,
// front matter, and the optional exact-Scripture block.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvant::tobren_local {

// [[target|label]] → label, then [[target]] → target.
std::string _strip_links(std::string_view text);

// The first field line "name: value" anywhere in the note; surrounding double quotes dropped, trimmed;
// empty when absent.
std::string _field(std::string_view note, std::string_view name);
// The commentator field, read with its own pattern (quotes kept); absent when the note has none.
std::optional<std::string> _commentator_field(std::string_view note);
// The note without a front-matter block at its very start.
std::string _strip_front_matter(std::string_view note);

// A whole note as UTF-8 (undecodable bytes replaced). Absent when the file does not exist; throws
// OrvantError naming the path when it exists and cannot be read.
std::optional<std::string> _read_note(const std::filesystem::path& path);

// The exact-Scripture block for the references in a text. The Bible text component is not part of
// this build, so the block is always empty; every caller handles the empty block.
std::string scripture_block(std::string_view text);
// The text followed by its exact-Scripture block.
std::string inject_scripture(std::string_view user_text);

} // namespace orvant::tobren_local
