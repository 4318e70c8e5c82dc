/*
 * Breaks text into terminal lines in two steps: it is cut into pieces, each carrying the blanks
 * before it, and lay_out then fills lines with them, measured in columns rather than bytes.
 * wrap_words runs lay_out once per paragraph, wrap_items once over the whole list.
 */
#include "console/wrap.h"

#include "core/text.h"
#include "platform/console_keys.h"

namespace orvant::console {

namespace {

constexpr std::size_t DEFAULT_WIDTH = 80;

struct Piece {
    std::string space; // the blanks before it, kept when the piece stays on the same line
    std::string text;
};

// Lays the pieces out greedily; the blanks at a break are dropped.
std::vector<std::string> lay_out(const std::vector<Piece>& pieces, std::size_t width, std::string_view indent,
                                 std::string_view hang) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t used = 0;
    bool empty = true;
    for (const auto& piece : pieces) {
        const std::size_t cols = text::columns(piece.text);
        const std::size_t space = text::columns(piece.space);
        // The first piece of a line skips this test, so one wider than the width gets a line of
        // its own. With width 10 and no indent, "hello" and "world" need 5 + 1 + 5 = 11 columns,
        // so "world" moves down.
        if (!empty && used + space + cols > width) {
            lines.push_back(std::move(line));
            line.clear();
            empty = true;
        }
        if (empty) {
            const std::string_view lead = lines.empty() ? indent : hang;
            line = std::string(lead) + piece.text;
            used = text::columns(lead) + cols;
            empty = false;
        } else {
            line += piece.space + piece.text;
            used += space + cols;
        }
    }
    if (!empty)
        lines.push_back(std::move(line));
    return lines;
}

} // namespace

std::size_t output_width() {
    const int columns = platform::terminal_columns();
    // A count of zero or less must not reach the cast, where a negative one would become a huge
    // width.
    return columns > 0 ? static_cast<std::size_t>(columns) : DEFAULT_WIDTH;
}

std::vector<std::string> wrap_words(std::string_view text, std::size_t width, std::string_view indent,
                                    std::optional<std::string_view> hang) {
    const std::string_view later = hang.value_or(indent);
    std::vector<std::string> out;
    for (const auto& paragraph : text::split(text, "\n")) {
        std::vector<Piece> pieces;
        std::size_t i = 0;
        while (i < paragraph.size()) {
            Piece piece;
            while (i < paragraph.size() && paragraph[i] == ' ')
                piece.space += paragraph[i++];
            while (i < paragraph.size() && paragraph[i] != ' ')
                piece.text += paragraph[i++];
            // Blanks at the end of a paragraph form a piece without text, which is dropped.
            if (!piece.text.empty())
                pieces.push_back(std::move(piece));
        }
        // `out` is empty only for the first paragraph, so `indent` opens the very first line and
        // every later paragraph starts with the hang.
        auto lines = lay_out(pieces, width, out.empty() ? indent : later, later);
        // An empty or blank paragraph has no pieces; it still yields a line, which keeps the
        // text's own line breaks.
        if (lines.empty())
            lines.emplace_back(out.empty() ? indent : later);
        for (auto& line : lines)
            out.push_back(std::move(line));
    }
    return out;
}

std::vector<std::string> wrap_items(const std::vector<std::string>& items, std::size_t width, std::string_view indent,
                                    std::string_view gap, std::optional<std::string_view> hang) {
    const std::string_view later = hang.value_or(indent);
    // Held at 1 or more because the subtraction is unsigned: width 4 with a hang of 6 columns
    // would wrap round to a huge room.
    const std::size_t room = width > text::columns(later) ? width - text::columns(later) : 1;
    std::vector<Piece> pieces;
    for (const auto& item : items) {
        if (text::columns(item) <= room) {
            pieces.push_back({std::string(gap), item});
            continue;
        }
        // Too long for any line: it breaks between its words like text.
        bool first = true;
        for (const auto& word : text::split(item, " ")) {
            if (word.empty())
                continue;
            // Only the item's first word carries the gap; the rest are joined by one blank, so
            // runs of blanks inside a split item shrink to one.
            pieces.push_back({first ? std::string(gap) : std::string(" "), word});
            first = false;
        }
    }
    return lay_out(pieces, width, indent, later);
}

} // namespace orvant::console
