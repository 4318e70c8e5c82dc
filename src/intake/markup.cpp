#include "intake/markup.h"

#include <algorithm>
#include <climits>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <memory>
#include <mutex>

namespace orvant::intake::markup {

namespace {

// Parsing may start on several threads at once, so libxml2's global setup is run a single time,
// ahead of the first parse.
void init_once() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

std::string as_text(const xmlChar* s) {
    return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
}

// Text and CDATA nodes below `root` in document order; entity references are not followed, and the
// walk keeps its own stack so deep nesting cannot exhaust the thread's stack.
template <typename Visit, typename Skip> void walk_text(xmlNode* root, Visit visit, Skip skip) {
    std::vector<xmlNode*> stack{root};
    while (!stack.empty()) {
        xmlNode* node = stack.back();
        stack.pop_back();
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            if (node->content)
                visit(reinterpret_cast<const char*>(node->content));
            continue;
        }
        if (node->type != XML_ELEMENT_NODE && node->type != XML_DOCUMENT_NODE && node->type != XML_HTML_DOCUMENT_NODE)
            continue;
        // Skipping an element drops everything below it, since its children are not pushed.
        if (node->type == XML_ELEMENT_NODE && skip(node))
            continue;
        std::vector<xmlNode*> children;
        for (xmlNode* c = node->children; c; c = c->next)
            children.push_back(c);
        // The stack gives back the last item first, so children go on in reverse to come off in
        // document order.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.push_back(*it);
    }
}

// libxml2 takes the length as an int, so larger input is refused instead of being cut by the cast.
// Null is also returned for XML that is not well formed, unless the parser is told to recover.
DocPtr parse_xml(std::string_view bytes) {
    init_once();
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX))
        return nullptr;
    return DocPtr(
        xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, SAFE_XML.parser_options()));
}

// ---- HTML as Markdown-shaped text ------------------------------------------------------------------

