#pragma once

// Finished pieces saved as Markdown notes in the library's sermons folder, the listing of what the
// service saved or exported, and one piece's text by its id ("sermons/<file>" or "exports/<file>").

#include "core/clock.h"
#include "core/error.h"
#include "core/json_text.h"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvant::store {

namespace fs = std::filesystem;

inline constexpr std::string_view SERMONS_FOLDER = "Sermons";
inline constexpr std::string_view EXPORTS_FOLDER = "ORVANT exports";
inline constexpr std::array<std::string_view, 5> PIECE_TYPES = {"sermon", "devotional", "notes", "lesson", "handout"};
// How much of each note the listing reads.
inline constexpr std::size_t LISTING_HEAD_CHARS = 1200;

// Who wrote a saved piece: its author line names the writer, its tags carry the writer tag.
struct PieceWriter {
    std::string_view name;
    std::string_view tag;
};
inline constexpr PieceWriter SERVICE_WRITER{"ORVANT", "orvant"};
inline constexpr PieceWriter CONSOLE_WRITER{"Tobren", "tobren"};

// The id of GET /api/sermon is not one of the two folders or does not name a .md file.
class BadPieceId : public OrvantError {
public:
    BadPieceId() : OrvantError("bad id") {}
};
class PieceNotFound : public OrvantError {
public:
    PieceNotFound() : OrvantError("not found") {}
};
class PieceExists : public OrvantError {
public:
    PieceExists() : OrvantError("a piece of that name exists") {}
};

inline constexpr std::string_view TRASH_FOLDER = ".trash";

// The type stripped and lower-cased; "sermon" when empty or not one of the five piece types.
std::string piece_type(std::string_view type);
// The note's file name: the title made safe (files::safe_file_name), followed by ".md".
std::string piece_file_name(std::string_view title);
// The whole note: front matter (the title on one line, so `_fm_field` reads it back), an empty line, the
// text and one line feed.
std::string saved_piece_note(std::string_view title, std::string_view text, std::string_view type,
                             const PieceWriter& writer, std::string_view date);

// The value of the first line beginning with "<key>:", quotes and white space trimmed; empty when none.
std::string _fm_field(std::string_view text, std::string_view key);

class SermonLibrary {
public:
    // `clock` gives the created date of a saved note.
    explicit SermonLibrary(fs::path library_root, clock::Clock clock = {});
    const fs::path& root() const { return m_root; }
    fs::path sermons_dir() const { return m_root / SERMONS_FOLDER; }
    fs::path exports_dir() const { return m_root / EXPORTS_FOLDER; }

    // Writes (or replaces, atomically) the note and returns its absolute path. Throws OrvantError.
    fs::path save(std::string_view title, std::string_view text, std::string_view type,
                  const PieceWriter& writer = SERVICE_WRITER) const;
    // Moves the note of this id into the ".trash" folder beside it; returns the name it has there, which
    // `untrash` takes to put it back. Throws BadPieceId or PieceNotFound.
    std::string trash(std::string_view id) const;
    // Puts a trashed note back under its id. Throws BadPieceId, PieceNotFound (nothing of that name in the
    // trash) or PieceExists (a note of that name was saved since).
    void untrash(std::string_view id, std::string_view trashed) const;
    // The service's own saved pieces and every export, newest first.
    Json list() const;
    // {title, text, created, type}. Throws BadPieceId or PieceNotFound.
    Json read(std::string_view id) const;

private:
    // The note an id names ("sermons/<file>" or "exports/<file>", only the last component counts).
    fs::path note_path(std::string_view id) const;

    fs::path m_root;
    clock::Clock m_clock;
};

// The number of companion plans to ask for: the body's `count` as a whole number (3 when missing or not
// a number), held between 1 and 8.
int suggest_count(const Json& body);

} // namespace orvant::store
