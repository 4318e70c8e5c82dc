/*
 * Answers questions about the study library as JSON: totals, commentators, search hits, single
 * notes, folders, the note behind a source label, Bible passages and Strong's entries. The
 * functions read the library and its files and write nothing. Those that look up one thing return
 * an absent value when it cannot be found or read, while the lists simply leave out what they
 * cannot read. Search results pass through a chain of helpers: the note's first and last bytes are
 * compared with the snippet to see where it was cut, and then its markup is taken off. Passage
 * questions take two steps, `passage_in` to find the reference in a text and `passage_answer` to
 * collect what the library holds on it.
 */
#include "study_library/browse.h"

#include "core/files.h"
#include "core/regex.h"
#include "core/text.h"
#include "study_library/reader.h"
#include "study_library/walk.h"

#include <algorithm>
#include <fstream>

namespace orvant::study_library {

namespace fs = std::filesystem;

namespace {

// Counts at any depth. A given index note is left out by file name wherever it lies; with none
// given, every note counts.
std::size_t count_notes(const fs::path& folder, std::string_view index_note = {}) {
    std::size_t n = 0;
    for (const auto& path : detail::glob_recursive(folder, ".md"))
        if (index_note.empty() || path.filename().string() != index_note)
            ++n;
    return n;
}

// Takes one series from each "- " line. "- [[Some Series|label]] more" is cut at "]]", loses its
// "[[" and is cut at the bar, leaving "Some Series". A line without a link gives its whole text,
// and an unreadable index gives an empty list.
Json series_names(const fs::path& index_note) {
    Json series = Json::array();
    const auto note = files::read_text(index_note);
    if (!note)
        return series;
    for (const auto& line : text::split_lines(*note)) {
        if (!line.starts_with("- "))
            continue;
        std::string rest = line.substr(2);
        if (const auto end = rest.find("]]"); end != std::string::npos)
            rest.resize(end);
        rest = text::replace_all(rest, "[[", "");
        // [[target|label]]: the series is the link's target.
        if (const auto bar = rest.find('|'); bar != std::string::npos)
            rest.resize(bar);
        series.push_back(rest);
    }
    return series;
}

// The first `chars` characters of a file, read without the rest of it (a character takes at most four
// bytes); absent when the file cannot be read.
std::optional<std::string> read_head(const fs::path& path, std::size_t chars) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string bytes(chars * 4, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (file.bad())
        return std::nullopt;
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    // In valid UTF-8, a window of four bytes per character holds at least `chars` whole ones, so a
    // sequence cut at its end lies beyond the characters kept and its replacement mark does not
    // show.
    return text::cut(text::valid_utf8(bytes) ? bytes : text::decode_with_replacement(bytes), chars);
}

} // namespace

// The folders are walked again on each call. `model` and `deep` are passed through as given.
Json library_summary(const Library& library, const std::string& model, bool deep) {
    const auto& p = library.paths();
    Json out = Json::object();
    out["kjv"] = count_notes(p.VAULT_KJV);
    out["commentary_notes"] = count_notes(p.VAULT_COMMENTARIES);
    out["series"] = series_names(p.VAULT_COMMENTARIES / "Commentaries.md");
    out["baptist"] = count_notes(p.VAULT_BAPTIST, "Baptist Library.md");
    out["history"] = count_notes(p.VAULT_HISTORY, "History & Background.md");
    out["model"] = model;
    out["deep"] = deep;
    return out;
}

Json commentator_list(const Library& library, const std::function<std::vector<std::string>()>& uploaded_authors) {
    // The blank class leaves out the line feed, so an empty "commentator:" line does not take the
    // next line as its value.
    static const Regex commentator_re(R"((?m)^commentator:[^\S\n]*(.+)$)");
    static const Regex series_re(R"((?m)^series:[^\S\n]*(.+)$)");
    struct Item {
        std::string name;
        std::string series;
        int rank;
    };
    std::vector<Item> items;
    auto listed = [&](std::string_view name) {
        return std::any_of(items.begin(), items.end(), [&](const Item& i) { return i.name == name; });
    };
    // Looks at the notes lying directly in each book's folder, not deeper and not at those beside
    // the folders, such as the index.
    const auto top = detail::list_folder(library.paths().VAULT_COMMENTARIES);
    for (const auto& book : top.folders) {
        const std::string book_name = book.filename().string();
        if (book_name.starts_with("."))
            continue;
        for (const auto& path : detail::list_folder(book).files) {
            const std::string name = path.filename().string();
            if (name.starts_with(".") || !name.ends_with(".md"))
                continue;
            const auto head = read_head(path, 1500);
            if (!head)
                continue;
            const auto who = commentator_re.search(*head);
            if (!who)
                continue;
            const std::string commentator = text::strip(who->view(1));
            // The first note that names a commentator decides the series shown; later notes of the
            // same name are passed over.
            if (listed(commentator))
                continue;
            const auto series = series_re.search(*head);
            items.push_back(
                {commentator, series ? text::strip(series->view(1)) : std::string(), _comm_rank(commentator)});
        }
    }
    // An empty function means there are no uploads to ask for. Names already found in the library
    // keep their library series.
    if (uploaded_authors) {
        try {
            for (const auto& author : uploaded_authors())
                if (!author.empty() && !listed(author))
                    items.push_back({author, "Uploaded resource", _comm_rank(author)});
        } catch (...) {
            // Names added before the failure stay.
        }
    }
    // Lower ranks come first, and names within a rank go by byte order.
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return a.rank != b.rank ? a.rank < b.rank : a.name < b.name; });
    Json out = Json::array();
    for (const auto& item : items)
        out.push_back(Json{{"name", item.name}, {"series", item.series}, {"rank", item.rank}});
    return out;
}

