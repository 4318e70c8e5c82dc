/*
 * Reads whole files, writes them in place, joins names to a base folder and clears old temporary
 * files. Reads build on each other, from read_bytes up to read_text_or_empty, and report failure
 * as an absent or empty value, whereas writes throw. join_inside works on the path's text alone,
 * so its target need not exist.
 */
#include "core/files.h"

#include "core/error.h"
#include "core/text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace orvant::files {

namespace {

[[noreturn]] void fail_write(const fs::path& path, int err) {
    throw OrvantError("could not write \"" + path.string() + "\": " + std::strerror(err));
}

void make_parent(const fs::path& path) {
    fs::path parent = path.parent_path();
    if (parent.empty())
        return;
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec)
        throw OrvantError("could not write \"" + path.string() + "\": " + ec.message());
}

// Writes all of data to fd; returns 0 or the errno of the failure.
int write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            // A signal came before anything was written, so the same bytes are tried again.
            if (errno == EINTR)
                continue;
            return errno;
        }
        // write may take fewer bytes than it was offered; the loop goes on with the rest.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

} // namespace

std::optional<std::string> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::error_code ec;
    // Opening a directory for reading can succeed on POSIX, so it is ruled out separately.
    if (fs::is_directory(path, ec))
        return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    // An empty file sets the fail bit on `buffer`, not on `in`, and so comes back as an empty
    // string rather than absent.
    if (in.bad())
        return std::nullopt;
    return std::move(buffer).str();
}

std::optional<std::string> read_text(const fs::path& path) {
    auto bytes = read_bytes(path);
    if (!bytes)
        return std::nullopt;
    if (text::valid_utf8(*bytes))
        return bytes;
    return text::decode_with_replacement(*bytes);
}

std::string read_text_or_empty(const fs::path& path) {
    return read_text(path).value_or(std::string());
}

void write_whole(const fs::path& path, std::string_view data) {
    make_parent(path);
    // An existing file is emptied but keeps its permissions; 0666 less the umask applies only to a
    // new one.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        fail_write(path, errno);
    int err = write_all(fd, data);
    // close can be the first to report a failed write; an earlier error takes precedence.
    if (::close(fd) != 0 && !err)
        err = errno;
    if (err)
        fail_write(path, err);
}

std::optional<fs::path> join_inside(const fs::path& base, std::string_view relative) {
    // A NUL would end the path early in the system calls that take it as a C string.
    if (relative.empty() || relative.find('\0') != std::string_view::npos)
        return std::nullopt;
    if (relative.front() == '/' || relative.front() == '\\')
        return std::nullopt;
    // A drive ("C:...") is absolute where such names exist.
    if (relative.size() >= 2 && relative[1] == ':' &&
        ((relative[0] >= 'A' && relative[0] <= 'Z') || (relative[0] >= 'a' && relative[0] <= 'z')))
        return std::nullopt;
    fs::path rel(relative);
    if (rel.is_absolute() || rel.has_root_path())
        return std::nullopt;
    std::string prefix = base.lexically_normal().string();
    if (prefix.empty())
        return std::nullopt;
    // The closing slash makes the comparison stop at a whole component: without it, base
    // "/data/notes" would also match "/data/notes2".
    if (prefix.back() != '/')
        prefix.push_back('/');
    // Normalising resolves ".." before the comparison: with base "/data", "a/../b" becomes
    // "/data/b" and passes, while "../x" becomes "/x" and is refused.
    std::string joined = (base / rel).lexically_normal().string();
    while (joined.size() > prefix.size() && joined.back() == '/')
        joined.pop_back();
    // A name that leads back to the base itself, such as ".", is no longer than the prefix and is
    // refused too.
    if (joined.size() <= prefix.size() || joined.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    return fs::path(joined);
}

std::string last_component(std::string_view name) {
    auto pos = name.find_last_of("/\\");
    // A name that ends in a slash gives an empty string.
    return std::string(pos == std::string_view::npos ? name : name.substr(pos + 1));
}

fs::path executable_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // Without a readable /proc link the current folder stands in.
    if (ec)
        return fs::current_path(ec);
    return exe.parent_path();
}

std::size_t remove_leftover_temps(const fs::path& folder, bool recursive, std::chrono::seconds quiet) {
    std::size_t removed = 0;
    std::error_code ec;
    const auto cutoff = fs::file_time_type::clock::now() - quiet;
    auto consider = [&](const fs::directory_entry& entry) {
        // Kept apart from `ec`, which ends the walk, so trouble with one entry does not stop the
        // others from being considered.
        std::error_code e;
        if (entry.path().extension() != ".tmp" || !entry.is_regular_file(e))
            return;
        auto written = entry.last_write_time(e);
        // A file whose time cannot be read is left in place.
        if (!e && written < cutoff && fs::remove(entry.path(), e))
            ++removed;
    };
    if (recursive) {
        for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            consider(*it);
    } else {
        for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            consider(*it);
    }
    return removed;
}

} // namespace orvant::files
