#pragma once

// Document text extraction: the raw bytes of one upload become an ordered list of (stem, text) results,
// one per document found inside it. Nothing here writes to the disk; the only state is the calling
// thread's decompression budget.

#include "intake/markup.h"
#include "intake/orvant_ingest.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvant::zip {
class Reader;
}

namespace orvant::intake {

// A document that could not be read (damaged gzip, ZIP or PDF data); an ordinary failure, unlike
// IngestError, so that inside a ZIP it becomes a placeholder note instead of failing the upload.
struct ExtractError : OrvantError {
    using OrvantError::OrvantError;
};

struct Extracted {
    std::string stem;
    std::string text;
    bool operator==(const Extracted&) const = default;
};

inline constexpr std::array<std::string_view, 9> ZIP_INGESTABLE = {".epub", ".pdf",  ".txt",   ".xml", ".html",
                                                                   ".htm",  ".json", ".xhtml", ".gz"};
inline constexpr std::uint64_t MAX_DECOMP_BYTES = 419430400;
inline constexpr std::size_t GZIP_SLICE = 8388608;
inline constexpr std::array<std::string_view, 4> DOUBLE_EXTENSIONS = {".html.gz", ".json.gz", ".txt.gz", ".xhtml.gz"};
// Containers (gzip, ZIP) opened inside one another before the innermost is refused as a document:
// every level costs stack, and a file of tiny nested archives could otherwise exhaust it.
inline constexpr int MAX_NESTING = 32;

inline constexpr std::string_view BUDGET_MESSAGE =
    "archive expands beyond the 400 MB decompression limit - refusing to unpack further (possible zip/gzip bomb)";

// The calling thread's decompression budget.
void _budget_reset();
// Charges n bytes (negative counts as 0); throws IngestError once the total passes MAX_DECOMP_BYTES.
void _budget_add(long long n);
std::uint64_t _budget_used();

std::pair<std::string, std::string> _strip_ext(std::string_view name);
// os.path.splitext: the last extension as written (with its dot), or empty.
std::string _last_ext(std::string_view name);
std::string _sniff_ext(std::string_view data);
std::string _gunzip(std::string_view data);
std::string _zread(const zip::Reader& archive, std::size_t member);

struct EpubPackage {
    std::string path;                         // of the package document inside the EPUB
    std::vector<markup::XmlElement> elements; // its elements, with the text of those named `text_of`
};
// The EPUB's package document, found through META-INF/container.xml's first rootfile; absent when any
// step fails.
std::optional<EpubPackage> epub_package(const zip::Reader& archive, std::string_view text_of);

std::vector<Extracted> _extract(std::string_view name, std::string_view data);
std::vector<Extracted> _extract_zip(std::string_view name, std::string_view data);
std::vector<std::string> _epub_spine(const zip::Reader& archive);
std::vector<Extracted> _extract_epub(std::string_view name, std::string_view data);
std::string _html_to_text(std::string_view data);
std::string _xml_to_text(std::string_view data);
std::string _json_to_text(std::string_view data);
std::string _extract_pdf(std::string_view data);
// The text of a PDF's pages as paragraphs: running heads and feet (lines that repeat at the top or
// bottom of the pages, page numbers aside) dropped, the lines of a paragraph joined, words hyphenated
// across a line end joined again, a sentence cut by a page break made whole.
std::string _pdf_pages_text(const std::vector<std::string>& pages);
std::string _collapse_blank(std::string_view text);
std::string _safe_name(std::string_view name, std::string_view fallback = "resource");

// The size of the line boundary at s[i] (LF, CR, CR LF, VT, FF, U+001C-U+001E, U+0085, U+2028,
// U+2029), or 0 when there is none.
std::size_t line_break_at(std::string_view s, std::size_t i);

// The base name of an archive member or uploaded path (either kind of slash).
std::string base_name(std::string_view path);
bool ends_with_ci(std::string_view s, std::string_view suffix);

} // namespace orvant::intake
