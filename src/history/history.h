#pragma once

// The sermon history: an index of the user's sermon folders (the library's sermons folder, with every
// note in it, and the folders named in ORVANT_SERMON_FOLDERS or in the Settings screen), walked on each
// call; a search of it; the Scripture references in a text; and the text of one document of any kind
// intake reads, Word files included.

#include "core/json_text.h"
#include "core/settings.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvant::history {

namespace fs = std::filesystem;

// The document kinds an index holds, by extension (lower case).
extern const std::vector<std::string> SERMON_EXTENSIONS;
// The most files one walk takes, and how deep it goes below a folder.
inline constexpr std::size_t MAX_INDEXED = 4000;
inline constexpr int MAX_DEPTH = 6;

// "a:b" → {"a", "b"}, with the platform's separator (":" here, ";" on Windows) or one a line; blanks
// dropped.
std::vector<fs::path> split_folder_list(std::string_view list);
// The folders the user named: the "sermonFolders" preference saved by the Settings screen when there is
// one (even empty), else ORVANT_SERMON_FOLDERS.
std::vector<fs::path> named_folders(const settings::Settings& s);

// The Scripture references in a text, in order, as reference texts ("John 3:16-17").
std::vector<std::string> references(std::string_view text);

struct Folder {
    fs::path path;
    std::string label; // shown as the start of `where`
};

struct Document {
    fs::path path;
    std::string id; // "lib:" and a digest of the path: opaque, stable across starts
    std::string title;
    std::string where;
    double mtime = 0;
    std::uintmax_t size = 0;
};

class History {
public:
    explicit History(std::vector<Folder> folders);
    // The library's sermons folder, then the named folders (each once).
    static History from_settings(const settings::Settings& s);

    const std::vector<Folder>& folders() const { return m_folders; }
    // Every document in the folders, newest first; unreadable folders are passed over.
    std::vector<Document> index() const;
    // The text of one document ("" when it cannot be read). Kept for the process while the file is
    // unchanged (same modification time and size), so that a listing reads each document once.
    std::string text_of(const Document& document) const;
    // The front-matter title of a Markdown note, else the file name less its extension.
    std::string title_of(const Document& document) const;
    // The references of a document: found in its title, a space and its first 4000 characters.
    std::vector<std::string> references_of(const Document& document) const;
    // Documents whose title, text or references hold every word of `q`, best first (title, then
    // references, then text), at most `limit`: {title, where, refs, id, snippet, mtime}. An empty `q`
    // gives the newest.
    Json search(std::string_view q, std::size_t limit = 25) const;

private:
    std::vector<Folder> m_folders;
};

// The text of a document's bytes by its file name: Markdown and plain text as they are, Word files
// through the Word reader, everything else through intake's extraction. Throws on a damaged file.
std::string read_document(std::string_view file_name, std::string_view bytes);

} // namespace orvant::history
