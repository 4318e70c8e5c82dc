/*
 * Builds the parts of a Word document as XML strings and packs them into one archive. Headings and
 * paragraphs go through add_styled, which appends a complete w:p element to m_body, so the
 * document follows the order of the calls. Their text passes through run_xml, which splits it at
 * breaks and tabs, and xml_text, which escapes the pieces. save() wraps the body in the fixed
 * opening and closing XML and adds the styles, settings and properties; it leaves the object
 * unchanged, so more can be added and saved again.
 */
#include "export/docx_writer.h"

#include "core/text.h"
#include "export/zip_writer.h"

#include <algorithm>

namespace orvant::exports {

namespace {

// An XML declaration is valid only at the very start of a part, so the constants below leave it
// out and it is put in front when a part is assembled.
constexpr std::string_view XML_HEAD = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// A part without an Override gets the type of its file extension. A part added to save() therefore
// needs an entry here unless the plain XML type suits it.
constexpr std::string_view CONTENT_TYPES =
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/word/document.xml" )"
    R"(ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
    R"(<Override PartName="/word/styles.xml" )"
    R"(ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>)"
    R"(<Override PartName="/word/settings.xml" )"
    R"(ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml"/>)"
    R"(<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>)"
    R"(<Override PartName="/docProps/app.xml" )"
    R"(ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/>)"
    R"(</Types>)";

// Relationships of the package as a whole, from which a reader finds the main document. Targets
// count from the package root.
constexpr std::string_view PACKAGE_RELS =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" )"
    R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" )"
    R"(Target="word/document.xml"/>)"
    R"(<Relationship Id="rId2" )"
    R"(Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" )"
    R"(Target="docProps/core.xml"/>)"
    R"(<Relationship Id="rId3" )"
    R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties" )"
    R"(Target="docProps/app.xml"/>)"
    R"(</Relationships>)";

// Targets here count from the folder of document.xml, so "styles.xml" means word/styles.xml.
constexpr std::string_view DOCUMENT_RELS =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" )"
    R"(Target="styles.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings" )"
    R"(Target="settings.xml"/>)"
    R"(</Relationships>)";

// Compatibility mode 15 keeps Word from opening the file in its compatibility mode.
constexpr std::string_view SETTINGS =
    R"(<w:settings xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
    R"(<w:defaultTabStop w:val="720"/><w:characterSpacingControl w:val="doNotCompress"/>)"
    R"(<w:compat><w:compatSetting w:name="compatibilityMode" w:uri="http://schemas.microsoft.com/office/word" )"
    R"(w:val="15"/></w:compat>)"
    R"(</w:settings>)";

constexpr std::string_view CORE_PROPERTIES =
    R"(<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" )"
    R"(xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" )"
    R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)"
    R"(<dc:creator>ORVANT PRO</dc:creator>)"
    R"(</cp:coreProperties>)";

constexpr std::string_view APP_PROPERTIES =
    R"(<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties">)"
    R"(<Application>ORVANT PRO</Application>)"
    R"(</Properties>)";

// Leaves w:document and w:body open; DOCUMENT_CLOSE closes both, so the two constants must change
// together.
constexpr std::string_view DOCUMENT_OPEN =
    R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><w:body>)";

// US Letter with one-inch margins.
constexpr std::string_view DOCUMENT_CLOSE =
    R"(<w:sectPr><w:pgSz w:w="12240" w:h="15840"/>)"
    R"(<w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="720" w:footer="720" )"
    R"(w:gutter="0"/></w:sectPr></w:body></w:document>)";

// The values in which the heading levels differ. In level 1, a spacing of 240 is 12 points and a
// size of 32 is 16 points; the colour is hexadecimal RGB without a "#".
struct HeadingLook {
    int before; // spacing before, twentieths of a point
    int size;   // half-points
    const char* color;
    bool italic;
};

// The sizes and colours of a word processor's standard heading styles.
constexpr HeadingLook HEADINGS[9] = {
    {240, 32, "2F5496", false}, {40, 26, "2F5496", false}, {40, 24, "1F3763", false},
    {40, 22, "2F5496", true},   {40, 22, "2F5496", false}, {40, 22, "1F3763", false},
    {40, 22, "1F3763", true},   {40, 21, "272727", false}, {40, 21, "272727", true},
};

