#include "console/line_editor.h"

#ifdef ORVANT_HAS_LIBEDIT

#include "console/wrap.h"
#include "core/files.h"
#include "core/text.h"
#include "platform/console_keys.h"

#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <histedit.h>
#include <iostream>
#include <langinfo.h>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace orvant::console {

namespace {

// Keys the reading below hands the editor for what it noticed itself; bound to the functions further
// down. Private parameter numbers no terminal sends.
constexpr const char* INTERRUPT_KEYS = "\033[9001~";
constexpr const char* RAN_OUT_KEYS = "\033[9002~";
constexpr const char* END_KEYS = "\033[9003~";
constexpr std::string_view PASTE_END = "\033[201~";
constexpr int CONTINUATION_MS = 20;    // a character's further bytes come right behind its first
constexpr int PASTE_SILENCE_MS = 2000; // a bracketed paste whose end never comes ends here
constexpr const char* BRACKETS_ON = "\033[?2004h";
constexpr const char* BRACKETS_OFF = "\033[?2004l";

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Rounded up, and one more: the moment has passed when the wait ends.
int ms_until(double until) {
    return static_cast<int>(std::ceil(std::max(0.0, until - now()) * 1000.0)) + 1;
}

bool byte_ready(int ms) {
    struct pollfd p {
        STDIN_FILENO, POLLIN, 0
    };
    const int r = ::poll(&p, 1, ms);
    return r > 0;
}

// Escape sequences in a prompt are marked so the editor does not count them as columns.
std::string marked_prompt(std::string_view prompt) {
    std::string out;
    for (std::size_t i = 0; i < prompt.size(); ++i) {
        if (prompt[i] == '\033') {
            std::size_t end = i + 1;
            if (end < prompt.size() && prompt[end] == '[')
                while (++end < prompt.size() && !(prompt[end] >= 0x40 && prompt[end] <= 0x7E))
                    ;
            end = std::min(end + 1, prompt.size());
            out += '\1';
            out.append(prompt.substr(i, end - i));
            out += '\1';
            i = end - 1;
        } else {
            out += prompt[i];
        }
    }
    return out;
}

// Rows a line of text took on the screen.
std::size_t rows_of(std::string_view text) {
    const std::size_t width = output_width();
    const std::size_t cols = text::columns(text);
    return cols == 0 ? 1 : (cols + width - 1) / width;
}

class TerminalEditor : public LineEditor {
public:
    explicit TerminalEditor(std::filesystem::path history_file) : m_history_file(std::move(history_file)) {
        // The editor decodes and shows characters by the locale; the program's text is UTF-8.
        std::setlocale(LC_CTYPE, "");
        if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
            std::setlocale(LC_CTYPE, "C.UTF-8");
        platform::save_terminal_mode();
        m_el = el_init("tobren", stdin, stdout, stderr);
        if (!m_el)
            throw OrvantError("could not start the line editor");
        m_history = history_init();
        HistEvent ev;
        history(m_history, &ev, H_SETSIZE, static_cast<int>(HISTORY_LINES));
        history(m_history, &ev, H_SETUNIQUE, 1);
        load_history();

        el_set(m_el, EL_CLIENTDATA, this);
        el_set(m_el, EL_EDITOR, "emacs");
        el_set(m_el, EL_HIST, history, m_history);
        el_set(m_el, EL_PROMPT_ESC, &TerminalEditor::prompt_of, '\1');
        el_set(m_el, EL_GETCFN, &TerminalEditor::next_char);
        el_set(m_el, EL_ADDFN, "orvant-interrupt", "Clear the line, or leave on an empty one", &on_interrupt);
        el_set(m_el, EL_ADDFN, "orvant-ran-out", "The line's time ran out", &on_ran_out);
        el_set(m_el, EL_ADDFN, "orvant-end", "Leave on an empty line, else delete forward", &on_end);
        el_set(m_el, EL_ADDFN, "orvant-paste", "A bracketed paste", &on_paste);
        el_set(m_el, EL_BIND, INTERRUPT_KEYS, "orvant-interrupt", nullptr);
        el_set(m_el, EL_BIND, RAN_OUT_KEYS, "orvant-ran-out", nullptr);
        el_set(m_el, EL_BIND, END_KEYS, "orvant-end", nullptr);
        el_set(m_el, EL_BIND, "\033[200~", "orvant-paste", nullptr);
        // Home, End, Delete and word moves as the common terminals send them.
        for (const char* home : {"\033[H", "\033OH", "\033[1~", "\033[7~"})
            el_set(m_el, EL_BIND, home, "ed-move-to-beg", nullptr);
        for (const char* end : {"\033[F", "\033OF", "\033[4~", "\033[8~"})
            el_set(m_el, EL_BIND, end, "ed-move-to-end", nullptr);
        el_set(m_el, EL_BIND, "\033[3~", "ed-delete-next-char", nullptr);
        for (const char* left : {"\033[1;5D", "\033[1;3D", "\033b"})
            el_set(m_el, EL_BIND, left, "ed-prev-word", nullptr);
        for (const char* right : {"\033[1;5C", "\033[1;3C", "\033f"})
            el_set(m_el, EL_BIND, right, "em-next-word", nullptr);
        el_set(m_el, EL_BIND, "^L", "ed-clear-screen", nullptr);
    }

