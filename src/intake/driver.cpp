/*
 * Turns one uploaded file into Markdown notes in the library, and saves a user's own work as an
 * export note. An upload is checked, waits for a turn that bounds how many run at once, and is
 * split into documents, each written as a commentary or a plain resource note. The indexer sees
 * the notes only after the loop has written them, and new author names go to the registry last.
 * The turn counters are shared by all threads, while the decompression budget belongs to one
 * thread, so an upload has to stay on the thread that began it. Exports take no turn and are not
 * indexed.
 */
#include "intake/driver.h"

#include "core/clock.h"
#include "core/files.h"
#include "core/log.h"
#include "core/note_names.h"
#include "core/text.h"
#include "intake/commentary.h"
#include "intake/extract.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <set>
#include <unistd.h>

namespace orvant::intake {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Together with the process id this keeps the temporary names of exports apart, both between
// threads and between processes.
std::atomic<unsigned long> g_temp_counter{0};

// Turns are numbered as asked for; turn t may run once t < finished + MAX_EXTRACTING.
struct Turns {
    // Guards both counters. Only the number of finished turns matters, not which ones: with a
    // MAX_EXTRACTING of 2, turn 2 may start as soon as either turn 0 or turn 1 is done.
    std::mutex mutex;
    std::condition_variable cv;
    std::uint64_t issued = 0;
    std::uint64_t finished = 0;
};
Turns& turns() {
    static Turns t;
    return t;
}
// Set while this thread is inside a turn, so that a second IngestTurn on the same thread does not
// wait for the first, which could never end.
thread_local bool t_holds_turn = false;

// A note is written beside itself and renamed into place, so a reader never sees half of one and an
// interrupted upload leaves none. Not synced: a ZIP of many notes would wait on the disk for each (the
// registry, a store file, is synced). The pieces are written one after another: a large text is not
// copied into one string first.
void write_note(const fs::path& path, std::initializer_list<std::string_view> pieces) {
    files::write_atomic_parts(path, pieces, {.durability = files::Durability::unsynced, .mode = 0644});
}

// An error while looking counts as "not there"; the write that follows then reports the real
// problem.
bool note_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// Falls back to the path as given when the current folder cannot be read. Dots are resolved in the
// text alone, so symbolic links stay as they are.
std::string absolute_text(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return (ec ? p : a).lexically_normal().string();
}

} // namespace

IngestTurn::IngestTurn(const std::function<void(std::size_t)>& waiting) {
    // A caller may already hold a turn, taken with its own waiting callback, when ingest asks for
    // one. The inner object takes none and leaves m_held alone, so the outer one gives the turn
    // back.
    if (t_holds_turn)
        return;
    Turns& t = turns();
    std::unique_lock lock(t.mutex);
    const std::uint64_t mine = t.issued++;
    if (mine >= t.finished + MAX_EXTRACTING && waiting) {
        // The number of turns that must still finish before this one may run. With a limit of 2,
        // one finished and mine at 4, that is 4 - 3 + 1 = 2. The test above keeps the unsigned
        // subtraction from wrapping.
        const std::size_t ahead = static_cast<std::size_t>(mine - (t.finished + MAX_EXTRACTING) + 1);
        // The callback runs without the lock, or a slow one would hold up every other upload. The
        // place in the queue is kept, since the number has already been issued.
        lock.unlock();
        // An exception must not leave the constructor here: the destructor would not run, the
        // issued number would never be counted as finished, and one slot would be lost for good.
        try {
            waiting(ahead);
        } catch (...) {
            // Telling the caller is a courtesy; the turn is still taken.
        }
        lock.lock();
    }
    t.cv.wait(lock, [&] { return mine < t.finished + MAX_EXTRACTING; });
    m_held = true;
    t_holds_turn = true;
}

IngestTurn::~IngestTurn() {
    if (!m_held)
        return;
    // The flag is thread-local, so the object has to be destroyed on the thread that created it.
    t_holds_turn = false;
    Turns& t = turns();
    {
        std::lock_guard lock(t.mutex);
        ++t.finished;
    }
    // All waiters are woken because each waits for its own number; a single wake-up could reach
    // one whose turn has not come.
    t.cv.notify_all();
}

Json ingest(const fs::path& library_root, const std::string& file_name, const std::string& data,
            const std::string& user, bool overwrite, Indexer& indexer) {
    return ingest(library_root, file_name, data, user, overwrite, IngestSeams{indexer, registry_path()});
}

