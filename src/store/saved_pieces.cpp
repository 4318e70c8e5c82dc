/*
 * Turns finished pieces into Markdown notes under one library root and reads them back as JSON. A
 * save builds the front matter with `saved_piece_note` and writes it to a file named after the
 * title; the listing and the reader get the same fields back through `_fm_field`. An id is a
 * folder key and a file name, and `note_path` turns it into a path for reading, trashing and
 * restoring alike. Trashing and restoring link the new name before dropping the old one, so
 * neither overwrites a note. No listing is cached: the folders on disk are the state.
 */
#include "store/saved_pieces.h"

#include "core/clock.h"
#include "core/files.h"
#include "core/note_names.h"
#include "core/regex.h"
#include "core/settings.h"
#include "core/text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <unistd.h>
#include <vector>

namespace orvant::store {

namespace {

// The first group is lazy, so the block ends at the first closing rule and later "---" lines stay
// in the body.
const Regex& front_matter() {
    static const Regex re(R"(^---\n(.*?)\n---\n?(.*)$)", Regex::DotAll);
    return re;
}

// Seconds since the system clock's epoch, fractions kept. Throws `fs::filesystem_error` when the
// time cannot be read, which `list` takes as a reason to leave the note out.
double mtime_seconds(const fs::path& path) {
    const auto written = fs::last_write_time(path);
    const auto system = std::chrono::file_clock::to_sys(written);
    return std::chrono::duration<double>(system.time_since_epoch()).count();
}

// The first `chars` code points of the file, invalid bytes replaced; absent when it cannot be read.
std::optional<std::string> read_head(const fs::path& path, std::size_t chars) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    // Four bytes per code point at most, plus the tail of one cut sequence.
    std::string bytes(chars * 4 + 3, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the buffer sets the eof and fail bits but not the bad bit, so short
    // notes still count as read.
    if (in.bad())
        return std::nullopt;
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return text::cut(text::decode_with_replacement(bytes), chars);
}

// `key` is the part of an id before the slash and `name` the directory on disk: "exports/a.md"
// stands for "ORVANT exports/a.md".
struct Folder {
    std::string_view key;
    std::string_view name;
    bool only_own; // keep only notes that name the service
};
// Both `list` and `note_path` go by this table, so the ids that one gives out are understood by
// the other.
constexpr Folder FOLDERS[] = {{"sermons", SERMONS_FOLDER, true}, {"exports", EXPORTS_FOLDER, false}};

std::string text_or(std::string value, std::string_view fallback) {
    return value.empty() ? std::string(fallback) : value;
}

} // namespace

std::string piece_type(std::string_view type) {
    std::string t = text::lower(text::strip(type));
    return std::find(PIECE_TYPES.begin(), PIECE_TYPES.end(), t) != PIECE_TYPES.end() ? t : "sermon";
}

std::string piece_file_name(std::string_view title) {
    return files::safe_file_name(title, ".md", "Untitled Sermon");
}

// `type` goes in as given, so callers wanting one of the known types pass it through `piece_type`
// first. The layout has to keep matching `front_matter` and `_fm_field`, which read it back.
std::string saved_piece_note(std::string_view title, std::string_view text, std::string_view type,
                             const PieceWriter& writer, std::string_view date) {
    std::string note = "---\n";
    note += "type: " + std::string(type) + "\n";
    // Quotes inside the title are not escaped. `_fm_field` takes off one quote at each end, so a
    // title such as Say "Go" is written as "Say "Go"" and comes back whole.
    note += "title: \"" + files::one_line(title) + "\"\n";
    note += "author: " + std::string(writer.name) + " (draft)\n";
    note += "status: draft\n";
    note += "best: false\n";
    note += "created: " + std::string(date) + "\n";
    note += "tags: [" + std::string(type) + ", draft, " + std::string(writer.tag) + "]\n";
    note += "---\n\n";
    note += text;
    note += "\n";
    return note;
}

std::string _fm_field(std::string_view text, std::string_view key) {
    for (std::string_view rest = text;;) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // The length test keeps the index in range, and the colon must follow at once: "type" does
        // not match a line "types: x".
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':') {
            std::string value = text::lstrip(line.substr(key.size() + 1));
            if (value.starts_with('"'))
                value.erase(0, 1);
            // Trailing blanks go first, or a closing quote followed by a space would not be seen.
            value = text::rstrip(value);
            if (value.ends_with('"'))
                value.pop_back();
            return text::strip(value);
        }
        if (end == std::string_view::npos)
            return {};
        rest.remove_prefix(end + 1);
    }
}

