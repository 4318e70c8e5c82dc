#include "platform/private_files.h"

#include "core/error.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvant::platform {

namespace fs = std::filesystem;

namespace {

OrvantError failure(const fs::path& path, const std::string& reason) {
    return OrvantError("could not write \"" + path.string() + "\": " + reason);
}

} // namespace

#ifdef _WIN32

fs::path private_folder(const std::vector<fs::path>&, std::string_view name) {
    // The temporary folder of a Windows user is that user's own (under the user's profile).
    std::error_code ec;
    fs::path folder = fs::temp_directory_path(ec) / std::string(name);
    if (ec)
        throw OrvantError("no temporary folder: " + ec.message());
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(fs::symlink_status(folder)))
        throw OrvantError("could not make the folder \"" + folder.string() + "\"");
    return folder;
}

FreshFile::FreshFile(fs::path path) : m_path(std::move(path)) {
    DeleteFileW(m_path.c_str());
    // CREATE_NEW fails on any entry of that name, a reparse point included.
    HANDLE h = CreateFileW(m_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw failure(m_path, "error " + std::to_string(GetLastError()));
    m_handle = h;
}

FreshFile::~FreshFile() {
    if (m_handle)
        CloseHandle(static_cast<HANDLE>(m_handle));
}

void FreshFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!m_handle || !WriteFile(static_cast<HANDLE>(m_handle), bytes.data(), chunk, &written, nullptr))
            throw failure(m_path, "error " + std::to_string(GetLastError()));
        bytes.remove_prefix(written);
    }
}

void FreshFile::close() {
    if (!m_handle)
        return;
    HANDLE h = static_cast<HANDLE>(m_handle);
    m_handle = nullptr;
    bool flushed = FlushFileBuffers(h);
    if (!CloseHandle(h) || !flushed)
        throw failure(m_path, "error " + std::to_string(GetLastError()));
}

#else

namespace {

// The folder is usable when it is a real folder of ours; then it is made private (0700).
bool claim(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        return false;
    return true;
}

} // namespace

fs::path private_folder(const std::vector<fs::path>& bases, std::string_view name) {
    for (const auto& base : bases) {
        std::error_code ec;
        if (!base.is_absolute() || !fs::is_directory(base, ec))
            continue;
        fs::path folder = base / std::string(name);
        if (claim(folder))
            return folder;
    }
    // The shared temporary folder: a name of this user's, which must be ours and not a link.
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (!ec) {
        fs::path folder = temp / (std::string(name) + "-" + std::to_string(::geteuid()));
        if (claim(folder))
            return folder;
    }
    throw OrvantError("no private folder for \"" + std::string(name) + "\" could be made");
}

FreshFile::FreshFile(fs::path path) : m_path(std::move(path)) {
    // unlink removes a link itself, never its target; O_EXCL with O_NOFOLLOW then refuses anything that
    // appeared under the name in between.
    if (::unlink(m_path.c_str()) != 0 && errno != ENOENT)
        throw failure(m_path, std::strerror(errno));
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (m_fd < 0)
        throw failure(m_path, std::strerror(errno));
}

FreshFile::~FreshFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void FreshFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = m_fd < 0 ? -1 : ::write(m_fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw failure(m_path, m_fd < 0 ? "the file is closed" : std::strerror(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void FreshFile::close() {
    if (m_fd < 0)
        return;
    int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
        throw failure(m_path, std::strerror(errno));
}

#endif

} // namespace orvant::platform
