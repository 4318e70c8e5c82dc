/*
 * Builds a .docx package as strings. The DocxDocument methods append WordprocessingML paragraphs
 * to m_body in the order they are called, and save() wraps that body, writes the styles,
 * numbering, headers, footers and properties around it and zips the parts. The layout in m_info
 * selects a Look, whose measures feed the styles, headers, footers and page section. The parts
 * refer to one another by plain ids, so style ids, relationship ids and list numbers must agree
 * between the functions that write them. Two flags carried from call to call decide where a pulpit
 * heading starts a new page.
 */
#include "export/docx_writer.h"

#include "core/text.h"
#include "export/zip_writer.h"

#include <algorithm>
#include <array>

namespace orvant::exports {

namespace {

// An XML declaration has to be the very first thing in a part. The constant parts below lack it
// and get it from part() in save(); the functions that build whole parts add it themselves.
constexpr std::string_view XML_HEAD = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view R_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// A part added in save() needs its type here as well. Names start with a slash here but not in the
// archive; a part without an Override falls back on the type for its extension.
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
    R"(<Override PartName="/word/numbering.xml" )"
    R"(ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml"/>)"
    R"(<Override PartName="/word/fontTable.xml" )"
    R"(ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.fontTable+xml"/>)"
    R"(<Override PartName="/word/header1.xml" )"
    R"(ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml"/>)"
    R"(<Override PartName="/word/header2.xml" )"
    R"(ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml"/>)"
    R"(<Override PartName="/word/footer1.xml" )"
    R"(ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml"/>)"
    R"(<Override PartName="/word/footer2.xml" )"
    R"(ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml"/>)"
    R"(<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>)"
    R"(<Override PartName="/docProps/app.xml" )"
    R"(ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/>)"
    R"(</Types>)";

// Targets are relative to the package root. Readers find the main document through the
// relationship type, not through a fixed path.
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

// Targets are relative to word/. section_xml refers to rId5 to rId8 by number, so renumbering the
// headers or footers here means changing it too; styles, settings, numbering and fonts are found
// by their type.
constexpr std::string_view DOCUMENT_RELS =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" )"
    R"(Target="styles.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings" )"
    R"(Target="settings.xml"/>)"
    R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering" )"
    R"(Target="numbering.xml"/>)"
    R"(<Relationship Id="rId4" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/fontTable" )"
    R"(Target="fontTable.xml"/>)"
    R"(<Relationship Id="rId5" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/header" )"
    R"(Target="header1.xml"/>)"
    R"(<Relationship Id="rId6" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/header" )"
    R"(Target="header2.xml"/>)"
    R"(<Relationship Id="rId7" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer" )"
    R"(Target="footer1.xml"/>)"
    R"(<Relationship Id="rId8" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer" )"
    R"(Target="footer2.xml"/>)"
    R"(</Relationships>)";

// Compatibility mode 15 keeps Word from opening the file in its compatibility mode.
constexpr std::string_view SETTINGS =
    R"(<w:settings xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
    R"(<w:defaultTabStop w:val="720"/><w:characterSpacingControl w:val="doNotCompress"/>)"
    R"(<w:compat><w:compatSetting w:name="compatibilityMode" w:uri="http://schemas.microsoft.com/office/word" )"
    R"(w:val="15"/></w:compat>)"
    R"(</w:settings>)";

constexpr std::string_view APP_PROPERTIES =
    R"(<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties">)"
    R"(<Application>ORVANT PRO</Application>)"
    R"(</Properties>)";

// Leaves the document and body elements open for save() to close. The r prefix is declared for the
// r:id attributes that section_xml writes.
constexpr std::string_view DOCUMENT_OPEN =
    R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><w:body>)";

