#include "service/routes/library.h"

#include "core/files.h"
#include "core/paths.h"
#include "core/regex.h"
#include "core/text.h"
#include "service/conventions.h"
#include "study_library/reader.h"
#include "study_library/walk.h"

#ifdef ORVANT_HAS_INTAKE
#include "intake/commentary.h"
#endif

#ifdef ORVANT_HAS_BIBLE
#include "bible/bible.h"
#endif
#ifdef ORVANT_HAS_VERIFY
#include "verify/orvant_verify.h"
#endif

#ifdef ORVANT_HAS_MODELS
#include "models/deep.h"
#include "models/providers.h"
#endif

#include <algorithm>
#include <charconv>
#include <fstream>

namespace orvant::service {

namespace fs = std::filesystem;
namespace detail = study_library::detail;

namespace {

std::size_t count_notes(const fs::path& folder, std::string_view index_note = {}) {
    std::size_t n = 0;
    for (const auto& path : detail::glob_recursive(folder, ".md"))
        if (index_note.empty() || path.filename().string() != index_note)
            ++n;
    return n;
}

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
    return text::cut(text::valid_utf8(bytes) ? bytes : text::decode_with_replacement(bytes), chars);
}

// The Deep Think model label, absent when Deep Think is not available.
// The configured local model, as the summary shows it.
std::string local_model_label() {
#ifdef ORVANT_HAS_MODELS
    return models::settings().LOCAL_MODEL + " (local)";
#else
    return "local";
#endif
}

std::optional<std::string> deep_model_label() {
#ifdef ORVANT_HAS_MODELS
    try {
        if (!models::available())
            return std::nullopt;
        std::string model;
        if (auto cfg = models::get_config())
            model = json_text::get_string(*cfg, "model");
        return model.empty() ? std::string("Deep Think provider") : model;
    } catch (...) {
        return std::nullopt;
    }
#else
    return std::nullopt;
#endif
}

#ifdef ORVANT_HAS_INTAKE
// The author names recorded by intake, in the registry's order.
std::vector<std::string> recorded_authors() {
    return intake::registered_authors();
}
#endif

} // namespace

Json library_summary(const study_library::Library& library, const std::optional<std::string>& deep_model) {
    const auto& p = library.paths();
    Json out = Json::object();
    out["kjv"] = count_notes(p.VAULT_KJV);
    out["commentary_notes"] = count_notes(p.VAULT_COMMENTARIES);
    out["series"] = series_names(p.VAULT_COMMENTARIES / "Commentaries.md");
    out["baptist"] = count_notes(p.VAULT_BAPTIST, "Baptist Library.md");
    out["history"] = count_notes(p.VAULT_HISTORY, "History & Background.md");
    out["model"] = deep_model ? *deep_model : local_model_label();
    out["deep"] = deep_model.has_value();
    return out;
}

Json commentator_list(const study_library::Library& library,
                      const std::function<std::vector<std::string>()>& uploaded_authors) {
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
            if (listed(commentator))
                continue;
            const auto series = series_re.search(*head);
            items.push_back({commentator, series ? text::strip(series->view(1)) : std::string(),
                             study_library::_comm_rank(commentator)});
        }
    }
    if (uploaded_authors) {
        try {
            for (const auto& author : uploaded_authors())
                if (!author.empty() && !listed(author))
                    items.push_back({author, "Uploaded resource", study_library::_comm_rank(author)});
        } catch (...) {
            // Names added before the failure stay.
        }
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return a.rank != b.rank ? a.rank < b.rank : a.name < b.name; });
    Json out = Json::array();
    for (const auto& item : items)
        out.push_back(Json{{"name", item.name}, {"series", item.series}, {"rank", item.rank}});
    return out;
}

