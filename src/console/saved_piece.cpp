/*
 * Turns a title and a text into a Markdown note with front matter and writes it to the given
 * folder in one atomic step. File name and note are each made from the same title, so the two can
 * differ in spelling.
 */
#include "console/saved_piece.h"

#include "core/clock.h"
#include "core/files.h"
#include "core/note_names.h"

namespace orvant::console {

std::string saved_piece_file_name(std::string_view title) {
    return files::safe_file_name(title, ".md", "Untitled Sermon");
}

std::string saved_piece_note(std::string_view title, std::string_view text, std::string_view created) {
    std::string note = "---\n";
    note += "type: sermon\n";
    note += "title: \"" + files::one_line(title) + "\"\n";
    note += "author: Tobren (draft)\n";
    note += "status: draft\n";
    note += "best: false\n";
    note += "created: " + std::string(created) + "\n";
    note += "tags: [sermon, draft, tobren]\n";
    note += "---\n\n";
    // The text goes in unchanged, so one that already ends in a line feed ends in two.
    note += text;
    note += "\n";
    return note;
}

std::filesystem::path save_console_piece(const std::filesystem::path& sermons_folder, std::string_view title,
                                         std::string_view text) {
    const auto path = sermons_folder / saved_piece_file_name(title);
    files::write_atomic(path, saved_piece_note(title, text, clock::today_iso()));
    return path;
}

} // namespace orvant::console
