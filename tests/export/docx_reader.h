#pragma once

// Reads a .docx back for tests, independently of the writer: libzip for the package, libxml2 for the
// parts.

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace orvant::testing_support {

struct DocxParagraph {
    std::string style; // the paragraph style id, "Normal" when none is set
    std::string text;  // line breaks as LF, tabs as TAB
    bool page_break = false;
    bool operator==(const DocxParagraph&) const = default;
};

struct DocxRun {
    std::string text;
    bool bold = false;
    bool italic = false;
    bool operator==(const DocxRun&) const = default;
};

// A paragraph with its runs and its list numbering (num_id 0 when it has none).
struct DocxBlock {
    std::string style;
    std::vector<DocxRun> runs;
    int num_id = 0;
    int level = 0;
    bool operator==(const DocxBlock&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const DocxBlock& b) {
    out << b.style;
    if (b.num_id)
        out << " [list " << b.num_id << " level " << b.level << "]";
    for (const auto& r : b.runs)
        out << " {" << (r.bold ? "b" : "") << (r.italic ? "i" : "") << ":" << r.text << "}";
    return out;
}

// Every entry of the archive by name; throws std::runtime_error when it is not a ZIP archive.
std::map<std::string, std::string> unzip_all(const std::string& bytes);
// Whether the text parses as XML (no network, no entity expansion); the parser's message otherwise.
std::string xml_problem(const std::string& xml);
// The paragraphs of word/document.xml; throws std::runtime_error when it does not parse.
std::vector<DocxParagraph> read_paragraphs(const std::string& document_xml);
// The paragraphs of word/document.xml with their runs, runs of the same look joined.
std::vector<DocxBlock> read_blocks(const std::string& document_xml);
// styleId → name of every paragraph style in word/styles.xml.
std::map<std::string, std::string> paragraph_styles(const std::string& styles_xml);
// Attribute values of every element with this local name, in document order.
std::vector<std::string> attribute_values(const std::string& xml, const std::string& element,
                                          const std::string& attribute);

} // namespace orvant::testing_support