    ~TerminalEditor() override {
        el_end(m_el);
        history_end(m_history);
        platform::restore_terminal();
    }

    EditedLine read_line(std::string_view prompt, std::optional<double> within) override {
        if (!m_pasted.empty()) {
            EditedLine line{EditedLine::Kind::Text, std::move(m_pasted.front()), true, false};
            m_pasted.pop_front();
            line.paste_ends = m_pasted.empty();
            std::cout << line.text << "\n" << std::flush;
            return line;
        }
        m_deadline.reset();
        if (within) {
            const double until = now() + *within;
            if (m_inject.empty()) {
                const auto waited = wait_for_key(until);
                if (waited)
                    return {*waited, {}};
            }
            m_deadline = until;
        }
        // What was typed of a line whose time ran out comes back as if typed again.
        for (const wchar_t c : m_stash)
            m_inject.push_back(c);
        m_stash.clear();
        m_prompt = marked_prompt(prompt);
        m_interrupted = m_ran_out = m_ended = m_line_pasted = false;
        std::cout << BRACKETS_ON << std::flush;
        int count = 0;
        const char* got = el_gets(m_el, &count);
        std::cout << BRACKETS_OFF << std::flush;
        m_deadline.reset();
        if (!got || count <= 0) {
            if (m_interrupted)
                return {EditedLine::Kind::Interrupt, {}};
            if (m_ran_out) {
                // The cursor is still on the begun line: clear it from its first row.
                erase_rows(rows_of(m_stash_text) - 1);
                return {EditedLine::Kind::TimedOut, {}};
            }
            return {EditedLine::Kind::End, {}};
        }
        std::string line(got, static_cast<std::size_t>(count));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        EditedLine out{EditedLine::Kind::Text, std::move(line), m_line_pasted, m_line_pasted && m_pasted.empty()};
        return out;
    }

    // The line was finished, so the cursor is at the start of the row below it.
    void retract(std::string_view line) override { erase_rows(rows_of(line)); }

    void remember(std::string_view line) override {
        if (text::strip(line).empty() || line.find('\n') != std::string_view::npos)
            return;
        if (!m_lines.empty() && m_lines.back() == line)
            return;
        HistEvent ev;
        history(m_history, &ev, H_ENTER, std::string(line).c_str());
        m_lines.emplace_back(line);
        while (m_lines.size() > HISTORY_LINES)
            m_lines.pop_front();
        std::string data;
        for (const auto& l : m_lines)
            data += l + "\n";
        try {
            std::error_code ec;
            std::filesystem::create_directories(m_history_file.parent_path(), ec);
            files::write_atomic(m_history_file, data);
        } catch (const std::exception&) {
            // The history is a convenience: a folder that cannot be written keeps it for this run only.
        }
    }

private:
    static TerminalEditor& self(EditLine* el) {
        void* data = nullptr;
        el_get(el, EL_CLIENTDATA, &data);
        return *static_cast<TerminalEditor*>(data);
    }

    static char* prompt_of(EditLine* el) { return self(el).m_prompt.data(); }

    bool line_empty() const {
        const LineInfoW* info = el_wline(m_el);
        return info->lastchar == info->buffer;
    }