namespace {

// The first bytes of a note are enough for its title.
std::string title_of(const fs::path& path) {
    const auto head = read_head(path, 4096);
    return study_library::note_title(head ? *head : std::string(), path);
}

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

char testament_of(std::string_view book) {
    const auto it = std::find(study_library::BOOKS.begin(), study_library::BOOKS.end(), book);
    if (it == study_library::BOOKS.end())
        return 0;
    return it - study_library::BOOKS.begin() >= 39 ? 'G' : 'H';
}

Json strongs_json(const study_library::Library& library, const std::string& key,
                  const study_library::StrongsEntry& entry) {
    // The lexicon lines of the word-study block, after its head, definition and rendering.
    std::vector<std::string> lexicon;
    for (const auto& line : text::split_lines(library._fmt_strongs(key, entry)))
        if (!line.starts_with("[STRONG'S ") && !line.starts_with("Definition: ") && !line.starts_with("KJV: "))
            lexicon.push_back(line);
    return Json{{"key", key},       {"lemma", entry.lemma}, {"translit", entry.translit},
                {"def", entry.def}, {"kjv", entry.kjv},     {"lexicon", text::join(lexicon, "\n")}};
}

std::optional<std::size_t> whole_number(std::string_view s) {
    std::size_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return value;
}

Json not_found() {
    return Json{{"error", "not found"}};
}

} // namespace

Json library_search(const study_library::Library& library, std::string_view query, std::size_t limit) {
    Json out = Json::array();
    for (const auto& hit : library.vault_search(query, limit))
        out.push_back(Json{{"path", study_library::library_relative(library.root(), hit.path)},
                           {"title", title_of(hit.path)},
                           {"snippet", hit.snippet},
                           {"score", hit.score}});
    return out;
}

std::optional<Json> library_note(const study_library::Library& library, std::string_view path) {
    const auto file = study_library::note_in_library(library.root(), path);
    if (!file)
        return std::nullopt;
    const auto note = files::read_text(*file);
    if (!note)
        return std::nullopt;
    // The path as asked for: a note reached through a link inside the library keeps its own name.
    const std::string rel = fs::path(std::string(path)).lexically_normal().generic_string();
    const study_library::NoteNames names(library.root());
    Json links = Json::array();
    for (const auto& link : study_library::wiki_links(*note)) {
        const auto target = link.target.empty() ? std::optional<std::string>(rel) : names.resolve(link.target, rel);
        links.push_back(Json{{"text", link.text},
                             {"target", link.target},
                             {"heading", link.heading},
                             {"label", link.label},
                             {"path", target ? Json(*target) : Json(nullptr)}});
    }
    return Json{{"path", rel}, {"title", study_library::note_title(*note, *file)}, {"text", *note}, {"links", links}};
}

std::optional<Json> library_folder(const study_library::Library& library, std::string_view path) {
    const auto folder = study_library::folder_in_library(library.root(), path);
    if (!folder)
        return std::nullopt;
    std::error_code ec;
    const auto listing = study_library::list_library_folder(*folder, fs::canonical(library.root(), ec));
    auto entries = [&](const std::vector<study_library::FolderEntry>& list) {
        Json out = Json::array();
        for (const auto& e : list)
            out.push_back(Json{{"name", e.name}, {"path", e.path}});
        return out;
    };
    const std::string rel = fs::path(std::string(path)).lexically_normal().generic_string();
    return Json{{"path", rel == "." ? std::string() : rel},
                {"folders", entries(listing.folders)},
                {"notes", entries(listing.notes)}};
}

namespace {

std::optional<std::string> after_prefix(std::string_view label, std::string_view prefix) {
    if (!label.starts_with(prefix))
        return std::nullopt;
    return text::strip(label.substr(prefix.size()));
}

// The first note under `folder` (any depth, listing order) that `accept` takes.
std::optional<fs::path> first_note(const fs::path& folder, const std::function<bool(const fs::path&)>& accept) {
    std::optional<fs::path> found;
    detail::walk_files(
        folder, [&](const fs::path&) { return !found; },
        [&](const fs::path& file) {
            if (!found && detail::ends_with_md_any_case(file) && accept(file))
                found = file;
        },
        detail::HiddenNames::Skip);
    return found;
}

std::string stem_of(const fs::path& file) {
    const std::string name = file.filename().string();
    return name.substr(0, name.size() - 3);
}

// A per-letter reference note holding "### heading" (letter case aside).
std::optional<fs::path> entry_note(const fs::path& folder, const std::string& heading) {
    const Regex entry("(?mi)^###\\s+" + study_library::_regex_escape(heading) + "\\s*$");
    return first_note(folder, [&](const fs::path& file) {
        const auto note = files::read_text(file);
        return note && entry.test(*note);
    });
}

} // namespace