std::string lower_name(const xmlNode* node) {
    std::string s = as_text(node->name);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string attribute(const xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string out = as_text(value);
    xmlFree(value);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool contains_word(std::string_view haystack, std::string_view word) {
    return haystack.find(word) != std::string_view::npos;
}

// Whether an element below `node` has a name for which `pick` holds.
template <typename Pick> bool has_descendant(const xmlNode* node, Pick pick) {
    std::vector<const xmlNode*> stack;
    for (const xmlNode* c = node->children; c; c = c->next)
        stack.push_back(c);
    while (!stack.empty()) {
        const xmlNode* n = stack.back();
        stack.pop_back();
        if (n->type != XML_ELEMENT_NODE)
            continue;
        if (pick(lower_name(n)))
            return true;
        for (const xmlNode* c = n->children; c; c = c->next)
            stack.push_back(c);
    }
    return false;
}

int heading_level(const std::string& name);

// Page furniture: site navigation, banners, footers, side bars, cookie notices, and whatever the page's
// own roles or hidden markers say is not the document. A header inside an article or section is the
// article's own, and so is a page-level one that holds a heading and no links (a document's title
// block); any other page-level header is the site's banner.
bool is_furniture(const xmlNode* node, const std::string& name, bool inside_content) {
    static const std::vector<std::string> dropped = {"script", "style",    "head",     "title",  "nav",    "aside",
                                                     "footer", "noscript", "template", "iframe", "button", "svg",
                                                     "select", "form",     "dialog",   "menu"};
    if (std::find(dropped.begin(), dropped.end(), name) != dropped.end())
        return true;
    if (name == "header" && !inside_content &&
        (has_descendant(node, [](const std::string& n) { return n == "a"; }) ||
         !has_descendant(node, [](const std::string& n) { return heading_level(n) > 0; })))
        return true;
    const std::string role = attribute(node, "role");
    static const std::vector<std::string> roles = {"navigation", "banner",  "contentinfo", "complementary", "search",
                                                   "menu",       "menubar", "dialog",      "alertdialog"};
    if (!role.empty() && std::find(roles.begin(), roles.end(), role) != roles.end())
        return true;
    if (attribute(node, "aria-hidden") == "true" || xmlHasProp(node, reinterpret_cast<const xmlChar*>("hidden")))
        return true;
    const std::string marks = attribute(node, "id") + " " + attribute(node, "class");
    return contains_word(marks, "cookie") || contains_word(marks, "consent");
}

int heading_level(const std::string& name) {
    if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6')
        return name[1] - '0';
    return 0;
}

bool is_block(const std::string& name) {
    static const std::vector<std::string> blocks = {
        "p",      "div",      "section", "article", "main",    "body",       "html",    "blockquote",
        "pre",    "ul",       "ol",      "li",      "dl",      "dt",         "dd",      "table",
        "thead",  "tbody",    "tfoot",   "tr",      "figure",  "figcaption", "address", "hr",
        "center", "fieldset", "details", "summary", "caption", "hgroup"};
    return heading_level(name) > 0 || std::find(blocks.begin(), blocks.end(), name) != blocks.end();
}

// Writes blocks separated by blank lines, lines of a block by line feeds, with the prefixes of the
// containers around them (quotes, list items). White space inside a block collapses as a browser shows it.
class BlockWriter {
public:
    // n = 1: the next text starts a new line; n = 2: it starts after a blank line.
    void block(int n) {
        // The blank line between two blocks belongs to the containers around both.
        m_blank_depth = m_pending == 0 ? m_prefixes.size() : std::min(m_blank_depth, m_prefixes.size());
        m_pending = std::max(m_pending, n);
        m_space = false;
    }
    void push_prefix(std::string prefix) { m_prefixes.push_back(std::move(prefix)); }
    void pop_prefix() {
        if (!m_prefixes.empty())
            m_prefixes.pop_back();
        m_blank_depth = std::min(m_blank_depth, m_prefixes.size());
    }
    // A marker ("- ", "1. ", "## ") put ahead of the next text, after the prefixes open now.
    void marker(std::string m) {
        if (m_marker.empty())
            m_marker_depth = m_prefixes.size();
        m_marker += m;
    }
    void clear_marker() { m_marker.clear(); }
    void set_pre(bool pre) { m_pre = pre; }

    void text(std::string_view s) {
        for (char c : s) {
            const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
            if (m_pre && c == '\n') {
                if (m_line_open)
                    m_pending = std::max(m_pending, 1);
                else if (m_pending == 0 && !m_out.empty())
                    m_pending = 1;
                continue;
            }
            if (space && !m_pre) {
                m_space = m_line_open;
                continue;
            }
            if (m_pending > 0 || !m_line_open)
                start_line();
            else if (m_space)
                m_out += ' ';
            m_space = false;
            m_out += c;
        }
    }

    std::string take() { return std::move(m_out); }

private:
    std::string prefix(std::size_t depth) const {
        std::string p;
        for (std::size_t i = 0; i < depth && i < m_prefixes.size(); ++i)
            p += m_prefixes[i];
        return p;
    }
    void start_line() {
        const std::string p = prefix(m_marker.empty() ? m_prefixes.size() : m_marker_depth);
        if (!m_out.empty()) {
            m_out += '\n';
            if (m_pending >= 2) {
                std::string bare = prefix(m_blank_depth);
                while (!bare.empty() && bare.back() == ' ')
                    bare.pop_back();
                m_out += bare + "\n";
            }
        }
        m_out += p + m_marker;
        m_marker.clear();
        m_pending = 0;
        m_space = false;
        m_line_open = true;
    }

    std::string m_out;
    std::vector<std::string> m_prefixes;
    std::string m_marker;
    std::size_t m_marker_depth = 0;
    std::size_t m_blank_depth = 0;
    int m_pending = 0;
    bool m_space = false;
    bool m_line_open = false;
    bool m_pre = false;
};

// The document as Markdown-shaped text: headings as "#" lines, list items as "- " or "1. " lines, block
// quotes as "> " lines, table cells separated by " | ", every other block its own paragraph.
std::string html_markdown(xmlNode* root) {
    BlockWriter out;
    struct Frame {
        xmlNode* node;
        bool leaving;
    };
    struct ListState {
        bool ordered;
        int next;
    };
    std::vector<Frame> stack{{root, false}};
    std::vector<ListState> lists;
    std::vector<int> row_cells; // cells written in each open table row
    int content_depth = 0;      // article, main or section elements open around the node
    int pre_depth = 0;
    while (!stack.empty()) {
        auto [node, leaving] = stack.back();
        stack.pop_back();
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            if (node->content)
                out.text(reinterpret_cast<const char*>(node->content));
            continue;
        }
        if (node->type != XML_ELEMENT_NODE && node->type != XML_DOCUMENT_NODE && node->type != XML_HTML_DOCUMENT_NODE)
            continue;
        const std::string name = node->type == XML_ELEMENT_NODE ? lower_name(node) : std::string();
        const int level = heading_level(name);
        const bool content = name == "article" || name == "main" || name == "section";
        if (leaving) {
            if (name == "blockquote" || name == "li" || name == "dd")
                out.pop_prefix();
            if (name == "ul" || name == "ol") {
                lists.pop_back();
                out.block(lists.empty() ? 2 : 1);
            } else if (name == "li" || name == "tr" || name == "dt" || name == "dd") {
                out.block(1);
                if (name == "tr" && !row_cells.empty())
                    row_cells.pop_back();
            } else if (is_block(name)) {
                out.block(2);
            }
            if (level > 0)
                out.clear_marker();
            if (content)
                --content_depth;
            if (name == "pre" && --pre_depth == 0)
                out.set_pre(false);
            continue;
        }
        if (node->type == XML_ELEMENT_NODE) {
            if (is_furniture(node, name, content_depth > 0))
                continue;
            if (name == "br") {
                out.block(1);
                continue;
            }
            if (name == "hr") {
                out.block(2);
                out.text("---");
                out.block(2);
                continue;
            }
            if (level > 0) {
                out.block(2);
                out.marker(std::string(static_cast<std::size_t>(level), '#') + " ");
            } else if (name == "ul" || name == "ol") {
                out.block(lists.empty() ? 2 : 1);
                lists.push_back({name == "ol", 1});
            } else if (name == "li") {
                out.block(1);
                std::string marker = "- ";
                if (!lists.empty() && lists.back().ordered)
                    marker = std::to_string(lists.back().next++) + ". ";
                out.marker(marker);
                out.push_prefix(std::string(marker.size(), ' '));
            } else if (name == "blockquote") {
                out.block(2);
                out.push_prefix("> ");
            } else if (name == "dd") {
                out.block(1);
                out.push_prefix("  ");
            } else if (name == "tr" || name == "dt") {
                out.block(1);
                if (name == "tr")
                    row_cells.push_back(0);
            } else if (name == "td" || name == "th") {
                if (!row_cells.empty() && row_cells.back()++ > 0)
                    out.text(" | ");
            } else if (name == "pre") {
                out.block(2);
                if (pre_depth++ == 0)
                    out.set_pre(true);
            } else if (is_block(name)) {
                out.block(2);
            }
            if (content)
                ++content_depth;
        }
        stack.push_back({node, true});
        std::vector<xmlNode*> children;
        for (xmlNode* c = node->children; c; c = c->next)
            children.push_back(c);
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.push_back({*it, false});
    }
    return out.take();
}

XmlElement element_of(const xmlNode* node) {
    XmlElement el;
    el.name = as_text(node->name);
    if (node->parent && node->parent->type == XML_ELEMENT_NODE)
        el.parent = as_text(node->parent->name);
    for (xmlAttr* a = node->properties; a; a = a->next) {
        std::string value;
        for (xmlNode* c = a->children; c; c = c->next)
            if (c->type == XML_TEXT_NODE && c->content)
                value += reinterpret_cast<const char*>(c->content);
        el.attrs.emplace_back(as_text(a->name), std::move(value));
    }
    return el;
}

} // namespace

