/*
 * Turns the bytes of one file into named texts, choosing a reader by extension and calling itself
 * again on what archives hold. Unpacked bytes are charged to a per-thread budget and open
 * containers to a per-thread depth, so a run starts with a budget reset and stays on one thread.
 * Input that does not parse falls back to a simpler reading: XML to HTML, HTML and JSON to raw
 * text, an EPUB without a usable spine to its HTML members by name. PDF pages take a longer path,
 * which drops repeated heads and feet and rebuilds paragraphs across lines and pages.
 */
#include "intake/extract.h"

#include "core/json_text.h"
#include "core/regex.h"
#include "core/text.h"
#include "core/zip_archive.h"
#include "intake/markup.h"

#ifdef ORVANT_HAS_MUPDF
#include "intake/pdf_text.h"
#endif

#include <algorithm>
#include <map>
#include <zlib.h>

namespace orvant::intake {

namespace {

// Bytes charged on this thread since the last _budget_reset. No lock is needed, but the value also
// outlives the upload that ran it up.
thread_local std::uint64_t t_budget = 0;
// Containers now open on this thread. Nesting alone changes it, so it is back at zero once the
// outermost container is done.
thread_local int t_nesting = 0;

// One more container level for the calling thread, for the life of the object.
class Nesting {
public:
    // The test comes before the increment, because a constructor that throws gets no destructor
    // call and must leave the count as it was. A .txt.gz inside a ZIP inside another ZIP takes
    // three levels.
    Nesting() {
        if (t_nesting >= MAX_NESTING)
            throw ExtractError("archives are nested more than " + std::to_string(MAX_NESTING) + " levels deep");
        ++t_nesting;
    }
    ~Nesting() { --t_nesting; }
    // Not copyable: a copy would lower the count a second time.
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
};

// Works on ASCII alone, whatever the locale, so the bytes of a multi-byte UTF-8 character pass
// through unchanged.
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// posixpath.normpath for archive paths.
std::string normalise(std::string_view path) {
    // The split loses the leading slash, so it is noted here. "OEBPS/../Text/./ch1.xhtml" becomes
    // "Text/ch1.xhtml". A relative path that climbs out keeps its "..", while at an absolute root
    // the ".." is dropped.
    const bool absolute = path.starts_with("/");
    std::vector<std::string> parts;
    for (const auto& part : text::split(path, "/")) {
        if (part.empty() || part == ".")
            continue;
        if (part == ".." && !parts.empty() && parts.back() != "..") {
            parts.pop_back();
            continue;
        }
        if (part == ".." && absolute)
            continue;
        parts.push_back(part);
    }
    std::string out = (absolute ? "/" : "") + text::join(parts, "/");
    return out.empty() ? "." : out;
}

// The part before the last slash: "OEBPS/content.opf" gives "OEBPS", a bare file name gives
// nothing, and "/content.opf" keeps the root as "/".
std::string_view dir_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    std::string_view head = path.substr(0, slash + 1);
    while (head.size() > 1 && head.back() == '/')
        head.remove_suffix(1);
    return head;
}

} // namespace

// Length in bytes of the line break starting at s[i], or 0 if there is none; i must lie within s.
// The set is that of Python's str.splitlines, so it includes 0x1C to 0x1E, U+0085 (C2 85) and
// U+2028 and U+2029 (E2 80 A8 and A9). CR LF is one break of two bytes, or it would yield an extra
// empty line.
std::size_t line_break_at(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\r')
        return (i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
    if (c == '\n' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E)
        return 1;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85)
        return 2;
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9))
        return 3;
    return 0;
}

namespace {

// Thrown from the parse callback to stop the parser early. It carries nothing, since _json_to_text
// catches everything and keeps the raw text.
struct DepthExceeded {};
// Python's json module gives up at its recursion limit; deeper values are read as text.
constexpr int MAX_JSON_DEPTH = 900;

} // namespace

void _budget_reset() {
    t_budget = 0;
}

// A negative count is charged as zero. The amount is added before the test and not taken back when
// the test fails.
void _budget_add(long long n) {
    t_budget += n > 0 ? static_cast<std::uint64_t>(n) : 0;
    if (t_budget > MAX_DECOMP_BYTES)
        throw IngestError(std::string(BUDGET_MESSAGE));
}