namespace {

// A label wins over the numbers. Otherwise 16 to 18 gives "John 3:16-18", 16 to 16 gives "John
// 3:16", and no first verse gives "John 3" even if a last one is set.
std::string reference_text(const PassageRef& ref) {
    if (!ref.label.empty())
        return ref.label;
    std::string out = ref.book + " " + std::to_string(ref.chapter);
    if (ref.first) {
        out += ":" + std::to_string(*ref.first);
        if (ref.last && *ref.last != *ref.first)
            out += "-" + std::to_string(*ref.last);
    }
    return out;
}

Json strongs_json(const Library& library, const std::string& key, const StrongsEntry& entry) {
    // The lexicon lines of the word-study block, after its head, definition and rendering.
    std::vector<std::string> lexicon;
    // The block comes ready formatted from `_fmt_strongs`, so these prefixes must stay the same as
    // the ones it writes; otherwise the head, definition and rendering show up among the lexicon
    // lines.
    for (const auto& line : text::split_lines(library._fmt_strongs(key, entry)))
        if (!line.starts_with("[STRONG'S ") && !line.starts_with("Definition: ") && !line.starts_with("KJV: "))
            lexicon.push_back(line);
    return Json{{"key", key},       {"lemma", entry.lemma}, {"translit", entry.translit},
                {"def", entry.def}, {"kjv", entry.kjv},     {"lexicon", text::join(lexicon, "\n")}};
}

// The last `bytes` bytes of a file, from the first character that begins in them; absent when the
// file cannot be read.
std::optional<std::string> read_tail(const fs::path& path, std::size_t bytes) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        return std::nullopt;
    // The file was opened at its end, so the position is its size.
    const auto size = static_cast<std::size_t>(file.tellg());
    const std::size_t from = size > bytes ? size - bytes : 0;
    file.seekg(static_cast<std::streamoff>(from));
    std::string tail(size - from, '\0');
    file.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    if (file.bad())
        return std::nullopt;
    tail.resize(static_cast<std::size_t>(file.gcount()));
    std::size_t first = 0;
    // Bytes of the form 10xxxxxx continue a character. If the window starts at the second byte of
    // "…" (E2 80 A6), 80 and A6 are dropped and reading starts at the next character.
    while (first < tail.size() && (static_cast<unsigned char>(tail[first]) & 0xC0) == 0x80)
        ++first;
    tail.erase(0, first);
    return text::valid_utf8(tail) ? tail : text::decode_with_replacement(tail);
}

