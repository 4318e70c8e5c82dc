/*
 * Writes library notes and, unless told to overwrite, keeps those edited by hand, which it detects
 * by comparing the file's hash with the one recorded at the last write. The constructor loads the
 * recorded hashes, write decides on each note and updates them, and save_manifest stores them. It
 * must run after the writes, or a later import may take refreshed notes for edited ones. The lock
 * covers the hashes and the dirty flag but not the file work, so one note must not be written by
 * two threads at once.
 */
#include "starter_library/note_writer.h"

#include "core/files.h"
#include "core/json_text.h"

#include <cstdint>
#include <cstdio>

namespace orvant::starter_library {

namespace {

// FNV-1a: enough to tell an edited note from the one written; nothing here needs to resist forgery.
std::string content_hash(std::string_view content) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : content) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char buf[17];
    // Sixteen padded hex digits and the terminator fill the 17 bytes. Another format would match
    // no recorded hash, and untouched notes would look edited.
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

} // namespace

NoteWriter::NoteWriter(fs::path library, EditedNotes edited) : m_library(std::move(library)), m_edited(edited) {
    // A manifest of an earlier layout is rewritten even when no note changes, so that the upgrade is
    // done once.
    if (auto format = library_format(m_library); format && *format < LIBRARY_FORMAT)
        m_dirty = true;
    // Without a readable manifest no hashes are known, so write treats an existing note that
    // differs from its new content as edited.
    if (auto text = files::read_text(m_library / MANIFEST_NAME)) {
        if (auto json = json_text::parse(*text)) {
            auto notes = json_text::get_object(*json, "notes");
            for (auto it = notes.begin(); it != notes.end(); ++it) {
                if (it.value().is_string())
                    m_hashes[it.key()] = it.value().get<std::string>();
            }
        }
    }
}

WriteOutcome NoteWriter::write(const std::string& relative, std::string_view content) {
    const fs::path path = m_library / fs::u8path(relative);
    const std::string hash = content_hash(content);
    std::optional<std::string> recorded;
    {
        std::lock_guard guard(m_lock);
        if (auto it = m_hashes.find(relative); it != m_hashes.end())
            recorded = it->second;
    }
    auto current = files::read_bytes(path);
    WriteOutcome outcome = WriteOutcome::Written;
    if (current) {
        if (*current == content) {
            outcome = WriteOutcome::Unchanged;
        } else if (recorded && *recorded == content_hash(*current)) {
            // The file is still what the last import left, so replacing it loses no edit.
            outcome = WriteOutcome::Refreshed;
        } else if (m_edited == EditedNotes::Overwrite) {
            outcome = WriteOutcome::Refreshed;
        } else {
            // Leaves before the hash is updated, so the note still counts as edited next time.
            return WriteOutcome::Kept;
        }
    }
    if (outcome != WriteOutcome::Unchanged)
        files::write_atomic(path, content);
    std::lock_guard guard(m_lock);
    // An unchanged note with no record is recorded here too, so later imports can refresh it.
    if (!recorded || *recorded != hash) {
        m_hashes[relative] = hash;
        m_dirty = true;
    }
    return outcome;
}

void NoteWriter::save_manifest() const {
    std::lock_guard guard(m_lock);
    if (!m_dirty)
        return; // nothing new: an import that wrote nothing leaves no manifest behind either
    Json notes = Json::object();
    for (const auto& [path, hash] : m_hashes)
        notes[path] = hash;
    Json manifest = {{"written_by", "orvant-library import-sword"}, {"format", LIBRARY_FORMAT}, {"notes", notes}};
    files::write_atomic(m_library / MANIFEST_NAME, json_text::store(manifest) + "\n");
}

std::optional<int> library_format(const fs::path& library) {
    auto text = files::read_text(library / MANIFEST_NAME);
    if (!text)
        return std::nullopt;
    auto json = json_text::parse(*text);
    // An unreadable manifest still counts as format 1; nullopt is kept for a manifest that could
    // not be read from disk, which main takes as the user's own library.
    if (!json || !json->is_object())
        return 1;
    auto it = json->find("format");
    return it != json->end() && it->is_number_integer() ? it->get<int>() : 1;
}

void count(FileCounts& counts, WriteOutcome outcome) {
    switch (outcome) {
    case WriteOutcome::Written:
        counts.written++;
        break;
    case WriteOutcome::Refreshed:
        counts.refreshed++;
        break;
    case WriteOutcome::Unchanged:
        counts.unchanged++;
        break;
    case WriteOutcome::Kept:
        counts.kept++;
        break;
    }
}

} // namespace orvant::starter_library
