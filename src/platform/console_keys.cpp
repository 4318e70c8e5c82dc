#include "platform/console_keys.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#ifdef _WIN32
#include <conio.h>
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#endif

namespace orvant::platform {

namespace {

// What watch_interrupts was given; never destroyed, so a Ctrl+C late in the exit still finds it.
std::mutex& interrupt_mutex() {
    static auto* m = new std::mutex();
    return *m;
}
std::function<void()>& interrupt_function() {
    static auto* f = new std::function<void()>();
    return *f;
}

void call_interrupt_function() {
    std::function<void()> f;
    {
        std::lock_guard lock(interrupt_mutex());
        f = interrupt_function();
    }
    if (f)
        f();
}

} // namespace

#ifdef _WIN32

void prepare_console() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out != INVALID_HANDLE_VALUE)
        SetConsoleMode(out, 7); // processed output, wrap at end of line, terminal sequences
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
}

bool stdin_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

namespace {
std::deque<unsigned char> pending; // the UTF-8 bytes of the last character not yet handed out
}

RawKeys::RawKeys() {}
RawKeys::~RawKeys() {}

bool RawKeys::key_waiting() {
    return !pending.empty() || _kbhit() != 0;
}

Key RawKeys::read_key() {
    if (!pending.empty()) {
        unsigned char b = pending.front();
        pending.pop_front();
        return {Key::Kind::Byte, b};
    }
    wint_t c = _getwch();
    if (c == 0 || c == 0xE0) { // a special key: its second code follows
        (void)_getwch();
        return {Key::Kind::Special, 0};
    }
    if (c == 26)
        return {Key::Kind::End, 0};
    char32_t cp = c;
    if (c >= 0xD800 && c <= 0xDBFF) {
        wint_t low = _getwch();
        cp = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    }
    char buf[4];
    int n = 0;
    if (cp < 0x80) {
        buf[n++] = static_cast<char>(cp);
    } else if (cp < 0x800) {
        buf[n++] = static_cast<char>(0xC0 | (cp >> 6));
        buf[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        buf[n++] = static_cast<char>(0xE0 | (cp >> 12));
        buf[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        buf[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        buf[n++] = static_cast<char>(0xF0 | (cp >> 18));
        buf[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        buf[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        buf[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    }
    for (int i = 1; i < n; ++i)
        pending.push_back(static_cast<unsigned char>(buf[i]));
    return {Key::Kind::Byte, static_cast<unsigned char>(buf[0])};
}

void restore_terminal() {}

void save_terminal_mode() {}

int terminal_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

std::string example_document_path() {
    return "C:\\path\\file.docx";
}

int read_input_byte() {
    unsigned char b = 0;
    DWORD n = 0;
    return ReadFile(GetStdHandle(STD_INPUT_HANDLE), &b, 1, &n, nullptr) && n == 1 ? b : -1;
}

namespace {

HANDLE wake_event() {
    static HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr); // cleared by the wait it ends
    return event;
}

} // namespace

InputWait wait_for_input(int ms) {
    const HANDLE handles[] = {wake_event(), GetStdHandle(STD_INPUT_HANDLE)};
    const DWORD r = WaitForMultipleObjects(2, handles, FALSE, ms < 0 ? INFINITE : static_cast<DWORD>(ms));
    if (r == WAIT_OBJECT_0)
        return InputWait::Woken;
    if (r == WAIT_OBJECT_0 + 1)
        return InputWait::Byte;
    return InputWait::TimedOut;
}

void wake_input_wait() {
    SetEvent(wake_event());
}

namespace {

bool control_handler_set = false; // under interrupt_mutex()

// The system calls it on a thread of its own.
BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    call_interrupt_function();
    return TRUE;
}

} // namespace

void watch_interrupts(std::function<void()> on_interrupt) {
    std::lock_guard lock(interrupt_mutex());
    interrupt_function() = std::move(on_interrupt);
    if (!control_handler_set)
        control_handler_set = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

void stop_watching_interrupts() {
    std::lock_guard lock(interrupt_mutex());
    if (control_handler_set)
        SetConsoleCtrlHandler(on_console_event, FALSE);
    control_handler_set = false;
}

#else

void prepare_console() {
    // The terminal speaks UTF-8 already; the program's own text is UTF-8 bytes.
}

bool stdin_is_terminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

namespace {

struct termios saved_mode;
volatile sig_atomic_t mode_saved = 0;
volatile sig_atomic_t mode_changed = 0;

constexpr int RESTORING_SIGNALS[] = {SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

void on_fatal_signal(int sig) {
    restore_terminal();
    // Default action of the signal, now with the terminal as it was.
    std::signal(sig, SIG_DFL);
    ::raise(sig);
}

void restore_at_exit() {
    restore_terminal();
}

// Waits up to `ms` for a byte on standard input.
bool byte_ready(int ms) {
    struct pollfd p {
        STDIN_FILENO, POLLIN, 0
    };
    int r;
    do {
        r = ::poll(&p, 1, ms);
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

// Bytes of an escape sequence arrive together; a lone Escape key has nothing behind it.
constexpr int SEQUENCE_WAIT_MS = 30;

void save_mode_once() {
    if (mode_saved)
        return;
    if (::tcgetattr(STDIN_FILENO, &saved_mode) != 0)
        throw OrvantError(std::string("could not read the terminal mode: ") + std::strerror(errno));
    mode_saved = 1;
    std::atexit(restore_at_exit);
    for (int sig : RESTORING_SIGNALS)
        std::signal(sig, on_fatal_signal);
}

} // namespace

void save_terminal_mode() {
    save_mode_once();
    mode_changed = 1;
}

int terminal_columns() {
    struct winsize size {};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

std::string example_document_path() {
    return "/path/file.docx";
}

RawKeys::RawKeys() {
    save_mode_once();
    struct termios raw = saved_mode;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    // Carriage returns reach the reader as typed, so a CR LF pair can be told from two line breaks.
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0)
        throw OrvantError(std::string("could not switch the terminal to raw input: ") + std::strerror(errno));
    mode_changed = 1;
}

RawKeys::~RawKeys() {
    restore_terminal();
}

bool RawKeys::key_waiting() {
    return byte_ready(0);
}

Key RawKeys::read_key() {
    int b = read_input_byte();
    if (b < 0 || b == 4) // end of input, or Ctrl+D
        return {Key::Kind::End, 0};
    if (b != 27)
        return {Key::Kind::Byte, static_cast<unsigned char>(b)};
    // Escape: a special key's sequence (CSI "ESC [ params final" or SS3 "ESC O x") or Alt plus a key.
    if (!byte_ready(SEQUENCE_WAIT_MS))
        return {Key::Kind::Special, 0};
    int next = read_input_byte();
    if (next == '[') {
        while (byte_ready(SEQUENCE_WAIT_MS)) {
            int c = read_input_byte();
            if (c < 0 || (c >= 0x40 && c <= 0x7E))
                break;
        }
    } else if (next == 'O') {
        if (byte_ready(SEQUENCE_WAIT_MS))
            (void)read_input_byte();
    }
    return {Key::Kind::Special, 0};
}

void restore_terminal() {
    if (mode_saved && mode_changed) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
        mode_changed = 0;
    }
}

int read_input_byte() {
    unsigned char b = 0;
    ssize_t n;
    do {
        n = ::read(STDIN_FILENO, &b, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1 ? b : -1;
}

namespace {

// Written to by wake_input_wait, waited on beside standard input; made once, never closed.
const int* wake_pipe() {
    static const int* fds = [] {
        static int p[2] = {-1, -1};
        if (::pipe(p) == 0)
            for (const int fd : p) {
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            }
        return p;
    }();
    return fds;
}

} // namespace

InputWait wait_for_input(int ms) {
    const int* wake = wake_pipe();
    struct pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {wake[0], POLLIN, 0}};
    const int r = ::poll(p, wake[0] >= 0 ? 2 : 1, ms < 0 ? -1 : ms);
    if (r > 0 && (p[1].revents & POLLIN)) {
        char drained[64];
        while (::read(wake[0], drained, sizeof drained) > 0) {
        }
        return InputWait::Woken;
    }
    if (r > 0)
        return InputWait::Byte;
    // A signal cut the wait short: the caller looks at what it may have brought, as after a wake.
    return r < 0 && errno == EINTR ? InputWait::Woken : InputWait::TimedOut;
}

void wake_input_wait() {
    const char b = 'w';
    (void)!::write(wake_pipe()[1], &b, 1);
}

namespace {

// The self-pipe: the SIGINT handler writes a byte to it for each Ctrl+C; closing its write end ends
// the thread that waits on it.
int interrupt_pipe[2] = {-1, -1};
std::thread* interrupt_watcher = nullptr; // under interrupt_mutex()

extern "C" void on_interrupt_signal(int) {
    const int saved = errno;
    const char b = 'i';
    // The write end does not block: with the pipe full, a Ctrl+C already waits to be handled.
    (void)!::write(interrupt_pipe[1], &b, 1);
    errno = saved;
}

void watch_pipe(int fd) {
    while (true) {
        char b = 0;
        const ssize_t n = ::read(fd, &b, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != 1)
            return;
        call_interrupt_function();
    }
}

void stop_at_exit() {
    stop_watching_interrupts();
}

} // namespace

void watch_interrupts(std::function<void()> on_interrupt) {
    std::lock_guard lock(interrupt_mutex());
    interrupt_function() = std::move(on_interrupt);
    if (interrupt_watcher)
        return;
    if (::pipe(interrupt_pipe) != 0)
        throw OrvantError(std::string("could not watch for Ctrl+C: ") + std::strerror(errno));
    for (const int fd : interrupt_pipe)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(interrupt_pipe[1], F_SETFL, ::fcntl(interrupt_pipe[1], F_GETFL) | O_NONBLOCK);
    interrupt_watcher = new std::thread(watch_pipe, interrupt_pipe[0]);
    static const bool registered = (std::atexit(stop_at_exit), true);
    (void)registered;
    struct sigaction action {};
    action.sa_handler = on_interrupt_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
}

void stop_watching_interrupts() {
    std::unique_ptr<std::thread> watcher;
    {
        std::lock_guard lock(interrupt_mutex());
        if (!interrupt_watcher)
            return;
        std::signal(SIGINT, SIG_DFL);
        watcher.reset(std::exchange(interrupt_watcher, nullptr));
        ::close(std::exchange(interrupt_pipe[1], -1));
    }
    if (watcher->get_id() == std::this_thread::get_id()) {
        // The program is ended from the watcher's own function: the exit ends the thread.
        watcher->detach();
        return;
    }
    watcher->join(); // it reads the end of the pipe
    ::close(std::exchange(interrupt_pipe[0], -1));
}

#endif

} // namespace orvant::platform
