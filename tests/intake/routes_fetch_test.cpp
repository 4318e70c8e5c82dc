/*
 * Checks the route that ingests what a pasted address leads to, by comparing its event stream with
 * an expected list. The fixture hands the route a real fetcher, whose downloads come from a fake
 * site on loopback, and an ingest driver that records its calls and answers from memory. The
 * route's stream callback writes frames into a sink that parses them to JSON, so a test sets up
 * pages, sends a request and compares one array. The driver's state lasts for a whole test, so
 * tests that count calls over several requests clear the list in between. The last test mainly
 * goes through complete apps, for the answers given before a stream starts.
 */
#include "apps/components.h"
#include "intake/fetch_support.h"
#include "service/routes/fetch.h"
#include "support/requests.h"

#include <gtest/gtest.h>
#include <set>

namespace service = orvant::service;
namespace intake = orvant::intake;
namespace fakes = orvant::fakes;
using orvant::Json;
using orvant::testing_support::public_stand_in_options;
using orvant::testing_support::TestResolver;

namespace {

// Sizes are set in MiB while the messages under test say MB: 150 * MIB is reported as "150 MB".
constexpr std::size_t MIB = 1048576;

// The stream as (event, data) pairs.
class CollectSink final : public service::EventSink {
public:
    // Each chunk must be one whole frame, since nothing is buffered between calls. "event: " and
    // "\ndata: " are both 7 characters: in "event: meta\ndata: {}" the second is found at 11, so
    // the name is the 4 characters from 7 and the JSON starts at 18. The line ends that close a
    // frame are whitespace to the parser.
    bool write(std::string_view chunk) override {
        const std::string frame(chunk);
        const auto data = frame.find("\ndata: ");
        events.push_back(Json{{"event", frame.substr(7, data - 7)}, {"data", Json::parse(frame.substr(data + 7))}});
        return true;
    }
    // Starts as an empty array, not null, so that a stream without events still compares as an
    // array.
    Json events = Json::array();
};

// Builds the same shape that CollectSink stores, so expected and received events compare with
// plain ==.
Json event(const char* name, Json data) {
    return Json{{"event", name}, {"data", std::move(data)}};
}

// The ingest driver as the route sees it: notes by file name, a commentary for a file that names a
// book, the driver's size refusal, nothing written for an empty text.
class FakeDriver {
public:
    // One call as the route made it. Only the size of the data is kept, which spares a copy of
    // bodies as large as 150 MiB.
    struct Call {
        std::string name;
        std::size_t bytes;
        bool overwrite;
    };
    // File names that count as already ingested. A successful write adds to it, so a second
    // request in the same test can find files from the first.
    std::set<std::string> library;
    std::map<std::string, std::string> authors; // file name → commentator
    std::vector<Call> calls;