constexpr std::string_view HEADING_FONT =
    R"(<w:rFonts w:ascii="Calibri Light" w:eastAsia="Calibri Light" w:hAnsi="Calibri Light" w:cs="Calibri Light"/>)";

// Writes the document defaults, then Normal, the default character font, Title and the nine
// headings. Title and the headings build on Normal and state only what differs. The defaults are
// 11 point text (22 half-points), 8 points after a paragraph (160 twentieths) and a line spacing
// of 259/240, about 1.08.
std::string styles_xml() {
    std::string out(XML_HEAD);
    out += R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
           R"(<w:docDefaults><w:rPrDefault><w:rPr>)"
           R"(<w:rFonts w:ascii="Calibri" w:eastAsia="Calibri" w:hAnsi="Calibri" w:cs="Calibri"/>)"
           R"(<w:sz w:val="22"/><w:szCs w:val="22"/><w:lang w:val="en-US" w:eastAsia="en-US" w:bidi="ar-SA"/>)"
           R"(</w:rPr></w:rPrDefault><w:pPrDefault><w:pPr>)"
           R"(<w:spacing w:after="160" w:line="259" w:lineRule="auto"/>)"
           R"(</w:pPr></w:pPrDefault></w:docDefaults>)"
           R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:qFormat/>)"
           R"(</w:style>)"
           R"(<w:style w:type="character" w:default="1" w:styleId="DefaultParagraphFont">)"
           R"(<w:name w:val="Default Paragraph Font"/><w:uiPriority w:val="1"/><w:semiHidden/><w:unhideWhenUsed/>)"
           R"(</w:style>)"
           R"(<w:style w:type="paragraph" w:styleId="Title"><w:name w:val="Title"/><w:basedOn w:val="Normal"/>)"
           R"(<w:next w:val="Normal"/><w:uiPriority w:val="10"/><w:qFormat/>)"
           R"(<w:pPr><w:spacing w:after="0" w:line="240" w:lineRule="auto"/><w:contextualSpacing/></w:pPr><w:rPr>)";
    out += HEADING_FONT;
    out += R"(<w:spacing w:val="-10"/><w:kern w:val="28"/><w:sz w:val="56"/><w:szCs w:val="56"/></w:rPr></w:style>)";
    // Level 3, for example, reads HEADINGS[2] and gets the id "Heading3", the name "heading 3" and
    // outline level 2, because outline levels count from 0.
    for (int level = 1; level <= 9; ++level) {
        const HeadingLook& look = HEADINGS[level - 1];
        const std::string n = std::to_string(level);
        // Paragraphs refer to the id, without a space; the name, in lower case with a space, is
        // how Word knows its built-in heading style. Both spellings matter.
        out += R"(<w:style w:type="paragraph" w:styleId="Heading)" + n + R"("><w:name w:val="heading )" + n +
               R"("/><w:basedOn w:val="Normal"/><w:next w:val="Normal"/><w:uiPriority w:val="9"/>)";
        // The schema fixes the order of a style's children: this element belongs after
        // w:uiPriority and before w:qFormat.
        if (level > 1)
            out += "<w:unhideWhenUsed/>";
        out += R"(<w:qFormat/><w:pPr><w:keepNext/><w:keepLines/><w:spacing w:before=")" + std::to_string(look.before) +
               R"(" w:after="0"/><w:outlineLvl w:val=")" + std::to_string(level - 1) + R"("/></w:pPr><w:rPr>)";
        out += HEADING_FONT;
        if (look.italic)
            out += "<w:i/><w:iCs/>";
        out += R"(<w:color w:val=")" + std::string(look.color) + R"("/>)";
        // w:sz covers ordinary text and w:szCs complex scripts such as Arabic; both get the same
        // size.
        const std::string size = std::to_string(look.size);
        out += R"(<w:sz w:val=")" + size + R"("/><w:szCs w:val=")" + size + R"("/></w:rPr></w:style>)";
    }
    out += "</w:styles>";
    return out;
}

