#include "platform/detached_process.h"

#include "core/error.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
extern char** environ;
#endif

namespace orvant::platform {

#ifdef _WIN32

namespace {

std::wstring widen(const std::string& s) {
    if (s.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// One argument quoted as the C runtime splits a command line (backslashes before a quote doubled).
std::wstring quoted_exactly(const std::wstring& arg) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

} // namespace

std::optional<long> start_detached(const std::string& program, const std::vector<std::string>& args) {
    std::wstring command = quoted_exactly(widen(program));
    for (const auto& a : args)
        command += L" " + quoted_exactly(widen(a));
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
        return std::nullopt;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<long>(pi.dwProcessId);
}

void start_independent(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::wstring command = quoted_exactly(program.wstring());
    for (const auto& a : args)
        command += L" " + quoted_exactly(widen(a));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // No handle is inherited; the new process has no console of ours and its own process group.
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &info))
        throw OrvantError("could not start \"" + program.string() + "\": error " + std::to_string(GetLastError()));
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
}

void terminate_process(long pid) {
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (h) {
        TerminateProcess(h, 1);
        CloseHandle(h);
    }
}

bool open_in_text_editor(const std::filesystem::path& file) {
    return start_detached("notepad.exe", {file.string()}).has_value();
}

const char* text_editor_name() {
    return "Notepad";
}

#else

std::optional<long> start_detached(const std::string& program, const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group: a Ctrl+C meant for the console never reaches it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp reports a program that cannot be run (missing, not executable) as its result.
    int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return std::nullopt;
    // Not waited for by the caller; reaped here so it never lingers as a zombie.
    std::thread([pid] {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }).detach();
    return static_cast<long>(pid);
}

namespace {

// Everything from `from` up, except `keep`. Only async-signal-safe calls: this runs between fork and exec.
void close_from(int from, int keep) {
    if (keep >= from) {
        if (keep > from && ::close_range(static_cast<unsigned>(from), static_cast<unsigned>(keep - 1), 0) != 0)
            for (int fd = from; fd < keep; ++fd)
                ::close(fd);
        from = keep + 1;
    }
    if (::close_range(static_cast<unsigned>(from), UINT_MAX, 0) == 0)
        return;
    long max = ::sysconf(_SC_OPEN_MAX);
    for (int fd = from; fd < (max > 0 ? max : 65536); ++fd)
        ::close(fd);
}

} // namespace

void start_independent(const std::filesystem::path& program, const std::vector<std::string>& args) {
    // Prepared before fork: the child may only make async-signal-safe calls.
    std::string path = program.string();
    std::vector<char*> argv;
    argv.push_back(path.data());
    std::vector<std::string> copies(args);
    for (auto& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The grandchild reports a failed exec through this close-on-exec pipe; a clean exec closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        throw OrvantError(std::string("could not start \"") + path + "\": " + std::strerror(errno));

    pid_t middle = ::fork();
    if (middle < 0) {
        int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        throw OrvantError(std::string("could not start \"") + path + "\": " + std::strerror(err));
    }
    if (middle == 0) {
        // A new session, and a second fork so that the program is not our child: it is never left
        // waiting for us, and we never have to wait for it.
        ::setsid();
        pid_t program_pid = ::fork();
        if (program_pid != 0)
            ::_exit(program_pid < 0 ? 1 : 0);
        int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            ::dup2(null_fd, STDIN_FILENO);
            ::dup2(null_fd, STDOUT_FILENO);
            ::dup2(null_fd, STDERR_FILENO);
        }
        close_from(3, report[1]);
        ::execv(argv[0], argv.data());
        int err = errno;
        [[maybe_unused]] auto written = ::write(report[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t got;
    while ((got = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof err))
        throw OrvantError(std::string("could not start \"") + path + "\": " + std::strerror(err));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw OrvantError(std::string("could not start \"") + path + "\": the process could not be created");
}

void terminate_process(long pid) {
    if (pid > 0)
        ::kill(static_cast<pid_t>(pid), SIGTERM);
}

bool open_in_text_editor(const std::filesystem::path& file) {
    return start_detached("xdg-open", {file.string()}).has_value();
}

const char* text_editor_name() {
    return "your text editor";
}

#endif

} // namespace orvant::platform
