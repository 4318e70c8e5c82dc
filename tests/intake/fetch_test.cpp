/*
 * Drives the fetcher through its whole path: a URL is guarded, its host is resolved and judged,
 * the connection goes to a judged address, and redirects pass the same guard again. Listing turns
 * a web page or Internet Archive metadata into candidates, which are then cut down to one file per
 * work. Apart from the first guard test, host names are answered by a table, and the pages come
 * from a fake site on loopback. The FetchStrategies tests each get a fresh site and resolver; the
 * resolver counts look-ups per name, so the order of downloads matters wherever a name changes its
 * answer.
 */
#include "intake/fetch_support.h"

#include <gtest/gtest.h>

namespace intake = orvant::intake;
namespace fakes = orvant::fakes;
using orvant::Json;
using orvant::testing_support::fetch_error;
using orvant::testing_support::public_stand_in_options;
using orvant::testing_support::TestResolver;

namespace {

// Ends at the opening bracket so that a case can add the address it expects. Cases that use it
// bare leave open how the refused address is spelled.
const std::string PRIVATE = "refusing to fetch a private/internal address (";

TEST(FetchGuard, RefusesAnythingButPublicHttp) {
    struct Case {
        const char* url;
        std::string message; // a prefix of the message
    };
    // The real policy and resolver: every case is refused before any connection, and only numeric
    // hosts and "localhost" (the hosts file) are looked up.
    const Case cases[] = {
        {"ftp://example.org/book.epub", "only http(s) URLs are allowed"},
        {"file:///etc/passwd", "only http(s) URLs are allowed"},
        {"gopher://example.org/", "only http(s) URLs are allowed"},
        {"romans", "only http(s) URLs are allowed"},
        {"http://[::1/", "bad URL"},
        {"http://127.0.0.1/", PRIVATE + "127.0.0.1)"},
        {"http://127.0.0.1:7878/api/prefs", PRIVATE + "127.0.0.1)"},
        {"http://localhost/", PRIVATE},
        {"HTTP://LOCALHOST:8080/", PRIVATE},
        {"http://10.0.0.5/", PRIVATE + "10.0.0.5)"},
        {"http://192.168.1.1/", PRIVATE + "192.168.1.1)"},
        {"http://169.254.1.1/", PRIVATE + "169.254.1.1)"},
        {"http://169.254.169.254/latest/meta-data/", PRIVATE + "169.254.169.254)"},
        {"http://100.64.0.1/", PRIVATE + "100.64.0.1)"},
        {"http://0.0.0.0/", PRIVATE + "0.0.0.0)"},
        {"http://224.0.0.1/", PRIVATE + "224.0.0.1)"},
        {"http://[::1]/", PRIVATE + "::1)"},
        {"http://[::]/", PRIVATE + "::)"},
        {"http://[::ffff:127.0.0.1]/", PRIVATE},
        {"http://[::ffff:10.0.0.5]/", PRIVATE},
        {"http://[64:ff9b::7f00:1]/", PRIVATE},
        {"http://[2002:7f00:1::1]/", PRIVATE},
        {"http://[fe80::1%25eth0]/", PRIVATE},
        {"http://[fd00::1]/", PRIVATE + "fd00::1)"},
        {"http://2130706433/", PRIVATE + "127.0.0.1)"},
        {"http://0x7f.1/", PRIVATE + "127.0.0.1)"},
        {"http://0x7f000001/", PRIVATE + "127.0.0.1)"},
        {"http://127.1/", PRIVATE + "127.0.0.1)"},
        {"http://0177.0.0.1/", PRIVATE + "127.0.0.1)"},
        {"http://012.0.0.5/", PRIVATE + "10.0.0.5)"},
        {"http://127.000.000.001/", PRIVATE + "127.0.0.1)"},
        {"http://0/", PRIVATE + "0.0.0.0)"},
        {"http://8.8.8.8@127.0.0.1/", PRIVATE + "127.0.0.1)"},
        {"http://127.0.0.1#@8.8.8.8/", PRIVATE + "127.0.0.1)"},
        {"http://[0:0:0:0:0:ffff:7f00:1]/", PRIVATE},
    };
    const intake::Fetcher fetcher;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // The guard runs a second time only to print the message if the check fails.
        EXPECT_TRUE(fetch_error([&] { fetcher._guard_url(c.url); }).starts_with(c.message))
            << fetch_error([&] { fetcher._guard_url(c.url); });
        // download guards before it connects: the same refusal.
        EXPECT_EQ(fetch_error([&] { intake::download(c.url); }), fetch_error([&] { fetcher._guard_url(c.url); }));
    }
    // Listing checks the scheme itself and words the refusal for someone who pasted an address. A
    // private host gets past that check and is stopped by the guard, whose message comes through
    // unchanged.
    EXPECT_EQ(fetch_error([] { intake::enumerate_resources("ftp://example.org/book.epub"); }),
              "please paste a full http(s):// URL");
    EXPECT_EQ(fetch_error([] { intake::enumerate_resources("http://10.0.0.5/list.html"); }), PRIVATE + "10.0.0.5)");
    // Public addresses pass (the guard alone never connects).
    EXPECT_EQ(fetcher._guard_url("http://8.8.8.8/x.epub"), std::vector<std::string>{"8.8.8.8"});
    // The guard returns bare addresses: the brackets and the port are not part of them.
    EXPECT_EQ(fetcher._guard_url("https://[2606:4700::1111]:8443/"), std::vector<std::string>{"2606:4700::1111"});
}

