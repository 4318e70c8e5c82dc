#include "apps/components.h"
#include "core/clock.h"
#include "core/files.h"
#include "service/app.h"
#include "store/saved_pieces.h"
#include "support/requests.h"
#include "support/scoped_settings.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace orvant::service {
namespace {

namespace fs = std::filesystem;
using testing_support::call;
using testing_support::json_of;
using testing_support::TempDir;

// The library root is fixed at its first use, so every test of this process shares one; each test
// starts from empty folders.
const fs::path& library_root() {
    static TempDir root;
    static bool set =
        (testing_support::change_settings([](settings::Settings& s) { s.library_dir = root.path(); }), true);
    (void)set;
    return root.path();
}

class PieceRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(library_root() / "Sermons");
        fs::remove_all(library_root() / "ORVANT exports");
        options.program_dir = program_dir.path();
    }
    fs::path sermons() const { return library_root() / "Sermons"; }

    TempDir program_dir;
    Options options;
};

TEST_F(PieceRoutes, SaveListAndRead) {
    App app(apps::components(), options);
    Response saved =
        call(app, "POST", "/api/save", Json{{"title", " Why: Now? "}, {"text", "Body one."}, {"type", "Lesson "}});
    ASSERT_EQ(saved.status, 200);
    const fs::path note = sermons() / "Why- Now-.md";
    EXPECT_EQ(json_of(saved), (Json{{"saved", note.string()}}));
    EXPECT_EQ(files::read_text_or_empty(note),
              "---\ntype: lesson\ntitle: \"Why: Now?\"\nauthor: ORVANT (draft)\nstatus: draft\nbest: false\n"
              "created: " +
                  clock::today_iso() + "\ntags: [lesson, draft, orvant]\n---\n\nBody one.\n");

    // saving again under the same title replaces the note
    call(app, "POST", "/api/save", Json{{"title", "Why: Now?"}, {"text", "Body two."}, {"type", "essay"}});
    Json listed = json_of(call(app, "GET", "/api/sermons"));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], "sermons/Why- Now-.md");
    EXPECT_EQ(listed[0]["title"], "Why: Now?");
    EXPECT_EQ(listed[0]["type"], "sermon");
    EXPECT_EQ(listed[0]["folder"], "Sermons");

    EXPECT_EQ(
        json_of(call(app, "GET", "/api/sermon", nullptr, {{"id", "sermons/Why- Now-.md"}})),
        (Json{{"title", "Why: Now?"}, {"text", "Body two."}, {"created", clock::today_iso()}, {"type", "sermon"}}));
}

TEST_F(PieceRoutes, SaveDefaults) {
    App app(apps::components(), options);
    struct Case {
        const char* name;
        Json body;
        const char* file;
        const char* type;
    };
    const std::vector<Case> cases = {
        {"nothing given", Json::object(), "Untitled Sermon.md", "sermon"},
        {"a blank title", {{"title", "   "}, {"type", "notes"}}, "Untitled Sermon.md", "notes"},
        {"a title that is not text", {{"title", 42}, {"type", 1}}, "Untitled Sermon.md", "sermon"},
        {"devotional", {{"title", "Morning"}, {"type", "DEVOTIONAL"}}, "Morning.md", "devotional"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Response r = call(app, "POST", "/api/save", c.body);
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(json_of(r)["saved"], (sermons() / c.file).string());
        const std::string note = files::read_text_or_empty(sermons() / c.file);
        EXPECT_EQ(store::_fm_field(note, "type"), c.type);
        EXPECT_TRUE(note.ends_with("---\n\n\n"));
    }
}

TEST_F(PieceRoutes, TheIdRules) {
    App app(apps::components(), options);
    files::write_whole(library_root() / "ORVANT exports" / "x.md", "Exported.");
    files::write_whole(sermons() / "x.md", "---\ntitle: In sermons\n---\nSermon.");
    struct Case {
        std::string id;
        int status;
        Json body;
    };
    const Json exported = {{"title", "x"}, {"text", "Exported."}, {"created", ""}, {"type", "sermon"}};
    const std::vector<Case> cases = {
        {"exports/x.md", 200, exported},
        {"exports/../Sermons/x.md", 200, exported},
        {"sermons/x.md", 200, {{"title", "In sermons"}, {"text", "Sermon."}, {"created", ""}, {"type", "sermon"}}},
        {"drafts/x.md", 400, {{"error", "bad id"}}},
        {"sermons/x.txt", 400, {{"error", "bad id"}}},
        {"", 400, {{"error", "bad id"}}},
        {"exports/y.md", 404, {{"error", "not found"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        Response r = call(app, "GET", "/api/sermon", nullptr, {{"id", c.id}});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(json_of(r), c.body);
        // the series editor's own address of the same piece answers alike
        Response text = call(app, "POST", "/api/sermon-text", Json{{"id", "  orv:" + c.id + " "}});
        EXPECT_EQ(text.status, c.status);
        EXPECT_EQ(json_of(text), c.body);
    }
    Response missing = call(app, "GET", "/api/sermon");
    EXPECT_EQ(missing.status, 400);
    // exports are listed whatever they hold; the console agent's notes are not
    files::write_whole(sermons() / "Console.md",
                       store::saved_piece_note("Console", "x", "sermon", store::CONSOLE_WRITER, "2026-01-01"));
    Json listed = json_of(call(app, "GET", "/api/sermons"));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], "exports/x.md");
}

TEST_F(PieceRoutes, SeriesRoutesWithoutTheHistoryComponentAndTheSeriesLoader) {
    App app(apps::components(), options);
    files::write_whole(sermons() / "x.md", "orvant");
    EXPECT_EQ(json_of(call(app, "GET", "/api/history", nullptr, {{"q", "grace"}})), (Json{{"results", Json::array()}}));

    Response library = call(app, "GET", "/api/sermon-library", nullptr, {{"q", "grace"}});
    EXPECT_EQ(library.status, 500);
    EXPECT_EQ(json_of(library), (Json{{"error", "series loader unavailable"}}));

    for (const Json& id : {Json("lib:abc"), Json("sermons/x.md"), Json(""), Json(5), Json("LIB:abc")}) {
        SCOPED_TRACE(id.dump());
        Response r = call(app, "POST", "/api/sermon-text", Json{{"id", id}});
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(json_of(r), (Json{{"error", "bad id"}}));
    }

    Response upload = app.handle(
        testing_support::make_request("POST", "/api/series-upload", "file bytes", {{"x-filename", "sermon.docx"}}));
    EXPECT_EQ(upload.status, 500);
    EXPECT_EQ(json_of(upload), (Json{{"error", "series loader unavailable"}}));

    Response suggest = call(app, "POST", "/api/series-suggest", Json{{"series", {{"title", "Acts"}}}, {"count", 20}});
    EXPECT_EQ(suggest.status, 500);
    EXPECT_EQ(json_of(suggest), (Json{{"plans", Json::array()}, {"error", "series loader unavailable"}}));
}

} // namespace
} // namespace orvant::service