// A face every system has under this name or a metric twin: Windows and macOS ship Times New Roman
// and Arial, Linux the Liberation faces that LibreOffice puts in their place, so lines and pages
// break alike everywhere.
struct Face {
    const char* name;
    // Written as w:altName, the name a reader may try when it lacks the first one.
    const char* alternative;
    // Ten bytes as 20 hex digits, which help a reader to choose a similar face when neither name
    // is installed.
    const char* panose;
    // The value "modern" also makes font_table_xml declare the face as fixed pitch.
    const char* family;
};
constexpr Face SERIF{"Times New Roman", "Liberation Serif", "02020603050405020304", "roman"};
constexpr Face SANS{"Arial", "Liberation Sans", "020B0604020202020204", "swiss"};
constexpr Face MONO{"Courier New", "Liberation Mono", "02070309020205020404", "modern"};

// Sizes in half-points, lengths in twentieths of a point, line spacing in 240ths of a line.
struct Look {
    Face face;
    int body_size;
    // Relative to 240 for single spacing: 276 / 240 = 1.15 and 360 / 240 = 1.5.
    int line;
    int after;
    int title_size;
    // Indexed by heading level minus one.
    std::array<int, 9> heading_sizes;
    int scripture_size;
    int scripture_indent;
    int reference_size;
    // The looks below are initialised by position, so this order (clockwise from the top) must not
    // change without changing them.
    int top, right, bottom, left;
    int header_size;
};

// US Letter, 12240 by 15840.
constexpr int PAGE_WIDTH = 12240, PAGE_HEIGHT = 15840;
// Body text is 24 half-points, so 12 pt. Margins of 1417 twentieths are 70.85 pt, or 2.5 cm.
constexpr Look READING{SERIF, 24,   276,  160,  52, {32, 28, 26, 24, 24, 24, 24, 24, 24}, 26, 720, 22,
                       1417,  1417, 1417, 1417, 18};
// The right margin of 6 cm is room for the preacher's own notes.
constexpr Look PULPIT{SANS, 32,   360,  200,  60, {40, 36, 34, 32, 32, 32, 32, 32, 32}, 36, 567, 28,
                      1134, 3402, 1134, 1134, 22};

// The result refers to a constant, so it stays valid for the whole run. A layout other than pulpit
// gets the reading look.
const Look& look_of(DocxLayout layout) {
    return layout == DocxLayout::pulpit ? PULPIT : READING;
}

// Word picks one of four font slots by the script of each character. Naming the face in all four
// keeps accented, Asian and right-to-left text from switching to another font.
std::string fonts_xml(const Face& face) {
    const std::string name = face.name;
    return R"(<w:rFonts w:ascii=")" + name + R"(" w:eastAsia=")" + name + R"(" w:hAnsi=")" + name + R"(" w:cs=")" +
           name + R"("/>)";
}

// w:sz does not reach complex scripts such as Hebrew and Arabic; they take their size from w:szCs,
// so both get the same value.
std::string size_xml(int half_points) {
    const std::string n = std::to_string(half_points);
    return R"(<w:sz w:val=")" + n + R"("/><w:szCs w:val=")" + n + R"("/>)";
}

std::string font_table_xml() {
    std::string out(XML_HEAD);
    out += R"(<w:fonts xmlns:w=")" + std::string(W_NS) + R"(">)";
    // The family is compared through a string_view because it is a C string, and == on two
    // pointers would compare addresses instead of text.
    for (const Face& face : {SERIF, SANS, MONO})
        out += R"(<w:font w:name=")" + std::string(face.name) + R"("><w:altName w:val=")" + face.alternative +
               R"("/><w:panose1 w:val=")" + face.panose + R"("/><w:charset w:val="00"/><w:family w:val=")" +
               face.family + R"("/><w:pitch w:val=")" +
               (face.family == std::string_view("modern") ? "fixed" : "variable") + R"("/></w:font>)";
    out += "</w:fonts>";
    return out;
}