int XmlSettings::parser_options() const {
    int options = XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    if (substitute_entities)
        options |= XML_PARSE_NOENT;
    // The one inverted case: libxml2's flag forbids network access, so it is set when the setting
    // is off.
    if (!network)
        options |= XML_PARSE_NONET;
    if (load_external_dtd)
        options |= XML_PARSE_DTDLOAD;
    if (validate_dtd)
        options |= XML_PARSE_DTDVALID;
    if (huge_documents)
        options |= XML_PARSE_HUGE;
    return options;
}

const XmlSettings SAFE_XML{};

// The pointer refers into this element and lasts only as long as its attrs are left unchanged;
// null means that the attribute is absent, while an empty value gives a pointer to an empty
// string.
const std::string* XmlElement::attr(std::string_view local_name) const {
    for (const auto& [name, value] : attrs)
        if (name == local_name)
            return &value;
    return nullptr;
}

std::optional<std::string> html_text(std::string_view bytes) {
    init_once();
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX))
        return std::nullopt;
    DocPtr doc(htmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                              HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING));
    if (!doc || !xmlDocGetRootElement(doc.get()))
        return std::nullopt;
    return html_markdown(reinterpret_cast<xmlNode*>(doc.get()));
}

std::optional<std::vector<std::string>> xml_text_nodes(std::string_view bytes) {
    DocPtr doc = parse_xml(bytes);
    if (!doc || !xmlDocGetRootElement(doc.get()))
        return std::nullopt;
    std::vector<std::string> out;
    walk_text(
        reinterpret_cast<xmlNode*>(doc.get()), [&](const char* s) { out.emplace_back(s); },
        [](const xmlNode*) { return false; });
    return out;
}

