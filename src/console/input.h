#pragma once

// Console input: the line queue filled by the reader thread, the push-back list, and the reading of
// one message, which tells a pasted block (lines arriving close together) from typed lines.

#include "core/error.h"
#include "platform/console_keys.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orvant::console {

inline constexpr double PASTE_GAP_FIRST = 1.3; // seconds to wait for a second line
inline constexpr double PASTE_GAP_MORE = 1.5;  // seconds to wait for each further line
inline constexpr double BURST_GAP = 0.1;       // keystrokes further apart start a new burst
inline constexpr double PASTE_TAIL = 0.9;      // silence that completes a paste's last line
inline constexpr double READER_POLL = 0.02;
inline constexpr double NEXT_LINE_WAIT = 0.3;

class EndOfInput : public OrvantError {
public:
    EndOfInput() : OrvantError("end of input") {}
};

class Interrupted : public OrvantError {
public:
    Interrupted() : OrvantError("interrupted") {}
};

struct LineItem {
    enum class Kind { Text, End, Interrupt };
    Kind kind = Kind::Text;
    std::string text;

    static LineItem line(std::string t) { return {Kind::Text, std::move(t)}; }
    static LineItem end() { return {Kind::End, {}}; }
    static LineItem interrupt() { return {Kind::Interrupt, {}}; }
};

// Where lines come from: the reader thread's queue, or a scripted source in tests.
class LineSource {
public:
    virtual ~LineSource() = default;
    virtual void put(LineItem item) = 0;
    // The next item, waiting up to `seconds` (absent: wait as long as it takes); absent on time-out.
    virtual std::optional<LineItem> take(std::optional<double> seconds) = 0;
};

// The process's line queue `_lines`.
class LineQueue : public LineSource {
public:
    void put(LineItem item) override;
    std::optional<LineItem> take(std::optional<double> seconds) override;

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<LineItem> m_items;
};

// What the command loop reads: whole messages, and single lines for /paste.
class MessageInput {
public:
    virtual ~MessageInput() = default;
    // One message, possibly several pasted lines joined by line breaks. Throws EndOfInput, Interrupted.
    virtual std::string read_message(std::string_view prompt, std::ostream& out) = 0;
    // A text line or the end marker; throws Interrupted.
    virtual LineItem next_line() = 0;
    // Read again before anything else, oldest first.
    virtual void push_back(LineItem item) = 0;
};

// Reading lines and messages on the main thread from a line source; owns the push-back list `_pushback`.
class LineInput : public MessageInput {
public:
    explicit LineInput(LineSource& source) : m_source(source) {}

    // The oldest pushed-back item, else the queue's next within `timeout` (absent: time-out).
    // The interrupt marker (or an interrupt requested by a signal) throws Interrupted.
    std::optional<LineItem> _get_line(std::optional<double> timeout);
    // Waits in short steps so an interrupt is noticed.
    LineItem next_line() override;
    std::string read_message(std::string_view prompt, std::ostream& out) override;
    void push_back(LineItem item) override { m_pushback.push_back(std::move(item)); }

private:
    LineSource& m_source;
    std::deque<LineItem> m_pushback;
};

// ---- an editing terminal -----------------------------------------------------------------------------

// One line from a line editor.
struct EditedLine {
    enum class Kind {
        Text,      // a finished line
        TimedOut,  // nothing finished in time (a line begun stays for the next prompt)
        End,       // end of input
        Interrupt, // Ctrl+C on an empty line, or while waiting
    };
    Kind kind = Kind::Text;
    std::string text;
    bool pasted = false;     // a line of a block the terminal marked as pasted
    bool paste_ends = false; // the last line of that block
};

// What the message reader needs from a line editor (libedit in the program, scripted in tests).
class LineEditor {
public:
    virtual ~LineEditor() = default;
    // One line edited after `prompt`. With `within`, nothing is shown unless a key comes within that
    // many seconds, and the line counts only when it is finished in that time.
    virtual EditedLine read_line(std::string_view prompt, std::optional<double> within) = 0;
    // Takes the line just read off the screen again (it will be shown after the next prompt).
    virtual void retract(std::string_view line) = 0;
    // A line for the history that Up and Down walk.
    virtual void remember(std::string_view line) = 0;
};

// Messages from a line editor with the same rules as LineInput: lines finished within the paste gaps
// after the first join it, a command line never joins (it is the next message). A block the terminal
// marks as pasted is complete when it ends, without waiting; once a terminal has marked one, a typed
// line is complete at once too. Single typed lines go to the history; pasted ones never do.
class EditedInput : public MessageInput {
public:
    explicit EditedInput(LineEditor& editor) : m_editor(editor) {}
    std::string read_message(std::string_view prompt, std::ostream& out) override;
    LineItem next_line() override;
    void push_back(LineItem item) override { m_pushback.push_back(std::move(item)); }

private:
    LineEditor& m_editor;
    std::deque<LineItem> m_pushback;
    bool m_pastes_marked = false;
};

// Cooked reader: standard input line by line, each without its trailing CR and LF; the end marker at
// the end of input.
void cooked_reader(std::istream& in, LineSource& lines);

// What the raw reader needs from its keyboard and clock; the terminal's in the program, scripted in tests.
class KeySource {
public:
    virtual ~KeySource() = default;
    virtual bool key_waiting() = 0;
    virtual platform::Key read_key() = 0;
    virtual double now() = 0; // seconds on a steady clock
    virtual void sleep(double seconds) = 0;
};

// Raw reader: keys as they come, echoed through `echo`, lines put on `lines`. Returns after the end
// marker. `flush` is called while the reader idles.
void raw_reader(KeySource& keys, LineSource& lines, const std::function<void(std::string_view)>& echo,
                const std::function<void()>& flush = {});

// ---- interrupts while a reply is produced -----------------------------------------------------------

// While one exists, an interrupt ends the program (through the handler below) instead of being queued.
class ReplyInProgress {
public:
    ReplyInProgress();
    ~ReplyInProgress();
    ReplyInProgress(const ReplyInProgress&) = delete;
    ReplyInProgress& operator=(const ReplyInProgress&) = delete;
};
bool reply_in_progress();
// True once after Ctrl+C arrived as a signal while no reply was produced.
bool take_interrupt_request();
// Called (from the reader thread) for an interrupt during a reply; the program sets one that ends it.
void set_interrupt_during_reply(std::function<void()> handler);
// Ctrl+C as a signal (cooked input, or the line editor between lines): noticed by _get_line and the
// line editor, or ends the program during a reply. Watched until the process exits.
void install_interrupt_signal();

// Starts the reader thread (detached) that feeds `lines` from standard input: the raw reader on a
// terminal unless `cooked` is set, falling back to the cooked reader when raw reading fails.
void start_reader_thread(LineSource& lines, bool cooked);

} // namespace orvant::console