std::uint64_t _budget_used() {
    return t_budget;
}

// Only ASCII letters are folded, so lengths in bytes stay comparable and other characters have to
// match exactly.
bool ends_with_ci(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size())
        return false;
    std::string_view tail = s.substr(s.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (ascii_lower(tail[i]) != ascii_lower(suffix[i]))
            return false;
    return true;
}

// Either slash separates, as names may come from Windows paths. A path that ends in a separator
// gives an empty string, which callers have to expect.
std::string base_name(std::string_view path) {
    const std::size_t cut = path.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string _last_ext(std::string_view name) {
    const std::size_t sep = name.find_last_of("/\\");
    const std::size_t dot = name.rfind('.');
    // A dot in a folder name is no extension: in "v1.2/readme" the last dot lies before the slash.
    if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep))
        return {};
    std::size_t start = sep == std::string_view::npos ? 0 : sep + 1;
    // Leading dots belong to the name: ".bashrc" has no extension.
    for (std::size_t i = start; i < dot; ++i)
        if (name[i] != '.')
            return std::string(name.substr(dot));
    return {};
}

// Splits a name into stem and lower-cased extension. A double extension leaves its inner part on
// the stem, so that _extract finds the right reader when called again after unpacking:
// "Notes.TXT.gz" gives "Notes.txt" and ".txt.gz".
std::pair<std::string, std::string> _strip_ext(std::string_view name) {
    // Tried first, because _last_ext would see only the ".gz". Each entry has to end in those
    // three characters, which are cut off by length below.
    for (std::string_view dext : DOUBLE_EXTENSIONS) {
        if (ends_with_ci(name, dext)) {
            std::string_view inner = dext.substr(0, dext.size() - 3); // less ".gz"
            return {std::string(name.substr(0, name.size() - dext.size())) + std::string(inner), std::string(dext)};
        }
    }
    std::string ext = _last_ext(name);
    return {std::string(name.substr(0, name.size() - ext.size())), text::lower(ext)};
}

// Guesses a format from content, for gzip files whose name says nothing about what is inside. The
// two binary signatures are tested first, then the markup and JSON checks, and plain text is what
// remains.
std::string _sniff_ext(std::string_view data) {
    if (data.starts_with("%PDF"))
        return ".pdf";
    // An EPUB is reported as .zip too; _extract_zip recognises it by its mimetype member and
    // passes it on.
    if (data.starts_with(std::string_view("PK\x03\x04", 4)))
        return ".zip";
    std::string_view head = data.substr(0, 512);
    while (!head.empty() && is_ascii_space(head.front()))
        head.remove_prefix(1);
    std::string lowered(head);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), ascii_lower);
    const bool has_html = lowered.find("<html") != std::string::npos;
    // An XHTML page may also open with an XML declaration, so XML is chosen only when no "<html"
    // appears in the first 512 bytes.
    if (lowered.starts_with("<?xml") && !has_html)
        return ".xml";
    if (lowered.starts_with("<") &&
        (has_html || lowered.find("<!doctype html") != std::string::npos || lowered.find("<body") != std::string::npos))
        return ".html";
    // A bare number is valid JSON as well: a file holding just 42 becomes .json, and
    // _json_to_text, finding no string in it, writes 42 back.
    if (text::valid_utf8(data) && nlohmann::ordered_json::accept(data))
        return ".json";
    if (lowered.starts_with("<"))
        return ".xml";
    return ".txt";
}