std::optional<std::vector<XmlElement>> xml_elements(std::string_view bytes, std::string_view text_of) {
    DocPtr doc = parse_xml(bytes);
    xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!root)
        return std::nullopt;
    std::vector<XmlElement> out;
    std::vector<xmlNode*> stack{root};
    while (!stack.empty()) {
        xmlNode* node = stack.back();
        stack.pop_back();
        if (node->type != XML_ELEMENT_NODE)
            continue;
        XmlElement el = element_of(node);
        if (!text_of.empty() && el.name == text_of) {
            walk_text(
                node,
                [&](const char* s) {
                    if (!el.first_text)
                        el.first_text = s;
                },
                [](const xmlNode*) { return false; });
        }
        out.push_back(std::move(el));
        std::vector<xmlNode*> children;
        for (xmlNode* c = node->children; c; c = c->next)
            children.push_back(c);
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.push_back(*it);
    }
    return out;
}

bool xml_walk(std::string_view bytes, XmlVisitor& visitor) {
    DocPtr doc = parse_xml(bytes);
    xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!root)
        return false;
    // An element is pushed once to open it and once more, below its children, to close it.
    struct Step {
        xmlNode* node;
        std::optional<XmlElement> opened;
    };
    std::vector<Step> stack;
    stack.push_back({root, std::nullopt});
    while (!stack.empty()) {
        Step step = std::move(stack.back());
        stack.pop_back();
        xmlNode* node = step.node;
        if (step.opened) {
            visitor.close(*step.opened);
            continue;
        }
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            if (node->content)
                visitor.text(reinterpret_cast<const char*>(node->content));
            continue;
        }
        if (node->type != XML_ELEMENT_NODE)
            continue;
        XmlElement el = element_of(node);
        if (!visitor.open(el))
            continue;
        stack.push_back({node, std::move(el)});
        std::vector<xmlNode*> children;
        for (xmlNode* c = node->children; c; c = c->next)
            children.push_back(c);
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.push_back({*it, std::nullopt});
    }
    return true;
}

} // namespace orvant::intake::markup
