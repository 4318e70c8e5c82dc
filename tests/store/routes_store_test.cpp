/*
 * Sends requests to the store's routes through an App held in memory and checks the status, the
 * JSON answer and, in places, the files left on disk. Each test makes its own App from the
 * fixture's options, sends requests with call and decodes the answers with json_of, often feeding
 * an id from one answer into the next request. What a test writes stays in the shared data
 * directory until the next SetUp clears it, so the clearing has to come before the App is made.
 */
#include "apps/components.h"
#include "core/env.h"
#include "service/app.h"
#include "store/orvant_store.h"
#include "support/requests.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <latch>
#include <set>
#include <thread>

namespace orvant::service {
namespace {

namespace fs = std::filesystem;
using orvant::testing_support::call;
using orvant::testing_support::json_of;
using orvant::testing_support::TempDir;

// The default store's root is fixed at its first use, so every test of this process shares one data
// directory; each test starts from an empty users_data.
const fs::path& data_root() {
    // Both statics are initialised once and in this order, so the directory exists before its path
    // goes into the environment. It is removed only when the process ends.
    static TempDir root;
    // The comma expression calls env::set and then yields true, which lets a static initialiser
    // make the call exactly once. The cast to void below only keeps the compiler from warning
    // about an unused variable.
    static bool set = (env::set("ORVANT_PRO_DATA_DIR", root.path().string()), true);
    (void)set;
    return root.path();
}

class StoreRoutes : public ::testing::Test {
protected:
    // The first call to data_root here also sets the environment variable before any test body can
    // make an App. remove_all accepts a missing directory, so the first test needs no special
    // case.
    void SetUp() override {
        fs::remove_all(data_root() / "users_data");
        // program_dir is a member of the fixture, so it outlives the App that each test body holds
        // as a local.
        options.program_dir = program_dir.path();
    }
    fs::path projects() const { return data_root() / "users_data" / "local" / "projects"; }