// Surrogate code points are refused as well, since they are not characters by themselves. U+007F
// to U+009F pass, because XML 1.0 permits them.
bool xml_allowed(char32_t c) {
    if (c < 0x20)
        return c == '\t' || c == '\n' || c == '\r';
    return c != 0xFFFE && c != 0xFFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

// One run: text pieces, with line breaks (LF, CR LF or CR) and tabs as their own elements.
std::string run_xml(std::string_view text) {
    std::string out = "<w:r>";
    std::string piece;
    // Writes the collected text as one w:t element. An empty piece writes nothing, so two breaks
    // in a row give just two w:br elements. Without xml:space="preserve", spaces at the ends of a
    // piece could be dropped.
    auto flush = [&] {
        if (!piece.empty())
            out += R"(<w:t xml:space="preserve">)" + xml_text(piece) + "</w:t>";
        piece.clear();
    };
    // Going byte by byte is sound for UTF-8, where the bytes of a multi-byte character are all
    // 0x80 or above and cannot match a break or a tab. The text "a\tb\r\nc" gives a, a tab, b, one
    // break, c.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\r') {
            flush();
            out += "<w:br/>";
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else if (c == '\t') {
            flush();
            out += "<w:tab/>";
        } else {
            piece.push_back(c);
        }
    }
    flush();
    out += "</w:r>";
    return out;
}

} // namespace

// Quotation marks are not escaped, so the result fits between tags but not inside an attribute
// value.
std::string xml_text(std::string_view text) {
    std::string out;
    // Leaves an eighth of extra room for escapes; the string still grows when that is not enough.
    out.reserve(text.size() + text.size() / 8);
    for (char32_t c : text::to_u32(text)) {
        if (!xml_allowed(c))
            continue;
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            text::append_utf8(out, c);
        }
    }
    return out;
}

void DocxDocument::add_heading(std::string_view text, int level) {
    // Level 12 becomes 9 and level -1 becomes 0, the title.
    level = std::clamp(level, 0, 9);
    // These ids must match the ones styles_xml() defines, or the paragraph loses its heading look
    // and its place in the outline.
    add_styled(text, level == 0 ? std::string("Title") : "Heading" + std::to_string(level));
}

void DocxDocument::add_paragraph(std::string_view text) {
    add_styled(text, "");
}

void DocxDocument::add_page_break() {
    m_body += R"(<w:p><w:r><w:br w:type="page"/></w:r></w:p>)";
}

// Without a style id the w:pPr element is left out and the paragraph takes the default style,
// Normal. Empty text still gives a paragraph, which shows as a blank line. The style id is written
// unescaped, so it must be a plain identifier.
void DocxDocument::add_styled(std::string_view text, std::string_view style_id) {
    m_body += "<w:p>";
    if (!style_id.empty())
        m_body += R"(<w:pPr><w:pStyle w:val=")" + std::string(style_id) + R"("/></w:pPr>)";
    if (!text.empty())
        m_body += run_xml(text);
    m_body += "</w:p>";
}

std::string DocxDocument::save() const {
    // Only for constants that lack the XML declaration; the document and styles_xml() already
    // bring their own, and a second one would make the part malformed.
    auto part = [](std::string_view xml) { return std::string(XML_HEAD) + std::string(xml); };
    std::string document(XML_HEAD);
    document.reserve(XML_HEAD.size() + DOCUMENT_OPEN.size() + m_body.size() + DOCUMENT_CLOSE.size());
    document += DOCUMENT_OPEN;
    document += m_body;
    // Has to come last: the section properties it begins with must be the final child of w:body.
    document += DOCUMENT_CLOSE;
    // The paths must agree with the part names in CONTENT_TYPES, which have a leading slash, and
    // with the relationship targets. Renaming a part means changing all of them.
    return zip_archive({
        {"[Content_Types].xml", part(CONTENT_TYPES)},
        {"_rels/.rels", part(PACKAGE_RELS)},
        {"word/document.xml", std::move(document)},
        {"word/_rels/document.xml.rels", part(DOCUMENT_RELS)},
        {"word/styles.xml", styles_xml()},
        {"word/settings.xml", part(SETTINGS)},
        {"docProps/core.xml", part(CORE_PROPERTIES)},
        {"docProps/app.xml", part(APP_PROPERTIES)},
    });
}

} // namespace orvant::exports