SermonLibrary::SermonLibrary(fs::path library_root, clock::Clock clock)
    : m_root(std::move(library_root)), m_clock(std::move(clock)) {}

// Titles that give the same file name share one note, and the later save replaces the earlier.
// `type` is not checked here.
fs::path SermonLibrary::save(std::string_view title, std::string_view text, std::string_view type,
                             const PieceWriter& writer) const {
    const fs::path folder = sermons_dir();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        throw OrvantError("could not create \"" + folder.string() + "\": " + ec.message());
    const std::string name = piece_file_name(title);
    const fs::path path = folder / fs::u8path(name);
    files::write_atomic(path, saved_piece_note(title, text, type, writer, m_clock.today_iso()));
    return fs::absolute(path);
}

// The move is a hard link under the new name followed by removal of the old one, so the note has
// at least one name at each moment.
std::string SermonLibrary::trash(std::string_view id) const {
    const fs::path path = note_path(id);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        throw PieceNotFound();
    const fs::path bin = path.parent_path() / TRASH_FOLDER;
    // A failure here is not tested on its own: `link()` then fails too, and that error is thrown.
    fs::create_directories(bin, ec);
    const std::string name = path.filename().string();
    // An earlier trashed note of the same name stays: the new one takes the first free "<n>-" name.
    for (int n = 1;; ++n) {
        // "a.md" is trashed as "a.md", the next note of that name as "2-a.md", then "3-a.md".
        const std::string trashed = n == 1 ? name : std::to_string(n) + "-" + name;
        const fs::path target = bin / trashed;
        // link() never replaces, so two deletes at once cannot take one name.
        if (::link(path.c_str(), target.c_str()) == 0) {
            if (::unlink(path.c_str()) != 0) {
                // Kept before the second `unlink()`, which may change errno. That call takes the
                // new name away again, so a failed move leaves the note where it was.
                const int err = errno;
                ::unlink(target.c_str());
                throw OrvantError("could not remove \"" + path.string() + "\": " + std::strerror(err));
            }
            files::sync_folder(bin);
            files::sync_folder(path.parent_path());
            return trashed;
        }
        // A taken name is the one error that leads to another try; anything else ends the loop by
        // throwing.
        if (errno != EEXIST)
            throw OrvantError("could not move \"" + path.string() + "\" to the trash: " + std::strerror(errno));
    }
}

// The id decides the name the note returns to, so "2-a.md" from the trash can become "a.md" again.
void SermonLibrary::untrash(std::string_view id, std::string_view trashed) const {
    const fs::path path = note_path(id);
    const std::string name = files::last_component(trashed);
    if (name.empty() || name.starts_with(".") || !text::lower(name).ends_with(".md"))
        throw BadPieceId();
    const fs::path from = path.parent_path() / TRASH_FOLDER / fs::u8path(name);
    std::error_code ec;
    if (!fs::is_regular_file(from, ec))
        throw PieceNotFound();
    // `link()` refuses an existing target, so a note saved under this name since is kept and the
    // trashed one stays in the trash.
    if (::link(from.c_str(), path.c_str()) != 0) {
        if (errno == EEXIST)
            throw PieceExists();
        throw OrvantError("could not put back \"" + path.string() + "\": " + std::strerror(errno));
    }
    ::unlink(from.c_str());
    files::sync_folder(path.parent_path());
}

