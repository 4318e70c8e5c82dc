/*
 * Gathers user input into whole messages. On one path a reader thread turns a stream or single
 * keys into LineItems, and LineInput takes them from its source and joins lines that arrive in
 * quick succession, as pasted text does. On the other, EditedInput does the joining on top of a
 * line editor. Both hold a line read too far in a push-back list that is used before new input. An
 * interrupt arrives as an input item or through a shared atomic flag, and one that comes during a
 * reply first runs the registered handler.
 */
#include "console/input.h"

#include "console/colours.h"
#include "core/text.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

namespace orvant::console {

namespace {

// A count instead of a flag, so overlapping replies keep it above zero until the last one ends.
std::atomic<int> replies_in_progress{0};
// Set by the interrupt watcher and consumed with exchange(false), so one request is acted on once.
std::atomic<bool> interrupt_requested{false};

std::mutex& handler_mutex() {
    static std::mutex m;
    return m;
}
std::function<void()>& reply_interrupt_handler() {
    static auto* handler = new std::function<void()>(); // lives as long as the process
    return *handler;
}

// The handler is copied under the lock and called after its release, so it may itself call
// set_interrupt_during_reply without a deadlock.
void on_interrupt_during_reply() {
    std::function<void()> handler;
    {
        std::lock_guard lock(handler_mutex());
        handler = reply_interrupt_handler();
    }
    if (handler)
        handler();
}

// Leading whitespace is ignored: "  /help" counts as a command line.
bool is_command_line(std::string_view line) {
    const std::string stripped = text::lstrip(line);
    return !stripped.empty() && stripped.front() == '/';
}

} // namespace

void LineQueue::put(LineItem item) {
    {
        std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(item));
    }
    // Notifying after the lock is released lets the woken thread take the mutex at once.
    m_ready.notify_one();
}

// Without `seconds` the wait has no limit; an empty result means the time ran out. The predicate
// covers spurious wake-ups and items queued before the wait began.
std::optional<LineItem> LineQueue::take(std::optional<double> seconds) {
    std::unique_lock lock(m_mutex);
    auto ready = [&] { return !m_items.empty(); };
    if (!seconds)
        m_ready.wait(lock, ready);
    else if (!m_ready.wait_for(lock, std::chrono::duration<double>(*seconds), ready))
        return std::nullopt;
    LineItem item = std::move(m_items.front());
    m_items.pop_front();
    return item;
}

// Pushed-back items come first, without a look at the source or the interrupt flag. For new input
// the flag is tested before the wait, for a request already made, and after it, for one that came
// during the wait.
std::optional<LineItem> LineInput::_get_line(std::optional<double> timeout) {
    std::optional<LineItem> item;
    if (!m_pushback.empty()) {
        item = std::move(m_pushback.front());
        m_pushback.pop_front();
    } else {
        if (interrupt_requested.exchange(false))
            throw Interrupted();
        item = m_source.take(timeout);
        if (interrupt_requested.exchange(false))
            throw Interrupted();
    }
    if (item && item->kind == LineItem::Kind::Interrupt)
        throw Interrupted();
    return item;
}

// Waiting in slices of NEXT_LINE_WAIT brings control back to the flag test in _get_line even when
// no line arrives.
LineItem LineInput::next_line() {
    while (true)
        if (auto item = _get_line(NEXT_LINE_WAIT))
            return std::move(*item);
}

// The first line may take as long as it likes; further lines join while each arrives within the
// current gap, so "a", "b", "c" pasted together become "a\nb\nc". An interrupt while joining
// throws and drops the lines gathered so far.
std::string LineInput::read_message(std::string_view prompt, std::ostream& out) {
    out << prompt << std::flush;
    LineItem first = next_line();
    if (first.kind == LineItem::Kind::End)
        throw EndOfInput();
    std::vector<std::string> lines{std::move(first.text)};
    double gap = PASTE_GAP_FIRST;
    while (auto item = _get_line(gap)) {
        // A command is never merged into pasted text: it becomes the next message.
        if (item->kind == LineItem::Kind::End || is_command_line(item->text)) {
            // The end of input is pushed back as well, so the lines already gathered are still
            // returned and the next call throws EndOfInput.
            push_back(std::move(*item));
            break;
        }
        lines.push_back(std::move(item->text));
        gap = PASTE_GAP_MORE;
    }
    if (lines.size() > 1)
        out << "  " << GREY << "(" << lines.size() << " pasted lines sent as one message)" << RESET << "\n"
            << std::flush;
    return text::join(lines, "\n");
}

// ---- an editing terminal -----------------------------------------------------------------------------

