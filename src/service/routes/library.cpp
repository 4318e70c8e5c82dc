/*
 * Answers the window's read-only questions about the study library: summary, commentators, search,
 * notes, folders, passages and Strong's entries. Each handler pulls its parameters from the query,
 * calls one or two study_library functions and wraps the result as JSON. The helpers above the
 * routes choose, by build macro and by what the context holds, where model labels, reference
 * parsing and verse text come from, so the handlers need no such cases themselves. Handlers hold a
 * plain pointer to the library, which must therefore outlive the route table.
 */
#include "service/routes/library.h"

#include "service/conventions.h"
#include "study_library/browse.h"

#ifdef ORVANT_HAS_INTAKE
#include "intake/commentary.h"
#endif

#ifdef ORVANT_HAS_BIBLE
#include "bible/pane.h"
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

namespace orvant::service {

namespace {

// The configured local model, as the summary shows it.
std::string local_model_label() {
#ifdef ORVANT_HAS_MODELS
    return models::settings().LOCAL_MODEL + " (local)";
#else
    return "local";
#endif
}

// The Deep Think model label, absent when Deep Think is not available.
std::optional<std::string> deep_model_label() {
#ifdef ORVANT_HAS_MODELS
    // Asking about the provider may throw, and the library summary should still be served then, so
    // any exception counts as Deep Think being unavailable.
    try {
        if (!models::available())
            return std::nullopt;
        std::string model;
        if (auto cfg = models::get_config())
            model = json_text::get_string(*cfg, "model");
        // An available provider with no model name still needs a label: /api/library reads an
        // empty optional as "not available", so returning none here would hide a working provider.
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

// The references of the Bible text component, else of verification; none without either.
study_library::ReferenceReader passage_reader() {
#if defined(ORVANT_HAS_BIBLE)
    return bible::pane_passage;
#elif defined(ORVANT_HAS_VERIFY)
    // Adapts the verification parser to the reader type the passage pane expects, copying book,
    // chapter and verse range and leaving the last member empty.
    return [](std::string_view text) -> std::optional<study_library::PassageRef> {
        if (const auto ref = verify::parse_ref(text))
            return study_library::PassageRef{ref->book, ref->chapter, ref->first_verse, ref->last_verse, {}};
        return std::nullopt;
    };
#else
    return {};
#endif
}

// The verses of the Bible text component, else of the verification chapter store; none without either.
study_library::ChapterVerses chapter_verses(const Context& context) {
#if defined(ORVANT_HAS_BIBLE)
    // Without a Bible component in the context, control drops to the empty reader at the end, so
    // the caller gets a callable function in every build.
    if (context.bible)
        return bible::pane_verses(context.bible);
#elif defined(ORVANT_HAS_VERIFY)
    if (context.chapters && context.library) {
        // The WEB notes have the layout of the King James ones, so a store of the same kind reads them.
        auto web =
            std::make_shared<verify::ChapterStore>(verify::Locations{context.library->root() / "Bible" / "WEB", {}});
        // The lambda shares ownership of the second store, which would otherwise be gone when this
        // function returns. The match on "KJV" is exact; every other translation name is read from
        // the WEB notes.
        return [kjv = context.chapters, web](std::string_view translation, const std::string& book, int chapter) {
            return translation == "KJV" ? kjv->load_chapter(book, chapter) : web->load_chapter(book, chapter);
        };
    }
#else
    (void)context;
#endif
    return [](std::string_view, const std::string&, int) { return std::map<int, std::string>(); };
}

// Accepts a string only when all of it is digits that fit a size_t. "12" gives 12; "", " 12",
// "-3", "12abc" and a number too large all give none.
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

void define_library_routes(RouteTable& routes, const App& app) {
    const study_library::Library* library = &part_of(app.context().library, "study library");
    // Whether the Check screen can mark a source's words without a provider (the source matcher).
    routes.define("GET", "/api/library", [library, matcher = app.has("gold")](const Request&) {
        // Worked out per request, so a provider change shows in the next summary; the matcher
        // flag, by contrast, is fixed when the route is defined.
        const auto deep = deep_model_label();
        Json summary = study_library::library_summary(*library, deep ? *deep : local_model_label(), deep.has_value());
        summary["source_matcher"] = matcher;
        return Response::json(summary);
    });
    routes.define("GET", "/api/commentaries", [&app, library](const Request&) {
        // Stays an empty function when intake is not built in or not present, so commentator_list
        // must be able to take one that cannot be called.
        std::function<std::vector<std::string>()> authors;
#ifdef ORVANT_HAS_INTAKE
        if (app.has("ingest"))
            authors = recorded_authors;
#else
        (void)app;
#endif
        return Response::json(study_library::commentator_list(*library, authors));
    });
    routes.define("GET", "/api/library-search", [library](const Request& request) {
        std::size_t limit = 20;
        // Numbers are clamped while unreadable ones are ignored: "0" gives 1, "500" gives 100,
        // "abc" keeps 20. A number that overflows also keeps 20, not 100.
        if (const auto asked = whole_number(request.query_param("limit").value_or("")))
            limit = std::clamp<std::size_t>(*asked, 1, 100);
        return Response::json(study_library::library_search(*library, request.query_param("q").value_or(""), limit));
    });
    routes.define("GET", "/api/library-note", [library](const Request& request) {
        const auto note = study_library::library_note(*library, request.query_param("path").value_or(""));
        return note ? Response::json(*note) : Response::json(not_found(), 404);
    });
    routes.define("GET", "/api/library-folder", [library](const Request& request) {
        const auto folder = study_library::library_folder(*library, request.query_param("path").value_or(""));
        return folder ? Response::json(*folder) : Response::json(not_found(), 404);
    });
    routes.define("GET", "/api/library-source", [library](const Request& request) {
        const auto found = study_library::source_note(*library, request.query_param("label").value_or(""));
        return found ? Response::json(*found) : Response::json(not_found(), 404);
    });
    // The verse source is built once here and kept by the handler, so its stores are not rebuilt
    // per request; the reference reader is made anew each time.
    routes.define("GET", "/api/passage", [library, verses = chapter_verses(app.context())](const Request& request) {
        const auto passage = study_library::passage_in(request.query_param("text").value_or(""), passage_reader());
        return Response::json(study_library::passage_answer(*library, passage, verses));
    });
    routes.define("GET", "/api/strongs", [library](const Request& request) {
        return Response::json(study_library::strongs_answer(
            *library, request.query_param("key").value_or(""), request.query_param("word").value_or(""),
            study_library::testament_of(request.query_param("book").value_or(""))));
    });
}

} // namespace orvant::service
