#pragma once

// HTML and XML reading for intake (libxml2 stays behind this file). XML is always parsed with the one
// safe setting SAFE_XML: no entity substitution, no network, no external DTD, no DTD validation, no
// huge-document mode. Entity references are never expanded into text.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvant::intake::markup {

// The options of the one XML parser setting, fixed when the module loads.
struct XmlSettings {
    bool substitute_entities = false;
    bool network = false;
    bool load_external_dtd = false;
    bool validate_dtd = false;
    bool huge_documents = false;
    int parser_options() const; // the libxml2 option bits for these settings
};
extern const XmlSettings SAFE_XML;

// The text of an HTML document from raw bytes (the parser's own encoding detection applies), shaped as
// Markdown: blocks separated by blank lines, headings as "#" lines, list items as "- " or "1. " lines,
// block quotes as "> " lines, white space inside a block collapsed. The head, scripts, styles and page
// furniture (navigation, page header and footer, side bars, cookie notices, elements whose role marks
// them so) are left out. Absent when the parser refuses the data.
std::optional<std::string> html_text(std::string_view bytes);

// Every text node (and CDATA section) of a well-formed XML document, in document order, unstripped.
// Absent when the document does not parse.
std::optional<std::vector<std::string>> xml_text_nodes(std::string_view bytes);

// One element of an XML document, matched by local name (namespaces ignored).
struct XmlElement {
    std::string name;                                       // local name
    std::string parent;                                     // local name of the parent element, or empty
    std::vector<std::pair<std::string, std::string>> attrs; // local names and values
    std::optional<std::string> first_text;                  // the first text node below it (see xml_elements)
    const std::string* attr(std::string_view local_name) const;
};
// Every element in document order; `first_text` is filled for elements of the local name `text_of`.
// Absent when the document does not parse.
std::optional<std::vector<XmlElement>> xml_elements(std::string_view bytes, std::string_view text_of = {});

// What a walk through an XML document reports, in document order. `open` gets the element with its
// name, parent and attributes (`first_text` left empty) and answers whether to walk into it; `close`
// follows only an element that was walked into.
class XmlVisitor {
public:
    virtual ~XmlVisitor() = default;
    virtual bool open(const XmlElement& element) = 0;
    virtual void close(const XmlElement& element) = 0;
    virtual void text(std::string_view text) = 0; // a text node or CDATA section
};
// Walks a well-formed XML document; false (and nothing reported) when it does not parse.
bool xml_walk(std::string_view bytes, XmlVisitor& visitor);

} // namespace orvant::intake::markup