// Where a snippet sits in its note: whether the note goes on before and after it, and the note's
// front matter as the snippet would show it (empty when it has none).
struct SnippetPlace {
    bool cut_start = false;
    bool cut_end = false;
    std::string front_matter;
};

// The note read as the search's snippets read it: links to their words, white space collapsed.
std::string as_snippet_reads(std::string_view text) {
    return text::collapse_ws(_strip_links(text));
}

// The snippet's edges are compared with the note's head and tail after both have been through
// `as_snippet_reads`, since raw text would differ in its links and blanks. An edge that does not
// match, or a part that cannot be read, counts as cut.
SnippetPlace place_of(const fs::path& path, const std::optional<std::string>& head, std::string_view snippet) {
    // A few dozen bytes of the snippet's start and end are enough to find them at the note's edges.
    constexpr std::size_t EDGE = 40;
    SnippetPlace place;
    const std::string_view start = snippet.substr(0, std::min(EDGE, snippet.size()));
    const std::string_view end = snippet.substr(snippet.size() - std::min(EDGE, snippet.size()));
    place.cut_start = !head || !as_snippet_reads(*head).starts_with(start);
    const auto tail = read_tail(path, 4096);
    place.cut_end = !tail || !as_snippet_reads(*tail).ends_with(end);
    if (head && (head->starts_with("---\n") || head->starts_with("---\r\n"))) {
        static const Regex closing(R"(\n---[^\S\n]*(?:\r?\n|$))");
        // The search starts at the line break after the opening rule, so an empty block "---",
        // "---" is found too, and 3 is added back to the match's end. For "---\nt: a\n---\nbody"
        // the match ends at 10, and the first 13 bytes are the front matter. A block that does not
        // close within the head is left as none.
        if (const auto m = closing.search(std::string_view(*head).substr(3)))
            place.front_matter = as_snippet_reads(std::string_view(*head).substr(0, 3 + m->end()));
    }
    return place;
}