// Only the resolver is replaced here; the default rule still judges the addresses. The result
// keeps the resolver's order when every address passes.
TEST(FetchGuard, JudgesEveryAddressANameResolvesTo) {
    auto resolver = std::make_shared<TestResolver>();
    resolver->add("public.test", {{"8.8.8.8", "2606:4700::1111"}});
    resolver->add("mixed.test", {{"8.8.8.8", "10.0.0.5"}});
    resolver->add("inner.test", {{"fe80::1%eth0"}});
    resolver->add("mapped.test", {{"::ffff:127.0.0.1"}});
    intake::FetchOptions options;
    options.policy.resolve = [resolver](const std::string& host) { return resolver->resolve(host); };
    const intake::Fetcher fetcher(options);

    EXPECT_EQ(fetcher._guard_url("https://public.test/a"), (std::vector<std::string>{"8.8.8.8", "2606:4700::1111"}));
    // One private address is enough to refuse the name, even when a public one comes first, and
    // the message shows the address that failed.
    EXPECT_EQ(fetch_error([&] { fetcher._guard_url("https://mixed.test/a"); }), PRIVATE + "10.0.0.5)");
    // The zone "%eth0" is dropped before the address is judged and reported.
    EXPECT_EQ(fetch_error([&] { fetcher._guard_url("https://inner.test/a"); }), PRIVATE + "fe80::1)");
    EXPECT_EQ(fetch_error([&] { fetcher._guard_url("https://mapped.test/a"); }), PRIVATE + "::ffff:127.0.0.1)");
    // A name with no addresses gets its own message, so it cannot be mistaken for a refused one.
    EXPECT_EQ(fetch_error([&] { fetcher._guard_url("https://nowhere.test/a"); }), "cannot resolve host: nowhere.test");
}

