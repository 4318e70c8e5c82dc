#pragma once

// The text of a Word document (.docx): the main document part read from the ZIP and walked as XML
// with the one safe parser setting of intake.

#include <string>
#include <string_view>

namespace orvant::intake {

// The document's text: each paragraph (and each table row, its cells joined by tabs) as one block,
// blocks separated by a blank line, empty ones left out; tabs stay tabs, line breaks stay line breaks,
// entities and character references decoded. The parts read are charged to the calling thread's
// decompression budget (extract.h), which throws IngestError past its limit. Throws ExtractError when
// the bytes are not a ZIP archive, hold no document part, or the part is not well-formed XML.
std::string docx_text(std::string_view bytes);

} // namespace orvant::intake