// Both property arguments are raw XML and go in unescaped. Their elements must already be in
// schema order (for runs: fonts, bold, italic, colour, kerning, size), since strict readers reject
// another order.
std::string paragraph_style(std::string_view id, std::string_view name, std::string_view properties,
                            std::string_view run_properties, bool standard = false) {
    std::string out = R"(<w:style w:type="paragraph" w:styleId=")" + std::string(id) + R"("><w:name w:val=")" +
                      std::string(name) + R"("/><w:basedOn w:val="Normal"/>)";
    // The next style is the one an editor gives to the paragraph typed after this one: body text
    // after a heading. Without the element the same style goes on, as wanted for lists, quotations
    // and code.
    if (!standard)
        out += R"(<w:next w:val="Normal"/>)";
    out += "<w:qFormat/>";
    out += "<w:pPr>" + std::string(properties) + "</w:pPr><w:rPr>" + std::string(run_properties) + "</w:rPr></w:style>";
    return out;
}

constexpr const char* HEADING_COLOR = "1F3763";

// The style ids written here are the ones add_heading, add_paragraph and style_id put into the
// body. An id that differs makes a reader fall back on Normal without an error.
std::string styles_xml(const Look& look) {
    std::string out(XML_HEAD);
    out += R"(<w:styles xmlns:w=")" + std::string(W_NS) + R"("><w:docDefaults><w:rPrDefault><w:rPr>)";
    out += fonts_xml(look.face) + size_xml(look.body_size);
    out += R"(<w:lang w:val="en-US" w:eastAsia="en-US" w:bidi="ar-SA"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr>)";
    out += R"(<w:spacing w:after=")" + std::to_string(look.after) + R"(" w:line=")" + std::to_string(look.line) +
           R"(" w:lineRule="auto"/></w:pPr></w:pPrDefault></w:docDefaults>)";
    // The body face and size again on Normal itself, where readers that skip the defaults look.
    out += R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:qFormat/>)"
           R"(<w:pPr><w:widowControl/></w:pPr><w:rPr>)" +
           fonts_xml(look.face) + size_xml(look.body_size) + "</w:rPr></w:style>";
    out += R"(<w:style w:type="character" w:default="1" w:styleId="DefaultParagraphFont">)"
           R"(<w:name w:val="Default Paragraph Font"/><w:uiPriority w:val="1"/><w:semiHidden/><w:unhideWhenUsed/>)"
           R"(</w:style>)";
    out += paragraph_style("Title", "Title",
                           R"(<w:spacing w:after="240" w:line="240" w:lineRule="auto"/><w:contextualSpacing/>)",
                           R"(<w:b/><w:bCs/><w:color w:val=")" + std::string(HEADING_COLOR) +
                               R"("/><w:kern w:val="28"/>)" + size_xml(look.title_size));
    // Word knows its built-in headings by the lower-case name "heading n"; the id has no space.
    // The outline level counts from zero, so Heading3 gets 2.
    for (int level = 1; level <= 9; ++level) {
        const std::string n = std::to_string(level);
        // From level 4 on the size equals the body size in both looks, so italic helps to set
        // these headings apart.
        std::string run = level <= 3 ? "<w:b/><w:bCs/>" : "<w:b/><w:bCs/><w:i/><w:iCs/>";
        run += R"(<w:color w:val=")" + std::string(HEADING_COLOR) + R"("/>)" + size_xml(look.heading_sizes[level - 1]);
        // w:keepNext holds the heading on the page of the paragraph after it. The space before is
        // 18 pt (360) for level 1 and 12 pt (240) for the others.
        out += paragraph_style("Heading" + n, "heading " + n,
                               R"(<w:keepNext/><w:keepLines/><w:spacing w:before=")" +
                                   std::to_string(level == 1 ? 360 : 240) +
                                   R"(" w:after="120"/><w:outlineLvl w:val=")" + std::to_string(level - 1) + R"("/>)",
                               run);
    }
    const std::string indent = std::to_string(look.scripture_indent);
    // The 4 pt after an item (80) sets items closer together than body paragraphs, which have 8 or
    // 10 pt.
    out += paragraph_style("ListParagraph", "List Paragraph", R"(<w:spacing w:after="80"/><w:ind w:left="720"/>)", "",
                           true);
    // A quotation set apart: indented on both sides, a little larger, kept with its reference.
    out += paragraph_style("Scripture", "Scripture",
                           R"(<w:keepNext/><w:keepLines/><w:spacing w:before="120" w:after="60"/><w:ind w:left=")" +
                               indent + R"(" w:right=")" + indent + R"("/>)",
                           size_xml(look.scripture_size), true);
    // Has no w:keepNext, so the chain begun by the Scripture style ends here and the following
    // text may move to the next page. The indents match the quotation's, which puts the reference
    // flush with its right edge.
    out += paragraph_style("ScriptureReference", "Scripture Reference",
                           R"(<w:keepLines/><w:spacing w:before="0" w:after="240"/><w:ind w:left=")" + indent +
                               R"(" w:right=")" + indent + R"("/><w:jc w:val="right"/>)",
                           R"(<w:smallCaps/><w:color w:val="404040"/>)" + size_xml(look.reference_size));
    // With no space after and single line spacing, consecutive code paragraphs read as one block.
    // The size is 2 pt below the body: 24 gives 20, so 10 pt.
    out += paragraph_style("Code", "Code",
                           R"(<w:spacing w:after="0" w:line="240" w:lineRule="auto"/><w:ind w:left="360"/>)",
                           fonts_xml(MONO) + size_xml(look.body_size - 4), true);
    out += "</w:styles>";
    return out;
}

