#include "core/atomic_file.h"

#include "core/error.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

// The C runtime only (no system API headers): this file is built for Windows too.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvant::files {

namespace {

std::atomic<unsigned long> g_temp_counter{0};

[[noreturn]] void fail(const fs::path& path, const std::string& reason) {
    throw OrvantError("could not write \"" + path.string() + "\": " + reason);
}

#ifdef _WIN32

int process_id() {
    return _getpid();
}

// A new file opened for writing, or -1 with errno set; never one that was there before.
int create_new(const fs::path& path, const AtomicWrite&) {
    int fd = -1;
    errno_t err = _wsopen_s(&fd, path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                            _S_IREAD | _S_IWRITE);
    if (err != 0) {
        errno = err;
        return -1;
    }
    return fd;
}

long write_some(int fd, std::string_view data) {
    return _write(fd, data.data(), static_cast<unsigned>(std::min<std::size_t>(data.size(), 1u << 30)));
}

int flush_to_disk(int fd) {
    return _commit(fd);
}

int close_file(int fd) {
    return _close(fd);
}

#else

int process_id() {
    return static_cast<int>(::getpid());
}

int create_new(const fs::path& path, const AtomicWrite& how) {
    const mode_t mode = how.owner_only ? 0600 : static_cast<mode_t>(how.mode);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    // The umask may have narrowed a private file further than the owner's own read and write.
    if (fd >= 0 && how.owner_only && ::fchmod(fd, 0600) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        errno = err;
        return -1;
    }
    return fd;
}

long write_some(int fd, std::string_view data) {
    return static_cast<long>(::write(fd, data.data(), data.size()));
}

int flush_to_disk(int fd) {
    return ::fsync(fd);
}

int close_file(int fd) {
    return ::close(fd);
}

#endif

// Writes all of `data`; 0 or the errno of the failure.
int write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const long n = write_some(fd, data);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

std::error_code replace(const fs::path& from, const fs::path& to) {
    auto rename = [&] {
        std::error_code ec;
        fs::rename(from, to, ec);
        return ec;
    };
#ifdef _WIN32
    return detail::retry_refused(rename, [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); });
#else
    return rename();
#endif
}

// A UTF-8 continuation byte, or the second half of a UTF-16 surrogate pair (Windows).
bool continues_character(fs::path::value_type c) {
#ifdef _WIN32
    return c >= 0xDC00 && c <= 0xDFFF;
#else
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
#endif
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

void write_parts(const fs::path& path, const std::string_view* parts, std::size_t count, const AtomicWrite& how) {
    const fs::path folder = path.parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec)
            fail(path, ec.message());
    }

    // Unique per process and write, so writers of one file at once never share a temporary file, and
    // created afresh, so nothing planted under that name (a link) is written through.
    // The target's name is cut short in it, so a name near the system's limit still leaves room; the
    // cut falls between characters (a listing of the folder meanwhile sees valid text).
    fs::path::string_type stem = path.filename().native();
    if (stem.size() > 200) {
        std::size_t cut = 200;
        while (cut > 0 && continues_character(stem[cut]))
            --cut;
        stem.resize(cut);
    }
    fs::path temp;
    int fd = -1;
    for (int tries = 0; fd < 0; ++tries) {
        fs::path name = fs::path::string_type(1, fs::path::value_type('.')) + stem;
        name += "." + std::to_string(process_id()) + "-" + std::to_string(g_temp_counter.fetch_add(1)) + ".tmp";
        temp = folder / name;
        fd = create_new(temp, how);
        if (fd < 0 && (errno != EEXIST || tries == 20))
            fail(path, std::strerror(errno));
    }

    int err = 0;
    for (std::size_t i = 0; i < count && !err; ++i)
        err = write_all(fd, parts[i]);
    if (!err && how.durability == Durability::synced && flush_to_disk(fd) != 0)
        err = errno;
    if (close_file(fd) != 0 && !err)
        err = errno;
    if (err) {
        remove_quietly(temp);
        fail(path, std::strerror(err));
    }
    if (std::error_code ec = replace(temp, path)) {
        remove_quietly(temp);
        fail(path, ec.message());
    }
    // The rename itself lasts only once the folder's entry is on disk.
    if (how.durability == Durability::synced)
        sync_folder(folder.empty() ? fs::path(".") : folder);
}

} // namespace

void write_atomic(const fs::path& path, std::string_view data, const AtomicWrite& how) {
    write_parts(path, &data, 1, how);
}

void write_atomic_parts(const fs::path& path, std::initializer_list<std::string_view> parts, const AtomicWrite& how) {
    write_parts(path, parts.begin(), parts.size(), how);
}

void sync_folder([[maybe_unused]] const fs::path& folder) {
#ifndef _WIN32
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
#endif
}

namespace detail {

std::error_code retry_refused(const std::function<std::error_code()>& attempt,
                              const std::function<void(std::chrono::milliseconds)>& wait) {
    constexpr int ATTEMPTS = 6;
    std::error_code ec;
    for (int i = 1; i <= ATTEMPTS; ++i) {
        ec = attempt();
        if (!ec || ec != std::errc::permission_denied || i == ATTEMPTS)
            break;
        wait(std::chrono::milliseconds(10 * i));
    }
    return ec;
}

} // namespace detail

} // namespace orvant::files