    // The returned function holds a pointer to this driver, so the driver must outlive it. Checks
    // run in a fixed order: size, empty text, already there, then the write.
    service::IngestFn fn() {
        return [this](const std::string& name, const std::string& data, bool overwrite) {
            // Recorded before any check, so refused, skipped and already present files show up in
            // calls too.
            calls.push_back({name, data.size(), overwrite});
            // Exactly 120 MiB still passes. Adding half a MiB before the division rounds to the
            // nearest whole number: 150 MiB gives 150, and 120 MiB plus one byte gives 120
            // although it is over the limit.
            if (data.size() > 120 * MIB)
                throw intake::FetchError("upload is " + std::to_string((data.size() + MIB / 2) / MIB) +
                                         " MB - the limit is 120 MB per file");
            // Every list is present even when it stays empty, and count stays 0 unless a note is
            // written.
            Json result{{"ok", true},
                        {"count", 0},
                        {"written", Json::array()},
                        {"exists", Json::array()},
                        {"skipped", Json::array()},
                        {"authors_added", Json::array()}};
            // The body "empty" stands for a file without text. It returns before the library is
            // touched, so such a file never counts as present later.
            if (data == "empty") {
                result["skipped"].push_back(Json{{"name", name}, {"reason", "no extractable text"}});
                return result;
            }
            // The real book lookup decides between commentary and resource, so the file names in
            // the tests must be ones it recognises: "Vol 1 Romans.epub" gives Romans, "Notes.txt"
            // gives nothing.
            const auto book = intake::_book_in(name);
            // Cuts at the last dot: "Vol 1 Romans.epub" becomes "Vol 1 Romans". A name without a
            // dot stays whole, because substr takes npos as "to the end".
            const std::string stem = name.substr(0, name.rfind('.'));
            // With overwrite on, a known name falls through to the write below and is reported as
            // written, not as existing.
            if (library.contains(name) && !overwrite) {
                result["exists"].push_back(
                    Json{{"name", name}, {"stem", stem}, {"kind", book ? "commentary" : "resource"}});
                return result;
            }
            library.insert(name);
            if (book) {
                // contains is asked first because operator[] alone would insert an empty author
                // for an unknown name.
                const std::string commentator = authors.contains(name) ? authors[name] : "Unknown";
                result["written"].push_back(Json{{"name", commentator + "-" + *book + ".md"},
                                                 {"live_name", commentator + " on " + *book},
                                                 {"kind", "commentary"},
                                                 {"book", *book},
                                                 {"commentator", commentator}});
                // Added on every commentary, with no check for repeats, so two volumes by one
                // author report him twice. The expected "done" events list him once.
                result["authors_added"].push_back(commentator);
            } else {
                result["written"].push_back(Json{{"name", stem + ".md"}, {"live_name", stem}, {"kind", "resource"}});
            }
            result["count"] = result["written"].size();
            return result;
        };
    }
};

// Takes the site, the resolver and the fetcher from its base and adds the driver. The fetcher's
// archive base is the fake site, which is why archive.org addresses in these tests are answered
// from /metadata and /download pages here.
class IngestUrl : public orvant::testing_support::PublicSiteTest {
protected:
    // The whole stream of one request.
    Json stream(const Json& body) {
        // Calls the route function directly, without an App, so the test's own fetcher and driver
        // can be passed in.
        service::Response response = service::ingest_url(orvant::testing_support::post("/api/ingest-url", body.dump()),
                                                         m_fetcher, m_driver.fn());
        // EXPECT and not ASSERT, because an ASSERT can't return from a function that yields a
        // value. The status is 200 even when the stream then carries an error event.
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.content_type, "text/event-stream");
        EXPECT_EQ(response.headers, (service::Headers{{"Cache-Control", "no-store"}, {"X-Accel-Buffering", "no"}}));
        CollectSink sink;
        // The work is done while the callback runs, so the events are complete when it returns.
        // Without a callback the test is marked failed and the result is an empty array.
        if (response.stream)
            response.stream(sink);
        else
            ADD_FAILURE() << "not a stream: " << response.body;
        return sink.events;
    }
    // An archive item of three volumes by two commentators; Galatians is already in the library.
    void three_volumes() {
        // Six entries, of which three are expected to be ingested: the item's own XML listing and
        // both .txt twins of the .epub volumes drop out. The volumes are listed as 3, 1, 2 but
        // must come out as 1, 2, 3.
        m_site.page("/metadata/gill-set", R"({
            "metadata": {"title": "Commentary Set"},
            "files": [
                {"name": "gill-set_files.xml", "source": "original"},
                {"name": "Vol 3 Ephesians.pdf", "source": "original", "size": "300"},
                {"name": "Vol 1 Romans.epub", "source": "original", "size": "100"},
                {"name": "Vol 1 Romans.txt", "source": "original", "size": "100"},
                {"name": "Vol 2 Galatians.epub", "source": "original", "size": "200"},
                {"name": "Vol 2 Galatians.txt", "source": "derivative"}
            ]
        })",
                    "application/json");
        // The body names its file, so the byte count seen by the driver can be checked against it.
        for (const char* name : {"Vol 1 Romans.epub", "Vol 2 Galatians.epub", "Vol 3 Ephesians.pdf"})
            m_site.page(std::string("/download/gill-set/") + name, std::string("bytes of ") + name);
        m_driver.library = {"Vol 2 Galatians.epub"};
        m_driver.authors = {{"Vol 1 Romans.epub", "John Gill"},
                            {"Vol 2 Galatians.epub", "John Gill"},
                            {"Vol 3 Ephesians.pdf", "Albert Barnes"}};
    }

    FakeDriver m_driver;
};

