#pragma once

// Library intake: an uploaded file becomes Markdown notes in the user's library. This is the public
// interface (the driver); extraction and commentary structuring are in extract.h and commentary.h.

#include "core/error.h"
#include "intake/accepted.h"
#include "intake/indexer.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace orvant::intake {

struct IngestError : OrvantError {
    using OrvantError::OrvantError;
};

inline constexpr std::size_t MAX_UPLOAD_BYTES = 125829120;

// How many ingests extract at once. Each may expand its file up to the decompression budget, so
// this, not the number of uploads, bounds what extraction holds.
inline constexpr std::size_t MAX_EXTRACTING = 2;

// A turn to extract: the constructor waits until fewer than MAX_EXTRACTING others hold one, in the
// order the turns were asked for; the destructor gives it back. ingest() takes one itself; a caller
// that wants to say it waits takes it first (a thread that holds a turn is not made to wait again).
class IngestTurn {
public:
    // `waiting` is called once, with how many are ahead, when this turn has to wait.
    explicit IngestTurn(const std::function<void(std::size_t ahead)>& waiting = {});
    ~IngestTurn();
    IngestTurn(const IngestTurn&) = delete;
    IngestTurn& operator=(const IngestTurn&) = delete;

private:
    bool m_held = false;
};

// The ingest result JSON: ok, count, folder, author, authors_added, written, exists, skipped.
// Throws IngestError for the refusals (empty, too large, unsupported type, decompression limit, no PDF
// reader) and other OrvantError kinds whose message is shown to the user. `indexer` is the shared
// uploader's (see folder_indexer).
nlohmann::ordered_json ingest(const std::filesystem::path& library_root, const std::string& file_name,
                              const std::string& data, const std::string& user, bool overwrite, Indexer& indexer);

} // namespace orvant::intake
