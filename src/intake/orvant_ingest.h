#pragma once

// Library intake: an uploaded file becomes Markdown notes in the user's library. This is the public
// interface (the driver); extraction and commentary structuring are in extract.h and commentary.h.

#include "core/error.h"
#include "intake/accepted.h"

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace orvant::intake {

struct IngestError : OrvantError {
    using OrvantError::OrvantError;
};

inline constexpr std::size_t MAX_UPLOAD_BYTES = 125829120;

// The ingest result JSON: ok, count, folder, author, authors_added, written, exists, skipped.
// Throws IngestError for the refusals (empty, too large, unsupported type, decompression limit, no PDF
// reader) and other OrvantError kinds whose message is shown to the user.
nlohmann::ordered_json ingest(const std::filesystem::path& library_root, const std::string& file_name,
                              const std::string& data, const std::string& user = "owner", bool overwrite = false);

} // namespace orvant::intake
