/*
 * Parses Markdown with cmark and flattens its tree into a list of blocks, each with styled spans,
 * a quote depth and perhaps a place in a list. Walker goes through the block level and
 * read_inlines through the inline level; both put their text in through append, which joins
 * neighbours of the same look. Look, quote depth and list place are passed down by value, so
 * returning from a node restores them. The list counter and the open-item flag live in Walker
 * instead and rely on nodes being visited in document order.
 */
#include "export/markdown_reader.h"

#include "core/error.h"
#include "core/text.h"

#include <cmark-gfm.h>
#include <memory>

namespace orvant::exports {

namespace {

// Freeing the root releases the whole tree, so the plain node pointers used below are valid only
// while the NodePtr from parse is alive.
struct NodeFree {
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};
using NodePtr = std::unique_ptr<cmark_node, NodeFree>;

// CMARK_OPT_SMART: typographic quotes and dashes outside code. Raw HTML is kept as text by our own
// walk, never interpreted.
NodePtr parse(std::string_view source) {
    NodePtr root(cmark_parse_document(source.data(), source.size(), CMARK_OPT_SMART | CMARK_OPT_VALIDATE_UTF8));
    if (!root)
        throw OrvantError("the Markdown reader could not parse the manuscript");
    return root;
}

// cmark gives null for a node that carries no literal; that becomes an empty string, which append
// then drops.
std::string literal(cmark_node* node) {
    const char* text = cmark_node_get_literal(node);
    return text ? text : "";
}

// Only the flags of `look` count, since its text is replaced. Two plain lines "a" and "b" arrive
// as "a", "\n", "b" and end as the single span "a\nb". Empty text is dropped, so no empty span
// gets in here.
void append(Spans& spans, std::string text, const Span& look) {
    if (text.empty())
        return;
    if (!spans.empty() && spans.back().bold == look.bold && spans.back().italic == look.italic &&
        spans.back().code == look.code) {
        spans.back().text += text;
        return;
    }
    Span span = look;
    span.text = std::move(text);
    spans.push_back(std::move(span));
}

// The look is a copy that gains a flag at each level: "**a *b***" gives "a " in bold and "b" in
// bold italic.
void read_inlines(cmark_node* parent, Span look, Spans& out) {
    for (cmark_node* node = cmark_node_first_child(parent); node; node = cmark_node_next(node)) {
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_HTML_INLINE:
            append(out, literal(node), look);
            break;
        case CMARK_NODE_CODE: {
            Span code = look;
            code.code = true;
            append(out, literal(node), code);
            break;
        }
        // A soft break is kept as a line break too, not turned into a space, so the manuscript's
        // own line ends survive.
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK:
            append(out, "\n", look);
            break;
        case CMARK_NODE_EMPH: {
            Span inner = look;
            inner.italic = true;
            read_inlines(node, inner, out);
            break;
        }
        case CMARK_NODE_STRONG: {
            Span inner = look;
            inner.bold = true;
            read_inlines(node, inner, out);
            break;
        }
        default: // links and images give their text; anything else its children
            read_inlines(node, look, out);
        }
    }
}

// The source lines a block came from (1-based, inclusive), as written.
std::string source_lines(const std::vector<std::string>& lines, cmark_node* node) {
    const int first = cmark_node_get_start_line(node), last = cmark_node_get_end_line(node);
    std::vector<std::string> taken;
    for (int i = first; i <= last && i >= 1 && i <= static_cast<int>(lines.size()); ++i)
        taken.push_back(lines[static_cast<std::size_t>(i - 1)]);
    return text::strip(text::join(taken, "\n"));
}

class Walker {
public:
    // The entries must stay in step with cmark's line numbers, because source_lines looks them up
    // by number. The "\r" of a CRLF ending is dropped so that it doesn't reach the text.
    Walker(std::string_view source, int first_list) : m_lines(text::split(source, "\n")), m_next_list(first_list) {
        for (auto& line : m_lines)
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
    }

    std::vector<MarkdownBlock> blocks;