// Level n: its bullet or number, indented one step further per level.
std::string numbering_xml() {
    static constexpr std::array<const char*, 3> BULLETS = {"\xE2\x80\xA2", "\xE2\x97\xA6", "\xE2\x96\xAA"};
    // Formats and bullets repeat after three levels: level 3 looks like level 0 again.
    static constexpr std::array<const char*, 3> FORMATS = {"decimal", "lowerLetter", "lowerRoman"};
    std::string out(XML_HEAD);
    out += R"(<w:numbering xmlns:w=")" + std::string(W_NS) + R"(">)";
    // Definition 0 is bulleted and definition 1 numbered; save() points each list at one of them
    // by these numbers.
    for (int numbered = 0; numbered <= 1; ++numbered) {
        out += R"(<w:abstractNum w:abstractNumId=")" + std::to_string(numbered) +
               R"("><w:multiLevelType w:val="hybridMultilevel"/>)";
        for (int level = 0; level < 9; ++level) {
            const std::string l = std::to_string(level);
            out += R"(<w:lvl w:ilvl=")" + l + R"("><w:start w:val="1"/>)";
            // In w:lvlText a percent sign and a number stand for the counter of that level,
            // counted from one. Level index 2 writes "%3." in lower-case Roman, so its first item
            // shows "i.".
            if (numbered)
                out += R"(<w:numFmt w:val=")" + std::string(FORMATS[level % 3]) + R"("/><w:lvlText w:val="%)" +
                       std::to_string(level + 1) + R"(."/>)";
            else
                out += R"(<w:numFmt w:val="bullet"/><w:lvlText w:val=")" + std::string(BULLETS[level % 3]) + R"("/>)";
            // Level 0 is indented 720 and level 2 is indented 2160, with the marker hanging 360 to
            // the left of the text. add_paragraph repeats this formula for continued items, so
            // change both together.
            out += R"(<w:lvlJc w:val="left"/><w:pPr><w:ind w:left=")" + std::to_string(720 * (level + 1)) +
                   R"(" w:hanging="360"/></w:pPr></w:lvl>)";
        }
        out += "</w:abstractNum>";
    }
    // The root element is still open: save() appends one w:num per list and closes it. The schema
    // wants the abstract definitions before those, which is why they are written first.
    return out;
}

