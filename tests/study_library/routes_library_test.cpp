/*
 * Sends requests through the application's route table and checks the status and JSON body of the
 * library routes, from the summary and the search to single notes and passages. A Request is
 * filled in by hand and passed straight to handle, without a server in between. Optional
 * components are either asked for with has or left out through Options, so the expectations follow
 * what the build contains. Search results are compared with a direct call of the library function
 * over the fixture folder.
 */
#include "apps/components.h"
#include "core/files.h"
#include "core/paths.h"
#include "service/routes/library.h"
#include "study_library/browse.h"
#include "support.h"

#include <gtest/gtest.h>

namespace orvant::service {
namespace {

using testing_support::closed_v2_url;
using testing_support::fixture_root;

TEST(LibraryRoutes, AnswerThroughTheRouteTable) {
    const App app{apps::system()};
    Request r;
    r.method = "GET";
    r.remote_addr = "127.0.0.1";
    r.path = "/api/library";
    const Response summary = app.handle(r);
    EXPECT_EQ(summary.status, 200);
    const auto body = json_text::parse(summary.body);
    // Parsing may yield nothing, so this must hold before the body is dereferenced.
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["kjv"], 4);
    EXPECT_EQ((*body)["commentary_notes"], 13);
    EXPECT_EQ((*body)["deep"], false);
    EXPECT_EQ((*body)["model"], "gemma4:26b (local)");
    // Compared with the build rather than with a fixed value, so that the test holds with and
    // without that component.
    EXPECT_EQ((*body)["source_matcher"], app.has("gold"));

    // Names recorded by intake join the list when intake is part of the build.
    files::write_whole(paths::data_dir() / "uploaded_authors.json",
                       R"([{"name": "Uploaded Writer", "added": "2026-01-01"}, {"name": ""}])");
    r.path = "/api/commentaries";
    const Response list = app.handle(r);
    EXPECT_EQ(list.status, 200);
    const auto commentators = json_text::parse(list.body);
    ASSERT_TRUE(commentators && commentators->is_array());
    EXPECT_EQ((*commentators)[0]["name"], "John Gill");
    // With intake present, the last element tells two things: the uploaded name is added after the
    // others, and the entry with the empty name, which stands after it in the file, is left out.
    const bool uploaded = commentators->back()["name"] == "Uploaded Writer";
    EXPECT_EQ(uploaded, app.has("ingest"));

    // The file written above is still there and the path is still the commentaries one; with
    // intake left out, six commentators remain.
    Options options;
    options.without = {"ingest"};
    const App without_intake(apps::system(), options);
    const auto plain = json_text::parse(without_intake.handle(r).body);
    EXPECT_EQ(plain->size(), 6u);