    TempDir program_dir;
    Options options;
};

// POST accepts only known areas: a non-empty area decides, otherwise the snapshot's type does, and
// with neither it is "sermon". GET is looser and answers a null snapshot for an area that holds
// nothing.
TEST_F(StoreRoutes, StateAreaRules) {
    App app(apps::system(), options);
    struct Case {
        const char* name;
        Json body;
        int status;
        const char* area; // where it lands when accepted
    };
    // The three accepted cases land in three different areas, so none overwrites another and the
    // file check below can expect exactly three names. "_sermon_" must be refused as it was sent,
    // not cleaned first and then accepted.
    const std::vector<Case> cases = {
        {"area given", {{"area", "lesson"}, {"snapshot", {{"topic", "Acts 2"}}}}, 200, "lesson"},
        {"area from the snapshot's type",
         {{"snapshot", {{"type", "devotional"}, {"topic", "Ps 1"}}}},
         200,
         "devotional"},
        {"empty area falls to the type",
         {{"area", ""}, {"snapshot", {{"type", "sermon"}, {"topic", "Jn 3"}}}},
         200,
         "sermon"},
        {"unknown area", {{"area", "notes"}, {"snapshot", {{"topic", "x"}}}}, 400, nullptr},
        {"unknown type", {{"snapshot", {{"type", "handout"}}}}, 400, nullptr},
        {"area that only becomes known when made safe", {{"area", "_sermon_"}}, 400, nullptr},
        {"area not text", {{"area", 5}}, 400, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Response r = call(app, "POST", "/api/state", c.body);
        EXPECT_EQ(r.status, c.status);
        // Every refusal has the same body. The continue also keeps the null area of these cases
        // out of the query below.
        if (c.status == 400) {
            EXPECT_EQ(json_of(r), (Json{{"error", "unknown area"}}));
            continue;
        }
        EXPECT_EQ(json_of(r), (Json{{"ok", true}}));
        Json got = json_of(call(app, "GET", "/api/state", nullptr, {{"area", c.area}}));
        // The snapshot comes back exactly as posted, with no fields added or filled in.
        EXPECT_EQ(got, (Json{{"snapshot", c.body["snapshot"]}}));
    }
    // A set makes the check independent of the order in which the directory is read. It also shows
    // that the refused areas left no file behind.
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(projects()))
        files.insert(e.path().filename().string());
    EXPECT_EQ(files, (std::set<std::string>{"devotional.json", "lesson.json", "sermon.json"}));

    // No area: "sermon" on both sides; GET looks up any area, made safe.
    EXPECT_EQ(json_of(call(app, "POST", "/api/state", Json::object())), (Json{{"ok", true}}));
    // The POST above had no snapshot, so an empty object replaced the "Jn 3" one. An empty object
    // means something was saved, while null means nothing was.
    EXPECT_EQ(json_of(call(app, "GET", "/api/state")), (Json{{"snapshot", Json::object()}}));
    // lesson.json holds a snapshot at this point, so the null shows that "../lesson" is not turned
    // into "lesson".
    EXPECT_EQ(json_of(call(app, "GET", "/api/state", nullptr, {{"area", "../lesson"}})), (Json{{"snapshot", nullptr}}));

    Json states = json_of(call(app, "GET", "/api/states"));
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states["lesson"]["topic"], "Acts 2");
    EXPECT_EQ(states["devotional"]["topic"], "Ps 1");
    // The sermon snapshot is now an empty object, and the summary still gives a topic as empty
    // text.
    EXPECT_EQ(states["sermon"]["topic"], "");
}

// A series may be posted under a "series" key or bare. Either way the answer is the series itself,
// without the wrapper.
TEST_F(StoreRoutes, SeriesRoutes) {
    App app(apps::system(), options);
    // The extra pair of braces around the week makes "weeks" an array of one object. With one pair
    // fewer, the JSON library would read it as a plain object.
    Json wrapped =
        json_of(call(app, "POST", "/api/series",
                     {{"series", {{"title", "John"}, {"weeks", {{{"n", 1}, {"governingImage", "Light"}}}}}}}));
    Json bare = json_of(call(app, "POST", "/api/series", {{"title", "Acts"}, {"passage", "Acts 1-28"}}));
    EXPECT_EQ(wrapped["title"], "John");
    EXPECT_EQ(bare["passage"], "Acts 1-28");
    EXPECT_FALSE(bare.contains("series"));
    // The list returns the full entries as the POSTs answered them, in the order they were added.
    EXPECT_EQ(json_of(call(app, "GET", "/api/series")), Json::array({wrapped, bare}));

    Json usage = json_of(call(app, "GET", "/api/series-usage", nullptr, {{"id", wrapped["id"]}}));
    // The week's "n" becomes "week" and its "governingImage" becomes "image" in the usage list.
    EXPECT_EQ(usage["images"], (Json{{{"week", 1}, {"image", "Light"}}}));
    // A missing id gives the three lists empty, not an error.
    Json none = json_of(call(app, "GET", "/api/series-usage"));
    EXPECT_EQ(none, (Json{{"images", Json::array()}, {"illustrations", Json::array()}, {"passages", Json::array()}}));

    EXPECT_EQ(json_of(call(app, "POST", "/api/series-delete", {{"id", wrapped["id"]}})), (Json{{"ok", true}}));
    // Deleting without an id also answers ok, and the list below shows that it removed nothing
    // more.
    EXPECT_EQ(json_of(call(app, "POST", "/api/series-delete", Json::object())), (Json{{"ok", true}}));
    EXPECT_EQ(json_of(call(app, "GET", "/api/series")), Json::array({bare}));
}

// Like series, an illustration may be posted wrapped, here under "item", or bare. A new one gets
// an empty usages list even when none was sent.
TEST_F(StoreRoutes, IllustrationRoutes) {
    App app(apps::system(), options);
    Json bridge = json_of(call(app, "POST", "/api/illustrations",
                               {{"item", {{"title", "The bridge"}, {"text", "A story about a bridge."}}}}));
    Json tagged = json_of(call(app, "POST", "/api/illustrations", {{"title", "Tagged"}, {"tags", {"grace"}}}));
    EXPECT_EQ(bridge["usages"], Json::array());
    EXPECT_FALSE(tagged.contains("item"));

    // A null q sends no parameter at all, which is a different request from an empty q. Both list
    // everything.
    auto search = [&](const char* q) {
        Headers query;
        if (q)
            query.emplace_back("q", q);
        return json_of(call(app, "GET", "/api/illustrations", nullptr, query));
    };
    // One matching word is enough: "bridge" finds only the first item, and "grace" finds the
    // second through its tag alone.
    EXPECT_EQ(search("bridge grace"), Json::array({bridge, tagged}));
    EXPECT_EQ(search("nothing-matches"), Json::array());
    EXPECT_EQ(search(nullptr).size(), 2u);

    Json used = json_of(call(app, "POST", "/api/illustration-usage",
                             {{"id", bridge["id"]}, {"sermon", "Easter"}, {"date", "2026-04-05"}}));
    // The answer carries the whole usages list, with the audience and note that were not sent
    // filled in as empty text.
    EXPECT_EQ(used,
              (Json{{"ok", true},
                    {"usages", {{{"sermon", "Easter"}, {"date", "2026-04-05"}, {"audience", ""}, {"note", ""}}}}}));
    // An unknown id is reported in the body through ok and error.
    EXPECT_EQ(json_of(call(app, "POST", "/api/illustration-usage", {{"id", "nope"}})),
              (Json{{"ok", false}, {"error", "not found"}}));

    EXPECT_EQ(json_of(call(app, "POST", "/api/illustration-delete", {{"id", bridge["id"]}})), (Json{{"ok", true}}));
    EXPECT_EQ(search(""), Json::array({tagged}));
}

TEST_F(StoreRoutes, AbsentStoreAnswersEmptyDefaults) {
    // This has to be set before the App is made, since the App takes its options at construction.
    options.without = {"store"};
    App app(apps::system(), options);
    ASSERT_FALSE(app.has("store"));
    const Json not_ok = {{"ok", false}};
    struct Case {
        const char* method;
        const char* path;
        Json body;
        Json answer;
    };
    // Reads answer an empty value of the usual shape, so a client can go on without a special
    // case, while changes answer ok false.
    const std::vector<Case> cases = {
        {"GET", "/api/state", nullptr, {{"snapshot", nullptr}}},
        {"POST", "/api/state", {{"area", "sermon"}, {"snapshot", Json::object()}}, not_ok},
        {"GET", "/api/states", nullptr, Json::object()},
        {"GET", "/api/series", nullptr, Json::array()},
        {"POST", "/api/series", {{"title", "x"}}, not_ok},
        {"POST", "/api/series-delete", {{"id", "x"}}, not_ok},
        {"GET",
         "/api/series-usage",
         nullptr,
         {{"images", Json::array()}, {"illustrations", Json::array()}, {"passages", Json::array()}}},
        {"GET", "/api/illustrations", nullptr, Json::array()},
        {"POST", "/api/illustrations", {{"title", "x"}}, not_ok},
        {"POST", "/api/illustration-delete", {{"id", "x"}}, not_ok},
        {"POST", "/api/illustration-usage", {{"id", "x"}}, not_ok},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        Response r = call(app, c.method, c.path, c.body);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(json_of(r), c.answer);
    }
    // SetUp removed this directory, so its absence shows that none of the requests above wrote to
    // it.
    EXPECT_FALSE(fs::exists(data_root() / "users_data"));
}

// Many changes at once through the route handlers, each on its own thread: none is lost.
TEST_F(StoreRoutes, ConcurrentChangesAllSurvive) {
    App app(apps::system(), options);
    constexpr int N = 50;
    // Sends N posts to one path, with body_of(i) as the body of the i-th, and returns their
    // statuses by index once all have finished.
    auto post_all = [&](const std::string& path, auto body_of) {
        // Each thread waits here until the last one has arrived. Without it the early requests
        // could finish before the later threads exist, and little would overlap.
        std::latch start(N);
        // Sized in advance, so each thread writes only its own element and no lock is needed. The
        // values are read after the joins.
        std::vector<int> statuses(N, 0);
        std::vector<std::thread> clients;
        for (int i = 0; i < N; ++i) {
            // The index is captured by value because the loop changes it. The rest is captured by
            // reference, so the threads must be joined before this function returns.
            clients.emplace_back([&, i] {
                start.arrive_and_wait();
                statuses[i] = call(app, "POST", path, body_of(i)).status;
            });
        }
        for (auto& t : clients)
            t.join();
        return statuses;
    };
    const std::vector<int> all_ok(N, 200);

    EXPECT_EQ(post_all("/api/series", [](int i) { return Json{{"title", "series " + std::to_string(i)}}; }), all_ok);
    EXPECT_EQ(post_all("/api/illustrations",
                       [](int i) {
                           return Json{{"title", "story " + std::to_string(i)}};
                       }),
              all_ok);
    // Any one story will do as the target, as the steps below use only its id and not its title.
    std::string target = json_of(call(app, "GET", "/api/illustrations", nullptr, {{"q", "story 7"}}))[0]["id"];
    // All N requests change the same usages list, so two handlers that read it and wrote it back
    // without excluding each other would drop an entry.
    EXPECT_EQ(post_all("/api/illustration-usage",
                       [&](int i) {
                           return Json{{"id", target}, {"sermon", "sermon " + std::to_string(i)}};
                       }),
              all_ok);

    // Threads finish in any order, so results are compared as sets.
    auto field_set = [](const Json& list, const char* key) {
        std::set<std::string> out;
        for (const auto& item : list)
            out.insert(item[key].get<std::string>());
        return out;
    };
    std::set<std::string> want_series, want_stories, want_sermons;
    for (int i = 0; i < N; ++i) {
        want_series.insert("series " + std::to_string(i));
        want_stories.insert("story " + std::to_string(i));
        want_sermons.insert("sermon " + std::to_string(i));
    }
    Json series = json_of(call(app, "GET", "/api/series"));
    EXPECT_EQ(field_set(series, "title"), want_series);
    // N distinct ids show that no two posts were given the same one, which the set of titles alone
    // would not reveal.
    EXPECT_EQ(field_set(series, "id").size(), std::size_t(N));
    Json stories = json_of(call(app, "GET", "/api/illustrations"));
    EXPECT_EQ(field_set(stories, "title"), want_stories);
    EXPECT_EQ(field_set(stories, "id").size(), std::size_t(N));
    for (const auto& story : stories) {
        if (story["id"] == target) {
            EXPECT_EQ(field_set(story["usages"], "sermon"), want_sermons);
        }
    }
}

// Follows studies through the archive: archiving moves the current snapshot out of its area, and
// restoring moves it back under the same area.
TEST_F(StoreRoutes, ProjectsAreArchivedListedRestoredAndDeleted) {
    App app(apps::system(), options);
    // Returns the snapshot it posted, so later steps can check that a restored study is equal to
    // it in full.
    auto save = [&](const char* area, const char* topic, const char* title, const char* manuscript) {
        Json snapshot = {{"type", area},
                         {"topic", topic},
                         {"session", {{"title", title}}},
                         {"socratic", {{"answers", {{"passage", topic}, {"main_point", "God keeps"}}}}},
                         {"manuscript", manuscript}};
        EXPECT_EQ(call(app, "POST", "/api/state", Json{{"area", area}, {"snapshot", snapshot}}).status, 200);
        return snapshot;
    };
    auto archive = [&](const char* area) {
        return json_of(call(app, "POST", "/api/project-archive", Json{{"area", area}}));
    };

    EXPECT_EQ(archive("sermon"), (Json{{"ok", false}})) << "nothing to archive";
    EXPECT_EQ(json_of(call(app, "GET", "/api/projects")), Json::array());

    const Json last_week = save("sermon", "Psalm 23", "The Shepherd", "# The Shepherd\n\nHe leads.");
    Json first = archive("sermon");
    ASSERT_EQ(first["ok"], true);
    const std::string first_id = first["id"];
    EXPECT_EQ(first_id.size(), 12u);
    // Archiving is a move and not a copy, so both the single read and the summary must have lost
    // the sermon.
    EXPECT_EQ(json_of(call(app, "GET", "/api/state", nullptr, {{"area", "sermon"}})), (Json{{"snapshot", nullptr}}));
    EXPECT_FALSE(json_of(call(app, "GET", "/api/states")).contains("sermon"));
    EXPECT_EQ(archive("sermon"), (Json{{"ok", false}})) << "the current one is gone once archived";

    const Json this_week = save("sermon", "John 10", "The Door", "# The Door");
    save("lesson", "Acts 2", "Pentecost", "Lesson text");
    const std::string lesson_id = archive("lesson")["id"];
    Json listed = json_of(call(app, "GET", "/api/projects"));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["id"], lesson_id) << "newest first";
    // An entry has exactly these five fields, so the manuscript stays out of the list. The saved
    // time depends on the clock and is compared with itself here, with its length checked next.
    EXPECT_EQ(listed[1], (Json{{"id", first_id},
                               {"area", "sermon"},
                               {"title", "The Shepherd"},
                               {"topic", "Psalm 23"},
                               {"saved", listed[1]["saved"]}}));
    EXPECT_EQ(listed[1]["saved"].get<std::string>().size(), 19u);
    Json sermons_only = json_of(call(app, "GET", "/api/projects", nullptr, {{"area", "sermon"}}));
    ASSERT_EQ(sermons_only.size(), 1u);
    EXPECT_EQ(sermons_only[0]["id"], first_id);