std::string core_properties_xml(const DocxInfo& info) {
    std::string out(XML_HEAD);
    out += R"(<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" )"
           R"(xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" )"
           R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)";
    // Empty fields leave out their element. The values are free text, so they go through xml_text
    // to keep an ampersand or angle bracket from breaking the part.
    if (!info.title.empty())
        out += "<dc:title>" + xml_text(info.title) + "</dc:title>";
    if (!info.subject.empty())
        out += "<dc:subject>" + xml_text(info.subject) + "</dc:subject>";
    // No author rather than the program's name: a word processor would take it for a person.
    if (!info.author.empty())
        out += "<dc:creator>" + xml_text(info.author) + "</dc:creator><cp:lastModifiedBy>" + xml_text(info.author) +
               "</cp:lastModifiedBy>";
    out += "</cp:coreProperties>";
    return out;
}

bool xml_allowed(char32_t c) {
    // Of the control characters below U+0020, XML 1.0 allows just these three; one of the others
    // would make the whole part unreadable.
    if (c < 0x20)
        return c == '\t' || c == '\n' || c == '\r';
    // Surrogates are halves of UTF-16 pairs and no characters of their own, so XML forbids them
    // too.
    return c != 0xFFFE && c != 0xFFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

// One run: text pieces, with line breaks (LF, CR LF or CR) and tabs as their own elements.
void append_run(std::string& out, std::string_view text, std::string_view properties) {
    // A run may hold text, breaks and tabs side by side, so "a", CR LF, tab, "b" becomes a text
    // piece, w:br, w:tab and another text piece with the same formatting.
    out += "<w:r>";
    if (!properties.empty())
        out += "<w:rPr>" + std::string(properties) + "</w:rPr>";
    std::string piece;
    // Writes the text gathered so far and empties the buffer; nothing is written for an empty
    // piece. Without xml:space="preserve" a reader may trim outer spaces, and a bold word would
    // stick to the plain text beside it.
    auto flush = [&] {
        if (!piece.empty())
            out += R"(<w:t xml:space="preserve">)" + xml_text(piece) + "</w:t>";
        piece.clear();
    };
    // Going byte by byte cannot split a character wrongly: the bytes of a multi-byte UTF-8
    // sequence are 0x80 or above and never equal LF, CR or tab.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\r') {
            flush();
            out += "<w:br/>";
            // Skips the LF of a CR LF pair, which would otherwise give a second break.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else if (c == '\t') {
            flush();
            out += "<w:tab/>";
        } else {
            piece.push_back(c);
        }
    }
    // Text after the last break or tab is still in the buffer.
    flush();
    out += "</w:r>";
}

// Opens the root of a header or footer part; the caller has to write the matching end tag.
std::string part_open(std::string_view element) {
    return std::string(XML_HEAD) + "<w:" + std::string(element) + R"( xmlns:w=")" + std::string(W_NS) +
           R"(" xmlns:r=")" + std::string(R_NS) + R"(">)";
}

// A field takes five runs: begin, instruction, separator, stored result and end. The "1" is the
// stored result, shown until a reader computes the real number. The formatting is repeated in
// every run, since runs do not inherit it from one another.
std::string field_xml(std::string_view instruction, const std::string& run_properties) {
    const std::string rpr = "<w:rPr>" + run_properties + "</w:rPr>";
    return "<w:r>" + rpr + R"(<w:fldChar w:fldCharType="begin"/></w:r><w:r>)" + rpr +
           R"(<w:instrText xml:space="preserve"> )" + std::string(instruction) + R"( </w:instrText></w:r><w:r>)" + rpr +
           R"(<w:fldChar w:fldCharType="separate"/></w:r><w:r>)" + rpr + R"(<w:t>1</w:t></w:r><w:r>)" + rpr +
           R"(<w:fldChar w:fldCharType="end"/></w:r>)";
}