    void inject(const char* keys) {
        for (const char* k = keys; *k; ++k)
            m_inject.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*k)));
    }

    // Waits for a key until `until` with the terminal in the editor's mode (so nothing is echoed
    // twice); absent when one came, else why the wait ended.
    std::optional<EditedLine::Kind> wait_for_key(double until) {
        el_set(m_el, EL_PREP_TERM, 1);
        std::optional<EditedLine::Kind> outcome = EditedLine::Kind::TimedOut;
        while (true) {
            if (take_interrupt_request()) {
                outcome = EditedLine::Kind::Interrupt;
                break;
            }
            if (now() >= until)
                break;
            if (platform::wait_for_input(ms_until(until)) == platform::InputWait::Byte) {
                outcome.reset();
                break;
            }
        }
        el_set(m_el, EL_PREP_TERM, 0);
        return outcome;
    }

    // The last line of a paste that had no final line break is complete after this silence.
    bool paste_tail_armed() const { return m_burst_saw_break && !line_empty(); }
    bool paste_tail_due() const { return paste_tail_armed() && now() - m_last > PASTE_TAIL; }

    // Milliseconds to wait for a key before the reading has something to do unasked; -1 for none.
    int next_wait_ms() const {
        std::optional<double> until = m_deadline;
        if (paste_tail_armed())
            until = std::min(until.value_or(m_last + PASTE_TAIL), m_last + PASTE_TAIL);
        return until ? ms_until(*until) : -1;
    }

    // One byte as the reading below saw it, with the burst bookkeeping of the timing rule.
    int take_byte() {
        const int b = platform::read_input_byte();
        const double t = now();
        if (t - m_last > BURST_GAP)
            m_burst_saw_break = false;
        m_last = t;
        return b;
    }

    // The editor's character reader.
    static int next_char(EditLine* el, wchar_t* out) { return self(el).read_char(out); }

    int read_char(wchar_t* out) {
        while (true) {
            if (!m_inject.empty()) {
                *out = m_inject.front();
                m_inject.pop_front();
                return 1;
            }
            if (take_interrupt_request()) {
                inject(INTERRUPT_KEYS);
                continue;
            }
            if (m_deadline && now() > *m_deadline) {
                m_deadline.reset();
                inject(RAN_OUT_KEYS);
                continue;
            }
            // Asleep until a key, a Ctrl+C signal (which wakes the wait), or the next moment that asks
            // for something by itself: the line's time running out, a paste's last line complete.
            if (m_held < 0 && platform::wait_for_input(next_wait_ms()) != platform::InputWait::Byte) {
                if (paste_tail_due()) {
                    m_burst_saw_break = false;
                    *out = L'\r';
                    return 1;
                }
                continue;
            }
            const int b = m_held >= 0 ? std::exchange(m_held, -1) : take_byte();
            if (b < 0)
                return 0;
            const bool was_after_cr = m_after_cr;
            m_after_cr = b == '\r';
            if (b == '\n' && was_after_cr)
                continue; // the second half of a CR LF pair
            if (b == '\r' || b == '\n') {
                m_burst_saw_break = true;
                *out = L'\r';
                return 1;
            }
            if (b == 3) {
                inject(INTERRUPT_KEYS);
                continue;
            }
            if (b == 4) {
                inject(END_KEYS);
                continue;
            }
            *out = static_cast<wchar_t>(decode(b));
            return 1;
        }
    }

    // A character from its first byte and the continuation bytes that follow it; a byte that cannot
    // continue it is read again on its own.
    char32_t decode(int lead) {
        if (lead < 0x80)
            return static_cast<char32_t>(lead);
        int more = (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;
        if (more < 0)
            return text::REPLACEMENT;
        char32_t cp = static_cast<char32_t>(lead & (0x3F >> more));
        while (more-- > 0) {
            if (!byte_ready(CONTINUATION_MS))
                return text::REPLACEMENT;
            const int c = take_byte();
            if (c < 0)
                return text::REPLACEMENT;
            if ((c & 0xC0) != 0x80) {
                m_held = c;
                return text::REPLACEMENT;
            }
            cp = (cp << 6) | static_cast<char32_t>(c & 0x3F);
        }
        return cp;
    }

    std::string current_line() const {
        const LineInfo* info = el_line(m_el);
        return std::string(info->buffer, static_cast<std::size_t>(info->lastchar - info->buffer));
    }

    void clear_line() {
        const LineInfoW* info = el_wline(m_el);
        el_cursor(m_el, static_cast<int>(info->lastchar - info->cursor));
        el_deletestr(m_el, static_cast<int>(info->lastchar - info->buffer));
    }

    static unsigned char on_interrupt(EditLine* el, int) {
        TerminalEditor& me = self(el);
        if (!me.line_empty()) {
            me.clear_line();
            return CC_REFRESH;
        }
        me.m_interrupted = true;
        return CC_EOF;
    }

    static unsigned char on_ran_out(EditLine* el, int) {
        TerminalEditor& me = self(el);
        me.m_stash_text = me.current_line();
        const LineInfoW* info = el_wline(el);
        me.m_stash.assign(info->buffer, info->lastchar);
        me.m_ran_out = true;
        return CC_EOF;
    }

    static unsigned char on_end(EditLine* el, int) {
        TerminalEditor& me = self(el);
        if (me.line_empty()) {
            me.m_ended = true;
            return CC_EOF;
        }
        const LineInfoW* info = el_wline(el);
        if (info->cursor == info->lastchar)
            return CC_ERROR;
        el_cursor(el, 1);
        el_deletestr(el, 1);
        return CC_REFRESH;
    }

    // The pasted text up to the terminal's end mark: a single line is inserted to be edited on; with line
    // breaks the line is finished and the block's other lines follow it as one message.
    static unsigned char on_paste(EditLine* el, int) {
        TerminalEditor& me = self(el);
        std::string body;
        while (byte_ready(PASTE_SILENCE_MS)) {
            const int b = me.take_byte();
            if (b < 0)
                break;
            body += static_cast<char>(b);
            if (body.ends_with(PASTE_END)) {
                body.resize(body.size() - PASTE_END.size());
                break;
            }
        }
        body = text::decode_with_replacement(text::replace_all(text::replace_all(body, "\r\n", "\n"), "\r", "\n"));
        std::vector<std::string> lines = text::split(body, "\n");
        const bool ends_with_break = body.ends_with("\n");
        if (ends_with_break)
            lines.pop_back();
        if (lines.empty())
            return CC_NORM;
        el_insertstr(el, lines.front().c_str());
        if (lines.size() == 1 && !ends_with_break)
            return CC_REFRESH;
        me.m_line_pasted = true;
        me.m_pasted.assign(lines.begin() + 1, lines.end());
        me.m_inject.push_back(L'\r');
        return CC_REFRESH;
    }

    // Up `rows` rows, then clears from the start of that row to the end of the screen.
    void erase_rows(std::size_t rows) {
        if (rows > 0)
            std::cout << "\033[" << rows << "A";
        std::cout << "\r\033[J" << std::flush;
    }

    void load_history() {
        const auto saved = files::read_text(m_history_file);
        if (!saved)
            return;
        HistEvent ev;
        for (const auto& line : text::split(*saved, "\n")) {
            if (line.empty())
                continue;
            m_lines.push_back(line);
            if (m_lines.size() > HISTORY_LINES)
                m_lines.pop_front();
        }
        for (const auto& line : m_lines)
            history(m_history, &ev, H_ENTER, line.c_str());
    }

    std::filesystem::path m_history_file;
    EditLine* m_el = nullptr;
    History* m_history = nullptr;
    std::deque<std::string> m_lines; // the history as saved
    std::string m_prompt;
    std::deque<wchar_t> m_inject;
    std::deque<std::string> m_pasted;
    std::wstring m_stash;
    std::string m_stash_text;
    std::optional<double> m_deadline;
    bool m_interrupted = false;
    bool m_ran_out = false;
    bool m_ended = false;
    bool m_line_pasted = false;
    double m_last = -1e9;
    bool m_burst_saw_break = false;
    bool m_after_cr = false;
    int m_held = -1; // a byte read ahead
};

} // namespace

std::unique_ptr<LineEditor> terminal_line_editor(const std::filesystem::path& history_file) {
    if (!platform::stdin_is_terminal())
        return nullptr;
    try {
        return std::make_unique<TerminalEditor>(history_file);
    } catch (const OrvantError&) {
        return nullptr;
    }
}

} // namespace orvant::console

#else

namespace orvant::console {

std::unique_ptr<LineEditor> terminal_line_editor(const std::filesystem::path&) {
    return nullptr;
}

} // namespace orvant::console

#endif