std::optional<Json> source_note(const study_library::Library& library, std::string_view label_text) {
    const auto& p = library.paths();
    const std::string label = text::strip(label_text);
    auto answer = [&](const std::optional<fs::path>& file, const std::string& heading) -> std::optional<Json> {
        if (!file)
            return std::nullopt;
        return Json{{"path", study_library::library_relative(p.VAULT, *file)}, {"heading", heading}};
    };
    if (auto who = after_prefix(label, "Commentary:")) {
        // "Commentator" or "Commentator on Book chapter".
        std::string name = *who, chapter;
        std::optional<study_library::Passage> passage;
        if (const auto on = who->rfind(" on "); on != std::string::npos) {
            const auto passages = study_library::parse_passages(who->substr(on + 4));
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
                                     const auto field = study_library::_commentator_field(*note);
                                     return (field ? text::strip(*field) : stem_of(file)) == name;
                                 }),
                      chapter);
    }
    if (auto rest = after_prefix(label, "Cross-references")) {
        const auto passages = study_library::parse_passages(*rest);
        if (passages.empty())
            return std::nullopt;
        const auto& ch = passages.front();
        const fs::path file = p.VAULT_KJV / ch.book / (ch.book + " " + std::to_string(ch.chapter) + ".md");
        std::error_code ec;
        return answer(fs::is_regular_file(file, ec) ? std::optional<fs::path>(file) : std::nullopt, "Cross-references");
    }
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
        if (const auto open = title.rfind(" ("); open != std::string::npos && title.ends_with(")"))
            title.resize(open);
        return answer(first_note(p.VAULT_SERMON_SOURCES,
                                 [&](const fs::path& file) {
                                     const auto note = files::read_text(file);
                                     const std::string field = note ? study_library::_field(*note, "title") : "";
                                     return (field.empty() ? stem_of(file) : field) == title;
                                 }),
                      "");
    }
    return std::nullopt;
}

std::optional<PassageRef> passage_in(std::string_view text) {
#ifdef ORVANT_HAS_BIBLE
    // A range that runs on into the next chapter is shown to the end of its first chapter.
    const auto found = bible::find_references(text);
    if (!found.empty()) {
        const auto& ref = found.front();
        std::optional<int> last = ref.last_verse;
        if (ref.first_verse && ref.last_chapter != ref.chapter)
            last = 999;
        return PassageRef{ref.book, ref.chapter, ref.first_verse, ref.first_verse ? last : std::nullopt,
                          bible::reference_text(ref)};
    }
#endif
#ifdef ORVANT_HAS_VERIFY
    if (const auto ref = verify::parse_ref(text))
        return PassageRef{ref->book, ref->chapter, ref->first_verse, ref->last_verse, {}};
#endif
    const auto passages = study_library::parse_passages(text);
    if (passages.empty())
        return std::nullopt;
    return PassageRef{passages.front().book, passages.front().chapter, std::nullopt, std::nullopt, {}};
}

Json passage_answer(const study_library::Library& library, const std::optional<PassageRef>& ref,
                    const ChapterVerses& verses) {
    if (!ref)
        return Json{{"reference", nullptr}};
    const auto kjv = verses("KJV", ref->book, ref->chapter);
    const auto web = verses("WEB", ref->book, ref->chapter);
    const fs::path note_path =
        library.paths().VAULT_KJV / ref->book / (ref->book + " " + std::to_string(ref->chapter) + ".md");
    const auto tagged = study_library::strongs_verses(files::read_text_or_empty(note_path));
    const int first = ref->first.value_or(kjv.empty() ? 1 : kjv.begin()->first);
    const int last = ref->first ? ref->last.value_or(first) : (kjv.empty() ? 0 : kjv.rbegin()->first);
    Json list = Json::array();
    bool strongs = false;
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
                {"note", has_note ? Json(study_library::library_relative(library.root(), note_path)) : Json(nullptr)}};
}

