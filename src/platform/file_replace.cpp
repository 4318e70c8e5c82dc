/*
 * Puts a whole file on disk and moves one file over another, with separate code for Windows and
 * Linux. For a replacement that survives a power cut the order is _write_synced on a temporary
 * file, _replace_file onto the target, then _sync_folder on its folder. Writing and syncing come
 * first so that the target's name never points at data still in memory. The write step throws, the
 * move returns an error code, and no state is kept between calls.
 */
#include "platform/file_replace.h"

#include "core/error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace orvant::platform {

namespace {

// Takes the error number as a value because closing the descriptor first may overwrite errno.
[[noreturn]] void fail(const fs::path& path, std::string_view what, int err) {
    throw OrvantError("could not " + std::string(what) + " \"" + path.string() + "\": " + std::strerror(err));
}

} // namespace

#ifdef _WIN32

void _write_synced(const fs::path& path, std::string_view data) {
    int fd = -1;
    if (_wsopen_s(&fd, path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _SH_DENYNO, _S_IREAD | _S_IWRITE) !=
        0)
        fail(path, "create", errno);
    std::size_t done = 0;
    while (done < data.size()) {
        // _write returns an int, so a chunk is capped at 1 GiB to keep the count positive; 2.5 GiB
        // goes out as 1, 1 and 0.5.
        unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(data.size() - done, 1u << 30));
        int n = _write(fd, data.data() + done, chunk);
        if (n < 0) {
            int err = errno;
            _close(fd);
            fail(path, "write", err);
        }
        done += static_cast<std::size_t>(n);
    }
    if (_commit(fd) != 0) {
        int err = errno;
        _close(fd);
        fail(path, "sync", err);
    }
    if (_close(fd) != 0)
        fail(path, "close", errno);
}

void _sync_folder(const fs::path&) {}

int _process_id() {
    return _getpid();
}

#else

void _write_synced(const fs::path& path, std::string_view data) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fail(path, "create", errno);
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            ::close(fd);
            fail(path, "write", err);
        }
        // A write may accept fewer bytes than asked, so the next one resumes after those taken.
        // Empty data skips the loop and leaves an empty file.
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        fail(path, "sync", err);
    }
    if (::close(fd) != 0)
        fail(path, "close", errno);
}

int _process_id() {
    return static_cast<int>(::getpid());
}

void _sync_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

#endif

std::error_code _retry_on_permission(const std::function<std::error_code()>& attempt,
                                     const std::function<void(std::chrono::milliseconds)>& wait) {
    constexpr int ATTEMPTS = 6;
    std::error_code ec;
    for (int i = 1; i <= ATTEMPTS; ++i) {
        ec = attempt();
        // The sixth refusal leaves before the wait, so the waits add up to 150 ms at most.
        // Comparing with std::errc matches system codes that map to permission_denied, not one raw
        // number.
        if (!ec || ec != std::errc::permission_denied || i == ATTEMPTS)
            break;
        wait(std::chrono::milliseconds(10 * i));
    }
    return ec;
}

std::error_code _replace_file(const fs::path& from, const fs::path& to) {
    auto rename = [&] {
        std::error_code ec;
        fs::rename(from, to, ec);
        return ec;
    };
#ifdef _WIN32
    return _retry_on_permission(rename, [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); });
#else
    // A rename cannot cross file systems on Linux, so both paths must lie on the same one.
    return rename();
#endif
}

} // namespace orvant::platform