TEST(FetchSelection, BestFilePerWork) {
    struct Case {
        const char* name;
        // A lower rank is preferred. Only the last ending counts for packed files:
        // "Preface.html.gz" ranks 8 as gzip, below a plain .htm at 4. An ending that is not
        // accepted ranks 9.
        int rank;
        // A book counts when it opens the name or follows "on", and short forms are spelled out,
        // so "1Cor" gives "1 Corinthians". In "Galatians - John Gill" the author's first name does
        // not turn into the book of John, after a dash "Romans" is not taken, and "Romansh" is not
        // a match for Romans.
        const char* book; // "" when none
        // The key is the name in lower case, trimmed and without its accepted endings, double ones
        // included. "notes.docx" keeps its ending because that type is not accepted.
        const char* basekey;
    };
    const Case cases[] = {
        {"Romans.epub", 0, "Romans", "romans"},
        {"Romans notes.TXT", 2, "Romans", "romans notes"},
        {"Preface.html.gz", 8, "", "preface"},
        {"Preface.xhtml.zip", 7, "", "preface"},
        {"Book.json.gz", 8, "", "book"},
        {" Intro .HTM", 4, "", "intro"},
        {"notes.docx", 9, "", "notes.docx"},
        {"1John.pdf", 1, "1 John", "1john"},
        {"Gill on 1Cor.pdf", 1, "1 Corinthians", "gill on 1cor"},
        {"Galatians - John Gill.pdf", 1, "Galatians", "galatians - john gill"},
        {"Commentary - Romans.pdf", 1, "", "commentary - romans"},
        {"Song of Solomon.epub", 0, "Song of Solomon", "song of solomon"},
        {"Romansh grammar.pdf", 1, "", "romansh grammar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(intake::_pref_rank(c.name), c.rank);
        EXPECT_EQ(intake::_book_in(c.name).value_or(""), c.book);
        EXPECT_EQ(intake::_basekey(c.name), c.basekey);
    }

    // Files are grouped by book, or by base key when there is none, so "Romans notes.txt" competes
    // with the other two Romans files. Rank decides first and size second: the 9000000 byte
    // Preface.html.gz loses to both PDFs, and of those the one with 3000000 beats "2000000", a
    // number compared with a string of digits. With equal rank and no size the first one met
    // stays.
    const Json candidates = Json::parse(R"([
        {"name": "Romans.pdf", "url": "u1", "size": null},
        {"name": "Romans notes.txt", "url": "u2", "size": null},
        {"name": "Romans.epub", "url": "u3", "size": null},
        {"name": "Preface.pdf", "url": "small", "size": "2000000"},
        {"name": "Preface.pdf", "url": "large", "size": 3000000},
        {"name": "Preface.html.gz", "url": "gz", "size": "9000000"},
        {"name": "appendix.txt", "url": "first", "size": null},
        {"name": "appendix.txt", "url": "second", "size": null},
        {"name": "notes.docx", "url": "u4", "size": null}
    ])");
    // The survivors are sorted without regard to case, otherwise "Preface.pdf" would come before
    // "appendix.txt". The item of a type that is not accepted is gone, and sizes keep the form
    // they came in.
    EXPECT_EQ(intake::_dedupe_best(candidates), Json::parse(R"([
        {"name": "appendix.txt", "url": "first", "size": null},
        {"name": "Preface.pdf", "url": "large", "size": 3000000},
        {"name": "Romans.epub", "url": "u3", "size": null}
    ])"));
}

using FetchStrategies = orvant::testing_support::PublicSiteTest;