    // Without the source matcher the summary says so (the Check screen then needs a provider to mark).
    Options no_matcher;
    no_matcher.without = {"gold"};
    const App without_matcher(apps::system(), no_matcher);
    r.path = "/api/library";
    EXPECT_EQ((*json_text::parse(without_matcher.handle(r).body))["source_matcher"], false);
}

// Runs one GET request against the table. The query goes in already split into names and values,
// so nothing in it needs URL escaping.
Response get(const App& app, std::string path, Headers query) {
    Request r;
    r.method = "GET";
    r.remote_addr = "127.0.0.1";
    r.path = std::move(path);
    r.query = std::move(query);
    return app.handle(r);
}

TEST(LibrarySearchRoute, CapAndDefaultLimit) {
    // "the" is everywhere: the route's own cap and default hold.
    const study_library::Library library(fixture_root(), closed_v2_url());
    const App app{apps::system()};
    const auto capped = json_text::parse(get(app, "/api/library-search", {{"q", "the"}, {"limit", "2"}}).body);
    EXPECT_EQ(capped->size(), 2u);
    // A limit that is no number falls back to 20; one that is too large, like the 5000 below, is
    // cut to 100.
    const auto standard = json_text::parse(get(app, "/api/library-search", {{"q", "the"}, {"limit", "x"}}).body);
    EXPECT_EQ(*standard, study_library::library_search(library, "the", 20));
    const auto most = json_text::parse(get(app, "/api/library-search", {{"q", "the"}, {"limit", "5000"}}).body);
    EXPECT_EQ(*most, study_library::library_search(library, "the", 100));
}

TEST(LibraryNoteRoute, NotFoundOutsideTheLibrary) {
    // Over the fixture library.
    const App app{apps::system()};
    // Four ways to miss: climbing out with dots, an absolute path elsewhere, the absolute path of
    // a note that is in the library, and a library file that is not a note. The third is found
    // further down by its relative path.
    for (const std::string& path : std::vector<std::string>{
             "../study_library/library/Sermons/Saved Piece.md", "/etc/passwd",
             (fixture_root() / "Sermons" / "Saved Piece.md").string(), "Resources/Lexicon/strongs_greek.json"}) {
        SCOPED_TRACE(path);
        const Response r = get(app, "/api/library-note", {{"path", path}});
        EXPECT_EQ(r.status, 404);
        // The answer is the same in each case, so it does not tell whether such a file exists.
        EXPECT_EQ(json_text::parse(r.body), (Json{{"error", "not found"}}));
    }
    const Response ok = get(app, "/api/library-note", {{"path", "Sermons/Saved Piece.md"}});
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ((*json_text::parse(ok.body))["path"], "Sermons/Saved Piece.md");
}

TEST(LibraryRoutes, BrowsingAndThePassagePaneThroughTheRouteTable) {
    // Over the fixture library: each route reads its query, and what is not there is a 404.
    const App app{apps::system()};
    const struct {
        std::string path;
        Headers query;
        int status;
        // Empty means the whole answer, so such a case also shows that no other field is in it.
        std::string pointer; // a field of the answer
        Json expected;
    } cases[] = {
        {"/api/library-folder", {{"path", "Bible/KJV"}}, 200, "/folders/1/name", "Psalms"},
        {"/api/library-folder", {{"path", ".."}}, 404, "/error", "not found"},
        {"/api/library-source",
         {{"label", "Cross-references John 3"}},
         200,
         "",
         Json{{"path", "Bible/KJV/John/John 3.md"}, {"heading", "Cross-references"}}},
        {"/api/library-source", {{"label", "Resource Library"}}, 404, "", Json{{"error", "not found"}}},
        {"/api/passage", {{"text", "read Jn 3:16 tonight"}}, 200, "/reference", "John 3:16"},
        {"/api/passage", {{"text", "john 3:16"}}, 200, "/reference", "John 3:16"}, // as verification reads it
        {"/api/passage", {{"text", "John 3:16"}}, 200, "/note", "Bible/KJV/John/John 3.md"},
        {"/api/passage", {{"text", "John 3:16"}}, 200, "/verses/0/n", 16},
        {"/api/passage", {{"text", "Romans 8"}}, 200, "/first", nullptr},
        {"/api/passage", {{"text", "grace"}}, 200, "", Json{{"reference", nullptr}}},
        {"/api/strongs", {{"key", "G26"}}, 200, "/entries/0/kjv", "charity, love"},
        {"/api/strongs", {{"word", "loved"}, {"book", "John"}}, 200, "/entries/0/key", "G26"},
        {"/api/strongs", {}, 200, "", Json{{"entries", Json::array()}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.pointer);
        const Response r = get(app, c.path, c.query);
        EXPECT_EQ(r.status, c.status);
        const auto body = json_text::parse(r.body);
        ASSERT_TRUE(body);
        // A pointer that leads nowhere gives null here instead of throwing.
        EXPECT_EQ(body->value(Json::json_pointer(c.pointer), Json()), c.expected);
    }
    // The verse text of the pane is the chapter note's, markup taken off.
    const auto john = json_text::parse(get(app, "/api/passage", {{"text", "John 3:16"}}).body);
    // rfind with position 0 tests the start only: the text must open with these words, with no
    // verse number or markup before them.
    EXPECT_EQ((*john)["verses"][0]["kjv"].get<std::string>().rfind("For God so loved the world", 0), 0u);
}

} // namespace
} // namespace orvant::service