// Unpacks one or more gzip members slice by slice. Each slice is charged before it is appended, so
// data that swells past the budget is stopped at the first slice over the limit, however large the
// whole would be.
std::string _gunzip(std::string_view data) {
    std::string out;
    std::string slice(GZIP_SLICE, '\0');
    z_stream zs{};
    // 15 is zlib's largest window; adding 16 makes it expect a gzip header and check the gzip
    // trailer.
    if (inflateInit2(&zs, 15 + 16) != Z_OK)
        throw ExtractError("could not start gzip decompression");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size(), UINT32_MAX));
    // zlib counts input in a uInt, so very large data is handed over in portions. This is the
    // number of bytes handed over so far; next_in can simply run on, as the portions adjoin in
    // memory.
    std::size_t fed = zs.avail_in;
    try {
        if (data.size() < 2 || static_cast<unsigned char>(data[0]) != 0x1f ||
            static_cast<unsigned char>(data[1]) != 0x8b)
            throw ExtractError("Not a gzipped file");
        for (;;) {
            zs.next_out = reinterpret_cast<Bytef*>(slice.data());
            zs.avail_out = static_cast<uInt>(slice.size());
            int rc = Z_OK;
            // Fill one slice (or stop at the end of a member).
            while (zs.avail_out > 0) {
                if (zs.avail_in == 0 && fed < data.size()) {
                    zs.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size() - fed, UINT32_MAX));
                    fed += zs.avail_in;
                }
                rc = inflate(&zs, Z_NO_FLUSH);
                // Z_BUF_ERROR means zlib could make no progress. Whether the data was cut short is
                // decided after the slice has been stored.
                if (rc == Z_STREAM_END || rc == Z_BUF_ERROR)
                    break;
                if (rc != Z_OK)
                    throw ExtractError(std::string("Error -3 while decompressing data: ") +
                                       (zs.msg ? zs.msg : "invalid data"));
            }
            const std::size_t got = slice.size() - zs.avail_out;
            _budget_add(static_cast<long long>(got));
            out.append(slice.data(), got);
            if (rc == Z_STREAM_END) {
                // Another member may follow; zero padding after the last one is allowed.
                const char* next = reinterpret_cast<const char*>(zs.next_in);
                // What zlib was given but did not use, plus what it was never given. For a member
                // followed by 4 zero bytes this starts at 4 and falls to 0, which ends the file.
                std::size_t left = zs.avail_in + (data.size() - fed);
                while (left > 0 && *next == '\0') {
                    ++next;
                    --left;
                }
                if (left == 0)
                    break;
                if (left < 2 || static_cast<unsigned char>(next[0]) != 0x1f ||
                    static_cast<unsigned char>(next[1]) != 0x8b)
                    throw ExtractError("Not a gzipped file");
                // The next member starts with a fresh state. The input and the count of bytes
                // handed over are set anew from its offset, because the zero bytes skipped above
                // were not taken off zlib's own counters.
                inflateReset(&zs);
                zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(next));
                const std::size_t offset = static_cast<std::size_t>(next - data.data());
                zs.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size() - offset, UINT32_MAX));
                fed = offset + zs.avail_in;
                continue;
            }
            // If the last input still produced bytes, they are kept and the loop goes round once
            // more; only a round that yields nothing proves the end marker is missing.
            if (rc == Z_BUF_ERROR && zs.avail_in == 0 && fed >= data.size() && got == 0)
                throw ExtractError("Compressed file ended before the end-of-stream marker was reached");
        }
    } catch (...) {
        // Budget and format errors leave by exception, so the zlib state is freed here as well as
        // on the normal way out.
        inflateEnd(&zs);
        throw;
    }
    inflateEnd(&zs);
    return out;
}

std::string _zread(const zip::Reader& archive, std::size_t member) {
    const std::uint64_t declared = archive.entries().at(member).size;
    // The declared size is charged before the member is read, so one that would break the budget
    // is refused without unpacking it. The clamp matters: a size above INT64_MAX would turn
    // negative in the cast and be charged as nothing.
    _budget_add(declared > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<long long>(declared));
    return archive.read(member, declared);
}

// The one place where a format is chosen. Archive readers come back here for what they hold, so a
// format added here also works inside gzip files, and inside ZIPs once ZIP_INGESTABLE lists it.
// Extensions without a branch are read as text.
std::vector<Extracted> _extract(std::string_view name, std::string_view data) {
    auto [stem, ext] = _strip_ext(name);
    if (ext == ".html.gz" || ext == ".json.gz" || ext == ".txt.gz" || ext == ".xhtml.gz") {
        // Named, so that the level stays taken until the inner call has returned; an unnamed
        // temporary would give it back at once.
        Nesting level;
        return _extract(stem, _gunzip(data));
    }
    if (ext == ".gz") {
        Nesting level;
        const std::string raw = _gunzip(data);
        // The guessed extension is put on the stem to steer the second call: "book.gz" holding a
        // PDF is read again as "book.pdf".
        return _extract(stem + _sniff_ext(raw), raw);
    }
    if (ext == ".zip") {
        Nesting level;
        return _extract_zip(name, data);
    }
    if (ext == ".epub")
        return _extract_epub(name, data);
    if (ext == ".pdf")
        return {{stem, _extract_pdf(data)}};
    if (ext == ".html" || ext == ".htm" || ext == ".xhtml")
        return {{stem, _html_to_text(data)}};
    if (ext == ".xml")
        return {{stem, _xml_to_text(data)}};
    if (ext == ".json")
        return {{stem, _json_to_text(data)}};
    return {{stem, text::decode_with_replacement(data)}};
}

