#pragma once

// A manuscript's Markdown as plain blocks of styled text, for the Word writer. The only file that
// knows cmark-gfm. Headings are not this reader's business (the Word export picks them by its own
// rules before any Markdown is read), so a Markdown heading comes back as its literal source line.
// Straight quotes, "--" and "..." come back typographic, except inside code.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvant::exports {

struct Span {
    std::string text; // a line break is "\n"; tabs stay tabs
    bool bold = false;
    bool italic = false;
    bool code = false;
    bool operator==(const Span&) const = default;
};
using Spans = std::vector<Span>;

// Where a paragraph sits in a list. Every Markdown list gets its own number, so numbering restarts
// with each list and a nested list keeps its own kind.
struct ListPlace {
    int list = 0;  // 1, 2, ... in the order the lists begin
    int level = 0; // 0 for a top-level list
    bool numbered = false;
    int start = 1;          // the number of a numbered list's first item
    bool continues = false; // a further paragraph of an item, without its own bullet or number
    bool operator==(const ListPlace&) const = default;
};

struct MarkdownBlock {
    enum class Kind { paragraph, code, rule };
    Kind kind = Kind::paragraph;
    Spans spans;
    int quote_depth = 0; // inside how many block quotes
    std::optional<ListPlace> list;
    bool operator==(const MarkdownBlock&) const = default;
};

// The blocks of a Markdown text in order. `first_list` numbers the lists from there on, so several
// texts read into one document keep their lists apart.
std::vector<MarkdownBlock> read_markdown(std::string_view source, int first_list = 1);
// The inline markup of a short text such as a heading; the text as it stands when it is not one
// Markdown paragraph.
Spans read_inline_markdown(std::string_view source);
// The spans' text, one string.
std::string plain_text(const Spans& spans);

} // namespace orvant::exports