// Shared by the header and footer. Colour stands before size because the schema fixes that order.
std::string muted(const Look& look) {
    return R"(<w:color w:val="595959"/>)" + size_xml(look.header_size);
}

// "page N of M", centred.
std::string footer_xml(const Look& look) {
    // The two fields sit between ordinary runs, whose outer spaces survive because append_run
    // preserves them.
    std::string out = part_open("ftr");
    out += R"(<w:p><w:pPr><w:spacing w:after="0"/><w:jc w:val="center"/></w:pPr>)";
    append_run(out, "page ", muted(look));
    out += field_xml("PAGE", muted(look));
    append_run(out, " of ", muted(look));
    out += field_xml("NUMPAGES", muted(look));
    out += "</w:p></w:ftr>";
    return out;
}

// The title at the left and the date at the right margin.
std::string header_xml(const Look& look, const DocxInfo& info) {
    // Tab positions count from the left margin, so the text width is the right margin's position:
    // 12240 - 1417 - 1417 = 9406 for reading, 12240 - 1134 - 3402 = 7704 for pulpit.
    const int width = PAGE_WIDTH - look.left - look.right;
    std::string out = part_open("hdr");
    out += R"(<w:p><w:pPr><w:tabs><w:tab w:val="right" w:pos=")" + std::to_string(width) +
           R"("/></w:tabs><w:spacing w:after="0"/></w:pPr>)";
    // append_run turns the tab character into w:tab, which carries the date to the right-aligned
    // stop. With no date there is no tab either.
    append_run(out, info.title + (info.date.empty() ? "" : "\t" + info.date), muted(look));
    out += "</w:p></w:hdr>";
    return out;
}

// The first page has the title on it already: its header is empty.
std::string empty_header_xml() {
    // The part still holds one paragraph, because a header must not be without block content.
    return part_open("hdr") + R"(<w:p><w:pPr><w:spacing w:after="0"/></w:pPr></w:p></w:hdr>)";
}

// w:titlePg switches on the "first" header and footer; without it page one would show the title
// header. The first page then needs a footer reference of its own, which is why there are two
// footer parts with the same content. The ids come from DOCUMENT_RELS.
std::string section_xml(const Look& look) {
    auto n = [](int v) { return std::to_string(v); };
    return R"(<w:sectPr><w:headerReference w:type="default" r:id="rId5"/>)"
           R"(<w:headerReference w:type="first" r:id="rId6"/>)"
           R"(<w:footerReference w:type="default" r:id="rId7"/>)"
           R"(<w:footerReference w:type="first" r:id="rId8"/>)"
           R"(<w:pgSz w:w=")" +
           n(PAGE_WIDTH) + R"(" w:h=")" + n(PAGE_HEIGHT) + R"("/><w:pgMar w:top=")" + n(look.top) + R"(" w:right=")" +
           n(look.right) + R"(" w:bottom=")" + n(look.bottom) + R"(" w:left=")" + n(look.left) +
           R"(" w:header="567" w:footer="567" w:gutter="0"/><w:cols w:space="720"/><w:titlePg/></w:sectPr>)";
}

// Keeps the schema order of fonts, bold, italic. A plain span gives an empty string, and
// append_run then writes no properties at all.
std::string span_properties(const Span& span) {
    std::string out;
    if (span.code)
        out += fonts_xml(MONO);
    if (span.bold)
        out += "<w:b/><w:bCs/>";
    if (span.italic)
        out += "<w:i/><w:iCs/>";
    return out;
}

std::string_view style_id(ParagraphStyle style) {
    switch (style) {
    case ParagraphStyle::scripture:
        return "Scripture";
    case ParagraphStyle::scripture_reference:
        return "ScriptureReference";
    case ParagraphStyle::code:
        return "Code";
    case ParagraphStyle::normal:
        break;
    }
    // With an empty id open_paragraph names no style, and the paragraph takes the default one,
    // Normal.
    return "";
}

} // namespace

