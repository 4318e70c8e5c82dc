#include "intake/markup.h"

#include <climits>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <memory>
#include <mutex>

namespace orvant::intake::markup {

namespace {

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

bool is_named(const xmlNode* node, const char* name) {
    return node->name && xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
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
        if (node->type == XML_ELEMENT_NODE && skip(node))
            continue;
        std::vector<xmlNode*> children;
        for (xmlNode* c = node->children; c; c = c->next)
            children.push_back(c);
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.push_back(*it);
    }
}

DocPtr parse_xml(std::string_view bytes) {
    init_once();
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX))
        return nullptr;
    return DocPtr(
        xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, SAFE_XML.parser_options()));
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
    std::string out;
    walk_text(
        reinterpret_cast<xmlNode*>(doc.get()), [&](const char* s) { out += s; },
        [](const xmlNode* n) { return is_named(n, "script") || is_named(n, "style"); });
    return out;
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
