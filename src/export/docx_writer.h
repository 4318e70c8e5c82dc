#pragma once

// A Word document (WordprocessingML in a ZIP package) built in memory: a title, headings of levels
// 1 to 9, paragraphs of bold, italic and code runs, numbered and bulleted lists, Scripture quotations
// with their reference, line breaks, tabs and page breaks. The package is written from scratch with the
// standard style ids and names (Title, Heading 1-9, Normal, List Paragraph), so every DOCX reader sees
// real headings and lists. Each page has "page N of M" in its footer; from the second page on the
// header carries the title and the date.

#include "export/markdown_reader.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvant::exports {

// reading: a serif face at 12 pt, 1.15 spacing, 2.5 cm margins. pulpit: 16 pt, 1.5 spacing, a wide
// right margin for notes, each main section on a new page, Scripture larger still.
enum class DocxLayout { reading, pulpit };
// "reading" or "pulpit"; nothing for any other name.
std::optional<DocxLayout> docx_layout_named(std::string_view name);

struct DocxInfo {
    DocxLayout layout = DocxLayout::reading;
    std::string title;   // the header and the document's title property
    std::string subject; // the document's subject property
    std::string author;  // the document's author; left out when empty
    std::string date;    // as printed in the header
};

enum class ParagraphStyle { normal, scripture, scripture_reference, code };

class DocxDocument {
public:
    DocxDocument() = default;
    explicit DocxDocument(DocxInfo info) : m_info(std::move(info)) {}

    // Level 0 takes the Title style, levels 1 to 9 the Heading styles; other levels are clamped.
    void add_heading(std::string_view text, int level);
    void add_heading(const Spans& spans, int level);
    void add_paragraph(std::string_view text);
    // A list paragraph carries the bullet or number of its list (kind and start taken from the first
    // paragraph of each list), or continues its item indented.
    void add_paragraph(const Spans& spans, ParagraphStyle style = ParagraphStyle::normal,
                       const std::optional<ListPlace>& list = std::nullopt);
    // A paragraph holding only a page break, as word processors write one.
    void add_page_break();
    // A thin line across the page, for a Markdown thematic break.
    void add_rule();

    // The .docx file's bytes. Throws OrvantError when the package cannot be built.
    std::string save() const;
    // The body XML so far (the paragraphs, without the section properties).
    const std::string& body_xml() const { return m_body; }
    const DocxInfo& info() const { return m_info; }
    // The first list number not yet taken in this document.
    int next_list() const { return m_lists.empty() ? 1 : m_lists.rbegin()->first + 1; }

private:
    void open_paragraph(std::string_view style_id, std::string_view extra_properties = {});
    void add_runs(const Spans& spans);

    DocxInfo m_info;
    std::string m_body;
    struct ListKind {
        bool numbered;
        int level;
        int start;
    };
    std::map<int, ListKind> m_lists; // by list number, which is also its numbering id
    bool m_main_section_seen = false;
    bool m_after_page_break = false;
};

// Text as XML character data: &, < and > escaped; characters that XML 1.0 forbids (C0 controls other
// than tab, line feed and carriage return, U+FFFE, U+FFFF) left out; invalid UTF-8 as U+FFFD.
std::string xml_text(std::string_view text);

} // namespace orvant::exports