// The match is exact and case-sensitive: "Pulpit" gives nothing.
std::optional<DocxLayout> docx_layout_named(std::string_view name) {
    if (name == "reading")
        return DocxLayout::reading;
    if (name == "pulpit")
        return DocxLayout::pulpit;
    return std::nullopt;
}

// Quotation marks are not escaped, so the result suits element content but not attribute values.
std::string xml_text(std::string_view text) {
    std::string out;
    // An eighth extra leaves room for some escapes: "R&D" grows from 3 bytes to 7. Text with more
    // of them just makes the string grow.
    out.reserve(text.size() + text.size() / 8);
    // Works on whole code points, since xml_allowed cannot judge single UTF-8 bytes.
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

// Leaves the paragraph open: the caller adds its runs and the end tag. extra_properties is raw
// XML.
void DocxDocument::open_paragraph(std::string_view style, std::string_view extra_properties) {
    m_body += "<w:p>";
    if (!style.empty() || !extra_properties.empty()) {
        m_body += "<w:pPr>";
        // The schema wants w:pStyle before the other paragraph properties.
        if (!style.empty())
            m_body += R"(<w:pStyle w:val=")" + std::string(style) + R"("/>)";
        m_body += extra_properties;
        m_body += "</w:pPr>";
    }
    // Any paragraph opened here ends the "just after a page break" state, so a caller that needs
    // the flag must read it first.
    m_after_page_break = false;
}

void DocxDocument::add_runs(const Spans& spans) {
    // Empty spans would add runs without content, so they are skipped. A paragraph left without
    // runs is still valid.
    for (const auto& span : spans)
        if (!span.text.empty())
            append_run(m_body, span.text, span_properties(span));
}

void DocxDocument::add_heading(std::string_view text, int level) {
    add_heading(Spans{Span{std::string(text)}}, level);
}

void DocxDocument::add_heading(const Spans& spans, int level) {
    // Level -1 becomes 0, the title, and level 12 becomes 9.
    level = std::clamp(level, 0, 9);
    // In the pulpit layout every main section after the first starts at the top of a page.
    const bool new_page =
        level == 1 && m_info.layout == DocxLayout::pulpit && m_main_section_seen && !m_after_page_break;
    // Set after new_page is worked out; the other way round, the first main section would also ask
    // for a new page.
    if (level == 1)
        m_main_section_seen = true;
    // For pulpit calls of heading 1, heading 1, page break, heading 1, the second heading gets
    // w:pageBreakBefore. The third does not, because the explicit break already starts its page
    // and a second one could leave a page blank.
    open_paragraph(level == 0 ? std::string("Title") : "Heading" + std::to_string(level),
                   new_page ? "<w:pageBreakBefore/>" : "");
    add_runs(spans);
    m_body += "</w:p>";
}

void DocxDocument::add_paragraph(std::string_view text) {
    add_paragraph(Spans{Span{std::string(text)}});
}

void DocxDocument::add_paragraph(const Spans& spans, ParagraphStyle style, const std::optional<ListPlace>& list) {
    // A paragraph in another style keeps that style even inside a list: its place is ignored, and
    // it neither gets a marker nor registers the list.
    if (list && style == ParagraphStyle::normal) {
        // try_emplace leaves an existing entry alone, so later items cannot change the kind or
        // start. A continuing paragraph registers its list too. The level is stored as given and
        // clamped in save().
        m_lists.try_emplace(list->list, ListKind{list->numbered, list->level, list->start});
        // numbering_xml defines nine levels, 0 to 8; deeper items share the last one.
        const int level = std::clamp(list->level, 0, 8);
        // Without w:numPr the paragraph gets no marker and does not advance the counter. The
        // indent lines it up with the item's text: 1440 at level 1.
        if (list->continues)
            open_paragraph("ListParagraph", R"(<w:ind w:left=")" + std::to_string(720 * (level + 1)) + R"("/>)");
        else
            open_paragraph("ListParagraph", R"(<w:numPr><w:ilvl w:val=")" + std::to_string(level) +
                                                R"("/><w:numId w:val=")" + std::to_string(list->list) +
                                                R"("/></w:numPr>)");
    } else {
        open_paragraph(style_id(style));
    }
    add_runs(spans);
    m_body += "</w:p>";
}