std::vector<Extracted> _extract_zip(std::string_view name, std::string_view data) {
    zip::Reader archive(data);
    // An EPUB is a ZIP that names its type in this member. Checking it here keeps a book under a
    // .zip name, or one found by _sniff_ext, together as one text instead of loose chapters.
    if (auto mimetype = archive.find("mimetype")) {
        bool epub = false;
        try {
            epub = text::strip(_zread(archive, *mimetype)).starts_with("application/epub");
        } catch (...) {
            // An unreadable mimetype member leaves the archive an ordinary ZIP.
        }
        if (epub)
            return _extract_epub(name, data);
    }
    std::vector<Extracted> results;
    const auto& entries = archive.entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& member = entries[i].name;
        // Folders have no content, and __MACOSX holds the side files macOS adds to its archives.
        // Dot files are passed over below.
        if (member.ends_with("/") || member.find("__MACOSX") != std::string::npos)
            continue;
        const std::string base = base_name(member);
        if (base.empty() || base.starts_with("."))
            continue;
        if (std::none_of(ZIP_INGESTABLE.begin(), ZIP_INGESTABLE.end(),
                         [&](std::string_view ext) { return ends_with_ci(base, ext); }))
            continue;
        try {
            const std::string content = _zread(archive, i);
            // Only the base name goes on, so members of the same name in different folders come
            // back with the same stem.
            for (auto& result : _extract(base, content))
                results.push_back(std::move(result));
        } catch (const IngestError&) {
            // An IngestError, such as a spent budget, ends the whole archive. This handler has to
            // stand before the general one, which turns a failed member into a document that says
            // so and goes on with the next.
            throw;
        } catch (const std::exception& e) {
            results.push_back({_safe_name(base), "[ORVANT could not extract " + base + ": " + e.what() + "]"});
        }
    }
    return results;
}

// Finds an EPUB's package file through META-INF/container.xml and returns its elements with its
// path, which is needed because the links inside are relative to it. A missing member or XML that
// does not parse gives nullopt; a failed read or a spent budget throws.
std::optional<EpubPackage> epub_package(const zip::Reader& archive, std::string_view text_of) {
    auto container_index = archive.find("META-INF/container.xml");
    if (!container_index)
        return std::nullopt;
    auto container = markup::xml_elements(_zread(archive, *container_index));
    if (!container)
        return std::nullopt;
    // Points into container, which must stay alive until the path is copied into the result. Only
    // the first rootfile is considered, even if it lacks a full-path.
    const std::string* full_path = nullptr;
    for (const auto& el : *container) {
        if (el.name == "rootfile") {
            full_path = el.attr("full-path");
            break;
        }
    }
    if (!full_path)
        return std::nullopt;
    auto package_index = archive.find(*full_path);
    if (!package_index)
        return std::nullopt;
    auto package = markup::xml_elements(_zread(archive, *package_index), text_of);
    if (!package)
        return std::nullopt;
    return EpubPackage{*full_path, std::move(*package)};
}

namespace {

// The book's own title (the package's dc:title), on one line; empty when it has none.
std::string package_title(const EpubPackage& package) {
    // The first title with visible text wins; blank ones are passed over.
    for (const auto& el : package.elements)
        if (el.name == "title" && el.parent == "metadata" && el.first_text)
            if (auto title = text::collapse_ws(*el.first_text); !title.empty())
                return title;
    return {};
}

} // namespace

