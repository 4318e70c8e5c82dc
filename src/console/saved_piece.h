#pragma once

// The saved-piece note as the console agent writes it into the library's Sermons folder. The store
// writes the same format for the service; once both are in one tree this goes through the store's.

#include <filesystem>
#include <string>
#include <string_view>

namespace orvant::console {

// The title made safe as every note name is (files::safe_file_name), plus ".md".
std::string saved_piece_file_name(std::string_view title);
// The note: front matter (type sermon, the title quoted, author "Tobren (draft)", ...), an empty line,
// the text and a line feed. `created` is a local ISO date.
std::string saved_piece_note(std::string_view title, std::string_view text, std::string_view created);
// Writes the note into `sermons_folder` (created if needed), replacing one of the same name; returns
// its path. Throws OrvantError naming the path when it cannot be written.
std::filesystem::path save_console_piece(const std::filesystem::path& sermons_folder, std::string_view title,
                                         std::string_view text);

} // namespace orvant::console