void DocxDocument::add_page_break() {
    // Written directly, not through open_paragraph, which would clear the flag set on the next
    // line.
    m_body += R"(<w:p><w:r><w:br w:type="page"/></w:r></w:p>)";
    m_after_page_break = true;
}

void DocxDocument::add_rule() {
    // An empty paragraph whose bottom border is the line. Border widths are in eighths of a point,
    // so 6 is 0.75 pt.
    open_paragraph("", R"(<w:pBdr><w:bottom w:val="single" w:sz="6" w:space="1" w:color="999999"/></w:pBdr>)");
    m_body += "</w:p>";
}

std::string DocxDocument::save() const {
    const Look& look = look_of(m_info.layout);
    // For the constant parts, which have no XML declaration; a part built by one of the functions
    // above would get a second one.
    auto part = [](std::string_view xml) { return std::string(XML_HEAD) + std::string(xml); };
    std::string document(XML_HEAD);
    const std::string section = section_xml(look);
    document.reserve(XML_HEAD.size() + DOCUMENT_OPEN.size() + m_body.size() + section.size() + 16);
    document += DOCUMENT_OPEN;
    document += m_body;
    // The section properties must be the last child of the body, so they follow the paragraphs.
    document += section;
    document += "</w:body></w:document>";

    std::string numbering = numbering_xml();
    // The list number serves as w:numId, which ties these entries to the ones add_paragraph wrote.
    // Word reads id 0 as "no numbering", so numbers need to start at 1, as next_list() does. A
    // numbered list 3 starting at 5 becomes num 3, based on definition 1, with its start
    // overridden to 5.
    for (const auto& [id, list] : m_lists) {
        numbering += R"(<w:num w:numId=")" + std::to_string(id) + R"("><w:abstractNumId w:val=")" +
                     (list.numbered ? "1" : "0") + R"("/>)";
        // Each list counts from its own start, not on from the list before it.
        if (list.numbered)
            numbering += R"(<w:lvlOverride w:ilvl=")" + std::to_string(std::clamp(list.level, 0, 8)) +
                         R"("><w:startOverride w:val=")" + std::to_string(list.start) + R"("/></w:lvlOverride>)";
        numbering += "</w:num>";
    }
    numbering += "</w:numbering>";

    // These entry names must match the part names in CONTENT_TYPES and the targets in the two
    // relationship parts; a mismatch makes Word report the file as damaged.
    return zip_archive({
        {"[Content_Types].xml", part(CONTENT_TYPES)},
        {"_rels/.rels", part(PACKAGE_RELS)},
        {"word/document.xml", std::move(document)},
        {"word/_rels/document.xml.rels", part(DOCUMENT_RELS)},
        {"word/styles.xml", styles_xml(look)},
        {"word/settings.xml", part(SETTINGS)},
        {"word/numbering.xml", std::move(numbering)},
        {"word/fontTable.xml", font_table_xml()},
        {"word/header1.xml", header_xml(look, m_info)},
        {"word/header2.xml", empty_header_xml()},
        {"word/footer1.xml", footer_xml(look)},
        {"word/footer2.xml", footer_xml(look)},
        {"docProps/core.xml", core_properties_xml(m_info)},
        {"docProps/app.xml", part(APP_PROPERTIES)},
    });
}

} // namespace orvant::exports