// The chapter paths in reading order: each itemref of the spine names a manifest item by id, and
// that item's href gives the file. References without an idref or without a matching item are
// skipped.
std::vector<std::string> _epub_spine(const zip::Reader& archive) {
    std::vector<std::string> order;
    try {
        auto found = epub_package(archive, "title");
        if (!found)
            return {};
        const std::string* full_path = &found->path;
        const auto* package = &found->elements;
        std::vector<std::pair<std::string, std::string>> manifest;
        for (const auto& el : *package) {
            if (el.name == "item" && el.parent == "manifest") {
                const std::string* id = el.attr("id");
                const std::string* href = el.attr("href");
                manifest.emplace_back(id ? *id : "", href ? *href : "");
            }
        }
        const std::string folder(dir_name(*full_path));
        for (const auto& el : *package) {
            if (el.name != "itemref" || el.parent != "spine")
                continue;
            const std::string* idref = el.attr("idref");
            if (!idref)
                continue;
            // The last manifest entry of an id wins, as in a map filled in document order.
            auto it =
                std::find_if(manifest.rbegin(), manifest.rend(), [&](const auto& m) { return m.first == *idref; });
            if (it == manifest.rend())
                continue;
            // A fragment points inside a file and is no part of its name. With the package in
            // "OEBPS", "../Text/ch1.xhtml#p2" becomes "Text/ch1.xhtml", the form in which archive
            // members are looked up.
            std::string href = it->second.substr(0, it->second.find('#'));
            order.push_back(folder.empty() ? href : normalise(folder + "/" + href));
        }
    } catch (...) {
        // Paths gathered before the failure are dropped as well: part of a spine would silently
        // lose chapters, while an empty one makes _extract_epub fall back to all HTML members.
        return {};
    }
    return order;
}

// Gives one document for the whole book, its chapters separated by a rule. The package is read
// once for the title and again for the spine, and both readings are charged to the budget.
std::vector<Extracted> _extract_epub(std::string_view name, std::string_view data) {
    zip::Reader archive(data);
    std::string title;
    try {
        if (auto package = epub_package(archive, "title"))
            title = package_title(*package);
    } catch (...) {
        // No readable title: the note is named after the file.
    }
    std::vector<std::size_t> members;
    for (const auto& path : _epub_spine(archive))
        if (auto index = archive.find(path))
            members.push_back(*index);
    // Reached when there is no spine or none of its paths is in the archive. Sorting by name is
    // then the closest thing to a reading order: ch01 comes before ch02.
    if (members.empty()) {
        const auto& entries = archive.entries();
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (ends_with_ci(entries[i].name, ".xhtml") || ends_with_ci(entries[i].name, ".html") ||
                ends_with_ci(entries[i].name, ".htm"))
                members.push_back(i);
        std::sort(members.begin(), members.end(),
                  [&](std::size_t a, std::size_t b) { return entries[a].name < entries[b].name; });
    }
    // Joined as read, so a large book is held once.
    std::string joined;
    for (std::size_t index : members) {
        try {
            std::string chapter = _html_to_text(_zread(archive, index));
            // Chapters without text, such as a cover that is only an image, leave no separator
            // behind.
            if (text::strip(chapter).empty())
                continue;
            if (!joined.empty())
                joined += "\n\n---\n\n";
            joined += chapter;
        } catch (...) {
            // Passed over; once the budget is spent every later member fails the same way.
        }
    }
    return {{title.empty() ? _strip_ext(name).first : title, std::move(joined)}};
}

// When the markup reader gives nothing, the input is kept as plain text, tags included. The text
// it does give may hold invalid UTF-8, which is replaced before the lines are cleaned, so the
// result can be stored as a note.
std::string _html_to_text(std::string_view data) {
    auto content = markup::html_text(data);
    if (!content)
        return text::decode_with_replacement(data);
    if (!text::valid_utf8(*content))
        return _collapse_blank(text::decode_with_replacement(*content));
    return _collapse_blank(*content);
}

// Puts each non-blank text node on its own line. Input that is not well-formed goes to the more
// lenient HTML reader.
std::string _xml_to_text(std::string_view data) {
    auto nodes = markup::xml_text_nodes(data);
    if (!nodes)
        return _html_to_text(data);
    std::vector<std::string> kept;
    for (const auto& node : *nodes) {
        std::string s = text::strip(node);
        if (!s.empty())
            kept.push_back(std::move(s));
    }
    return _collapse_blank(text::join(kept, "\n"));
}