// The links vary in tag case, spacing, quotes and relative form. Four of them lead to Romans and
// collapse into the EPUB. The Hebrews link is left out because of its fragment, and the link to
// another host is listed without being fetched.
TEST_F(FetchStrategies, WebPageLinks) {
    m_site.page("/studies/index.html", R"(<html><body>
        <a href="Romans.epub">Romans (EPUB)</a>
        <A HREF = 'Romans.pdf'>Romans (PDF)</A>
        <a href="/files/Romans%20notes.txt">notes</a>
        <a href="Romans.epub">again</a>
        <a href="Hebrews.epub#chapter-1">with a fragment</a>
        <a href="sermons.docx">not accepted</a>
        <a href="https://mirror.test/Acts%20Study.pdf?dl=1">elsewhere</a>
        <link href="../style.css">
    </body></html>)");
    const std::string page = site("/studies/index.html");
    // Blanks and line ends around a pasted address are trimmed before it is used, which is why the
    // title below is the plain address.
    const Json found = m_fetcher.enumerate_resources("  " + page + "\n");
    // The name is the decoded last part of the path without the query, while the URL keeps both
    // its escapes and the query. Items are sorted by name, so Acts comes first although its link
    // stands last.
    EXPECT_EQ(found,
              (Json{{"source", "web"},
                    {"identifier", nullptr},
                    {"title", page},
                    {"items",
                     Json::array(
                         {Json{{"name", "Acts Study.pdf"},
                               {"url", "https://mirror.test/Acts%20Study.pdf?dl=1"},
                               {"size", nullptr}},
                          Json{{"name", "Romans.epub"}, {"url", site("/studies/Romans.epub")}, {"size", nullptr}}})}}));

    // Two addresses of one work: web links have no size, so the first one met wins.
    m_site.page("/preface.html", R"(<a href="a/Preface.pdf">2 MB</a> <a href="b/Preface.pdf">3 MB</a>)");
    const Json preface = m_fetcher.enumerate_resources(site("/preface.html"));
    ASSERT_EQ(preface["items"].size(), 1u);
    EXPECT_EQ(preface["items"][0]["url"], site("/a/Preface.pdf"));

    m_site.page("/empty.html", R"(<a href="about.html#team">About</a> <a href="notes.docx">x</a>)");
    // Neither link counts, one for its fragment and one for its type, and an empty selection is an
    // error rather than an empty list.
    EXPECT_EQ(fetch_error([&] { m_fetcher.enumerate_resources(site("/empty.html")); }),
              "no downloadable resources (.epub/.pdf/.txt/.html/.xml/.json/.zip) found at that URL");
    EXPECT_EQ(fetch_error([&] { m_fetcher.enumerate_resources(site("/missing.html")); }),
              "download failed: HTTP Error 404 from " + site("/missing.html"));
    for (const char* bad : {"ftp://books.test/Romans.epub", "books.test/index.html", "www.example.org"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(fetch_error([&] { m_fetcher.enumerate_resources(bad); }), "please paste a full http(s):// URL");
    }
    for (const auto& r : m_site.requests())
        EXPECT_EQ(r.header("User-Agent"), "Mozilla/5.0 (ORVANT resource fetcher)");
}

// Only files marked "original" are considered, so the derivative Romans PDF loses to the one of
// 1000 bytes despite its size, and Index.txt, which has no source, drops out. The files named
// after the item itself are left out as well, even inside a folder.
TEST_F(FetchStrategies, ArchiveItemMetadata) {
    m_site.page("/metadata/gill-commentary", R"({
        "metadata": {"identifier": "gill-commentary", "title": "Gill's Exposition"},
        "files": [
            {"name": "gill-commentary_meta.xml", "source": "original"},
            {"name": "gill-commentary.pdf", "source": "original", "size": "99999999"},
            {"name": "scans/gill-commentary_djvu.txt", "source": "original"},
            {"name": "Vol 1 Romans.pdf", "source": "derivative", "size": "9000000"},
            {"name": "Vol 1 Romans.pdf", "source": "original", "size": "1000"},
            {"name": "Vol 1 Romans.txt", "source": "original", "size": "5000"},
            {"name": "Vol 2 Galatians.epub", "source": "original", "size": "2000"},
            {"name": "sets/Vol 3 Ephesians é.epub", "source": "original", "size": "3000"},
            {"name": "a/Preface.pdf", "source": "original", "size": "2000000"},
            {"name": "b/Preface.pdf", "source": "original", "size": "3000000"},
            {"name": "Letter.docx", "source": "original"},
            {"name": "Index.txt", "size": "10"}
        ]
    })",
                "application/json");
    // The fixture sets the archive base to the fake site, so metadata requests and download
    // addresses both point there.
    const std::string base = m_site.url();
    // Names lose their folder but the URLs keep it: the slashes stay, a blank becomes %20 and the
    // accented letter becomes its two UTF-8 bytes, %C3%A9. Of the two Preface files the larger one
    // remains.
    const Json expected_items = Json::array({
        Json{{"name", "Preface.pdf"}, {"url", base + "/download/gill-commentary/b/Preface.pdf"}, {"size", "3000000"}},
        Json{{"name", "Vol 1 Romans.pdf"},
             {"url", base + "/download/gill-commentary/Vol%201%20Romans.pdf"},
             {"size", "1000"}},
        Json{{"name", "Vol 2 Galatians.epub"},
             {"url", base + "/download/gill-commentary/Vol%202%20Galatians.epub"},
             {"size", "2000"}},
        Json{{"name", "Vol 3 Ephesians é.epub"},
             {"url", base + "/download/gill-commentary/sets/Vol%203%20Ephesians%20%C3%A9.epub"},
             {"size", "3000"}},
    });
    for (const char* pasted :
         {"https://archive.org/details/gill-commentary", "HTTPS://ARCHIVE.ORG/DOWNLOAD/gill-commentary/x.pdf",
          "http://www.archive.org/stream/gill%2Dcommentary?ui=embed#page/1",
          "https://archive.org/metadata/gill-commentary"}) {
        SCOPED_TRACE(pasted);
        EXPECT_EQ(m_fetcher.enumerate_resources(pasted), (Json{{"source", "Internet Archive"},
                                                               {"identifier", "gill-commentary"},
                                                               {"title", "Gill's Exposition"},
                                                               {"items", expected_items}}));
    }
    // The file download addresses reach the item's files.
    m_site.page("/download/gill-commentary/sets/Vol 3 Ephesians é.epub", "EPUB BYTES", "application/epub+zip");
    EXPECT_EQ(m_fetcher.download(expected_items[3]["url"]), "EPUB BYTES");

    // An item without a title is titled by its identifier; an item without files has nothing to fetch.
    m_site.page("/metadata/untitled", R"({"files": [{"name": "Acts.txt", "source": "original"}]})", "application/json");
    EXPECT_EQ(m_fetcher.enumerate_resources("https://archive.org/details/untitled")["title"], "untitled");
    m_site.page("/metadata/gone", "{}", "application/json");
    EXPECT_EQ(fetch_error([&] { m_fetcher.enumerate_resources("https://archive.org/details/gone"); }),
              "no downloadable resources (.epub/.pdf/.txt/.html/.xml/.json/.zip) found at that URL");
}