std::string EditedInput::read_message(std::string_view prompt, std::ostream& out) {
    out << std::flush;
    std::vector<std::string> lines;
    bool complete = false; // a marked paste has ended
    bool pasted = false;
    if (!m_pushback.empty()) {
        LineItem item = std::move(m_pushback.front());
        m_pushback.pop_front();
        if (item.kind == LineItem::Kind::End)
            throw EndOfInput();
        if (item.kind == LineItem::Kind::Interrupt)
            throw Interrupted();
        // Shown where it is answered, after the prompt.
        out << prompt << item.text << "\n" << std::flush;
        lines.push_back(std::move(item.text));
    } else {
        EditedLine first = m_editor.read_line(prompt, std::nullopt);
        if (first.kind == EditedLine::Kind::End)
            throw EndOfInput();
        if (first.kind == EditedLine::Kind::Interrupt)
            throw Interrupted();
        // Once the terminal has marked a paste it marks them all: a typed line is then complete as it is.
        m_pastes_marked = m_pastes_marked || first.pasted;
        // The message is complete when the marked paste has ended, or when the terminal is known
        // to mark pastes and this line was typed. Otherwise the loop below waits to see whether
        // more lines follow.
        complete = first.paste_ends || (m_pastes_marked && !first.pasted);
        pasted = first.pasted;
        lines.push_back(std::move(first.text));
    }
    // A line from the push-back list leaves `complete` false, so here too timing decides whether
    // more lines belong to it.
    double gap = PASTE_GAP_FIRST;
    while (!complete) {
        EditedLine next = m_editor.read_line("", gap);
        if (next.kind == EditedLine::Kind::TimedOut)
            break;
        if (next.kind == EditedLine::Kind::Interrupt)
            throw Interrupted();
        if (next.kind == EditedLine::Kind::End) {
            // Kept for the next call, so the text before the end of input is still returned.
            push_back(LineItem::end());
            break;
        }
        // A command is never merged into pasted text: it becomes the next message.
        if (is_command_line(next.text)) {
            // The next call prints this line again after its prompt, so the editor is told to take
            // it back here. This must come before the text is moved away.
            m_editor.retract(next.text);
            push_back(LineItem::line(std::move(next.text)));
            break;
        }
        m_pastes_marked = m_pastes_marked || next.pasted;
        pasted = pasted || next.pasted;
        complete = next.paste_ends;
        lines.push_back(std::move(next.text));
        gap = PASTE_GAP_MORE;
    }
    // Pastes and messages of several lines are not handed to the editor to remember.
    if (lines.size() == 1 && !pasted)
        m_editor.remember(lines.front());
    if (lines.size() > 1)
        out << "  " << GREY << "(" << lines.size() << " pasted lines sent as one message)" << RESET << "\n"
            << std::flush;
    return text::join(lines, "\n");
}

// Unlike read_message, this returns the end of input as an item instead of throwing, so the caller
// must check the kind.
LineItem EditedInput::next_line() {
    if (!m_pushback.empty()) {
        LineItem item = std::move(m_pushback.front());
        m_pushback.pop_front();
        if (item.kind == LineItem::Kind::Interrupt)
            throw Interrupted();
        return item;
    }
    EditedLine line = m_editor.read_line("", std::nullopt);
    if (line.kind == EditedLine::Kind::Interrupt)
        throw Interrupted();
    if (line.kind == EditedLine::Kind::End)
        return LineItem::end();
    return LineItem::line(std::move(line.text));
}

// getline removes the "\n" but leaves the "\r" of a CR LF pair, which is trimmed here. The final
// End item releases a consumer that would otherwise wait for more lines.
void cooked_reader(std::istream& in, LineSource& lines) {
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        lines.put(LineItem::line(std::move(line)));
        line.clear();
    }
    lines.put(LineItem::end());
}

