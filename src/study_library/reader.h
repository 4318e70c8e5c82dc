#pragma once

// Reading the library as a person browses it: one note by its path, the folders, the wiki links of a
// note and the notes they name, and the Strong's numbers a King James chapter note may carry.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvant::study_library {

namespace fs = std::filesystem;

// The note a path relative to the library root names, when it is a ".md" file (any letter case) that
// lies inside the root once every link is followed. Absent for absolute paths, ".." steps, anything
// missing and links that lead out of the library.
std::optional<fs::path> note_in_library(const fs::path& root, std::string_view relative);
// The same for a folder; the empty path names the root itself.
std::optional<fs::path> folder_in_library(const fs::path& root, std::string_view relative);

// A path below the root as the pages name it: relative, with forward slashes.
std::string library_relative(const fs::path& root, const fs::path& path);

// The title a note shows: its front matter's `title`, else its first level-one heading (links
// stripped), else its file name without ".md".
std::string note_title(std::string_view note, const fs::path& path);

struct WikiLink {
    std::string text;    // the whole link as written, brackets included
    std::string target;  // the note named, without "#heading"
    std::string heading; // after "#", empty when none
    std::string label;   // after "|", else the target as written
};

// Every [[target#heading|label]] of a text, in order.
std::vector<WikiLink> wiki_links(std::string_view text);

// The notes of a library by name, for resolving wiki links. Built by one walk; folders whose name
// begins with a dot are not entered.
class NoteNames {
public:
    explicit NoteNames(fs::path root);
    // The note a link target names, relative to the root: a note whose name (without ".md") is the
    // target, compared ignoring letter case; a target with folders must match the end of the path.
    // Among several, the exact spelling first, then one in the linking note's folder, then the
    // shallowest, then the first by path. Absent when none.
    std::optional<std::string> resolve(std::string_view target, std::string_view from = {}) const;

private:
    fs::path m_root;
    std::multimap<std::string, std::string> m_by_name; // lower-case name → relative path
};

struct FolderEntry {
    std::string name;
    std::string path; // relative to the root
};

struct FolderListing {
    std::vector<FolderEntry> folders;
    std::vector<FolderEntry> notes; // ".md" files, name without ".md"
};

// One folder's subfolders and notes, names beginning with a dot left out. Bible books come in
// canonical order, other names in natural order (numbers by value: "John 2" before "John 10").
FolderListing list_library_folder(const fs::path& folder, const fs::path& root);

// One word of a verse and the Strong's numbers the note gives it; text between words has no numbers.
struct TaggedWord {
    std::string text;
    std::vector<std::string> strongs;
};

// The Strong's numbers of a King James chapter note: the section headed "## Strong's numbers" (to
// the next level-two heading, a "---" line or the end) holds one line per verse, the verse number, a
// blank and the verse with each word followed by its numbers in braces: "16 For{G1063} God{G2316}
// so{G3779} loved{G25} ...". The verse lines themselves stay plain so that exact quotation is unchanged.
std::map<int, std::vector<TaggedWord>> strongs_verses(std::string_view note);

} // namespace orvant::study_library