TEST_F(FetchStrategies, RedirectsPassTheGuard) {
    // Stands for an internal service. Its connection count shows whether a refused redirect was
    // stopped before the client connected, which the error message alone cannot show.
    fakes::ConnectionCounter private_listener("127.0.0.1", 0);
    // If nothing were listening, a count of zero at the end would prove nothing.
    ASSERT_TRUE(private_listener.listening());
    const std::string inside = "http://127.0.0.1:" + std::to_string(private_listener.port()) + "/admin";
    m_resolver->add("intranet.test", {{"10.0.0.5"}});
    m_site.page("/book.txt", "In the beginning");
    m_site.redirect("/moved", "/book.txt", 301);
    m_site.redirect("/to-loopback", inside);
    m_site.redirect("/to-loopback-spelled", "http://2130706433:" + std::to_string(private_listener.port()) + "/");
    m_site.redirect("/to-intranet", "http://intranet.test/");
    m_site.redirect("/to-ftp", "ftp://books.test/book.txt");
    m_site.redirect("/to-file", "file:///etc/passwd");
    // Pages 0 to 10 each point to the next one. /loop11 is not set up, so a client that followed
    // one step too many would not end with the redirect message.
    for (int i = 0; i < 11; ++i)
        m_site.redirect("/loop" + std::to_string(i), "/loop" + std::to_string(i + 1));

    // The target is a relative path, so it is resolved against the address that sent the redirect.
    EXPECT_EQ(m_fetcher.download(site("/moved")), "In the beginning");
    struct Case {
        const char* path;
        std::string message; // a prefix
    };
    // Each refusal must carry the message the guard gives for the target, just as if that address
    // had been pasted directly. The spelled-out number is decoded on this path too.
    const Case cases[] = {
        {"/to-loopback", PRIVATE + "127.0.0.1)"},      {"/to-loopback-spelled", PRIVATE + "127.0.0.1)"},
        {"/to-intranet", PRIVATE + "10.0.0.5)"},       {"/to-ftp", "only http(s) URLs are allowed"},
        {"/to-file", "only http(s) URLs are allowed"}, {"/loop0", "download failed: too many redirects"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string message = fetch_error([&] { m_fetcher.download(site(c.path)); });
        EXPECT_TRUE(message.starts_with(c.message)) << message;
    }
    // The loop was followed ten times, then given up.
    std::size_t loop_hops = 0;
    for (const auto& r : m_site.requests())
        loop_hops += r.path.starts_with("/loop") ? 1 : 0;
    // Eleven requests are the first one plus ten followed redirects; the eleventh answer is a
    // redirect again and ends the fetch.
    EXPECT_EQ(loop_hops, 11u);
    EXPECT_EQ(private_listener.connections(), 0);
}

TEST(FetchPinning, ConnectsOnlyToTheAddressThatWasChecked) {
    // The fake site on the public stand-in and a listener on 127.0.0.1 at the same port: a client that
    // resolved the name again, or asked the system, would reach the listener.
    std::unique_ptr<fakes::FakeWebSite> site;
    std::unique_ptr<fakes::ConnectionCounter> loopback;
    for (int attempt = 0; attempt < 20 && !(loopback && loopback->listening()); ++attempt) {
        site = std::make_unique<fakes::FakeWebSite>(orvant::testing_support::PUBLIC_STAND_IN);
        loopback = std::make_unique<fakes::ConnectionCounter>("127.0.0.1", site->port());
    }
    ASSERT_TRUE(loopback->listening());
    const std::string port = std::to_string(site->port());
    site->page("/page.html", "public page");
    site->redirect("/again", "http://rebind.test:" + port + "/page.html");

    auto resolver = std::make_shared<TestResolver>();
    // A rebinding name: public to the first look-up, loopback to every later one.
    resolver->add("rebind.test", {{orvant::testing_support::PUBLIC_STAND_IN}, {"127.0.0.1"}});
    // "localhost" checked as the public stand-in, while the system would answer 127.0.0.1.
    resolver->add("localhost", {{orvant::testing_support::PUBLIC_STAND_IN}});
    const intake::Fetcher fetcher(public_stand_in_options(resolver));

    EXPECT_EQ(fetcher.download("http://rebind.test:" + port + "/page.html"), "public page");
    // A new download looks the name up again and now gets the second answer, which the policy does
    // not allow.
    EXPECT_EQ(fetch_error([&] { fetcher.download("http://rebind.test:" + port + "/page.html"); }),
              PRIVATE + "127.0.0.1)");
    // The table's answer must win over the system's own idea of localhost, otherwise the listener
    // would count a connection.
    EXPECT_EQ(fetcher.download("http://localhost:" + port + "/page.html"), "public page");
    // The redirect's look-up is a new one: refused before it connects.
    resolver->add("rebind.test", {{orvant::testing_support::PUBLIC_STAND_IN}, {"127.0.0.1"}});
    // Adding the name again sets its count back to zero, so the first request passes and the
    // redirect gets the second answer.
    EXPECT_EQ(fetch_error([&] { fetcher.download("http://rebind.test:" + port + "/again"); }), PRIVATE + "127.0.0.1)");
    EXPECT_EQ(loopback->connections(), 0);
    // The three requests are the two successful pages and /again; neither refused fetch got as far
    // as asking for a page.
    EXPECT_EQ(site->request_count(), 3u);
}

// Pages, metadata and files have separate limits of 32, 64 and 200 MiB. Most bodies here are one
// byte over theirs, the smallest size that must fail.
TEST_F(FetchStrategies, BodiesAreCutAtTheirLimit) {
    constexpr std::size_t MIB = 1048576;
    // What the server can still hand to the kernel once the client stops reading: the loopback socket
    // buffers of both ends (a receive buffer grows to 32 MiB here). The client itself holds at most the
    // limit; its cap is checked byte for byte in the HTTP client's own tests.
    constexpr std::size_t SLACK = 64 * MIB;
    m_site.large("/big-page.html", 32 * MIB + 1);
    m_site.large("/metadata/huge-item", 64 * MIB + 1);
    m_site.large("/huge.pdf", 200 * MIB + 1);
    // The last argument makes the server announce the length, so the client can refuse without
    // reading the body.
    m_site.large("/huge-declared.pdf", 200 * MIB + 1, true);
    m_site.large("/endless.pdf", 2000 * MIB);
    m_site.large("/exact.html", 32 * MIB);

    struct Case {
        const char* what;
        std::function<void()> fetch;
        const char* path;
        const char* message;
        // How much the client may read before it gives up; 0 for the declared file, which is
        // refused from its header.
        std::size_t limit;
    };
    const Case cases[] = {
        {"page", [&] { m_fetcher.enumerate_resources(site("/big-page.html")); }, "/big-page.html",
         "file too large (> 32 MB)", 32 * MIB},
        {"metadata", [&] { m_fetcher.enumerate_resources("https://archive.org/details/huge-item"); },
         "/metadata/huge-item", "file too large (> 64 MB)", 64 * MIB},
        {"file", [&] { m_fetcher.download(site("/huge.pdf")); }, "/huge.pdf", "file too large (> 200 MB)", 200 * MIB},
        {"declared file", [&] { m_fetcher.download(site("/huge-declared.pdf")); }, "/huge-declared.pdf",
         "file too large (> 200 MB)", 0},
        {"endless file", [&] { m_fetcher.download(site("/endless.pdf")); }, "/endless.pdf", "file too large (> 200 MB)",
         200 * MIB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fetch_error(c.fetch), c.message);
        // The client stopped reading at the limit (a declared length is refused before the body).
        EXPECT_LE(m_site.bytes_sent(c.path), c.limit + SLACK);
    }
    // Exactly the limit passes.
    EXPECT_EQ(fetch_error([&] { m_fetcher.enumerate_resources(site("/exact.html")); }),
              "no downloadable resources (.epub/.pdf/.txt/.html/.xml/.json/.zip) found at that URL");
}

// The fixture's own fetcher keeps its default timeout, so a second one is built from the same
// options with a shorter wait.
TEST_F(FetchStrategies, SilenceEndsTheFetch) {
    auto options = public_stand_in_options(m_resolver, m_site.url());
    // The value is in seconds and must stay below the one second pause of the drip, or the pauses
    // would not count as silence.
    options.download.timeout = 0.4;
    const intake::Fetcher fetcher(options);
    m_site.drip("/slow.pdf", 20, std::chrono::seconds(1));
    const std::string message = fetch_error([&] { fetcher.download(site("/slow.pdf")); });
    EXPECT_TRUE(message.starts_with("download failed: timed out fetching")) << message;
    // Fewer than 20 bytes sent means the client left while the server was still dripping.
    EXPECT_LT(m_site.bytes_sent("/slow.pdf"), 20u);
}

} // namespace
