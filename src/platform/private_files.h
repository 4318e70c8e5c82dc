#pragma once

// Files that we write and then run: they go into a folder only this user can enter, and are created
// afresh, never through a link that someone planted.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvant::platform {

// Our folder `name` below the first of `bases` that serves, created when missing. On Linux it must be
// a real folder (not a link) owned by this user, and it is set to mode 0700; when no base serves, a
// folder `name`-<user id> in the system's temporary folder is held to the same rules. On Windows it is
// in the user's own temporary folder. Throws OrvantError when no such folder can be had.
std::filesystem::path private_folder(const std::vector<std::filesystem::path>& bases, std::string_view name);

// A file created afresh for writing: whatever had its name before (a file or a link) is removed, and
// the new one is created without following links, executable by this user only. Closed on
// destruction; errors throw OrvantError naming the path.
class FreshFile {
public:
    explicit FreshFile(std::filesystem::path path);
    ~FreshFile();
    FreshFile(const FreshFile&) = delete;
    FreshFile& operator=(const FreshFile&) = delete;

    void write(std::string_view bytes);
    // Flushes and closes; further writes fail.
    void close();
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
#ifdef _WIN32
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};

} // namespace orvant::platform