// A search snippet as a pastor reads it: the note's front matter and Markdown taken off (heading
// marks, emphasis, verse anchors, list and quote marks, rules, link brackets, a link the window cut in
// two), the words kept, and "…" where the note goes on before or after it.
// The snippet has had its white space collapsed, so marks that stood at a line's start stand after a blank.
std::string plain_snippet(std::string_view snippet, const SnippetPlace& place) {
    static const Regex cut_link_end(R"(\[\[[^\]]*$)");                 // "... [[Bible/KJV/Jo" (window's end)
    static const Regex cut_link_start(R"(^[^\[\]]*\|([^\[\]]*)\]\])"); // "John 3#^v16|Jn 3:16]] ..."
    // Must stand between blanks or at an edge, so hyphens inside a word or table row are not taken
    // for a rule.
    static const Regex rule(R"((?<!\S)---(?!\S))");
    static const Regex brackets(R"(\[\[|\]\])");
    static const Regex md_link(R"(!?\[([^\[\]]*)\]\([^()\s]*\))");
    static const Regex anchor(R"((?<!\S)\^[\w-]+(?!\S))");
    // Single list marks count only with white space after them, and none of the marks count inside
    // a word: "well-known" and "C#" stay as they are.
    static const Regex line_mark(R"((?<!\S)(?:#{1,6}|>+|-{3,}|\*{3,}|_{3,}|[-+*](?=\s))(?!\S))");
    // Underscores go only at the edge of a word, so "some_name" keeps its own.
    static const Regex emphasis(R"(\*+|~~|==|`+|(?<!\w)_+|_+(?!\w))");
    std::string out(snippet);
    bool cut_start = place.cut_start;
    // The front matter, or the end of it where the window began inside it, is for the lookups: the
    // longest start of the snippet up to a rule that the front matter ends with.
    if (!place.front_matter.empty()) {
        std::size_t front = 0;
        // With the front matter "--- title: A ---", a snippet starting "tle: A --- In" matches at
        // its first rule. One starting "--- title: A --- In" already matches at the opening "---",
        // so the loop goes on and keeps the later, longer match.
        for (const auto& m : rule.find_all(out)) {
            // Text up to here is longer than the front matter allows, one blank aside, so this
            // rule and those after it belong to the body.
            if (m.end() > place.front_matter.size() + 1)
                break;
            if (place.front_matter.ends_with(text::strip(out.substr(0, m.end()))))
                front = m.end();
        }
        if (front) {
            out.erase(0, front);
            // What is left now begins where the body begins, so no word is cut and no leading "…"
            // is due.
            cut_start = false;
        }
    }
    // A half link at the start gives its label: "John 3#^v16|Jn 3:16]] so" becomes "Jn 3:16 so".
    // Otherwise a cut start loses everything up to the first blank, and a snippet without a blank
    // loses all of it.
    if (const std::string whole = cut_link_start.replace(out, "\\1"); whole != out)
        out = whole;
    else if (cut_start)
        out.erase(0, std::min(out.size(), out.find(' '))); // the rest of a word cut in two
    out = cut_link_end.replace(out, "");
    out = brackets.replace(md_link.replace(out, "\\1"), "");
    // Runs from the inside out: anchors, then line marks, then emphasis. The blanks they leave
    // behind are collapsed last.
    out = text::collapse_ws(emphasis.replace(line_mark.replace(anchor.replace(out, ""), ""), ""));
    if (out.empty())
        return out;
    // A snippet that was nothing but markup has returned empty above, so an "…" does not stand
    // alone.
    return (cut_start ? "… " : "") + out + (place.cut_end ? " …" : "");
}

} // namespace

Json library_search(const Library& library, std::string_view query, std::size_t limit) {
    Json out = Json::array();
    // The hits keep the order `vault_search` gives them. One read of the head serves both the
    // title and the test for a cut start; if it fails, the hit is still listed, its title worked
    // out from empty text and the path.
    for (const auto& hit : library.vault_search(query, limit)) {
        // The first bytes of a note are enough for its title.
        const auto head = read_head(hit.path, 4096);
        out.push_back(Json{{"path", library_relative(library.root(), hit.path)},
                           {"title", note_title(head ? *head : std::string(), hit.path)},
                           {"snippet", plain_snippet(hit.snippet, place_of(hit.path, head, hit.snippet))},
                           {"score", hit.score}});
    }
    return out;
}

// Absent both when the path names no note in the library and when the note cannot be read.
std::optional<Json> library_note(const Library& library, std::string_view path) {
    const auto file = note_in_library(library.root(), path);
    if (!file)
        return std::nullopt;
    const auto note = files::read_text(*file);
    if (!note)
        return std::nullopt;
    // The path as asked for: a note reached through a link inside the library keeps its own name.
    const std::string rel = fs::path(std::string(path)).lexically_normal().generic_string();
    const NoteNames names(library.root());
    Json links = Json::array();
    for (const auto& link : wiki_links(*note)) {
        // A link without a target, such as one to a heading alone, points into this same note. A
        // target that cannot be resolved stays in the list with a null path.
        const auto target = link.target.empty() ? std::optional<std::string>(rel) : names.resolve(link.target, rel);
        links.push_back(Json{{"text", link.text},
                             {"target", link.target},
                             {"heading", link.heading},
                             {"label", link.label},
                             {"path", target ? Json(*target) : Json(nullptr)}});
    }
    return Json{{"path", rel}, {"title", note_title(*note, *file)}, {"text", *note}, {"links", links}};
}

