/*
 * Answers two read-only routes from the study library's folders: a summary with note counts and
 * the model's label, and a ranked list of commentators. The folders are walked again on each
 * request, so new notes show at once. The two builders receive the library, the deep model's label
 * and the source of uploaded authors as arguments; the routes pick those according to the build
 * and the modules present.
 */
#include "service/routes/library.h"

#include "core/files.h"
#include "core/paths.h"
#include "core/regex.h"
#include "core/text.h"
#include "service/conventions.h"
#include "study_library/walk.h"

#ifdef ORVANT_HAS_INTAKE
#include "intake/commentary.h"
#endif

#ifdef ORVANT_HAS_MODELS
#include "models/deep.h"
#include "models/providers.h"
#endif

#include <algorithm>
#include <fstream>

namespace orvant::service {

namespace fs = std::filesystem;
namespace detail = study_library::detail;

namespace {

// The index note is left out by file name at any depth, so three notes beside their index count as
// 3. Without an index name, every .md file counts.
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
    // For "- [[Romans|Letter to Rome]] 12 notes" the text is cut at "]]", then loses "[[", then is
    // cut at the bar, leaving "Romans". Cutting at "]]" first keeps whatever follows the link out
    // of the name. An item without a link is taken whole.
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
    // For 1500 characters this reads up to 6000 bytes, enough even if each one takes four.
    std::string bytes(chars * 4, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the buffer sets the end and fail flags but not bad, so it is not an
    // error; gcount then gives the real length.
    if (file.bad())
        return std::nullopt;
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    // The byte limit can split the last character and make the text invalid UTF-8. The decoder
    // then puts a replacement there, but at least `chars` whole characters come before the split,
    // so the cut removes it.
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
    // An exception counts as not available, so a broken model setup does not take the library
    // summary down with it.
    try {
        if (!models::available())
            return std::nullopt;
        std::string model;
        if (auto cfg = models::get_config())
            model = json_text::get_string(*cfg, "model");
        // A provider without a named model still gets a label, because an empty optional would
        // mean that Deep Think is off.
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
    // The optional decides both members: a value supplies the label and sets "deep", and its
    // absence selects the local model's label.
    out["model"] = deep_model ? *deep_model : local_model_label();
    out["deep"] = deep_model.has_value();
    return out;
}

Json commentator_list(const study_library::Library& library,
                      const std::function<std::vector<std::string>()>& uploaded_authors) {
    // [^\S\n]* skips blanks but not the line end. With \s* an empty "commentator:" line would take
    // the following line as its value; here it does not match.
    static const Regex commentator_re(R"((?m)^commentator:[^\S\n]*(.+)$)");
    static const Regex series_re(R"((?m)^series:[^\S\n]*(.+)$)");
    struct Item {
        std::string name;
        std::string series;
        int rank;
    };
    std::vector<Item> items;
    // Looks at items as it stands at each call, so names added during the walk are seen. The
    // comparison is exact, and two spellings that differ in case are listed separately.
    auto listed = [&](std::string_view name) {
        return std::any_of(items.begin(), items.end(), [&](const Item& i) { return i.name == name; });
    };
    const auto top = detail::list_folder(library.paths().VAULT_COMMENTARIES);
    for (const auto& book : top.folders) {
        const std::string book_name = book.filename().string();
        if (book_name.starts_with("."))
            continue;
        // Only files directly inside each book's folder are read; deeper folders are not visited.
        for (const auto& path : detail::list_folder(book).files) {
            const std::string name = path.filename().string();
            if (name.starts_with(".") || !name.ends_with(".md"))
                continue;
            // The fields are looked for in the first 1500 characters only, so a note that names
            // its commentator further down is passed over.
            const auto head = read_head(path, 1500);
            if (!head)
                continue;
            const auto who = commentator_re.search(*head);
            if (!who)
                continue;
            const std::string commentator = text::strip(who->view(1));
            // The first note found for a commentator settles the series. If that note has none, it
            // stays empty even when a later note gives one.
            if (listed(commentator))
                continue;
            const auto series = series_re.search(*head);
            items.push_back({commentator, series ? text::strip(series->view(1)) : std::string(),
                             study_library::_comm_rank(commentator)});
        }
    }
    // Runs after the notes, so a commentator who has both keeps the series from the note and is
    // not relabelled as an upload.
    if (uploaded_authors) {
        try {
            for (const auto& author : uploaded_authors())
                if (!author.empty() && !listed(author))
                    items.push_back({author, "Uploaded resource", study_library::_comm_rank(author)});
        } catch (...) {
            // Names added before the failure stay.
        }
    }
    // Lower ranks come first, and names decide within a rank: "Z" at rank 1 stands before "A" at
    // rank 2.
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return a.rank != b.rank ? a.rank < b.rank : a.name < b.name; });
    Json out = Json::array();
    for (const auto& item : items)
        out.push_back(Json{{"name", item.name}, {"series", item.series}, {"rank", item.rank}});
    return out;
}

void define_library_routes(RouteTable& routes, const App& app) {
    routes.define("GET", "/api/library", [](const Request&) {
        return Response::json(library_summary(study_library::default_library(), deep_model_label()));
    });
    routes.define("GET", "/api/commentaries", [&app](const Request&) {
        // Stays empty when the ingest module is absent, and commentator_list then skips the
        // uploaded authors.
        std::function<std::vector<std::string>()> authors;
#ifdef ORVANT_HAS_INTAKE
        if (app.has("ingest"))
            authors = recorded_authors;
#else
        (void)app;
#endif
        return Response::json(commentator_list(study_library::default_library(), authors));
    });
}

} // namespace orvant::service