// An "added" event for a commentary. n is 1 because the fake driver writes one note per file.
Json added(int i, const char* name, const char* book, const char* live_name) {
    return event("item", Json{{"i", i},
                              {"name", name},
                              {"status", "added"},
                              {"kind", "commentary"},
                              {"book", book},
                              {"live_name", live_name},
                              {"n", 1}});
}

// For states that carry no further members, such as "downloading", "exists" and "skipped". Errors
// and additions have more and are built separately.
Json status(int i, const char* name, const char* s) {
    return event("item", Json{{"i", i}, {"name", name}, {"status", s}});
}

TEST_F(IngestUrl, ArchiveSetOneVolumeAlreadyThere) {
    three_volumes();
    const Json meta = event("meta", Json{{"source", "Internet Archive"}, {"title", "Commentary Set"}, {"total", 3}});
    // The spaces around the address are deliberate: they must be stripped before it is recognised.
    // In "done", the authors come sorted and not in order of arrival, as Gill's volume is ingested
    // before Barnes's.
    EXPECT_EQ(stream(Json{{"url", " https://archive.org/details/gill-set "}}),
              Json::array({meta, status(1, "Vol 1 Romans.epub", "downloading"),
                           added(1, "Vol 1 Romans.epub", "Romans", "John Gill on Romans"),
                           status(2, "Vol 2 Galatians.epub", "downloading"),
                           status(2, "Vol 2 Galatians.epub", "exists"), status(3, "Vol 3 Ephesians.pdf", "downloading"),
                           added(3, "Vol 3 Ephesians.pdf", "Ephesians", "Albert Barnes on Ephesians"),
                           event("done", Json{{"added", 2},
                                              {"commentaries", 2},
                                              {"exists", 1},
                                              {"skipped", 0},
                                              {"errors", 0},
                                              {"authors_added", {"Albert Barnes", "John Gill"}}})}));
    ASSERT_EQ(m_driver.calls.size(), 3u);
    EXPECT_EQ(m_driver.calls[0].name, "Vol 1 Romans.epub");
    EXPECT_EQ(m_driver.calls[0].bytes, std::string("bytes of Vol 1 Romans.epub").size());
    EXPECT_FALSE(m_driver.calls[0].overwrite);

    // Sent again with overwrite on, every volume is written.
    m_driver.library = {"Vol 2 Galatians.epub"};
    // Drops the three calls of the first request, which had overwrite off and would fail the loop
    // at the end.
    m_driver.calls.clear();
    // John Gill now has two volumes written but must appear once in authors_added.
    EXPECT_EQ(stream(Json{{"url", "https://archive.org/details/gill-set"}, {"overwrite", true}}),
              Json::array({meta, status(1, "Vol 1 Romans.epub", "downloading"),
                           added(1, "Vol 1 Romans.epub", "Romans", "John Gill on Romans"),
                           status(2, "Vol 2 Galatians.epub", "downloading"),
                           added(2, "Vol 2 Galatians.epub", "Galatians", "John Gill on Galatians"),
                           status(3, "Vol 3 Ephesians.pdf", "downloading"),
                           added(3, "Vol 3 Ephesians.pdf", "Ephesians", "Albert Barnes on Ephesians"),
                           event("done", Json{{"added", 3},
                                              {"commentaries", 3},
                                              {"exists", 0},
                                              {"skipped", 0},
                                              {"errors", 0},
                                              {"authors_added", {"Albert Barnes", "John Gill"}}})}));
    for (const auto& call : m_driver.calls)
        EXPECT_TRUE(call.overwrite) << call.name;
}