// Collects the string values of a JSON document, one per line in document order; keys, numbers,
// booleans and nulls are left out. {"a":"x","b":["y",3]} gives "x" and "y" on two lines. Text that
// does not parse, or is nested too deeply, is returned as it is.
std::string _json_to_text(std::string_view data) {
    const std::string decoded = text::decode_with_replacement(data);
    nlohmann::ordered_json value;
    try {
        value = nlohmann::ordered_json::parse(
            decoded, [](int depth, nlohmann::ordered_json::parse_event_t, nlohmann::ordered_json&) {
                if (depth > MAX_JSON_DEPTH)
                    throw DepthExceeded{};
                return true;
            });
    } catch (...) {
        return decoded;
    }
    // Needs a letter, slash or exclamation mark right after the bracket, so "a < b" stays plain
    // text while "<p>Hi</p>" is read as HTML.
    static const Regex TAG_LIKE("<[a-zA-Z/!][^>]*>");
    std::vector<std::string> kept;
    // Depth first without recursion: the stack holds values still to visit, last first.
    std::vector<const nlohmann::ordered_json*> stack{&value};
    while (!stack.empty()) {
        const nlohmann::ordered_json* v = stack.back();
        stack.pop_back();
        if (v->is_string()) {
            std::string s = text::strip(v->get_ref<const std::string&>());
            if (s.empty())
                continue;
            if (TAG_LIKE.test(s))
                s = text::strip(_html_to_text(s));
            if (!s.empty())
                kept.push_back(std::move(s));
        } else if (v->is_object() || v->is_array()) {
            std::vector<const nlohmann::ordered_json*> children;
            for (const auto& child : *v)
                children.push_back(&child);
            // Pushed in reverse, so that the first child is on top and is visited first.
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                stack.push_back(*it);
        }
    }
    std::string out = _collapse_blank(text::join(kept, "\n"));
    // With no text found, as in a file of numbers, the whole document is written out indented
    // instead of leaving an empty note.
    if (out.empty())
        return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return out;
}

