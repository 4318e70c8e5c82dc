#pragma once

// The Word export of a manuscript, or of every step of the writing pipeline at once: Markdown-like
// headings and shouted section titles become Word headings, the rest is read as Markdown (emphasis,
// lists, block quotes) and Scripture quotations are set apart with their reference. Built in memory;
// nothing touches the disk.

#include "core/json_text.h"
#include "core/regex.h"
#include "export/docx_writer.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvant::exports {

inline constexpr std::string_view DOCX_MEDIA_TYPE =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

// The control characters XML does not allow: U+0000-U+0008, U+000B, U+000C, U+000E-U+001F.
const Regex& XML_BAD();

inline constexpr std::array<std::string_view, 6> SECTION_TITLE_WORDS = {"POINT",      "INTRODUCTION", "CONCLUSION",
                                                                        "THE CHARGE", "BRIDGE",       "THESIS"};

// Adds the text's paragraphs: "#", "##" and "###" headings, short shouted or section-titled lines as
// headings of the base level; everything else is read as Markdown.
void _docx_body(DocxDocument& document, std::string_view text, int base_level);

// A quotation followed by its reference ("..." John 3:16, "..." (Rom. 8:28 KJV), "..." - Ps 23:1):
// the byte offset where the quotation ends and the reference as written. Nothing for other text.
struct QuotedScripture {
    std::size_t quote_end;
    std::string reference;
};
std::optional<QuotedScripture> quoted_scripture(std::string_view paragraph);
// A line that is only a reference, such as "— John 3:16" or "(Psalm 23)"; the reference.
std::optional<std::string> reference_line(std::string_view line);

struct ExportOptions {
    DocxLayout layout = DocxLayout::reading;
    std::string author; // the writer's own name; empty leaves the document without an author
    std::string date;   // for the header, as printed
};

struct PipelinePart {
    std::string name;
    std::string body;
};

// The title (level 0), then the manuscript with the base level 1. A first paragraph that only repeats
// the title is left out.
DocxDocument manuscript_document(std::string_view title, std::string_view text, const ExportOptions& options = {});
// The title, then each part with a non-blank body under its name (level 1), page breaks between them.
DocxDocument pipeline_document(std::string_view title, const std::vector<PipelinePart>& parts,
                               const ExportOptions& options = {});
// An ISO date (2027-01-02) as a header prints it: January 2, 2027. Anything else as it is.
std::string long_date(std::string_view iso);

struct DocxDownload {
    std::string bytes;
    std::string content_disposition;
};

// The title made usable as a file name: \ / : * ? " < > | become "-", stripped, full stops at its end
// dropped; "ORVANT" when empty.
std::string docx_safe_name(std::string_view title);
// UTF-8 percent-encoding; ASCII letters, digits and "_.-~/" stay as they are.
std::string percent_encode(std::string_view text);
// The attachment header with the ASCII file name and the full name in the UTF-8 form; the extension
// includes its dot.
std::string content_disposition(std::string_view title, std::string_view extension);
std::string docx_content_disposition(std::string_view title);
DocxDownload _docx_response(const DocxDocument& document, std::string_view title);

} // namespace orvant::exports
