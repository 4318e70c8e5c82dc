#pragma once
// Writes notes into the library without clobbering the user's edits. Each note's content hash is kept
// in a manifest at the library root: a note whose current content still hashes to what the import wrote
// may be refreshed; one that differs was edited and is kept unless forced.

#include "starter_library/starter_library.h"

#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace orvant::starter_library {

enum class WriteOutcome { Written, Refreshed, Unchanged, Kept };

class NoteWriter {
public:
    enum class EditedNotes { Keep, Overwrite };

    NoteWriter(fs::path library, EditedNotes edited);

    // Safe to call from several threads at once (distinct paths).
    WriteOutcome write(const std::string& relative, std::string_view content);
    // Throws OrvantError when the manifest cannot be written.
    void save_manifest() const;

    const fs::path& library() const { return m_library; }

private:
    fs::path m_library;
    EditedNotes m_edited;
    mutable std::mutex m_lock;
    std::map<std::string, std::string> m_hashes;
    bool m_dirty = false;
};

void count(FileCounts& counts, WriteOutcome outcome);

} // namespace orvant::starter_library
