/*
 * Turns the bytes of a Word document into plain text, with blocks separated by blank lines. The
 * zip archive is opened first, then the package relationships tell which part holds the body, and
 * that part is unpacked and walked as XML by a visitor that collects the text. Trouble in the
 * relationships only leads to the usual part name, while an unreadable archive, a missing or
 * unreadable body part or malformed XML ends in ExtractError.
 */
#include "intake/docx.h"

#include "core/text.h"
#include "core/zip_archive.h"
#include "intake/extract.h"
#include "intake/markup.h"

#include <optional>
#include <vector>

namespace orvant::intake {

namespace {

constexpr std::string_view DEFAULT_PART = "word/document.xml";
// Compared as a suffix because the transitional and strict forms of the format use different URI
// prefixes for this relationship type.
constexpr std::string_view OFFICE_DOCUMENT = "/officeDocument";

// The main part named by the package relationships, or the usual name when they say nothing usable.
std::string main_part(const zip::Reader& archive) {
    const auto rels = archive.find("_rels/.rels");
    if (!rels)
        return std::string(DEFAULT_PART);
    std::optional<std::vector<markup::XmlElement>> elements;
    try {
        elements = markup::xml_elements(_zread(archive, *rels));
    } catch (const zip::ZipError&) {
        return std::string(DEFAULT_PART);
    }
    for (const auto& el : elements.value_or(std::vector<markup::XmlElement>{})) {
        const std::string* type = el.attr("Type");
        const std::string* target = el.attr("Target");
        // The first match wins. Archive entry names have no leading slash, so "/word/document.xml"
        // is looked up as "word/document.xml".
        if (el.name == "Relationship" && type && target && type->ends_with(OFFICE_DOCUMENT) && !target->empty())
            return target->starts_with("/") ? target->substr(1) : *target;
    }
    return std::string(DEFAULT_PART);
}

// Paragraphs and table rows as blocks. Property elements are passed over (a paragraph's tab stops are
// also named "tab"), as are the fallback copies of compatibility content, which repeat the text.
class BodyText : public markup::XmlVisitor {
public:
    bool open(const markup::XmlElement& el) override {
        const std::string& n = el.name;
        if (n == "pPr" || n == "rPr" || n == "tblPr" || n == "trPr" || n == "tcPr" || n == "sectPr" ||
            n == "Fallback" || n == "instrText" || n == "delText")
            return false;
        if (n == "t")
            ++m_in_text;
        else if (n == "tab")
            m_block += '\t';
        else if (n == "br" || n == "cr")
            m_block += '\n';
        else if (n == "noBreakHyphen")
            m_block += '-';
        else if (n == "tr") {
            // Flushes what is pending, so that in a nested table the outer cell's text so far
            // becomes its own block ahead of the inner row.
            end_block();
            m_rows.push_back({});
        } else if (n == "tc" && !m_rows.empty()) {
            // Separators go before every cell or paragraph but the first: a row with cells "a" and
            // "b", the second also holding a paragraph "c", gives "a\tb c".
            if (m_rows.back().cells++ > 0)
                m_block += '\t';
            m_rows.back().paragraphs = 0;
        } else if (n == "p") {
            if (m_rows.empty())
                end_block();
            else if (m_rows.back().paragraphs++ > 0)
                m_block += ' ';
        }
        return true;
    }
    void close(const markup::XmlElement& el) override {
        if (el.name == "t")
            --m_in_text;
        else if (el.name == "p" && m_rows.empty())
            end_block();
        else if (el.name == "tr" && !m_rows.empty()) {
            m_rows.pop_back();
            end_block();
        }
    }
    void text(std::string_view s) override {
        // Character data outside a "t" element, such as indentation between tags, is dropped.
        if (m_in_text > 0)
            m_block += s;
    }
    std::string finish() {
        end_block();
        std::string out;
        for (const auto& block : m_blocks) {
            if (!out.empty())
                out += "\n\n";
            out += block;
        }
        return out;
    }

private:
    struct Row {
        int cells = 0;
        int paragraphs = 0; // in the current cell
    };
    // Clears the pending text even when nothing is left after stripping, so empty paragraphs and
    // rows leave no block.
    void end_block() {
        std::string block = text::strip(m_block);
        m_block.clear();
        if (!block.empty())
            m_blocks.push_back(std::move(block));
    }
    int m_in_text = 0;
    // Open table rows, innermost last. While it is not empty, paragraph ends do not close a block;
    // the row does.
    std::vector<Row> m_rows;
    std::string m_block;
    std::vector<std::string> m_blocks;
};

} // namespace

std::string docx_text(std::string_view bytes) {
    std::optional<zip::Reader> archive;
    try {
        archive.emplace(bytes);
    } catch (const zip::ZipError& e) {
        throw ExtractError(std::string("not a Word document: ") + e.what());
    }
    const std::string part = main_part(*archive);
    const auto index = archive->find(part);
    if (!index)
        throw ExtractError("not a Word document: there is no " + part + " in the archive");
    std::string xml;
    try {
        xml = _zread(*archive, *index);
    } catch (const zip::ZipError& e) {
        throw ExtractError(e.what());
    }
    BodyText body;
    if (!markup::xml_walk(xml, body))
        throw ExtractError(part + " is not well-formed XML");
    return body.finish();
}

} // namespace orvant::intake