    // Quotes and lists add no block themselves; they only change what is passed down. For "> - a"
    // the result is one paragraph with quote depth 1 and list level 0.
    void walk(cmark_node* parent, int quote_depth, std::optional<ListPlace> list) {
        for (cmark_node* node = cmark_node_first_child(parent); node; node = cmark_node_next(node)) {
            switch (cmark_node_get_type(node)) {
            case CMARK_NODE_PARAGRAPH: {
                MarkdownBlock block;
                read_inlines(node, {}, block.spans);
                add(std::move(block), quote_depth, list);
                break;
            }
            case CMARK_NODE_HEADING: {
                // Headings were picked out before this text was read; what is left stands as written.
                MarkdownBlock block;
                append(block.spans, source_lines(m_lines, node), {});
                add(std::move(block), quote_depth, list);
                break;
            }
            case CMARK_NODE_CODE_BLOCK: {
                // An indented paragraph is most often prose pasted with its indent: only a fenced block is code.
                MarkdownBlock block;
                // cmark writes all three out-parameters: none may be null.
                int length = 0, offset = 0;
                char character = 0;
                const bool fenced = cmark_node_get_fenced(node, &length, &offset, &character) != 0;
                block.kind = fenced ? MarkdownBlock::Kind::code : MarkdownBlock::Kind::paragraph;
                Span look;
                look.code = fenced;
                // Only the right end is trimmed, which removes the closing newline but keeps the
                // indent of the first code line.
                append(block.spans, text::rstrip(literal(node)), look);
                add(std::move(block), quote_depth, list);
                break;
            }
            case CMARK_NODE_HTML_BLOCK: {
                MarkdownBlock block;
                append(block.spans, text::strip(literal(node)), {});
                add(std::move(block), quote_depth, list);
                break;
            }
            case CMARK_NODE_THEMATIC_BREAK: {
                MarkdownBlock block;
                block.kind = MarkdownBlock::Kind::rule;
                add(std::move(block), quote_depth, list);
                break;
            }
            case CMARK_NODE_BLOCK_QUOTE:
                walk(node, quote_depth + 1, list);
                break;
            case CMARK_NODE_LIST: {
                ListPlace place;
                // The number is taken before the items are walked, so an outer list gets 1, a list
                // nested in it 2 and the next top-level list 3.
                place.list = m_next_list++;
                place.level = list ? list->level + 1 : 0;
                place.numbered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
                place.start = place.numbered ? cmark_node_get_list_start(node) : 1;
                for (cmark_node* item = cmark_node_first_child(node); item; item = cmark_node_next(item)) {
                    ListPlace first = place;
                    first.continues = false;
                    // Set again for each item and cleared by the first block added. In "- - a" the
                    // inner item sets it once more, and the one block carries the inner list's
                    // place.
                    m_item_open = true;
                    walk(item, quote_depth, first);
                }
                // An empty last item adds no block and would leave the flag set; the next
                // paragraph of an enclosing item would then wrongly get a bullet of its own.
                m_item_open = false;
                break;
            }
            default:
                walk(node, quote_depth, list);
            }
        }
    }

    int next_list() const { return m_next_list; }

private:
    void add(MarkdownBlock block, int quote_depth, std::optional<ListPlace> list) {
        block.quote_depth = quote_depth;
        if (list) {
            // The first block of an item carries its bullet; the ones after it continue the item.
            block.list = list;
            block.list->continues = !m_item_open;
            m_item_open = false;
        }
        blocks.push_back(std::move(block));
    }

    std::vector<std::string> m_lines;
    int m_next_list;
    bool m_item_open = false;
};

} // namespace

std::vector<MarkdownBlock> read_markdown(std::string_view source, int first_list) {
    NodePtr root = parse(source);
    Walker walker(source, first_list);
    walker.walk(root.get(), 0, std::nullopt);
    // A member is not moved implicitly on return; without the move the blocks would be copied.
    return std::move(walker.blocks);
}

Spans read_inline_markdown(std::string_view source) {
    NodePtr root = parse(source);
    cmark_node* only = cmark_node_first_child(root.get());
    Spans spans;
    // A heading such as "1. Grace" parses as a list and would lose its number, so anything but a
    // single paragraph comes back unchanged as one plain span. Empty input gives no spans.
    if (only && !cmark_node_next(only) && cmark_node_get_type(only) == CMARK_NODE_PARAGRAPH)
        read_inlines(only, {}, spans);
    else
        append(spans, std::string(source), {});
    return spans;
}

std::string plain_text(const Spans& spans) {
    std::string out;
    for (const auto& span : spans)
        out += span.text;
    return out;
}

} // namespace orvant::exports