std::optional<Json> library_folder(const Library& library, std::string_view path) {
    const auto folder = folder_in_library(library.root(), path);
    if (!folder)
        return std::nullopt;
    std::error_code ec;
    const auto listing = list_library_folder(*folder, fs::canonical(library.root(), ec));
    auto entries = [&](const std::vector<FolderEntry>& list) {
        Json out = Json::array();
        for (const auto& e : list)
            out.push_back(Json{{"name", e.name}, {"path", e.path}});
        return out;
    };
    const std::string rel = fs::path(std::string(path)).lexically_normal().generic_string();
    // The library's top folder normalises to "." and is given as an empty path.
    return Json{{"path", rel == "." ? std::string() : rel},
                {"folders", entries(listing.folders)},
                {"notes", entries(listing.notes)}};
}

namespace {

// An absent result means another kind of label; a label that ends at its prefix gives an empty
// string instead.
std::optional<std::string> after_prefix(std::string_view label, std::string_view prefix) {
    if (!label.starts_with(prefix))
        return std::nullopt;
    return text::strip(label.substr(prefix.size()));
}

// The first note under `folder` (any depth, listing order) that `accept` takes.
std::optional<fs::path> first_note(const fs::path& folder, const std::function<bool(const fs::path&)>& accept) {
    std::optional<fs::path> found;
    // Once a note is found, no further folder is entered, and files still to come are turned down
    // before `accept` runs, which matters because most callers read the whole file there.
    detail::walk_files(
        folder, [&](const fs::path&) { return !found; },
        [&](const fs::path& file) {
            if (!found && detail::ends_with_md_any_case(file) && accept(file))
                found = file;
        },
        detail::HiddenNames::Skip);
    return found;
}

// Cuts three characters without looking, so the name must end in ".md" in some letter case, as the
// files from `first_note` do.
std::string stem_of(const fs::path& file) {
    const std::string name = file.filename().string();
    return name.substr(0, name.size() - 3);
}

// A per-letter reference note holding "### heading" (letter case aside).
std::optional<fs::path> entry_note(const fs::path& folder, const std::string& heading) {
    // The heading is escaped so that brackets or dots in it match as written. It must fill the
    // line: "Grace" finds "### grace" but not "### Grace period".
    const Regex entry("(?mi)^###\\s+" + _regex_escape(heading) + "\\s*$");
    return first_note(folder, [&](const fs::path& file) {
        const auto note = files::read_text(file);
        return note && entry.test(*note);
    });
}

} // namespace