    // Restoring last week's study archives this week's first, so neither is lost.
    Response restored = call(app, "POST", "/api/project-restore", Json{{"id", first_id}});
    ASSERT_EQ(restored.status, 200);
    EXPECT_EQ(json_of(restored), (Json{{"ok", true}, {"snapshot", last_week}}));
    EXPECT_EQ(json_of(call(app, "GET", "/api/state", nullptr, {{"area", "sermon"}}))["snapshot"], last_week);
    sermons_only = json_of(call(app, "GET", "/api/projects", nullptr, {{"area", "sermon"}}));
    // Still one entry, but a different one: the restored study left the archive as this week's
    // entered it.
    ASSERT_EQ(sermons_only.size(), 1u);
    EXPECT_EQ(sermons_only[0]["title"], "The Door");
    Json door = json_of(call(app, "POST", "/api/project-restore", Json{{"id", sermons_only[0]["id"]}}));
    EXPECT_EQ(door["snapshot"], this_week);

    // first_id stopped being valid when it was restored, even though the same study has been
    // archived again since. An id that looks like a path, is empty or is not text gets the same
    // 404.
    for (const Json& id : {Json(first_id), Json("../../projects/sermon"), Json(""), Json(7)}) {
        SCOPED_TRACE(id.dump());
        Response unknown = call(app, "POST", "/api/project-restore", Json{{"id", id}});
        EXPECT_EQ(unknown.status, 404);
        EXPECT_EQ(json_of(unknown), (Json{{"error", "not found"}}));
    }
    EXPECT_EQ(call(app, "POST", "/api/project-archive", Json{{"area", "notes"}}).status, 400);

    EXPECT_EQ(json_of(call(app, "POST", "/api/project-delete", Json{{"id", lesson_id}})), (Json{{"ok", true}}));
    EXPECT_EQ(json_of(call(app, "GET", "/api/projects", nullptr, {{"area", "lesson"}})), Json::array());
    // The sermon restored last is still in place after the refused restores as well.
    EXPECT_EQ(json_of(call(app, "GET", "/api/state", nullptr, {{"area", "sermon"}}))["snapshot"], this_week)
        << "deleting an archived project leaves the current one";
}

} // namespace
} // namespace orvant::service