TEST_F(IngestUrl, FailedItemsDoNotStopTheStream) {
    fakes::ConnectionCounter private_listener("127.0.0.1", 0);
    ASSERT_TRUE(private_listener.listening());
    m_site.page("/list.html", R"(
        <a href="Big.pdf">150 MiB</a> <a href="Empty.txt">no text</a> <a href="Gone.epub">404</a>
        <a href="Inside.html">redirected inside</a> <a href="Huge.zip">over the fetch limit</a>
        <a href="Notes.txt">a resource</a>)");
    // Sits between the two limits: under the fetcher's 200 MB and over the driver's 120 MB, so the
    // refusal has to come from the driver.
    m_site.large("/Big.pdf", 150 * MIB);
    m_site.page("/Empty.txt", "empty");
    m_site.redirect("/Inside.html", "http://127.0.0.1:" + std::to_string(private_listener.port()) + "/x");
    // One byte over the fetch limit. /Gone.epub gets no page at all, which yields its 404.
    m_site.large("/Huge.zip", 200 * MIB + 1);
    m_site.page("/Notes.txt", "notes");

    const Json events = stream(Json{{"url", site("/list.html")}});
    // Items are numbered in name order, not page order, so Huge.zip comes before Inside.html. Each
    // of the six ends in one outcome: 1 added, 1 skipped and 4 errors.
    EXPECT_EQ(
        events,
        Json::array({
            event("meta", Json{{"source", "web"}, {"title", site("/list.html")}, {"total", 6}}),
            status(1, "Big.pdf", "downloading"),
            event("item", Json{{"i", 1},
                               {"name", "Big.pdf"},
                               {"status", "error"},
                               {"error", "upload is 150 MB - the limit is 120 MB per file"}}),
            status(2, "Empty.txt", "downloading"),
            status(2, "Empty.txt", "skipped"),
            status(3, "Gone.epub", "downloading"),
            event("item", Json{{"i", 3},
                               {"name", "Gone.epub"},
                               {"status", "error"},
                               {"error", "download failed: HTTP Error 404 from " + site("/Gone.epub")}}),
            status(4, "Huge.zip", "downloading"),
            event("item",
                  Json{{"i", 4}, {"name", "Huge.zip"}, {"status", "error"}, {"error", "file too large (> 200 MB)"}}),
            status(5, "Inside.html", "downloading"),
            event("item", Json{{"i", 5},
                               {"name", "Inside.html"},
                               {"status", "error"},
                               {"error", "refusing to fetch a private/internal address (127.0.0.1)"}}),
            status(6, "Notes.txt", "downloading"),
            event("item", Json{{"i", 6},
                               {"name", "Notes.txt"},
                               {"status", "added"},
                               {"kind", "resource"},
                               {"book", nullptr},
                               {"live_name", "Notes"},
                               {"n", 1}}),
            event("done", Json{{"added", 1},
                               {"commentaries", 0},
                               {"exists", 0},
                               {"skipped", 1},
                               {"errors", 4},
                               {"authors_added", Json::array()}}),
        }));
    // The 150 MiB file passed the fetcher whole; the driver refused it.
    ASSERT_FALSE(m_driver.calls.empty());
    EXPECT_EQ(m_driver.calls[0].bytes, 150 * MIB);
    EXPECT_EQ(private_listener.connections(), 0);
}