// Tries the known label prefixes in turn and searches the matching part of the library. The answer
// holds the note's path and the heading to open it at, empty for the whole note. A label with no
// known prefix, or whose note is not found, gives an absent result.
std::optional<Json> source_note(const Library& library, std::string_view label_text) {
    const auto& p = library.paths();
    const std::string label = text::strip(label_text);
    auto answer = [&](const std::optional<fs::path>& file, const std::string& heading) -> std::optional<Json> {
        if (!file)
            return std::nullopt;
        return Json{{"path", library_relative(p.VAULT, *file)}, {"heading", heading}};
    };
    if (auto who = after_prefix(label, "Commentary:")) {
        // "Commentator" or "Commentator on Book chapter".
        std::string name = *who, chapter;
        std::optional<Passage> passage;
        // Splits at the last " on ", and only if a passage follows it, so a name containing " on "
        // stays whole. "Some Writer on John 3" searches the John folder for "Some Writer" and
        // gives the heading "John 3"; without a passage, all the commentary folders are searched.
        if (const auto on = who->rfind(" on "); on != std::string::npos) {
            const auto passages = parse_passages(who->substr(on + 4));
            if (!passages.empty()) {
                passage = passages.front();
                name = who->substr(0, on);
                chapter = passage->book + " " + std::to_string(passage->chapter);
            }
        }
        const fs::path folder = passage ? p.VAULT_COMMENTARIES / passage->book : p.VAULT_COMMENTARIES;
        return answer(first_note(folder,
                                 [&](const fs::path& file) {
                                     const auto note = files::read_text(file);
                                     if (!note)
                                         return false;
                                     const auto field = _commentator_field(*note);
                                     // Must be equal, letter case included. The file name stands
                                     // in where the note has no commentator field.
                                     return (field ? text::strip(*field) : stem_of(file)) == name;
                                 }),
                      chapter);
    }
    // The prefix has no colon, so whatever words follow are searched for the first passage they
    // name.
    if (auto rest = after_prefix(label, "Cross-references")) {
        const auto passages = parse_passages(*rest);
        if (passages.empty())
            return std::nullopt;
        const auto& ch = passages.front();
        // Chapter notes lie under their book: "John/John 3.md".
        const fs::path file = p.VAULT_KJV / ch.book / (ch.book + " " + std::to_string(ch.chapter) + ".md");
        std::error_code ec;
        return answer(fs::is_regular_file(file, ec) ? std::optional<fs::path>(file) : std::nullopt, "Cross-references");
    }
    // Gives the key in place of a path and does not check that such an entry exists.
    if (auto key = after_prefix(label, "Word study:"))
        return Json{{"strongs", *key}};
    if (auto word = after_prefix(label, "Dictionary:"))
        return answer(entry_note(p.VAULT_DICT, *word), *word);
    if (auto topic = after_prefix(label, "Topical:"))
        return answer(entry_note(p.VAULT_TOPICAL, *topic), *topic);
    if (auto book = after_prefix(label, "Book intro:")) {
        const fs::path file = p.VAULT_BOOK_INTRO / (*book + ".md");
        std::error_code ec;
        return answer(fs::is_regular_file(file, ec) ? std::optional<fs::path>(file) : std::nullopt, "");
    }
    if (auto theme = after_prefix(label, "Systematic theology:"))
        return answer(first_note(p.VAULT_SYSTEMATIC, [&](const fs::path& file) { return stem_of(file) == *theme; }),
                      "");
    if (auto sermon = after_prefix(label, "Sermon:")) {
        std::string title = *sermon;
        // Takes off the last bracketed part at the end: "Hope (Part 1) (Name)" becomes "Hope (Part
        // 1)".
        if (const auto open = title.rfind(" ("); open != std::string::npos && title.ends_with(")"))
            title.resize(open);
        return answer(first_note(p.VAULT_SERMON_SOURCES,
                                 [&](const fs::path& file) {
                                     const auto note = files::read_text(file);
                                     const std::string field = note ? _field(*note, "title") : "";
                                     return (field.empty() ? stem_of(file) : field) == title;
                                 }),
                      "");
    }
    return std::nullopt;
}

// The reader, when there is one, goes first, as it can give verses and a label. The fallback takes
// the first passage in the text and refers to its whole chapter.
std::optional<PassageRef> passage_in(std::string_view text, const ReferenceReader& reader) {
    if (reader)
        if (auto ref = reader(text))
            return ref;
    const auto passages = parse_passages(text);
    if (passages.empty())
        return std::nullopt;
    return PassageRef{passages.front().book, passages.front().chapter, std::nullopt, std::nullopt, {}};
}