namespace {

// ---- PDF pages as paragraphs ---------------------------------------------------------------------

using Lines = std::vector<std::string>;

// A page's lines with trailing white space cut and runs of spaces (justified text) collapsed.
Lines page_lines(std::string_view page) {
    // Blank lines are kept as empty strings, because _pdf_pages_text reads them as paragraph
    // breaks. A space is added only once a further character follows, which drops both leading and
    // trailing ones.
    Lines lines;
    for (const auto& raw : text::split(page, "\n")) {
        std::string line;
        bool space = false;
        for (char c : raw) {
            if (c == ' ' || c == '\t' || c == '\r') {
                space = !line.empty();
                continue;
            }
            if (space)
                line += ' ';
            space = false;
            line += c;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// A line as it repeats from page to page: digits (page numbers) are one mark, case is ignored.
std::string furniture_key(std::string_view line) {
    std::string key;
    for (char c : line) {
        if (c >= '0' && c <= '9') {
            if (key.empty() || key.back() != '#')
                key += '#';
        } else {
            key += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
    }
    return key;
}

// Drops running heads and feet: a first (or last) line, short of the page's measure, that digits aside
// is the first (or last) line of at least two pages and of at least half of them. Two rounds, for a
// head of two lines.
void drop_running_lines(std::vector<Lines>& pages) {
    if (pages.size() < 2)
        return;
    // The longest line of each page, measured once before anything is cleared, so both rounds
    // compare against the same width.
    std::vector<std::size_t> measure;
    for (const auto& lines : pages) {
        std::size_t longest = 0;
        for (const auto& l : lines)
            longest = std::max(longest, text::length(l));
        measure.push_back(longest);
    }
    // Heads first, then feet. Each round looks at the outermost line that still has text, so the
    // second reaches the line next to the one just cleared.
    for (int end = 0; end < 2; ++end) {
        for (int round = 0; round < 2; ++round) {
            auto edge = [&](Lines& lines) -> std::string* {
                if (end == 0) {
                    for (auto& l : lines)
                        if (!l.empty())
                            return &l;
                } else {
                    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
                        if (!it->empty())
                            return &*it;
                }
                return nullptr;
            };
            auto candidate = [&](std::size_t page) -> std::string* {
                std::string* l = edge(pages[page]);
                // Only lines under 80% of the page's width qualify: with a longest line of 60
                // characters, up to 47. This spares full lines of running text that happen to
                // repeat.
                return l && text::length(*l) * 10 < measure[page] * 8 ? l : nullptr;
            };
            std::map<std::string, std::size_t> seen;
            for (std::size_t page = 0; page < pages.size(); ++page)
                if (auto* l = candidate(page))
                    seen[furniture_key(*l)]++;
            bool dropped = false;
            for (std::size_t page = 0; page < pages.size(); ++page) {
                auto* l = candidate(page);
                if (!l)
                    continue;
                const std::size_t n = seen[furniture_key(*l)];
                // With 5 pages a line must occur on 3 of them, since 2 * 2 is less than 5; with 2
                // or 3 pages, on 2.
                if (n >= 2 && n * 2 >= pages.size()) {
                    // Cleared, not erased: the empty line is then treated like any blank one, and
                    // at the top of a page it does not break a paragraph.
                    l->clear();
                    dropped = true;
                }
            }
            if (!dropped)
                break;
        }
    }
}

// True only for a letter that has an upper-case form. Letters of scripts without case do not
// count, since lower and upper leave them the same.
bool starts_lower(std::string_view s) {
    if (s.empty())
        return false;
    const auto cps = text::to_u32(text::cut(s, 1));
    return !cps.empty() && text::is_alpha(cps[0]) && text::lower(text::cut(s, 1)) == text::cut(s, 1) &&
           text::upper(text::cut(s, 1)) != text::cut(s, 1);
}

// A bullet, or one to three digits with a dot or bracket, each followed by white space. "12. Text"
// starts an item, while "1984. Text" and "3.5 km" do not.
bool starts_item(std::string_view s) {
    static const Regex ITEM(R"(^(?:[-*•◦▪–]\s|\d{1,3}[.)]\s))");
    return ITEM.test(s);
}

// Closing quotes and brackets count as an end too, as they often follow the full stop.
bool ends_sentence(std::string_view s) {
    static const Regex END(R"([.!?:;"”’)\]]$)");
    return END.test(s);
}

// Appends a line to a paragraph: a word cut at the line end ("congrega-" + "tion") is joined again.
void join_line(std::string& paragraph, std::string_view line) {
    // A letter has to stand before the hyphen, so a dash set off by a space is not taken for a cut
    // word. U+00AD is the soft hyphen, the two bytes C2 AD in UTF-8.
    static const Regex CUT_WORD(R"(\p{L}(?:-|\x{AD})$)");
    if (paragraph.empty()) {
        paragraph = line;
        return;
    }
    if (CUT_WORD.test(paragraph)) {
        // Before a capital the hyphen is the word's own ("Anglo-" + "Saxon"); a soft hyphen never is.
        if (paragraph.ends_with("\xC2\xAD"))
            paragraph.erase(paragraph.size() - 2);
        else if (starts_lower(line))
            paragraph.pop_back();
        paragraph += line;
        return;
    }
    // A soft hyphen that does not follow a letter is only a layout mark; it is removed and the
    // lines are joined with a space.
    if (paragraph.ends_with("\xC2\xAD"))
        paragraph.erase(paragraph.size() - 2);
    paragraph += ' ';
    paragraph += line;
}

} // namespace

// Rebuilds paragraphs from the lines of a PDF. Repeated heads and feet go first, so that they
// neither interrupt a sentence running over a page break nor count towards the line width. Each
// line then either continues the last paragraph or starts a new one.
std::string _pdf_pages_text(const std::vector<std::string>& page_texts) {
    std::vector<Lines> pages;
    for (const auto& page : page_texts)
        pages.push_back(page_lines(page));
    drop_running_lines(pages);
    std::vector<std::string> paragraphs;
    bool open = false; // the last paragraph may go on with the next line
    for (const auto& lines : pages) {
        std::size_t longest = 0;
        for (const auto& l : lines)
            longest = std::max(longest, text::length(l));
        bool first_of_page = true;
        bool after_blank = false; // a blank line since the last text of this page
        for (const auto& line : lines) {
            if (line.empty()) {
                // Blank lines above the first text of a page do not count, so a cleared head or a
                // top margin cannot split a paragraph that runs over from the page before.
                after_blank = !first_of_page;
                continue;
            }
            // Across a page break only a sentence cut in the middle goes on.
            const bool goes_on = open && !after_blank && !paragraphs.empty() && !starts_item(line) &&
                                 (!first_of_page || (!ends_sentence(paragraphs.back()) && starts_lower(line)));
            if (goes_on)
                join_line(paragraphs.back(), line);
            else
                paragraphs.push_back(line);
            // A line well short of the page's measure ends its paragraph (a heading, a last line).
            open = text::length(line) * 10 >= longest * 6 || line.ends_with("-");
            first_of_page = false;
            after_blank = false;
        }
    }
    return _collapse_blank(text::join(paragraphs, "\n\n"));
}

// The reader is compiled in only when ORVANT_HAS_MUPDF is defined; otherwise each call throws an
// IngestError, which _extract_zip passes on.
std::string _extract_pdf(std::string_view data) {
#ifdef ORVANT_HAS_MUPDF
    return _pdf_pages_text(pdf::page_texts(data));
#else
    (void)data;
    throw IngestError("no PDF extractor available (MuPDF is not installed)");
#endif
}

namespace {

// Python's str.rstrip(): ASCII white space (0x1C-0x1F included) is cut here, and the Unicode rules are
// asked only when a line ends in a non-ASCII character.
std::string_view rstrip_line(std::string_view line) {
    for (;;) {
        while (!line.empty()) {
            const auto c = static_cast<unsigned char>(line.back());
            if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F))
                line.remove_suffix(1);
            else
                break;
        }
        if (line.empty() || static_cast<unsigned char>(line.back()) < 0x80)
            return line;
        const std::size_t before = line.size();
        const std::string trimmed = text::rstrip(line);
        // The cut is made by length, so the result stays a view of the caller's text and not of
        // the temporary. The loop ends when a pass removes nothing more.
        line = line.substr(0, trimmed.size());
        if (line.size() == before)
            return line;
    }
}

} // namespace

