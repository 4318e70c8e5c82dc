/*
 * Lists folders with error codes in place of exceptions and walks a tree depth first, handing
 * files to a callback. Each folder is read into a Listing before its callbacks run, and the
 * recursion then follows the folders noted there. A folder that cannot be opened yields nothing,
 * and the walk carries on with the rest.
 */
#include "study_library/walk.h"

#include "core/text.h"

#include <system_error>

namespace orvant::study_library::detail {

Listing list_folder(const fs::path& folder) {
    Listing out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const auto& entry = *it;
        std::error_code type_ec;
        // is_directory follows links, so a link to a folder lands among the folders with its flag
        // set; an entry whose type cannot be read counts as a file.
        if (entry.is_directory(type_ec)) {
            out.folders.push_back(entry.path());
            out.folder_is_link.push_back(entry.is_symlink(type_ec));
        } else {
            out.files.push_back(entry.path());
        }
    }
    return out;
}

namespace {

bool hidden_name(const fs::path& path) {
    const std::string name = path.filename().string();
    return !name.empty() && name[0] == '.';
}

void walk(const fs::path& folder, const std::function<bool(const fs::path&)>& enter,
          const std::function<void(const fs::path&)>& on_file, HiddenNames hidden) {
    // An empty enter accepts every folder; a refusal drops the whole subtree, not just this
    // folder's files.
    if (enter && !enter(folder))
        return;
    const Listing listing = list_folder(folder);
    for (const auto& file : listing.files)
        if (hidden == HiddenNames::Enter || !hidden_name(file))
            on_file(file);
    for (std::size_t i = 0; i < listing.folders.size(); ++i) {
        // Entering links could loop without end when one points back to a parent.
        if (listing.folder_is_link[i])
            continue;
        if (hidden == HiddenNames::Skip && hidden_name(listing.folders[i]))
            continue;
        walk(listing.folders[i], enter, on_file, hidden);
    }
}

} // namespace

void walk_files(const fs::path& root, const std::function<bool(const fs::path&)>& enter,
                const std::function<void(const fs::path&)>& on_file, HiddenNames hidden) {
    walk(root, enter, on_file, hidden);
}

std::vector<fs::path> glob_recursive(const fs::path& root, const std::string& suffix) {
    std::vector<fs::path> out;
    walk_files(
        root, nullptr,
        [&](const fs::path& file) {
            const std::string name = file.filename().string();
            // The size test keeps the subtraction from wrapping below zero for names shorter than
            // the suffix.
            if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                out.push_back(file);
        },
        HiddenNames::Skip);
    return out;
}

bool ends_with_md_any_case(const fs::path& path) {
    const std::string name = path.filename().string();
    // A bare ".md" has exactly three characters and passes.
    if (name.size() < 3)
        return false;
    const std::string tail = name.substr(name.size() - 3);
    return tail[0] == '.' && (tail[1] == 'm' || tail[1] == 'M') && (tail[2] == 'd' || tail[2] == 'D');
}

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

} // namespace orvant::study_library::detail
