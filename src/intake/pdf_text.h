#pragma once

// PDF reading for intake (MuPDF stays behind this file). Each call opens the document from memory in a
// context of its own, so calls on different threads share nothing.

#include "core/error.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvant::intake::pdf {

// A failure of the PDF library itself (damaged file, encrypted file); the message is MuPDF's.
struct PdfError : OrvantError {
    using OrvantError::OrvantError;
};

// The plain text of every page, in page order. Throws PdfError.
std::vector<std::string> page_texts(std::string_view data);
// The document metadata's author, as stored; absent when there is none. Throws PdfError.
std::optional<std::string> author(std::string_view data);

} // namespace orvant::intake::pdf