// Trims the end of each line, turns all kinds of line break into "\n" and shrinks a run of blank
// lines to one: "a\r\n\n \nb" becomes "a", one empty line, "b". Indentation inside the text is
// kept; the outer ends are stripped.
std::string _collapse_blank(std::string_view s) {
    std::string joined;
    bool blank_run = false;
    bool first = true;
    std::size_t start = 0;
    // The break is written before a line, not after it, so the text gets none at its end. The
    // first line of a blank run adds its break and the rest of the run adds nothing.
    auto take = [&](std::string_view line) {
        const std::string_view trimmed = rstrip_line(line);
        if (!trimmed.empty()) {
            if (!first)
                joined += '\n';
            joined += trimmed;
            blank_run = false;
            first = false;
        } else if (!blank_run) {
            if (!first)
                joined += '\n';
            blank_run = true;
            first = false;
        }
    };
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t br = line_break_at(s, i);
        if (br == 0) {
            ++i;
            continue;
        }
        take(s.substr(start, i - start));
        i += br;
        start = i;
    }
    // Text after the last break; a final break adds no empty line.
    if (start < s.size())
        take(s.substr(start));
    return text::strip(joined);
}

// Makes one file name part out of any text: folders are cut off, each run of characters that file
// systems refuse becomes a single hyphen, and the length is limited. "a/What?*now" gives
// "What-now".
std::string _safe_name(std::string_view name, std::string_view fallback) {
    std::string s = text::strip(base_name(text::replace_all(name, "\\", "/")));
    if (s.empty())
        s = fallback;
    std::string replaced;
    bool in_run = false;
    for (char c : s) {
        // NUL would cut the name short at the system call; it is replaced like the other unsafe characters.
        const bool unsafe = std::string_view("\\/:*?\"<>|\r\n\t").find(c) != std::string_view::npos || c == '\0';
        if (unsafe) {
            if (!in_run)
                replaced += '-';
            in_run = true;
        } else {
            replaced += c;
            in_run = false;
        }
    }
    std::string out = text::cut(text::strip_chars(replaced, " .-"), 120);
    return out.empty() ? std::string(fallback) : out;
}

} // namespace orvant::intake
