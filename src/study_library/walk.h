#pragma once

// Directory walks in the order the file system lists entries: a folder's files first, then each of
// its subfolders in turn (top-down). Symbolic links to folders are listed but not entered.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace orvant::study_library::detail {

namespace fs = std::filesystem;

struct Listing {
    std::vector<fs::path> files;   // everything that is not a folder
    std::vector<fs::path> folders; // followed only when not a link
    std::vector<bool> folder_is_link;
};

// One folder's entries in listing order; empty when it cannot be listed.
Listing list_folder(const fs::path& folder);

enum class HiddenNames { Enter, Skip };

// Calls on_file for every file under root. enter(folder) decides whether a folder's files are taken and
// its subfolders entered (the root is asked too).
void walk_files(const fs::path& root, const std::function<bool(const fs::path&)>& enter,
                const std::function<void(const fs::path&)>& on_file, HiddenNames hidden = HiddenNames::Enter);

// Files with this exact ending below root, names beginning with a dot neither taken nor entered (the
// usual pattern-matching rules of a recursive "**/*.md").
std::vector<fs::path> glob_recursive(const fs::path& root, const std::string& suffix);

bool ends_with_md_any_case(const fs::path& path);
bool is_folder(const fs::path& path);

} // namespace orvant::study_library::detail