Json SermonLibrary::list() const {
    struct Listed {
        Json piece;
        double mtime;
    };
    std::vector<Listed> listed;
    for (const auto& folder : FOLDERS) {
        const fs::path dir = m_root / folder.name;
        std::error_code ec;
        if (!fs::is_directory(dir, ec))
            continue;
        std::vector<fs::path> notes;
        // An error while stepping ends the scan of this folder quietly; notes found until then are
        // still listed.
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.starts_with(".") || !name.ends_with(".md"))
                continue;
            std::error_code file_ec;
            if (it->is_regular_file(file_ec))
                notes.push_back(it->path());
        }
        for (const auto& path : notes) {
            const std::string name = path.filename().string();
            std::error_code file_ec;
            const auto size = fs::file_size(path, file_ec);
            // A note removed or made unreadable since the scan is left out and does not fail the
            // listing.
            if (file_ec)
                continue;
            double mtime = 0;
            try {
                mtime = mtime_seconds(path);
            } catch (const fs::filesystem_error&) {
                continue;
            }
            auto head = read_head(path, LISTING_HEAD_CHARS);
            if (!head)
                continue;
            // The word may stand anywhere in the head, in any letter case, not just in the author
            // or tags line.
            if (folder.only_own && !text::contains(text::lower(*head), "orvant"))
                continue;
            Json piece = {
                {"id", std::string(folder.key) + "/" + name},
                {"title", text_or(_fm_field(*head, "title"), name.substr(0, name.size() - 3))},
                {"type", text_or(_fm_field(*head, "type"), "sermon")},
                {"created", _fm_field(*head, "created")},
                {"folder", std::string(folder.name)},
                {"chars", static_cast<std::uint64_t>(size)},
                {"mtime", mtime},
            };
            listed.push_back({std::move(piece), mtime});
        }
    }
    // Stable, so notes with equal times keep the scan order, sermons before exports.
    std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.mtime > b.mtime; });
    Json out = Json::array();
    for (auto& entry : listed)
        out.push_back(std::move(entry.piece));
    return out;
}

// Splits at the first slash and keeps the last component of the rest, so "sermons/x/b.md" names
// b.md directly in the sermons folder and an id cannot point outside the two folders.
fs::path SermonLibrary::note_path(std::string_view id) const {
    const std::size_t slash = id.find('/');
    if (slash == std::string_view::npos)
        throw BadPieceId();
    const std::string_view key = id.substr(0, slash);
    const std::string name = files::last_component(id.substr(slash + 1));
    const Folder* folder = nullptr;
    for (const auto& f : FOLDERS)
        if (f.key == key)
            folder = &f;
    // The ".md" ending also guarantees the three characters that `read` cuts off for a fallback
    // title. A NUL is refused because system calls would end the path there.
    if (!folder || !text::lower(name).ends_with(".md") || name.find('\0') != std::string::npos)
        throw BadPieceId();
    return m_root / folder->name / fs::u8path(name);
}

Json SermonLibrary::read(std::string_view id) const {
    const fs::path path = note_path(id);
    const std::string name = path.filename().string();
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        throw PieceNotFound();
    auto content = files::read_text(path);
    if (!content)
        throw OrvantError("could not read \"" + path.string() + "\"");

    // These stand for a note without front matter: the whole file is its text and the file name
    // gives the title.
    std::string title, created, type = "sermon", body = *content;
    if (auto m = front_matter().match(*content)) {
        const std::string block = m->str(1);
        body = m->str(2);
        title = _fm_field(block, "title");
        created = _fm_field(block, "created");
        type = text_or(_fm_field(block, "type"), "sermon");
    }
    return {{"title", text_or(title, name.substr(0, name.size() - 3))},
            {"text", text::strip(body)},
            {"created", created},
            {"type", type}};
}

int suggest_count(const Json& body) {
    constexpr int FALLBACK = 3;
    const Json count = body.is_object() && body.contains("count") ? body["count"] : Json(nullptr);
    double n = FALLBACK;
    if (count.is_number_integer() || count.is_number_unsigned() || count.is_number_float()) {
        n = std::trunc(count.get<double>());
    } else if (count.is_string()) {
        // Whole-number text such as "5" counts; anything else is not a number.
        const std::string s = text::strip(count.get<std::string>());
        std::size_t digits = (s.starts_with('-') || s.starts_with('+')) ? 1 : 0;
        // More than nine digits are not parsed: the sign alone decides, and -1 or 9 is then
        // clamped to 1 or 8.
        if (s.size() > digits && s.find_first_not_of("0123456789", digits) == std::string::npos)
            n = s.size() - digits > 9 ? (s[0] == '-' ? -1.0 : 9.0) : std::stod(s);
    }
    // Clamped before the cast, because converting a double outside int's range is undefined. 2.9
    // was cut to 2 above, and 0 becomes 1.
    return static_cast<int>(std::clamp(n, 1.0, 8.0));
}

} // namespace orvant::store