Json strongs_answer(const study_library::Library& library, std::string_view key, std::string_view word,
                    char testament) {
    Json entries = Json::array();
    std::vector<std::string> seen;
    auto add = [&](const std::vector<std::pair<std::string, study_library::StrongsEntry>>& found) {
        for (const auto& [k, entry] : found) {
            if (entries.size() >= 8 || std::find(seen.begin(), seen.end(), k) != seen.end())
                continue;
            seen.push_back(k);
            entries.push_back(strongs_json(library, k, entry));
        }
    };
    if (!text::strip(key).empty()) {
        add(library.strongs_lookup(key));
    } else if (!text::strip(word).empty()) {
        add(library.strongs_lookup(word));
        add(library.strongs_by_rendering(word, testament));
    }
    return Json{{"entries", entries}};
}

void define_library_routes(RouteTable& routes, const App& app) {
    const study_library::Library* library = &part_of(app.context().library, "study library");
    routes.define("GET", "/api/library",
                  [library](const Request&) { return Response::json(library_summary(*library, deep_model_label())); });
    routes.define("GET", "/api/commentaries", [&app, library](const Request&) {
        std::function<std::vector<std::string>()> authors;
#ifdef ORVANT_HAS_INTAKE
        if (app.has("ingest"))
            authors = recorded_authors;
#else
        (void)app;
#endif
        return Response::json(commentator_list(*library, authors));
    });
    routes.define("GET", "/api/library-search", [library](const Request& request) {
        std::size_t limit = 20;
        if (const auto asked = whole_number(request.query_param("limit").value_or("")))
            limit = std::clamp<std::size_t>(*asked, 1, 100);
        return Response::json(library_search(*library, request.query_param("q").value_or(""), limit));
    });
    routes.define("GET", "/api/library-note", [library](const Request& request) {
        const auto note = library_note(*library, request.query_param("path").value_or(""));
        return note ? Response::json(*note) : Response::json(not_found(), 404);
    });
    routes.define("GET", "/api/library-folder", [library](const Request& request) {
        const auto folder = library_folder(*library, request.query_param("path").value_or(""));
        return folder ? Response::json(*folder) : Response::json(not_found(), 404);
    });
    routes.define("GET", "/api/library-source", [library](const Request& request) {
        const auto found = source_note(*library, request.query_param("label").value_or(""));
        return found ? Response::json(*found) : Response::json(not_found(), 404);
    });
    // The passage pane reads the Bible text component's chapters (it reads the library's Bible folders
    // at each call, so a Bible brought in after start is seen).
#if !defined(ORVANT_HAS_BIBLE) && defined(ORVANT_HAS_VERIFY)
    // Without it, the checks' KJV store; the WEB notes have the layout of the King James ones, so a
    // store of the same kind reads them.
    auto web = std::make_shared<verify::ChapterStore>(verify::Locations{library->root() / "Bible" / "WEB", {}});
#endif
    routes.define("GET", "/api/passage",
                  [&app, library
#if !defined(ORVANT_HAS_BIBLE) && defined(ORVANT_HAS_VERIFY)
                   ,
                   web
#endif
    ](const Request& request) {
                      const ChapterVerses verses = [&](std::string_view translation, const std::string& book,
                                                       int chapter) {
                          std::map<int, std::string> out;
#if defined(ORVANT_HAS_BIBLE)
                          if (const auto& bible = app.context().bible)
                              for (auto& verse : bible->chapter(book, chapter, translation))
                                  out.emplace(verse.number, std::move(verse.text));
#elif defined(ORVANT_HAS_VERIFY)
            if (translation == "KJV" && app.context().chapters)
                return app.context().chapters->load_chapter(book, chapter);
            return web->load_chapter(book, chapter);
#else
            (void)translation, (void)book, (void)chapter;
#endif
                          return out;
                      };
                      return Response::json(
                          passage_answer(*library, passage_in(request.query_param("text").value_or("")), verses));
                  });
    routes.define("GET", "/api/strongs", [library](const Request& request) {
        return Response::json(strongs_answer(*library, request.query_param("key").value_or(""),
                                             request.query_param("word").value_or(""),
                                             testament_of(request.query_param("book").value_or(""))));
    });
}

} // namespace orvant::service