TEST_F(IngestUrl, EnumerationFailureEndsTheStream) {
    // Neither link may count as a resource, even though .html is among the types the message
    // lists.
    m_site.page("/nothing.html", R"(<a href="about.html#team">About</a> <a href="letter.docx">x</a>)");
    struct Case {
        std::string url;
        std::string error;
    };
    // Each case fails at a different point: the scheme, the links on the page, the address policy,
    // and a name the test resolver was never given.
    const Case cases[] = {
        {"ftp://books.test/Romans.epub", "please paste a full http(s):// URL"},
        {site("/nothing.html"), "no downloadable resources (.epub/.pdf/.txt/.html/.xml/.json/.zip) found at that URL"},
        {"http://127.0.0.1:1/", "refusing to fetch a private/internal address (127.0.0.1)"},
        {"http://nowhere.test/", "cannot resolve host: nowhere.test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // A failure before the items are known gives a single "error" event, with neither "meta"
        // nor "done" around it.
        EXPECT_EQ(stream(Json{{"url", c.url}}), Json::array({event("error", Json{{"error", c.error}})}));
    }
    EXPECT_TRUE(m_driver.calls.empty());
}

TEST_F(IngestUrl, OverwriteIsOnUnlessEmptyOrFalse) {
    m_site.page("/one.html", R"(<a href="Notes.txt">notes</a>)");
    m_site.page("/Notes.txt", "notes");
    struct Case {
        const char* overwrite; // JSON, or "" for a missing member
        bool on;
    };
    // Emptiness decides, not meaning: "no" is a non-empty string and [0] a non-empty array, so
    // both switch overwrite on, while 0, {} and [] leave it off.
    const Case cases[] = {
        {"", false},   {"null", false}, {"false", false}, {"0", false},     {"\"\"", false}, {"[]", false},
        {"{}", false}, {"true", true},  {"1", true},      {"\"no\"", true}, {"[0]", true},   {"{\"a\": 1}", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.overwrite);
        // Notes.txt stays in the driver's library after the first case. Later cases with overwrite
        // off are answered "exists", but the call is still recorded, so one call per case holds.
        m_driver.calls.clear();
        Json body{{"url", site("/one.html")}};
        // Only the missing-member case starts with the terminating zero. The JSON empty string
        // starts with a quote character and is sent.
        if (*c.overwrite)
            body["overwrite"] = Json::parse(c.overwrite);
        stream(body);
        ASSERT_EQ(m_driver.calls.size(), 1u);
        EXPECT_EQ(m_driver.calls[0].overwrite, c.on);
    }
}

TEST(IngestUrlRoute, RefusesAnEmptyAddressAndAnswersForAMissingModule) {
    const service::App full(orvant::apps::system());
    // Builds options that leave one component out of an otherwise full app.
    const auto leaving_out = [](const char* label) {
        service::Options options;
        options.without = {label};
        return options;
    };
    const service::App without_fetch(orvant::apps::system(), leaving_out("fetch"));
    const service::App without_ingest(orvant::apps::system(), leaving_out("ingest"));
    struct Case {
        const char* name;
        // Held by reference, so the three apps above must outlive the table.
        const service::App& app;
        Json body;
        int status;
        const char* error;
    };
    // An unusable address is the caller's error, 400. A left-out component is 500, with the same
    // sentence whichever of the two it is. All five are plain JSON answers and not streams.
    const Case cases[] = {
        {"no body", full, nullptr, 400, "no url"},
        {"blank url", full, Json{{"url", "  \t"}}, 400, "no url"},
        {"url not text", full, Json{{"url", 5}}, 400, "no url"},
        {"no fetch", without_fetch, Json{{"url", "https://archive.org/details/x"}}, 500,
         "fetch/ingest module unavailable"},
        {"no ingest", without_ingest, Json{{"url", "https://archive.org/details/x"}}, 500,
         "fetch/ingest module unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const service::Response response = orvant::testing_support::call(c.app, "POST", "/api/ingest-url", c.body);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(orvant::testing_support::json_of(response), (Json{{"ok", false}, {"error", c.error}}));
    }
    // Without the driver nothing is fetched even with an address: the module answer comes first.
    EXPECT_EQ(service::ingest_url(orvant::testing_support::post("/api/ingest-url", R"({"url": "http://x.test/"})"),
                                  intake::Fetcher(), nullptr)
                  .status,
              500);
}

} // namespace