Json ingest(const fs::path& library_root, const std::string& file_name, const std::string& data,
            const std::string& user, bool overwrite, const IngestSeams& seams) {
    // The checks of size and type come before the turn, so an upload that will be refused does not
    // queue behind others.
    if (data.empty())
        throw IngestError("empty upload");
    if (data.size() > MAX_UPLOAD_BYTES) {
        char message[96];
        std::snprintf(message, sizeof message, "upload is %.0f MB - the limit is 120 MB per file",
                      static_cast<double>(data.size()) / 1048576.0);
        throw IngestError(message);
    }
    if (std::none_of(ACCEPTED.begin(), ACCEPTED.end(),
                     [&](std::string_view ext) { return ends_with_ci(file_name, ext); })) {
        const std::string ext = _last_ext(file_name);
        throw IngestError("unsupported file type: " + (ext.empty() ? std::string("?") : ext));
    }

    // Held until the function returns, so writing and indexing the notes count as part of the
    // turn.
    const IngestTurn turn;
    // The budget outlives an upload on a reused thread, so it is cleared before anything is
    // unpacked.
    _budget_reset();
    const fs::path uploads = library_root / "Resources" / "Uploaded Library";
    const fs::path commentaries = library_root / "Resources" / "Commentaries";
    fs::create_directories(uploads);

    std::vector<Extracted> docs = _extract(file_name, data);
    const std::optional<std::string> author = detect_author(file_name, data);
    const std::string date = clock::today_iso();
    const std::string source = _safe_name(file_name);

    // Lower-cased names from the commentary folders and the registry, gathered before this upload
    // writes its own notes, so they hold only what was known beforehand.
    std::set<std::string> known;
    for (const auto& n : _existing_commentator_names(commentaries))
        known.insert(text::lower(n));
    for (const auto& n : registered_authors(seams.registry))
        known.insert(text::lower(n));
    std::vector<std::string> new_names;
    std::set<std::string> new_lower;
    // Collects a name once, in its first spelling: after "Anna", a later "ANNA" is passed over, as
    // is a blank name or a known one.
    auto note_name = [&](const std::string& raw) {
        std::string name = text::strip(raw);
        const std::string lower = text::lower(name);
        if (name.empty() || known.contains(lower) || !new_lower.insert(lower).second)
            return;
        new_names.push_back(std::move(name));
    };

    Json written = Json::array(), existing = Json::array(), skipped = Json::array();
    std::vector<fs::path> written_paths;
    for (auto& doc : docs) {
        const std::string stem = _safe_name(doc.stem);
        doc.text = text::strip(doc.text);
        const std::string& body = doc.text;
        if (body.empty()) {
            skipped.push_back(Json{{"name", stem}, {"reason", "no extractable text"}});
            continue;
        }
        if (auto commentary = _commentary_doc(stem, body, author)) {
            const std::string label = note_label(commentary->who);
            const std::string name = _safe_name(commentary->who) + "-" + _safe_name(commentary->book) + ".md";
            const fs::path folder = commentaries / commentary->book;
            const fs::path path = folder / name;
            // An existing note is only reported: it is not indexed again and its commentator is
            // not collected. This also applies within one upload, where a/notes.txt and
            // b/notes.txt in a ZIP both lead to notes.md and, without overwrite, the second is
            // listed as existing.
            if (note_exists(path) && !overwrite) {
                existing.push_back(
                    Json{{"name", name}, {"stem", stem}, {"kind", "commentary"}, {"book", commentary->book}});
                continue;
            }
            fs::create_directories(folder);
            // The pieces are views, partly of temporaries that live only until this call ends, so
            // they must not be kept beyond it.
            write_note(path,
                       {commentary_note_head(*commentary, source, user, date), text::strip(commentary->body), "\n"});
            note_name(label);
            written.push_back(Json{{"name", name},
                                   {"live_name", label + " on " + commentary->book},
                                   {"path", absolute_text(path)},
                                   {"kind", "commentary"},
                                   {"book", commentary->book},
                                   {"commentator", label},
                                   {"chapters", commentary->chapters},
                                   {"chars", text::length(text::strip(commentary->body))}});
            written_paths.push_back(path);
            continue;
        }
        const std::string name = stem + ".md";
        const fs::path path = uploads / name;
        if (note_exists(path) && !overwrite) {
            existing.push_back(Json{{"name", name}, {"stem", stem}, {"kind", "resource"}});
            continue;
        }
        write_note(path, {resource_note_head(stem, source, user, date, author), body, "\n"});
        if (author)
            note_name(note_label(*author));
        written.push_back(Json{{"name", name},
                               {"live_name", stem},
                               {"path", absolute_text(path)},
                               {"kind", "resource"},
                               {"chars", text::length(body)}});
        written_paths.push_back(path);
    }

    // A note the indexer refuses is logged but stays on disk and in the written list. The service
    // is reloaded once, after the loop, and only if at least one note was taken in.
    bool accepted = false;
    for (const auto& path : written_paths) {
        try {
            seams.indexer.index_note(path, category_root(path));
            accepted = true;
        } catch (const std::exception& e) {
            log::print("orvant_ingest: shared-index skip for " + path.string() + ": " + e.what());
        }
    }
    if (accepted) {
        try {
            seams.indexer.reload_service();
        } catch (...) {
            // A failed reload never fails the upload.
        }
    }
    _register_authors(new_names, seams.registry, commentaries);

    Json result = Json::object();
    result["ok"] = true;
    // Read before written is moved into the result further down; after the move the count would be
    // lost.
    result["count"] = written.size();
    result["folder"] = absolute_text(uploads);
    result["author"] = author ? Json(*author) : Json(nullptr);
    result["authors_added"] = new_names;
    result["written"] = std::move(written);
    result["exists"] = std::move(existing);
    result["skipped"] = std::move(skipped);
    return result;
}

