/*
 * Fetches the resources behind one address and passes them in turn to the ingest driver, reporting
 * progress as events. The handler checks the request and answers plain JSON when there is no
 * driver; otherwise it returns a stream whose producer does the work later. The producer lists the
 * resources, sends "meta", then a "downloading" event and an outcome for each item, and finally
 * "done" with the totals. If one of the events before "done" finds the client gone, the run ends
 * early, except that a "waiting" event's result is not looked at.
 */
#include "service/routes/fetch.h"

#include "core/settings.h"
#include "core/text.h"

// Integration hook: the ingest driver is wired here once its header is part of the tree.
#if __has_include("intake/orvant_ingest.h")
#include "intake/orvant_ingest.h"
#define ORVANT_HAS_INGEST_DRIVER
#endif

#include <algorithm>
#include <set>

namespace orvant::service {

namespace {

IngestFn real_ingest(const Context& context) {
#ifdef ORVANT_HAS_INGEST_DRIVER
    // The library root and the indexer are looked up once, when the routes are defined. The
    // indexer is held by pointer, so it must outlive the returned function.
    return [root = settings::library_root(context.settings), indexer = &part_of(context.indexer, "indexer")](
               const std::string& name, const std::string& data, bool overwrite) {
        return intake::ingest(root, name, data, "local", overwrite, *indexer);
    };
#else
    (void)context;
    return nullptr;
#endif
}

// Running sums for the "done" event. Added and commentaries count written notes, while exists,
// skipped and errors count items: one file that yields three notes, two of them commentaries, adds
// 3 and 2. The set lists an author once, however many items name them.
struct Totals {
    long long added = 0;
    long long commentaries = 0;
    long long exists = 0;
    long long skipped = 0;
    long long errors = 0;
    std::set<std::string> authors;
};

// The item event for one driver result, and its share of the totals.
Json item_outcome(const Json& base, const Json& result, Totals& totals) {
    Json event = base;
    const Json written = json_text::get_array(result, "written");
    for (const auto& name : json_text::get_array(result, "authors_added"))
        if (name.is_string())
            totals.authors.insert(name.get<std::string>());
    // Written notes take precedence: a result that has both written and existing entries is
    // reported as "added".
    if (!written.empty()) {
        // The event describes the first note only; "n" says how many were written.
        const Json& first = written[0];
        event["status"] = "added";
        event["kind"] = member(first, "kind");
        event["book"] = member(first, "book");
        event["live_name"] = member(first, "live_name");
        event["n"] = written.size();
        totals.added += static_cast<long long>(written.size());
        totals.commentaries += std::count_if(written.begin(), written.end(), [](const Json& note) {
            return json_text::get_string(note, "kind") == "commentary";
        });
    } else if (!json_text::get_array(result, "exists").empty()) {
        event["status"] = "exists";
        ++totals.exists;
    } else {
        event["status"] = "skipped";
        ++totals.skipped;
    }
    return event;
}

// The event stream: enumeration, then each item downloaded and ingested in turn. Runs on a worker of
// the service; a client that has gone stops it between steps.
void ingest_url_stream(EventSink& sink, const std::string& url, bool overwrite, const intake::Fetcher& fetcher,
                       const IngestFn& ingest) {
    Json found;
    try {
        // If listing fails, the stream consists of a single "error" event, with neither "meta" nor
        // "done".
        found = fetcher.enumerate_resources(url);
    } catch (const std::exception& e) {
        sink.event("error", Json{{"error", e.what()}});
        return;
    }
    const Json items = json_text::get_array(found, "items");
    if (!sink.event(
            "meta",
            Json{{"source", member(found, "source")}, {"title", member(found, "title")}, {"total", items.size()}}))
        return;

    Totals totals;
    long long i = 0;
    for (const auto& item : items) {
        // Raised before use, so the events number items from 1 up to the total sent in "meta".
        ++i;
        const std::string name = json_text::get_string(item, "name");
        const Json base{{"i", i}, {"name", name}};
        Json downloading = base;
        downloading["status"] = "downloading";
        if (!sink.event("item", downloading))
            return;
        Json outcome;
        // A failure is confined to its item: it is counted and reported, and the loop goes on to
        // the next.
        try {
            const std::string data = fetcher.download(json_text::get_string(item, "url"));
#ifdef ORVANT_HAS_INGEST_DRIVER
            // Downloaded, it may wait for other uploads to finish extracting: the list says so.
            const intake::IngestTurn turn([&](std::size_t ahead) {
                Json waiting = base;
                waiting["status"] = "waiting";
                waiting["ahead"] = ahead;
                // The result is ignored here, so a client that leaves during the wait is noticed
                // at the outcome event, after this item has been ingested.
                sink.event("item", waiting);
            });
#endif
            outcome = item_outcome(base, ingest(name, data, overwrite), totals);
        } catch (const std::exception& e) {
            outcome = base;
            outcome["status"] = "error";
            outcome["error"] = e.what();
            ++totals.errors;
        }
        if (!sink.event("item", outcome))
            return;
    }
    sink.event("done",
               Json{{"added", totals.added},
                    {"commentaries", totals.commentaries},
                    {"exists", totals.exists},
                    {"skipped", totals.skipped},
                    {"errors", totals.errors},
                    {"authors_added", Json(std::vector<std::string>(totals.authors.begin(), totals.authors.end()))}});
}

} // namespace

Response ingest_url(const Request& request, const intake::Fetcher& fetcher, const IngestFn& ingest) {
    const Json body = _json(request);
    const Json url_value = member(body, "url");
    // A "url" that is not text is treated like an empty one and refused below.
    const std::string url = url_value.is_string() ? text::strip(url_value.get<std::string>()) : "";
    if (url.empty())
        throw BadRequest(Json{{"ok", false}, {"error", "no url"}});
    if (!ingest)
        return Response::json(Json{{"ok", false}, {"error", "fetch/ingest module unavailable"}}, 500);
    const bool overwrite = truthy(member(body, "overwrite"));
    // The producer runs after this function has returned, so everything is captured by value;
    // references to the parameters could dangle by then.
    Response response = Response::events([url, overwrite, fetcher, ingest](EventSink& sink) {
        ingest_url_stream(sink, url, overwrite, fetcher, ingest);
    });
    // X-Accel-Buffering asks an nginx proxy not to hold the events back, so progress shows as it
    // happens.
    response.headers = {{"Cache-Control", "no-store"}, {"X-Accel-Buffering", "no"}};
    return response;
}

void define_fetch_routes(RouteTable& routes, const App& app) {
    intake::FetchOptions options;
    options.archive_base = settings::archive_base(app.context().settings);
    // Handlers are copyable std::function objects, so the copies share one fetcher through this
    // pointer.
    auto fetcher = std::make_shared<const intake::Fetcher>(std::move(options));
    routes.define("POST", "/api/ingest-url",
                  [&app, fetcher, ingest = real_ingest(app.context())](const Request& request) {
                      // Both components are checked on each request; if either is absent, a null
                      // driver is passed and ingest_url answers 500.
                      return ingest_url(request, *fetcher, app.has("fetch") && app.has("ingest") ? ingest : nullptr);
                  });
}

} // namespace orvant::service
