#pragma once

// A Word document (WordprocessingML in a ZIP package) built in memory: a title, headings of levels
// 1 to 9 and normal paragraphs, with line breaks, tabs and page breaks. The package is written from
// scratch with the standard style ids and names (Title, Heading 1-9, Normal), so every DOCX reader
// sees real headings.

#include <string>
#include <string_view>
#include <vector>

namespace orvant::exports {

class DocxDocument {
public:
    // Level 0 takes the Title style, levels 1 to 9 the Heading styles; other levels are clamped.
    void add_heading(std::string_view text, int level);
    void add_paragraph(std::string_view text);
    // A paragraph holding only a page break, as word processors write one.
    void add_page_break();

    // The .docx file's bytes. Throws OrvantError when the package cannot be built.
    std::string save() const;
    // The body XML so far (the paragraphs, without the section properties).
    const std::string& body_xml() const { return m_body; }

private:
    void add_styled(std::string_view text, std::string_view style_id);
    std::string m_body;
};

// Text as XML character data: &, < and > escaped; characters that XML 1.0 forbids (C0 controls other
// than tab, line feed and carriage return, U+FFFE, U+FFFF) left out; invalid UTF-8 as U+FFFD.
std::string xml_text(std::string_view text);

} // namespace orvant::exports
