#pragma once
// The starter library: a Resource Library built from the SWORD modules that Debian packages install
// (KJV and WEB text, three commentaries, both Strong's dictionaries, Nave's topics), written as the
// notes that the study library and the verse store read.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvant::starter_library {

namespace fs = std::filesystem;

enum class WorkKind { Bible, Commentary, Lexicon, Topical };

// One work of the starter library and the module it comes from.
struct Work {
    std::string id;                        // the name taken by --modules: "KJV", "MHCC", ...
    std::vector<std::string> module_names; // SWORD module names, preferred first
    std::string package;                   // the Debian package that installs it
    WorkKind kind = WorkKind::Bible;
    std::string folder;                     // relative to the library root
    std::string commentator, title, series; // commentaries
    bool chapter_anchored = false;          // one entry per chapter: no verse headings
    bool hebrew = false;                    // lexicons
};

const std::vector<Work>& starter_works();
// The work named by its id or one of its module names, any case; null when none.
const Work* find_work(std::string_view name);

struct BookName {
    std::string name; // canonical, as the library writes it ("1 Samuel")
    std::string osis; // SWORD's book identifier ("1Sam")
};

// The 66 books in canonical order.
const std::vector<BookName>& canonical_books();
// The book of that canonical name, any case; null when none.
const BookName* find_book(std::string_view name);

struct Progress {
    std::string work; // "KJV"
    std::string item; // "Genesis", "G", ...
    std::size_t done = 0, total = 0;
};

struct ImportOptions {
    fs::path library;
    std::vector<std::string> works;    // ids or module names, any case; empty = all
    std::vector<std::string> books;    // canonical names; empty = all (lexicons and topics are whole works)
    bool force = false;                // overwrite notes the user has edited
    std::vector<fs::path> sword_roots; // empty = default_sword_roots()
    unsigned jobs = 0;                 // 0 = one per processor
    std::function<void(const Progress&)> on_progress; // called from worker threads, one call at a time
};

struct FileCounts {
    std::size_t written = 0;   // new notes
    std::size_t refreshed = 0; // notes of an earlier import, untouched since, with new content
    std::size_t unchanged = 0;
    std::size_t kept = 0; // edited by the user and left alone
};

struct WorkReport {
    const Work* work = nullptr;
    std::string module; // the SWORD module read; empty when missing
    bool missing = false;
    std::size_t chapters = 0; // chapter notes (Bibles) or chapter sections (commentaries)
    std::size_t verses = 0;
    std::size_t notes = 0;   // notes written or checked
    std::size_t entries = 0; // verse entries (commentaries), lexicon entries, topics
    FileCounts files;
    double seconds = 0;
};

struct ImportReport {
    std::vector<WorkReport> works;
    FileCounts index;                     // Commentaries.md and the like
    std::vector<std::string> corrections; // module configurations read with a corrected driver
    std::vector<std::string> kept;        // library-relative paths of the edited notes left alone
    std::vector<std::string> unknown;     // names in ImportOptions::works that name no work
    double seconds = 0;
};

// Writes the starter library under options.library. Missing modules are reported, not errors; a note
// that cannot be written throws OrvantError naming it.
ImportReport import_sword(const ImportOptions& options);

// The file that records what the import wrote (library-relative path → content hash) and the layout
// of the notes it wrote.
inline constexpr const char* MANIFEST_NAME = ".starter-library.json";
// The layout the import writes: 2 = linked notes (front matter, verse anchors, Strong's entry notes).
// A manifest without the field was written by the first layout.
inline constexpr int LIBRARY_FORMAT = 2;
// The layout recorded in the library's manifest; absent when there is no manifest (the library was
// not made by the import).
std::optional<int> library_format(const fs::path& library);

} // namespace orvant::starter_library