// The KJV verses set the list; a WEB verse or tagged words are added to a verse when the same
// number exists there. Without a reference the answer has a null `reference` and no other field.
Json passage_answer(const Library& library, const std::optional<PassageRef>& ref, const ChapterVerses& verses) {
    if (!ref)
        return Json{{"reference", nullptr}};
    const auto kjv = verses("KJV", ref->book, ref->chapter);
    const auto web = verses("WEB", ref->book, ref->chapter);
    const fs::path note_path =
        library.paths().VAULT_KJV / ref->book / (ref->book + " " + std::to_string(ref->chapter) + ".md");
    const auto tagged = strongs_verses(files::read_text_or_empty(note_path));
    const int first = ref->first.value_or(kjv.empty() ? 1 : kjv.begin()->first);
    // A first verse alone means just that verse. With neither given, the range runs from the first
    // to the last verse of the chapter, and an empty chapter gives 1 to 0, which lists nothing.
    const int last = ref->first ? ref->last.value_or(first) : (kjv.empty() ? 0 : kjv.rbegin()->first);
    Json list = Json::array();
    bool strongs = false;
    // Starts at the first existing verse at or after `first`, so gaps in the numbering and ranges
    // running past the chapter's end are harmless.
    for (auto it = kjv.lower_bound(first); it != kjv.end() && it->first <= last; ++it) {
        Json verse{{"n", it->first}, {"kjv", it->second}};
        if (const auto w = web.find(it->first); w != web.end())
            verse["web"] = w->second;
        if (const auto t = tagged.find(it->first); t != tagged.end()) {
            Json words = Json::array();
            for (const auto& word : t->second) {
                Json item{{"t", word.text}};
                if (!word.strongs.empty()) {
                    item["s"] = word.strongs;
                    // Set when a listed verse has at least one word with a Strong's number; tags
                    // elsewhere in the chapter do not count.
                    strongs = true;
                }
                words.push_back(std::move(item));
            }
            verse["words"] = std::move(words);
        }
        list.push_back(std::move(verse));
    }
    Json commentaries = Json::array();
    for (const auto& entry : library.commentary_on(ref->book, ref->chapter, 9000))
        commentaries.push_back(Json{{"commentator", entry.commentator}, {"section", entry.section}});
    std::error_code ec;
    const bool has_note = fs::is_regular_file(note_path, ec);
    // `web` tells whether the chapter has any WEB text at all, even if none of the listed verses
    // do.
    return Json{{"reference", reference_text(*ref)},
                {"book", ref->book},
                {"chapter", ref->chapter},
                {"first", ref->first ? Json(*ref->first) : Json(nullptr)},
                {"last", ref->first ? Json(ref->last.value_or(*ref->first)) : Json(nullptr)},
                {"verses", list},
                {"web", !web.empty()},
                {"strongs", strongs},
                {"crossrefs", library.crossrefs_for(ref->book, ref->chapter, 6000)},
                {"commentaries", commentaries},
                {"note", has_note ? Json(library_relative(library.root(), note_path)) : Json(nullptr)}};
}

char testament_of(std::string_view book) {
    const auto it = std::find(BOOKS.begin(), BOOKS.end(), book);
    if (it == BOOKS.end())
        return 0;
    // Relies on `BOOKS` being in canonical order: Malachi, at index 38, gives 'H' and Matthew, at
    // 39, gives 'G'. A name not spelled as in the list gives 0.
    return it - BOOKS.begin() >= 39 ? 'G' : 'H';
}

// A key that is not blank wins and the word is then ignored; if both are blank the list is empty.
Json strongs_answer(const Library& library, std::string_view key, std::string_view word, char testament) {
    Json entries = Json::array();
    std::vector<std::string> seen;
    auto add = [&](const std::vector<std::pair<std::string, StrongsEntry>>& found) {
        for (const auto& [k, entry] : found) {
            // `seen` lasts across the calls to `add`, so an entry found both ways is listed once,
            // and the limit of 8 holds for both lookups together.
            if (entries.size() >= 8 || std::find(seen.begin(), seen.end(), k) != seen.end())
                continue;
            seen.push_back(k);
            entries.push_back(strongs_json(library, k, entry));
        }
    };
    if (!text::strip(key).empty()) {
        add(library.strongs_lookup(key));
    } else if (!text::strip(word).empty()) {
        // Direct matches are added before renderings, so they come first and are the last to be
        // lost to the limit.
        add(library.strongs_lookup(word));
        add(library.strongs_by_rendering(word, testament));
    }
    return Json{{"entries", entries}};
}

} // namespace orvant::study_library
