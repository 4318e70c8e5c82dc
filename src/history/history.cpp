/*
 * Finds the user's sermon documents on disk, reads their text and searches it. from_settings puts
 * the library's sermon folder first and the named folders after it; index walks them anew on each
 * call and returns the documents newest first. search scores each document by its title, its
 * Scripture references and its body, all of which go through text_of. That function keeps texts in
 * one cache for the whole process, guarded by a mutex and checked against the file's time and
 * size.
 */
#include "history/history.h"

#include "bible/bible.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/text.h"
#include "history/series_loader.h"
#include "intake/docx.h"
#include "intake/extract.h"
#include "platform/path_list.h"
#include "store/saved_pieces.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>

namespace orvant::history {

// Compared with the lower-cased extension, so entries need their dot and lower-case letters. A
// kind added here must also be one that read_document can read.
const std::vector<std::string> SERMON_EXTENSIONS = {".md",  ".markdown", ".txt",  ".docx",
                                                    ".pdf", ".htm",      ".html", ".epub"};

namespace {

std::string lower_extension(const fs::path& path) {
    return text::lower(path.extension().string());
}

bool indexed_kind(const fs::path& path) {
    const std::string name = path.filename().string();
    // Hidden files and the lock files a word processor leaves beside an open document.
    if (name.empty() || name[0] == '.' || name.starts_with("~$"))
        return false;
    const std::string ext = lower_extension(path);
    return std::find(SERMON_EXTENSIONS.begin(), SERMON_EXTENSIONS.end(), ext) != SERMON_EXTENSIONS.end();
}

// The epoch of file_clock differs between platforms; to_sys brings the time to the system clock's.
// Fractions of a second are kept, so text_of can notice two changes within one second.
double seconds_of(fs::file_time_type t) {
    const auto since = std::chrono::file_clock::to_sys(t).time_since_epoch();
    return std::chrono::duration<double>(since).count();
}

// FNV-1a over the path's text: the same file gets the same id at every start.
std::string digest(const fs::path& path) {
    // Only the normalised path counts, not the content: an edited document keeps its id, a moved
    // or renamed one gets another.
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : path.lexically_normal().string()) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    // 16 hexadecimal digits and the closing null.
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

// For a folder labelled "Sermons", a document directly in it gives "Sermons" and one in its
// subfolder 2024/Lent gives "Sermons/2024/Lent", with "/" on every platform.
std::string where_of(const Folder& folder, const fs::path& file) {
    const fs::path relative = file.parent_path().lexically_relative(folder.path);
    if (relative.empty() || relative == ".")
        return folder.label;
    return folder.label + "/" + relative.generic_string();
}

// The words of a query, lower-cased.
std::vector<std::string> words_of(std::string_view q) {
    return text::split_ws(text::lower(q));
}

// About 240 characters of the body around a hit found at byte `at` of its lowered form.
std::string snippet_at(const std::string& body, const std::string& lowered, std::size_t at) {
    // Lower-casing can change how many bytes a character takes, so the byte offset is turned into
    // a character position before it is used on the body. A hit at character 200 shows characters
    // 120 to 360; a hit within the first 80 starts at 0.
    const std::size_t cp = text::byte_to_cp(lowered, at);
    const std::size_t from = cp > 80 ? cp - 80 : 0;
    return text::strip(text::collapse_ws(text::slice(body, from, from + 240)));
}

// Documents' texts by path, shared by every index of the process: each request walks the folders anew,
// and only a document that changed is read again. At most MAX_INDEXED entries are kept.
struct TextCache {
    struct Entry {
        double mtime = 0;
        std::uintmax_t size = 0;
        std::string text;
    };
    // Held for each look-up or change of `entries`, but not while a document is read.
    std::mutex mutex;
    std::map<fs::path, Entry> entries;
};

TextCache& text_cache() {
    static TextCache cache;
    return cache;
}

} // namespace

std::vector<fs::path> split_folder_list(std::string_view list) {
    std::vector<fs::path> out;
    // The Settings screen saves one folder a line; the environment separates them as PATH does.
    for (const auto& line : text::split_lines(list))
        for (const auto& part : text::split(line, std::string(1, platform::PATH_LIST_SEPARATOR)))
            if (std::string folder = text::strip(part); !folder.empty())
                out.emplace_back(std::move(folder));
    return out;
}

// The saved preference wins whenever it is a string, even an empty one, which then means no extra
// folders. The settings value is used only when the file, the key or a string value is missing.
std::vector<fs::path> named_folders(const settings::Settings& s) {
    if (auto prefs = files::read_text(paths::data_dir() / "prefs.json")) {
        const Json value = json_text::parse(*prefs).value_or(Json::object());
        if (value.is_object())
            if (auto it = value.find("sermonFolders"); it != value.end() && it->is_string())
                return split_folder_list(it->get<std::string>());
    }
    return split_folder_list(s.sermon_folders.value_or(""));
}

std::vector<std::string> references(std::string_view text) {
    std::vector<std::string> out;
    for (const auto& ref : bible::find_references(text))
        out.push_back(bible::reference_text(ref));
    return out;
}

// Exceptions from the readers are passed on to the caller; text_of turns them into an empty text.
std::string read_document(std::string_view file_name, std::string_view bytes) {
    const std::string ext = lower_extension(fs::path(std::string(file_name)));
    if (ext == ".md" || ext == ".markdown" || ext == ".txt")
        return text::decode_with_replacement(bytes);
    // Runs for each document handed to intake, before either reader; the plain text kinds have
    // returned by now.
    intake::_budget_reset();
    if (ext == ".docx")
        return intake::docx_text(bytes);
    std::vector<std::string> parts;
    for (const auto& item : intake::_extract(file_name, bytes))
        if (!text::strip(item.text).empty())
            parts.push_back(item.text);
    return text::join(parts, "\n\n");
}

History::History(std::vector<Folder> folders) : m_folders(std::move(folders)) {}

History History::from_settings(const settings::Settings& s) {
    std::vector<Folder> folders;
    const fs::path library = settings::library_root(s);
    folders.push_back({library / store::SERMONS_FOLDER, std::string(store::SERMONS_FOLDER)});
    for (const auto& path : named_folders(s)) {
        const fs::path normal = path.lexically_normal();
        // The library folder is already in the list, so naming it again does not list its
        // documents twice.
        const bool seen = std::any_of(folders.begin(), folders.end(),
                                      [&](const Folder& f) { return f.path.lexically_normal() == normal; });
        if (seen)
            continue;
        // A path that ends in a separator has an empty file name, so "/home/ann/talks/" takes
        // "talks" from its parent path. The root has no name either way and is labelled with the
        // path itself.
        std::string label = normal.filename().string();
        if (label.empty())
            label = normal.parent_path().filename().string();
        folders.push_back({normal, label.empty() ? normal.string() : label});
    }
    return History(std::move(folders));
}

std::vector<Document> History::index() const {
    std::vector<Document> out;
    for (const auto& folder : m_folders) {
        std::error_code ec;
        // A folder that is missing or cannot be opened sets ec, so its loop does not run and the
        // next folder is tried.
        auto it = fs::recursive_directory_iterator(folder.path, fs::directory_options::skip_permission_denied, ec);
        for (const auto end = fs::recursive_directory_iterator(); !ec && it != end; it.increment(ec)) {
            // The limit counts the documents of all folders together and applies before the sort,
            // so earlier folders fill it first.
            if (out.size() >= MAX_INDEXED)
                break;
            const fs::path& p = it->path();
            // Separate from ec, which ends the walk: trouble with a single entry must not stop the
            // search of the rest.
            std::error_code entry_ec;
            if (it->is_directory(entry_ec)) {
                const std::string name = p.filename().string();
                // Entries directly in the folder have depth 0. A directory at MAX_DEPTH is not
                // entered, nor is a hidden one, but the walk goes on beside it.
                if (name.starts_with(".") || it.depth() >= MAX_DEPTH)
                    it.disable_recursion_pending();
                continue;
            }
            if (!it->is_regular_file(entry_ec) || !indexed_kind(p))
                continue;
            Document d;
            d.path = p;
            d.id = "lib:" + digest(p);
            d.title = p.stem().string();
            d.where = where_of(folder, p);
            d.size = it->file_size(entry_ec);
            d.mtime = seconds_of(it->last_write_time(entry_ec));
            out.push_back(std::move(d));
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const Document& a, const Document& b) { return a.mtime > b.mtime; });
    return out;
}

std::string History::text_of(const Document& document) const {
    TextCache& cache = text_cache();
    {
        std::lock_guard lock(cache.mutex);
        // Equal time and size count as unchanged. Comparing the doubles exactly works because the
        // same file time always converts to the same value.
        if (auto it = cache.entries.find(document.path);
            it != cache.entries.end() && it->second.mtime == document.mtime && it->second.size == document.size)
            return it->second.text;
    }
    // Read without the lock, so a slow document does not hold up other requests. Two threads may
    // read the same one at once; the later result simply replaces the earlier.
    std::string result;
    if (auto bytes = files::read_bytes(document.path)) {
        try {
            result = read_document(document.path.filename().string(), *bytes);
        } catch (const std::exception&) {
            result.clear(); // a damaged document reads as no text
        }
    }
    std::lock_guard lock(cache.mutex);
    // A full cache is emptied as a whole, and the texts are read again as they are needed.
    if (cache.entries.size() >= MAX_INDEXED)
        cache.entries.clear();
    // A document that could not be read is stored as empty text too, so it is not tried again
    // until its time or size changes or the cache is emptied.
    cache.entries[document.path] = TextCache::Entry{document.mtime, document.size, result};
    return result;
}

// Only Markdown can carry its own title; the other kinds, and Markdown without one, use the file
// name without its extension.
std::string History::title_of(const Document& document) const {
    const std::string ext = lower_extension(document.path);
    if (ext == ".md" || ext == ".markdown")
        if (std::string title = split_markdown(text_of(document)).first; !title.empty())
            return title;
    return document.title;
}

// Only the title and the start of the body are looked at, which keeps the list short. The space
// keeps the title's last word apart from the body's first.
std::vector<std::string> History::references_of(const Document& document) const {
    return references(title_of(document) + " " + text::cut(text_of(document), 4000));
}

Json History::search(std::string_view q, std::size_t limit) const {
    const auto words = words_of(q);
    struct Hit {
        int score;
        // Points into `docs`, which must stay alive and unchanged until the results are written.
        const Document* doc;
        std::vector<std::string> refs;
        std::string snippet;
    };
    const auto docs = index();
    std::vector<Hit> hits;
    for (const auto& d : docs) {
        const std::string body = text_of(d);
        auto refs = references_of(d);
        // An empty query lists the newest documents, and may stop at the limit because index has
        // sorted them. With words, every document has to be scored first, as the best one can come
        // last.
        if (words.empty()) {
            hits.push_back({0, &d, std::move(refs), text::cut(text::collapse_ws(text::cut(body, 600)), 200)});
            if (hits.size() == limit)
                break;
            continue;
        }
        const std::string title = text::lower(title_of(d));
        const std::string refs_text = text::lower(text::join(refs, " "));
        const std::string lowered = text::lower(body);
        int score = 0;
        std::optional<std::size_t> first_hit;
        bool all = true;
        for (const auto& w : words) {
            // Each place counts once per word, however often the word occurs there: title 3,
            // references 2, body 1. A word in the title and body gives 4; a second word in the
            // references alone adds 2, for a score of 6. Parts of words match too, and a word
            // found nowhere rules the document out.
            int s = 0;
            if (title.find(w) != std::string::npos)
                s += 3;
            if (refs_text.find(w) != std::string::npos)
                s += 2;
            if (auto at = lowered.find(w); at != std::string::npos) {
                s += 1;
                if (!first_hit)
                    first_hit = at;
            }
            if (s == 0) {
                all = false;
                break;
            }
            score += s;
        }
        if (!all)
            continue;
        // The snippet surrounds the first query word that the body contains, which need not be the
        // earliest hit in the text. When the words occur only in the title or references, it shows
        // the start of the body.
        std::string snippet =
            first_hit ? snippet_at(body, lowered, *first_hit) : text::cut(text::collapse_ws(body), 200);
        hits.push_back({score, &d, std::move(refs), std::move(snippet)});
    }
    // A stable sort keeps documents of equal score in index order, newest first.
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.score > b.score; });
    Json out = Json::array();
    for (const auto& h : hits) {
        if (out.size() == limit)
            break;
        out.push_back(Json{{"title", title_of(*h.doc)},
                           {"where", h.doc->where},
                           {"refs", h.refs},
                           {"id", h.doc->id},
                           {"snippet", h.snippet},
                           {"mtime", h.doc->mtime}});
    }
    return out;
}

} // namespace orvant::history
