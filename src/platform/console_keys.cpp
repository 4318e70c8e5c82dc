#include "platform/console_keys.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>

#ifdef _WIN32
#include <conio.h>
#include <windows.h>
#else
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace orvant::platform {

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

// -1 at end of input or on a read error.
int read_byte() {
    unsigned char b = 0;
    ssize_t n;
    do {
        n = ::read(STDIN_FILENO, &b, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1 ? b : -1;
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
    int b = read_byte();
    if (b < 0 || b == 4) // end of input, or Ctrl+D
        return {Key::Kind::End, 0};
    if (b != 27)
        return {Key::Kind::Byte, static_cast<unsigned char>(b)};
    // Escape: a special key's sequence (CSI "ESC [ params final" or SS3 "ESC O x") or Alt plus a key.
    if (!byte_ready(SEQUENCE_WAIT_MS))
        return {Key::Kind::Special, 0};
    int next = read_byte();
    if (next == '[') {
        while (byte_ready(SEQUENCE_WAIT_MS)) {
            int c = read_byte();
            if (c < 0 || (c >= 0x40 && c <= 0x7E))
                break;
        }
    } else if (next == 'O') {
        if (byte_ready(SEQUENCE_WAIT_MS))
            (void)read_byte();
    }
    return {Key::Kind::Special, 0};
}

void restore_terminal() {
    if (mode_saved && mode_changed) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
        mode_changed = 0;
    }
}

#endif

} // namespace orvant::platform
