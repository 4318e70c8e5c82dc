/*
 * Builds a draft note with front matter and writes it under a file name made from its title.
 */
#include "console/saved_piece.h"

#include "core/clock.h"
#include "core/files.h"

namespace orvant::console {

std::string saved_piece_file_name(std::string_view title) {
    std::string name;
    // Each listed character becomes one "-", and other bytes pass unchanged: "Acts 1:8?" gives
    // "Acts 1-8-.md".
    for (char c : title)
        name += std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos ? '-' : c;
    return name + ".md";
}

std::string saved_piece_note(std::string_view title, std::string_view text, std::string_view created) {
    std::string note = "---\n";
    note += "type: sermon\n";
    // The title goes in as given, not in its file name form; the quotes let it hold a colon.
    note += "title: \"" + std::string(title) + "\"\n";
    note += "author: Tobren (draft)\n";
    note += "status: draft\n";
    note += "best: false\n";
    note += "created: " + std::string(created) + "\n";
    note += "tags: [sermon, draft, tobren]\n";
    note += "---\n\n";
    note += text;
    note += "\n";
    return note;
}

std::filesystem::path save_console_piece(const std::filesystem::path& sermons_folder, std::string_view title,
                                         std::string_view text) {
    // Titles that differ only in replaced characters share a file: "A:B" and "A?B" both map to
    // "A-B.md".
    const auto path = sermons_folder / saved_piece_file_name(title);
    files::write_whole(path, saved_piece_note(title, text, clock::today_iso()));
    return path;
}

} // namespace orvant::console