// Collects bytes in `buffer` and sends a line at a CR or LF, until the End key. Time between keys
// tells pasted from typed text: keys closer than BURST_GAP form a burst.
void raw_reader(KeySource& keys, LineSource& lines, const std::function<void(std::string_view)>& echo,
                const std::function<void()>& flush) {
    std::string buffer;
    // Far in the past, so the first key starts a new burst.
    double last = -1e9;
    // Lets the tail of a paste go out without Enter. Pasting "a\nb" sends "a" at the break and "b"
    // after PASTE_TAIL of silence; a "b" typed after a pause clears this flag and stays in the
    // buffer until Enter.
    bool burst_saw_break = false;
    bool after_cr = false;
    while (true) {
        if (!keys.key_waiting()) {
            // The last line of a paste that had no final line break.
            if (!buffer.empty() && burst_saw_break && keys.now() - last > PASTE_TAIL) {
                echo("\n");
                lines.put(LineItem::line(std::move(buffer)));
                buffer.clear();
            }
            if (flush)
                flush();
            // Without this pause the polling loop would keep a processor core busy.
            keys.sleep(READER_POLL);
            continue;
        }
        const platform::Key key = keys.read_key();
        const double now = keys.now();
        if (now - last > BURST_GAP)
            burst_saw_break = false;
        last = now;
        // The mark holds for just the next key, so CR LF gives one line while LF LF gives a line
        // and then an empty one.
        const bool was_after_cr = after_cr;
        after_cr = false;
        if (key.kind == platform::Key::Kind::Special)
            continue;
        if (key.kind == platform::Key::Kind::End) {
            lines.put(LineItem::end());
            return;
        }
        const unsigned char c = key.byte;
        // Byte 3 is Ctrl+C, which arrives as an ordinary key in raw mode. During a reply the
        // handler runs first; the queued item then makes the consumer throw Interrupted, and the
        // unfinished line is dropped.
        if (c == 3) {
            if (reply_in_progress())
                on_interrupt_during_reply();
            lines.put(LineItem::interrupt());
            buffer.clear();
        } else if (c == '\n' && was_after_cr) {
            // the second half of a CR LF pair
        } else if (c == '\r' || c == '\n') {
            echo("\n");
            lines.put(LineItem::line(std::move(buffer)));
            // A moved-from string has an unspecified value, so it is cleared before the next line
            // is gathered.
            buffer.clear();
            burst_saw_break = true;
            after_cr = c == '\r';
        } else if (c == 8 || c == 127) {
            // In UTF-8 "é" is C3 A9: A9 has the continuation pattern 10xxxxxx and goes in the
            // loop, then C3 goes as the lead byte. An empty buffer echoes nothing, which protects
            // the prompt from being erased.
            if (!buffer.empty()) {
                // One whole character: its continuation bytes and its lead byte.
                while (!buffer.empty() && (static_cast<unsigned char>(buffer.back()) & 0xC0) == 0x80)
                    buffer.pop_back();
                if (!buffer.empty())
                    buffer.pop_back();
                echo("\b \b");
            }
        } else {
            buffer.push_back(static_cast<char>(c));
            echo(std::string_view(reinterpret_cast<const char*>(&c), 1));
        }
    }
}

// Counting in the constructor and destructor keeps the number right even when a reply ends with an
// exception.
ReplyInProgress::ReplyInProgress() {
    ++replies_in_progress;
}
ReplyInProgress::~ReplyInProgress() {
    --replies_in_progress;
}
bool reply_in_progress() {
    return replies_in_progress.load() > 0;
}

void set_interrupt_during_reply(std::function<void()> handler) {
    std::lock_guard lock(handler_mutex());
    reply_interrupt_handler() = std::move(handler);
}

bool take_interrupt_request() {
    return interrupt_requested.exchange(false);
}

void install_interrupt_signal() {
    // Called outside the signal handler, so ending the program may do more than a handler may.
    platform::watch_interrupts([] {
        // _Exit runs no destructors or exit hooks, so cleanup has to happen in the handler, and
        // the terminal is restored just before it. 130 is the shell convention for an interrupt:
        // 128 plus signal number 2.
        if (reply_in_progress()) {
            on_interrupt_during_reply();
            platform::restore_terminal();
            std::_Exit(130);
        }
        // Stored before the wake-up, so the woken editor finds the request already set.
        interrupt_requested.store(true);
        platform::wake_input_wait(); // the line editor sleeps until a key or this
    });
}

namespace {

class TerminalKeys : public KeySource {
public:
    bool key_waiting() override { return m_keys.key_waiting(); }
    platform::Key read_key() override { return m_keys.read_key(); }
    double now() override {
        // A steady clock, so that a change of the system time cannot distort the gaps between
        // keys.
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    void sleep(double seconds) override { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

private:
    platform::RawKeys m_keys;
};

void write_out(std::string_view s) {
    std::cout << s;
}

} // namespace

// The choice between raw and cooked input is made on the calling thread, before the reader starts.
// The thread is detached and holds `lines` by reference, so `lines` must outlive it.
void start_reader_thread(LineSource& lines, bool cooked) {
    std::unique_ptr<TerminalKeys> keys;
    if (!cooked && platform::stdin_is_terminal()) {
        try {
            keys = std::make_unique<TerminalKeys>();
        } catch (const OrvantError&) {
            keys.reset(); // raw reading failed: cooked input takes over
        }
    }
    std::thread([&lines, keys = std::move(keys)]() mutable {
        if (keys) {
            raw_reader(*keys, lines, write_out, [] { std::cout << std::flush; });
            // The terminal goes back to its own mode once input has ended.
            keys.reset();
            return;
        }
        cooked_reader(std::cin, lines);
    }).detach();
}

} // namespace orvant::console
