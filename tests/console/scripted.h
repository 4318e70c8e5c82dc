#pragma once

// Line and key sources on a virtual clock, so the reader's timings are tested without waiting.

#include "console/input.h"

#include <deque>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvant::testing_support {

class ScriptedLines : public console::LineSource {
public:
    struct Taken {
        double at;
        console::LineItem item;
    };
    // An item that arrives at virtual time `at` (seconds); items must be added in time order.
    void at(double t, console::LineItem item) { m_items.push_back({t, std::move(item)}); }
    void put(console::LineItem item) override { m_items.push_back({m_now, std::move(item)}); }
    std::optional<console::LineItem> take(std::optional<double> seconds) override {
        const double deadline = seconds ? m_now + *seconds : std::numeric_limits<double>::infinity();
        if (!m_items.empty() && m_items.front().at <= deadline) {
            m_now = std::max(m_now, m_items.front().at);
            auto item = std::move(m_items.front().item);
            m_items.pop_front();
            return item;
        }
        if (!seconds) // nothing will ever come: behave as the end of input
            return console::LineItem::end();
        m_now = deadline;
        if (m_now > 1e4) // a reader waiting for input that can never come
            throw std::runtime_error("waited forever for a line");
        return std::nullopt;
    }
    double now() const { return m_now; }

private:
    std::deque<Taken> m_items;
    double m_now = 0;
};

// Every item put, with the virtual time it was put at.
class RecordingLines : public console::LineSource {
public:
    explicit RecordingLines(const double& clock) : m_clock(clock) {}
    void put(console::LineItem item) override { items.push_back({m_clock, std::move(item)}); }
    std::optional<console::LineItem> take(std::optional<double>) override { return std::nullopt; }
    std::vector<ScriptedLines::Taken> items;

private:
    const double& m_clock;
};

class ScriptedKeys : public console::KeySource {
public:
    // Bytes of `text` arriving `step` seconds apart from time `t`.
    void type(double t, std::string_view text, double step = 0.001) {
        for (unsigned char c : text) {
            m_keys.push_back({t, {platform::Key::Kind::Byte, c}});
            t += step;
        }
    }
    void special(double t) { m_keys.push_back({t, {platform::Key::Kind::Special, 0}}); }
    void end(double t) { m_keys.push_back({t, {platform::Key::Kind::End, 0}}); }

    bool key_waiting() override { return !m_keys.empty() && m_keys.front().at <= clock; }
    platform::Key read_key() override {
        auto k = m_keys.front().key;
        m_keys.pop_front();
        return k;
    }
    double now() override { return clock; }
    void sleep(double seconds) override { clock += seconds; }

    double clock = 0;

private:
    struct Timed {
        double at;
        platform::Key key;
    };
    std::deque<Timed> m_keys;
};

// A line editor on a virtual clock: each line is finished at its time; prompts, retracted and
// remembered lines are recorded.
class ScriptedEditor : public console::LineEditor {
public:
    using Kind = console::EditedLine::Kind;
    void typed(double t, std::string text) { m_lines.push_back({t, {Kind::Text, std::move(text), false, false}}); }
    // A block the terminal marks as pasted, all finished at `t`.
    void pasted(double t, const std::vector<std::string>& lines) {
        for (std::size_t i = 0; i < lines.size(); ++i)
            m_lines.push_back({t, {Kind::Text, lines[i], true, i + 1 == lines.size()}});
    }
    void event(double t, Kind kind) { m_lines.push_back({t, {kind, {}, false, false}}); }

    console::EditedLine read_line(std::string_view prompt, std::optional<double> within) override {
        prompts.emplace_back(prompt);
        const double deadline = within ? m_now + *within : std::numeric_limits<double>::infinity();
        if (!m_lines.empty() && m_lines.front().at <= deadline) {
            m_now = std::max(m_now, m_lines.front().at);
            auto line = std::move(m_lines.front().line);
            m_lines.pop_front();
            return line;
        }
        if (!within)
            return {Kind::End, {}, false, false};
        m_now = deadline;
        return {Kind::TimedOut, {}, false, false};
    }
    void retract(std::string_view line) override { retracted.emplace_back(line); }
    void remember(std::string_view line) override { remembered.emplace_back(line); }
    double now() const { return m_now; }

    std::vector<std::string> prompts, retracted, remembered;

private:
    struct Timed {
        double at;
        console::EditedLine line;
    };
    std::deque<Timed> m_lines;
    double m_now = 0;
};

} // namespace orvant::testing_support
