#pragma once

// The ingest driver with its seams given (the outside indexer, the registry file), and the export of
// the user's own work as one note.

#include "intake/indexer.h"
#include "intake/orvant_ingest.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace orvant::intake {

struct IngestSeams {
    Indexer& indexer;
    std::filesystem::path registry; // uploaded_authors.json
};

nlohmann::ordered_json ingest(const std::filesystem::path& library_root, const std::string& file_name,
                              const std::string& data, const std::string& user, bool overwrite,
                              const IngestSeams& seams);

struct ExportPart {
    std::string name;
    std::string body;
};

// Writes the export note into "ORVANT exports" under the library root, never over an existing file.
// Returns {"saved", "name", "folder"}. Throws OrvantError when the folder or file cannot be written.
nlohmann::ordered_json export_vault(const std::filesystem::path& library_root, const std::string& title,
                                    const std::string& type, const std::vector<ExportPart>& parts);

} // namespace orvant::intake
