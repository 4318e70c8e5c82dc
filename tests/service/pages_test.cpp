/*
 * Checks the pages, static files and saved preferences that an App serves, by handing requests
 * straight to its handle method with no socket between. The fixture fills a temporary program
 * folder and points the data folder at another one through the environment, so an App has to be
 * built after that setup. Tests then often change files under a live App and ask again, which
 * shows that answers follow the disk. Most checks run from tables of cases; the preference tests
 * read prefs.json back as well as the answer, and the last one saves from many threads at once.
 */
#include "apps/components.h"
#include "core/files.h"
#include "service/app.h"
#include "support/requests.h"
#include "support/temp_dir.h"

#include <chrono>
#include <gtest/gtest.h>
#include <latch>
#include <thread>

using namespace orvant;
using namespace orvant::service;
using orvant::testing_support::get;
using orvant::testing_support::post;
using orvant::testing_support::ScopedEnv;
using orvant::testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

// Names are compared exactly, case included, and the first match wins. A missing header gives
// empty text, so comparing the result with "" cannot tell an absent header from an empty one.
std::string header_of(const Response& r, std::string_view name) {
    for (const auto& [k, v] : r.headers)
        if (k == name)
            return v;
    return {};
}

const char* IPHONE = "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) Mobile/15E148";
const char* ANDROID = "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Mobile Safari/537.36";
// Holds the word Mobile just as the phone strings do, so a choice made on that word alone would
// wrongly send a tablet the phone page.
const char* IPAD = "Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X) Mobile/15E148";
const char* DESKTOP = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/120 Safari/537.36";

// GoogleTest builds a new fixture for every test, so files written or removed by one test are not
// seen by the next.
class Pages : public ::testing::Test {
protected:
    TempDir program;
    TempDir data;
    // Members are built in the order declared and destroyed in reverse. This one must stay below
    // data: its initializer uses that folder's path, and it is gone before the folder is.
    ScopedEnv data_env{"ORVANT_PRO_DATA_DIR", data.path().c_str()};

    void SetUp() override {
        files::write_whole(program.path() / "index.html", "<p>full</p>");
        files::write_whole(program.path() / "mobile.html", "<p>phone</p>");
        // Holds the address in two forms, one with a scheme and one starting with //, so the
        // splash test can see that both are rewritten.
        files::write_whole(program.path() / "splash.html",
                           "<a href=\"http://localhost:7878/\">go</a> <img src=\"//localhost:7878/logo.png\">");
        files::write_whole(program.path() / "logo.png", "PNGDATA");
        // The upper-case extension is the point: asking for /upper.png must miss it, which relies
        // on a file system that tells case apart.
        files::write_whole(program.path() / "upper.PNG", "UPPER");
        files::write_whole(program.path() / "chime.wav", "WAV");
        files::write_whole(program.path() / "static" / "app.js", "js");
        files::write_whole(program.path() / "static" / "fonts" / "serif.WOFF2", "font");
        files::write_whole(program.path() / "static" / "data.bin", "bin");
        // Sits one level above static, exactly where a /static/../ path would land, so a 404 there
        // means the path was refused and not that the file was lacking.
        files::write_whole(program.path() / "secret.txt", "outside static");
    }

    // Called by the test and not by SetUp, so that a test can first change the files the App will
    // start with.
    App make() {
        Options options;
        options.program_dir = program.path();
        return App(apps::system(), options);
    }
};

} // namespace

