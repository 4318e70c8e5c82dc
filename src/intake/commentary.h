#pragma once

// Commentary structuring and authors: whether an extracted text is a commentary on one Bible book, by
// whom, rebuilt under "## Book N" / "### Book N:V" headings; the author named in an upload's own
// metadata; the registry of authors that uploads introduced; the two note formats the driver writes.

#include "core/regex.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvant::intake {

namespace fs = std::filesystem;

// The book-name map of the study library, extended with space-less numbered names and EXTRA_ABBR,
// in insertion order.
const std::vector<std::pair<std::string, std::string>>& book_name_map();
// The canonical book for a name, compared case-insensitively.
const std::string* book_for(std::string_view name);
extern const std::vector<std::pair<std::string, std::string>> EXTRA_ABBR;

// The verse-reference pattern (name, chapter, verse), and its matches in a text, left to right.
const Regex& verse_reference_pattern();
std::vector<Match> verse_references(std::string_view text);

struct CommentaryDoc {
    std::string book;
    std::string who;
    std::string body;
    int chapters = 0;
};

struct Structured {
    std::string body;
    int chapters = 0;
};

// Never fails: any failure inside gives nothing.
std::optional<std::string> detect_author(std::string_view file_name, std::string_view data);
std::optional<CommentaryDoc> _commentary_doc(std::string_view stem, std::string_view text,
                                             const std::optional<std::string>& author);

std::optional<std::string> _detect_book(std::string_view text, std::string_view hint);
std::optional<std::string> _find_book(std::string_view name);
std::optional<Structured> _chapterize(std::string_view text, const std::string& book);
std::optional<Structured> _chapterize_chapverse(std::string_view text, const std::string& book);
std::vector<std::string> _book_aliases(std::string_view book);
std::optional<std::string> _author_from_filename(std::string_view stem);
std::optional<std::string> _author_from_text(std::string_view text);
std::string _clean_commentator(std::string_view stem);
bool _book_in_name(std::string_view s);

// The commentators that the commentaries folder's notes name (their "commentator:" lines).
std::set<std::string> _existing_commentator_names(const fs::path& commentaries_folder);

// The registry file: uploaded_authors.json in the data directory.
fs::path registry_path();
// The registry's names in file order; empty when the file is missing or malformed. Reads on every call.
std::vector<std::string> registered_authors();
std::vector<std::string> registered_authors(const fs::path& registry);
// Adds the names that are neither existing commentators nor registered (case-insensitively) and returns
// them. The read, extension and rewrite are one step against other uploads of this process, and the file
// is replaced atomically. A failed write is ignored.
std::vector<std::string> _register_authors(const std::vector<std::string>& names, const fs::path& registry,
                                           const fs::path& commentaries_folder);

// A label for a note: line feeds to spaces, double quotes to single quotes, stripped.
std::string note_label(std::string_view s);
std::string commentary_note(const CommentaryDoc& doc, std::string_view source_file, std::string_view user,
                            std::string_view date);
std::string resource_note(std::string_view safe_stem, std::string_view text, std::string_view source_file,
                          std::string_view user, std::string_view date, const std::optional<std::string>& author);
// The notes up to their body (the driver writes the body after it without copying it).
std::string commentary_note_head(const CommentaryDoc& doc, std::string_view source_file, std::string_view user,
                                 std::string_view date);
std::string resource_note_head(std::string_view safe_stem, std::string_view source_file, std::string_view user,
                               std::string_view date, const std::optional<std::string>& author);

} // namespace orvant::intake
