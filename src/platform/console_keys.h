#pragma once

// The console's raw key reading. Linux: the terminal in non-canonical mode without echo or signal
// keys, restored on every way out (normal exit, the terminating signals). Windows: the console's own
// key reading. Either way the reader above sees the same kinds of keys.

#include "core/error.h"

#include <functional>
#include <string>

namespace orvant::platform {

// UTF-8 input and output; on Windows also processed output with wrapping and escape sequences.
// Failures are ignored.
void prepare_console();

bool stdin_is_terminal();

struct Key {
    enum class Kind {
        Byte,    // one byte of text (UTF-8), control characters included
        Special, // a special key (arrow, function key): dropped by the reader
        End,     // end of input: Ctrl+D (Ctrl+Z on Windows) or the input closed
    };
    Kind kind = Kind::Byte;
    unsigned char byte = 0;
};

// While one exists, keys are read one at a time without waiting for Enter. Only one at a time.
class RawKeys {
public:
    // Throws OrvantError when the terminal cannot be switched.
    RawKeys();
    ~RawKeys();
    RawKeys(const RawKeys&) = delete;
    RawKeys& operator=(const RawKeys&) = delete;

    // True when a key can be read without waiting.
    bool key_waiting();
    // The next key (waits for it).
    Key read_key();
};

// Records the terminal's mode as it is now (unless already recorded), so that restore_terminal(), the
// terminating signals and the process's exit put it back, whoever changes it later. Throws OrvantError
// when standard input is no terminal.
void save_terminal_mode();

// The width of the terminal that standard output shows, in columns; 0 when unknown.
int terminal_columns();

// A file path in this system's form, for hints ("/path/file.docx").
std::string example_document_path();

// Puts the terminal back as it was before the first RawKeys; safe to call from a signal handler and
// more than once.
void restore_terminal();

// One byte of standard input, waiting for it (an interrupted wait is resumed); -1 at the end of input
// or on a read error.
int read_input_byte();

// Waits until standard input has a byte to read, wake_input_wait() is called, or `ms` milliseconds
// have passed (negative: no limit). On Windows standard input must be a console to be waited on.
enum class InputWait { Byte, Woken, TimedOut };
InputWait wait_for_input(int ms);
// Ends the wait_for_input under way, or else the next one, at once; from any thread.
void wake_input_wait();

// Ctrl+C as the system delivers it (SIGINT on Linux; the console's Ctrl+C and Ctrl+Break events on
// Windows) calls `on_interrupt` outside any signal handler, so it may lock, print and end the program.
// Linux: the signal handler writes one byte to a pipe that a thread of its own waits on, started by the
// first call and ended at exit. A later call replaces the function.
void watch_interrupts(std::function<void()> on_interrupt);
// Ctrl+C gets its default action back and the waiting thread is ended (joined). Safe more than once.
void stop_watching_interrupts();

} // namespace orvant::platform
