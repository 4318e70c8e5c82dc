#pragma once

// The optional outside indexer of uploaded notes. It is a program named "ingest" in the folder that
// ORVANT_UPLOADER_DIR names, run without a shell as `ingest index_note <note> <root>` and
// `ingest reload_service`; exit status 0 is success.

#include "core/error.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace orvant::intake {

struct IndexerError : OrvantError {
    using OrvantError::OrvantError;
};

class Indexer {
public:
    virtual ~Indexer() = default;
    // Throws IndexerError (or any error) when the note is not accepted.
    virtual void index_note(const std::filesystem::path& note, const std::filesystem::path& root) = 0;
    virtual void reload_service() = 0;
};

// An indexer that runs the program of `folder` (ORVANT_UPLOADER_DIR). Absent or not a folder: the
// unconfigured one, whose every call fails with "shared uploader not configured (set ORVANT_UPLOADER_DIR)".
std::unique_ptr<Indexer> folder_indexer(const std::optional<std::filesystem::path>& folder);

// The folder up to and including the one after "Resources", else the note's own folder.
std::filesystem::path category_root(const std::filesystem::path& note);

} // namespace orvant::intake