Json export_vault(const fs::path& library_root, const std::string& raw_title, const std::string& raw_type,
                  const std::vector<ExportPart>& parts) {
    const std::string title = text::strip(raw_title);
    const std::string type = text::strip(raw_type);
    // Room is left for the " (n).md" that a taken name gets.
    std::string base = files::safe_stem(text::cut(title, 80), files::NOTE_NAME_MAX_BYTES - 12);
    if (base.empty())
        base = "ORVANT Export";

    // Front-matter fields and the heading stay on one line each, whatever the window sent.
    const std::string title_line = files::one_line(title);
    std::string content = "---\ntype: " + files::one_line(type) + "\ntitle: \"" + title_line +
                          "\"\nsource: ORVANT\ncreated: " + clock::today_iso() + "\ntags: [orvant, export]\n---\n\n# " +
                          title_line + "\n";
    for (const auto& part : parts) {
        const std::string body = text::strip(part.body);
        // A part with a blank body is left out with its heading.
        if (body.empty())
            continue;
        content += "\n## " + (part.name.empty() ? std::string("Section") : part.name) + "\n\n" + body + "\n";
    }

    const fs::path folder = library_root / "ORVANT exports";
    fs::create_directories(folder);
    // Written under a temporary name, then linked to the first free name: link never replaces a file,
    // so two exports of one title at once still get two files.
    const fs::path temp = folder / ("." + base + "." + std::to_string(::getpid()) + "-" +
                                    std::to_string(g_temp_counter.fetch_add(1)) + ".tmp");
    // Flushed to disk before it takes its name: a crash never leaves an empty export behind.
    files::write_atomic(temp, content);
    // The first name is plain and numbering starts at 2: if "Plan.md" and "Plan (2).md" exist, the
    // export becomes "Plan (3).md". Only EEXIST moves on to the next number; any other error would
    // come back for each name, so it ends the loop.
    for (int n = 1;; ++n) {
        const std::string name = n == 1 ? base + ".md" : base + " (" + std::to_string(n) + ").md";
        const fs::path target = folder / name;
        if (::link(temp.c_str(), target.c_str()) == 0) {
            std::error_code ec;
            // After the link both names lead to the same file, so removing the temporary one
            // leaves the export in place. A failed removal is ignored, as the export is already
            // saved.
            fs::remove(temp, ec);
            return Json{{"saved", absolute_text(target)}, {"name", name}, {"folder", absolute_text(folder)}};
        }
        if (errno != EEXIST) {
            // Taken before the removal below, which may change errno.
            const std::string reason = std::strerror(errno);
            std::error_code ec;
            fs::remove(temp, ec);
            throw OrvantError("could not write \"" + target.string() + "\": " + reason);
        }
    }
}

} // namespace orvant::intake