TEST_F(Pages, MainPageChoice) {
    App app = make();
    struct Case {
        const char* name;
        const char* user_agent;
        Headers query;
        const char* body;
    };
    const Case cases[] = {
        {"desktop browser", DESKTOP, {}, "<p>full</p>"},
        {"android phone", ANDROID, {}, "<p>phone</p>"},
        {"iphone", IPHONE, {}, "<p>phone</p>"},
        {"tablet saying both ipad and mobile", IPAD, {}, "<p>full</p>"},
        {"m=1 forces the phone page", DESKTOP, {{"m", "1"}}, "<p>phone</p>"},
        {"desktop=1 forces the full page on a phone", ANDROID, {{"desktop", "1"}}, "<p>full</p>"},
        {"m=1 wins over desktop=1", ANDROID, {{"m", "1"}, {"desktop", "1"}}, "<p>phone</p>"},
        {"no user agent", nullptr, {}, "<p>full</p>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Headers headers;
        // A null pointer leaves the header out altogether, which is a different request from one
        // with an empty user agent.
        if (c.user_agent)
            headers.emplace_back("user-agent", c.user_agent);
        Response r = app.handle(get("/", headers, c.query));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(header_of(r, "Cache-Control"), "no-store, must-revalidate");
        // Finding the text at position 0 is a prefix test, so a charset after the type is allowed.
        EXPECT_EQ(r.content_type.rfind("text/html", 0), 0u);
    }
    // No user agent is sent, so it is the path alone that picks the phone page.
    EXPECT_EQ(app.handle(get("/m")).body, "<p>phone</p>");
}

TEST_F(Pages, PhoneFallsBackToIndexAndMissingIndexIs500) {
    fs::remove(program.path() / "mobile.html");
    App app = make();
    EXPECT_EQ(app.handle(get("/", {{"user-agent", ANDROID}})).body, "<p>full</p>");
    EXPECT_EQ(app.handle(get("/m")).body, "<p>full</p>");
    // The same App has just served this file, so the 500 below also shows that the page is not
    // answered from a kept copy.
    fs::remove(program.path() / "index.html");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(app.handle(get("/")).status, 500);
    ::testing::internal::GetCapturedStderr();
}

// The build's compressed copies are sent when the browser accepts them and they are not older than
// their file; every static answer has an ETag that a reload answers with 304.
TEST_F(Pages, StaticFilesCompressedAndRevalidated) {
    files::write_whole(program.path() / "static" / "app.js.br", "BROTLI");
    files::write_whole(program.path() / "static" / "app.js.gz", "GZIP");
    // data.bin's copy is older than the file: an edit since the build must not be hidden by it.
    files::write_whole(program.path() / "static" / "data.bin.gz", "STALE");
    // The copy was written after data.bin and would count as fresh, so its time is set an hour
    // before that of its file.
    fs::last_write_time(program.path() / "static" / "data.bin.gz",
                        fs::last_write_time(program.path() / "static" / "data.bin") - std::chrono::hours(1));
    App app = make();
    struct Case {
        const char* path;
        const char* accept;
        const char* body;
        const char* encoding;
    };
    // With "br;q=0, gzip;q=0.5" brotli is named but refused by its zero weight, so the gzip copy
    // is expected although a .br file exists. The font has no compressed copy and goes out plain
    // even when both encodings are accepted.
    const Case cases[] = {
        {"/static/app.js", "gzip, deflate, br", "BROTLI", "br"},
        {"/static/app.js", "gzip", "GZIP", "gzip"},
        {"/static/app.js", "br;q=0, gzip;q=0.5", "GZIP", "gzip"},
        {"/static/app.js", "GZIP;Q=1", "GZIP", "gzip"},
        {"/static/app.js", "identity", "js", ""},
        {"/static/app.js", nullptr, "js", ""},
        {"/static/data.bin", "gzip", "bin", ""},
        {"/static/fonts/serif.WOFF2", "br, gzip", "font", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + (c.accept ? c.accept : "(none)"));
        Headers headers;
        if (c.accept)
            headers.emplace_back("accept-encoding", c.accept);
        Response r = app.handle(get(c.path, headers));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(header_of(r, "Content-Encoding"), c.encoding);
        // Expected on plain answers too: a shared cache must know that the same path can give
        // different bytes to another browser.
        EXPECT_EQ(header_of(r, "Vary"), "Accept-Encoding");
        EXPECT_EQ(header_of(r, "Cache-Control"), "no-cache");
        const std::string tag = header_of(r, "ETag");
        ASSERT_FALSE(tag.empty());
        // The same representation asked again with its tag: 304, nothing sent.
        headers.emplace_back("if-none-match", tag);
        Response again = app.handle(get(c.path, headers));
        EXPECT_EQ(again.status, 304);
        EXPECT_EQ(again.body, "");
        EXPECT_EQ(header_of(again, "ETag"), tag);
    }
    // Another encoding is another representation with its own tag; a changed file gets a new tag.
    const std::string br = header_of(app.handle(get("/static/app.js", {{"accept-encoding", "br"}})), "ETag");
    const std::string plain = header_of(app.handle(get("/static/app.js")), "ETag");
    EXPECT_NE(br, plain);
    // This request accepts no encoding, so the plain file is chosen and the brotli tag must not
    // match it. A 304 here would leave the browser with bytes of the wrong encoding.
    EXPECT_EQ(app.handle(get("/static/app.js", {{"if-none-match", br}})).status, 200);
    files::write_whole(program.path() / "static" / "app.js", "js, edited");
    Response edited = app.handle(get("/static/app.js", {{"if-none-match", plain}}));
    EXPECT_EQ(edited.status, 200);
    EXPECT_EQ(edited.body, "js, edited");
}

TEST_F(Pages, AssetsAndSafeNames) {
    App app = make();
    struct Case {
        const char* path;
        int status;
        const char* type;
        const char* body;
    };
    // A component longer than a file name can be.
    static const std::string LONG_PNG = "/" + std::string(300, 'a') + ".png";
    // Both long names are static and so outlive the table, which keeps only their c_str()
    // pointers. A 300-character part makes the file lookup itself fail on common file systems, and
    // that has to come out as a 404, not as an error.
    static const std::string LONG_STATIC = "/static/" + std::string(300, 'a') + "/app.js";
    // A null type skips the type check. The tour.js and favicon.ico rows expect 404 only because
    // those files are not there yet; they are written further down and asked for again, so this
    // loop has to run first.
    const Case cases[] = {
        {LONG_PNG.c_str(), 404, nullptr, ""},
        {LONG_STATIC.c_str(), 404, nullptr, ""},
        {"/logo.png", 200, "image/png", "PNGDATA"},
        {"/chime.wav", 200, "audio/wav", "WAV"},
        {"/chime.mp3", 404, nullptr, ""},
        {"/upper.png", 404, nullptr, ""}, // only upper.PNG exists
        {"/static/app.js", 200, "application/javascript", "js"},
        {"/static/fonts/serif.WOFF2", 200, "font/woff2", "font"},
        {"/static/data.bin", 200, "application/octet-stream", "bin"},
        {"/static/../secret.txt", 404, nullptr, ""},
        {"/static/fonts/../../secret.txt", 404, nullptr, ""},
        {"/static/", 404, nullptr, ""},
        {"/static/fonts", 404, nullptr, ""},
        {"/static//etc/passwd", 404, nullptr, ""},
        {"/tour.js", 404, nullptr, ""},
        {"/favicon.ico", 404, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Response r = app.handle(get(c.path));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        if (c.type) {
            EXPECT_EQ(r.content_type, c.type);
        }
    }
    // A folder part in the name is dropped, whichever slash it uses.
    Request backslash = get("/x.png");
    // Set on the request directly, after the helper has built it. On POSIX a backslash is an
    // ordinary character in a file name, so the service has to treat it as a separator itself to
    // end up with logo.png.
    backslash.path = "/..\\..\\logo.png";
    EXPECT_EQ(app.handle(backslash).body, "PNGDATA");

    files::write_whole(program.path() / "orvant-mark.png", "MARK");
    Response mark = app.handle(get("/favicon.ico"));
    EXPECT_EQ(mark.content_type, "image/png");
    EXPECT_EQ(mark.body, "MARK");
    // Both icon files now exist, and the answer changes from the PNG to the .ico, so the .ico
    // comes first and the PNG is the fallback.
    files::write_whole(program.path() / "orvant.ico", "ICO");
    EXPECT_EQ(app.handle(get("/favicon.ico")).content_type, "image/x-icon");

    files::write_whole(program.path() / "tour.js", "tour();");
    Response tour = app.handle(get("/tour.js"));
    EXPECT_EQ(tour.content_type, "application/javascript");
    EXPECT_EQ(header_of(tour, "Cache-Control"), "no-store");
}

TEST_F(Pages, SplashRewriteAndPulpit) {
    App app = make();
    struct Case {
        const char* name;
        // Optional, so that a request with no Host header (default address expected) stays apart
        // from one holding only blanks (empty address expected).
        std::optional<std::string> host;
        const char* expected_host;
    };
    // A malformed port drops the whole host for the default, so no markup from the header reaches
    // the page. A missing port is not malformed: "localhost" is kept as it is and 7878 is not
    // added.
    const Case cases[] = {
        {"window address", "127.0.0.1:50123", "127.0.0.1:50123"},
        {"network address", "192.168.1.20:7878", "192.168.1.20:7878"},
        {"no host", std::nullopt, "localhost:7878"},
        {"blanks alone give empty text", "   ", ""},
        {"a port that is not digits", "localhost:\"><script>alert(1)</script>", "localhost:7878"},
        {"an empty port", "localhost:", "localhost:7878"},
        {"no port", "localhost", "localhost"},
        {"bracketed address", "[::1]:7878", "[::1]:7878"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Headers h;
        if (c.host)
            h.emplace_back("host", *c.host);
        Request r = get("/splash", h);
        Response page = app.handle(r);
        ASSERT_EQ(page.status, 200);
        std::string want = std::string("<a href=\"http://") + c.expected_host + "/\">go</a> <img src=\"//" +
                           c.expected_host + "/logo.png\">";
        EXPECT_EQ(page.body, want);
        EXPECT_EQ(header_of(page, "Cache-Control"), "no-store, must-revalidate");
    }
    EXPECT_EQ(app.handle(get("/splash.html", {{"host", "127.0.0.1:1"}})).status, 200);

    Response pulpit = app.handle(get("/pulpit"));
    EXPECT_EQ(pulpit.status, 404);
    EXPECT_EQ(pulpit.body, "pulpit view not installed");
    // Written while the App is running: the page starts to be served without a restart.
    files::write_whole(program.path() / "pulpit.html", "<p>pulpit</p>");
    EXPECT_EQ(app.handle(get("/pulpit.html")).body, "<p>pulpit</p>");

    fs::remove(program.path() / "splash.html");
    EXPECT_EQ(app.handle(get("/splash")).status, 404);
}

TEST_F(Pages, PreferencesShallowMerge) {
    App app = make();
    EXPECT_EQ(Json::parse(app.handle(get("/api/prefs")).body), Json::object());

    const fs::path file = data.path() / "prefs.json";
    files::write_whole(file, R"({"theme": "dark", "font": {"size": 14, "face": "serif"}})");
    // The merge goes one level deep. The posted font replaces the stored one whole, so face is
    // lost and only size 18 remains, while theme, which was not sent, stays. A null is stored as a
    // value and does not delete its key.
    Response saved = app.handle(post("/api/prefs", R"({"font": {"size": 18}, "new": null})"));
    EXPECT_EQ(Json::parse(saved.body), (Json{{"ok", true}}));
    Json now = Json::parse(app.handle(get("/api/prefs")).body);
    EXPECT_EQ(now, Json::parse(R"({"theme": "dark", "font": {"size": 18}, "new": null})"));

    // An empty body changes nothing but still rewrites the file.
    std::string before = files::read_text_or_empty(file);
    EXPECT_EQ(Json::parse(app.handle(post("/api/prefs", "")).body), (Json{{"ok", true}}));
    // Both sides are parsed first, so the rewrite may change spacing or key order but not content.
    EXPECT_EQ(Json::parse(files::read_text_or_empty(file)), Json::parse(before));

    // A body that is not an object fails and leaves the file as it was.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(app.handle(post("/api/prefs", "[1, 2]")).status, 500);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Json::parse(files::read_text_or_empty(file)), Json::parse(before));
}

TEST_F(Pages, DamagedPreferencesRecover) {
    App app = make();
    const fs::path file = data.path() / "prefs.json";
    // Three kinds of damage: JSON cut off in the middle, valid JSON that is not an object, and
    // bytes that are not UTF-8. The file is written anew on every round, because the save at the
    // end of the round repairs it.
    for (const char* damaged : {"{\"theme\": \"da", "[\"a list\"]", "\xff\xfe garbage"}) {
        SCOPED_TRACE(damaged);
        files::write_whole(file, damaged);
        Json got = Json::parse(app.handle(get("/api/prefs")).body);
        if (std::string(damaged).front() == '[') {
            EXPECT_TRUE(got.is_array()); // a valid non-object is shown as it is
        } else {
            EXPECT_EQ(got, Json::object());
        }
        // With nothing usable to merge into, the save starts from an empty object, so the file
        // ends up holding k alone.
        EXPECT_EQ(Json::parse(app.handle(post("/api/prefs", R"({"k": 1})")).body), (Json{{"ok", true}}));
        EXPECT_EQ(Json::parse(files::read_text_or_empty(file)), (Json{{"k", 1}}));
    }
}

TEST_F(Pages, PreferencesWriteFailureIsReported) {
    const fs::path file = data.path() / "prefs.json";
    fs::create_directories(file); // a folder where the file should be: the write fails
    App app = make();
    Json answer = Json::parse(app.handle(post("/api/prefs", R"({"k": 1})")).body);
    // A failed write is told in the body, with ok false and some error text, so a client that
    // looks only for an answer would miss it.
    EXPECT_EQ(answer["ok"], false);
    EXPECT_FALSE(answer.value("error", "").empty());
}

// Saves at the same moment, each adding its own key: every key survives and the file stays whole.
TEST_F(Pages, ConcurrentPreferenceSavesKeepEveryKey) {
    App app = make();
    constexpr int N = 32;
    // Holds every thread until all 32 have arrived, so that the saves overlap instead of running
    // one after another as the threads start.
    std::latch start(N);
    // Sized before the threads start, so each one writes only its own element and no lock is
    // needed; growing it meanwhile would move the elements.
    std::vector<std::string> answers(N);
    std::vector<std::thread> clients;
    for (int i = 0; i < N; ++i) {
        // The index is captured by value because the loop goes on changing it. The rest is
        // captured by reference, which holds because the threads are joined before those locals go
        // away.
        clients.emplace_back([&, i] {
            // Long values make a torn file likely if two writes ever share a temporary file.
            Json body = {{"key" + std::to_string(i), std::string(static_cast<std::size_t>(2000 + 97 * i), 'x')}};
            start.arrive_and_wait();
            // A save has to read, merge and write as one step. If two saves read the same old
            // file, the later write would drop the key the other had added, though both answered
            // ok.
            answers[static_cast<std::size_t>(i)] = app.handle(post("/api/prefs", body.dump())).body;
        });
    }
    for (auto& t : clients)
        t.join();
    for (int i = 0; i < N; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Json::parse(answers[static_cast<std::size_t>(i)]), (Json{{"ok", true}}));
    }
    // The false turns exceptions off: a torn file parses to a discarded value, which the next
    // check reports as not being an object.
    Json now = Json::parse(files::read_text_or_empty(data.path() / "prefs.json"), nullptr, false);
    ASSERT_TRUE(now.is_object());
    for (int i = 0; i < N; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(now.contains("key" + std::to_string(i)));
    }
}
