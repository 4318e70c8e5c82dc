/*
 * Runs the store against real files: name cleaning, time stamps and ids, whole-file JSON writes,
 * saved states, series, illustrations with their usages, and search. The StoreTest cases each get
 * a new folder and a store rooted in it, so no case sees another's records. Calls go through the
 * store's public methods, and many tests then read the file back with read_json, file_bytes or
 * names_in, so that the returned value and the stored one are both pinned. States the store would
 * not write itself, such as broken or foreign files, are planted by hand with put_file or
 * write_json before the store is asked to read them.
 */
#include "core/error.h"
#include "store/orvant_store.h"
#include "support/temp_dir.h"

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <thread>

namespace orvant::store {
namespace {

using orvant::testing_support::file_bytes;
using orvant::testing_support::names_in;
using orvant::testing_support::TempDir;

// The parent folders are made first because an ofstream does not create them. Binary mode keeps
// line ends as given, and the stream is a temporary, so the file is closed when the statement ends
// and can be read straight after.
void put_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Checks the shape only, not whether the date exists. Used with regex_match, which needs the whole
// string to fit, so a fraction of a second or a zone suffix would fail.
const std::regex NOW_FORM(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})");

class StoreTest : public ::testing::Test {
protected:
    // Must stay above store: members are built in the order they are declared, so the folder
    // exists before the store gets its path, and on teardown the store goes first.
    TempDir dir;
    Store store{dir.path()};
    // The folder checks further down expect this user's files under users_data/local.
    const std::string user{DEFAULT_USER};
};

// ---- names, times, identifiers ------------------------------------------------------------------

TEST(SafeName, Cases) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Characters outside the kept set become underscores, underscores at either end are trimmed,
    // and a name with nothing left becomes "user". So "é-b" ends as "-b", and "日本" leaves nothing
    // and falls back. The three-byte character in "x日y" yields one underscore, not one for each
    // byte.
    const Case cases[] = {
        {"../x y", ".._x_y"}, {"", "user"},    {"___", "user"},     {"local", "local"},
        {"_a_b_", "a_b"},     {"é-b", "-b"},   {"a/b\\c", "a_b_c"}, {"Sermon.v2-final", "Sermon.v2-final"},
        {"日本", "user"},     {"x日y", "x_y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(_safe(c.in), c.out);
    }
}

TEST(Stamps, NowAndIdentifierForms) {
    EXPECT_TRUE(std::regex_match(_now(), NOW_FORM)) << _now();
    // A repeated id would collapse in the set and leave it with fewer than 100 entries.
    std::set<std::string> ids;
    for (int i = 0; i < 100; ++i) {
        std::string id = _new_id();
        ASSERT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{12}"))) << id;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 100u);
}

// ---- file primitives ----------------------------------------------------------------------------

TEST(FilePrimitives, WriteReplacesWholeAndLeavesNoTemporaryFile) {
    TempDir dir;
    // Neither "a" nor "b" exists yet, so the first write also has to create the folders.
    fs::path target = dir.path() / "a" / "b" / "list.json";
    write_json(target, Json::array({1, 2, 3}));
    write_json(target, Json{{"name", "Grâce"}, {"list", {1}}});
    // A temporary file left beside the target would show up as a second name.
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"list.json"});
    // Pins the exact format: two-space indent, no newline at the end, accented letters written as
    // they are rather than escaped, and keys in the order they were set. Sorted keys would put
    // "list" before "name".
    EXPECT_EQ(file_bytes(target), "{\n  \"name\": \"Grâce\",\n  \"list\": [\n    1\n  ]\n}");
    EXPECT_EQ(read_json(target, nullptr), (Json{{"name", "Grâce"}, {"list", {1}}}));
}

TEST(FilePrimitives, ReadGivesTheDefaultForMissingOrBrokenFiles) {
    TempDir dir;
    // A null content means that no file is made at all, which is a different case from "", where
    // an empty file exists.
    const std::pair<const char*, const char*> cases[] = {
        {"missing", nullptr}, {"empty", ""}, {"cut short", "[1, 2"}, {"not json", "hello"}, {"bad bytes", "\xff\xfe["}};
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        fs::path p = dir.path() / name;
        if (content)
            put_file(p, content);
        // The default is an object that none of the inputs could produce, so getting it back shows
        // that the fallback was taken.
        EXPECT_EQ(read_json(p, Json{{"default", true}}), (Json{{"default", true}}));
    }
}

TEST(FilePrimitives, FailedReplaceKeepsTheOldFileAndRemovesTheTemporary) {
    TempDir dir;
    // A folder in the target's place makes the rename fail.
    fs::path target = dir.path() / "taken.json";
    // The inner folder gives the last check of this block something to find: the failed write must
    // leave the folder and its content in place.
    fs::create_directories(target / "inner");
    EXPECT_THROW(write_json(target, Json::array()), OrvantError);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taken.json"});
    EXPECT_TRUE(fs::is_directory(target / "inner"));

    // A file where the folder should be: the folder cannot be made, the write reports it.
    put_file(dir.path() / "plain", "x");
    // The failure to create a folder must surface as OrvantError too, so callers have one type to
    // catch for both kinds of failed write.
    EXPECT_THROW(write_json(dir.path() / "plain" / "list.json", Json::array()), OrvantError);
    EXPECT_EQ(file_bytes(dir.path() / "plain"), "x");
}

// ---- projects -----------------------------------------------------------------------------------

TEST_F(StoreTest, SavingAnAreaTwiceKeepsOneFileAndListsTheSecondSave) {
    store.save_state(user, "sermon", {{"topic", "First"}});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The extra parentheses around the Json value are needed: the preprocessor splits macro
    // arguments at commas inside braces, but not at those inside parentheses.
    EXPECT_EQ(store.save_state(user, "sermon", {{"topic", "Second"}}), (Json{{"ok", true}}));

    fs::path folder = dir.path() / "users_data" / "local" / "projects";
    ASSERT_EQ(names_in(folder), std::vector<std::string>{"sermon.json"});
    Json record = read_json(folder / "sermon.json", nullptr);
    EXPECT_EQ(record["area"], "sermon");
    EXPECT_TRUE(std::regex_match(record["saved"].get<std::string>(), NOW_FORM));
    // The float type matters, not just the number: a whole-second integer here would fail.
    ASSERT_TRUE(record["ts"].is_number_float());

    // The listing is an object keyed by area, with a summary per area: topic and title drawn from
    // the snapshot, saved and ts copied from the record. load_state below returns the bare
    // snapshot without these stamps.
    Json listed = store.list_states(user);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed["sermon"]["topic"], "Second");
    EXPECT_EQ(listed["sermon"]["saved"], record["saved"]);
    EXPECT_EQ(listed["sermon"]["ts"], record["ts"]);
    EXPECT_EQ(store.load_state(user, "sermon"), (Json{{"topic", "Second"}}));
}

// Every time a record carries comes from the store's clock: a fixed one gives the same stamps.
TEST_F(StoreTest, RecordTimesComeFromTheStoresClock) {
    const clock::Clock fixed{[] { return 1700000000.5; }}; // 2023-11-14 or -15, by the time zone
    const Store timed(dir.path() / "timed", fixed);
    const std::string now = fixed.now_iso();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It accepts both the 14th and the 15th, which keeps the test independent of the machine's
    // time zone.
    ASSERT_EQ(now.rfind("2023-11-1", 0), 0u) << now;

    timed.save_state(user, "sermon", {{"topic", "Kept"}});
    const Json record = read_json(timed.projects_dir(user) / "sermon.json", nullptr);
    EXPECT_EQ(record["saved"], now);
    // The half second survives in ts. Since .5 has an exact binary form, comparing for equality is
    // sound even after the trip through text.
    EXPECT_EQ(record["ts"], 1700000000.5);
    // A saved state does not count as a listed project. The entry appears once archive_project has
    // run, and carries the same stamp.
    EXPECT_EQ(timed.list_projects(user).size(), 0u);
    ASSERT_EQ(timed.archive_project(user, "sermon")["ok"], true);
    EXPECT_EQ(timed.list_projects(user)[0]["saved"], now);

    const Json series = timed.upsert_series(user, {{"title", "Romans"}});
    const Json stored = timed.get_series(user)[0];
    EXPECT_EQ(stored["created"], now);
    EXPECT_EQ(stored["updated"], now);
    (void)series;
    const std::string id = timed.upsert_illustration(user, {{"title", "x"}})["id"];
    EXPECT_EQ(timed.search_illustrations(user, "")[0]["created"], now);
    // No date is passed, so the store fills in the day from its clock: the first ten characters of
    // the full stamp.
    EXPECT_EQ(timed.record_usage(user, id, {{"sermon", "A"}})["usages"][0]["date"], now.substr(0, 10));
}

// Saves take no lock: each thread writes its own temporary file, so concurrent saves of one area
// never fail or tear the file, and leave no temporary behind.
TEST_F(StoreTest, ConcurrentSavesOfOneAreaLeaveOneWholeRecord) {
    constexpr int THREADS = 16, SAVES = 20;
    // Atomic because the threads all add to it without a lock.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // The index is captured by value because the loop changes it while earlier threads may
        // still be running. The rest is captured by reference, which holds because the threads are
        // joined before those variables go out of scope.
        threads.emplace_back([&, t] {
            for (int i = 0; i < SAVES; ++i) {
                // An exception leaving a thread's function would end the whole process, so
                // failures are counted here and checked after the join.
                try {
                    // The 20000 characters of padding make the file large enough for a torn or
                    // mixed write to show, either as JSON that does not parse or as a pad of the
                    // wrong length.
                    store.save_state(user, "sermon",
                                     {{"topic", "t" + std::to_string(t)}, {"pad", std::string(20000, 'x')}});
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    }
    // Joining comes before the checks: an ASSERT that returned early with threads still joinable
    // would terminate the program.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(names_in(store.projects_dir(user)), std::vector<std::string>{"sermon.json"});
    // Which of the 320 saves lands last is up to the scheduler, so the test looks at the pad, the
    // same in each of them, and leaves the topic alone.
    auto snapshot = store.load_state(user, "sermon");
    ASSERT_TRUE(snapshot);
    EXPECT_EQ((*snapshot)["pad"].get<std::string>().size(), 20000u);
}

TEST_F(StoreTest, AreaAndUserNamesAreMadeSafe) {
    store.save_state("../x y", "../../evil area", {{"topic", "t"}});
    // With the slashes replaced, the dots are just part of one file name and no longer lead out of
    // the folder. Loading takes the raw names again, so it must clean them the same way as saving.
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "users_data" / ".._x_y" / "projects" / ".._.._evil_area.json"));
    EXPECT_EQ(store.load_state("../x y", "../../evil area"), (Json{{"topic", "t"}}));
}

TEST_F(StoreTest, ListedTopicAndTitleComeFromSnapshotThenSession) {
    struct Case {
        const char* area;
        Json snapshot;
        const char* topic;
        const char* title;
    };
    // The snapshot's own topic wins over the session's. An empty one counts as missing, so "c"
    // takes "Psalm 23" from the session. A session that is not an object is ignored, and a
    // snapshot that is an array still gets listed, with both texts empty.
    const std::vector<Case> cases = {
        {"a", {{"topic", "John 3"}, {"session", {{"title", "Born Again"}}}}, "John 3", "Born Again"},
        {"b", {{"session", {{"topic", "Romans 8"}}}}, "Romans 8", ""},
        {"c", {{"topic", ""}, {"session", {{"topic", "Psalm 23"}, {"title", "Shepherd"}}}}, "Psalm 23", "Shepherd"},
        {"d", {{"topic", "Ruth"}, {"session", "not an object"}}, "Ruth", ""},
        {"e", Json::array({1, 2}), "", ""},
    };
    for (const auto& c : cases)
        store.save_state(user, c.area, c.snapshot);
    Json listed = store.list_states(user);
    ASSERT_EQ(listed.size(), cases.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.area);
        EXPECT_EQ(listed[c.area]["topic"], c.topic);
        EXPECT_EQ(listed[c.area]["title"], c.title);
    }
}

TEST_F(StoreTest, ListingPassesOverFilesThatAreNotProjectRecords) {
    // Each planted file fails for a different reason: cut-off JSON, a list instead of an object, a
    // wrong extension, a leftover temporary name, and a folder with a .json name.
    fs::path folder = store.projects_dir(user);
    put_file(folder / "broken.json", "{\"snapshot\": ");
    put_file(folder / "list.json", "[1, 2]");
    put_file(folder / "notes.txt", "{}");
    put_file(folder / "sermon.json.4242.139.tmp", "{\"snapshot\": {\"topic\": \"half\"}}");
    put_file(folder / "bare.json", "{}");
    fs::create_directories(folder / "folder.json");

    Json listed = store.list_states(user);
    // An empty object is still a record: it is listed with blank texts and a ts of 0. The others
    // must vanish without stopping the listing.
    EXPECT_EQ(listed, (Json{{"bare", {{"topic", ""}, {"title", ""}, {"saved", ""}, {"ts", 0}}}}));
    EXPECT_EQ(store.load_state(user, "broken"), std::nullopt);
    EXPECT_EQ(store.load_state(user, "list"), std::nullopt);
    EXPECT_EQ(store.load_state(user, "absent"), std::nullopt);
    // A user with no folder gives an empty object rather than an error or null.
    EXPECT_EQ(store.list_states("nobody"), Json::object());
}

// ---- series -------------------------------------------------------------------------------------

TEST_F(StoreTest, SeriesUpsertSetsIdentityAndReplacesInPlace) {
    // No id is given, so the store makes one, but a created time that the caller supplies is kept.
    Json first = store.upsert_series(user, {{"title", "Advent"}, {"created", "2020-01-01T00:00:00"}});
    Json second = store.upsert_series(user, {{"title", "Lent"}});
    ASSERT_TRUE(std::regex_match(first["id"].get<std::string>(), std::regex("[0-9a-f]{12}")));
    EXPECT_EQ(first["created"], "2020-01-01T00:00:00");
    EXPECT_TRUE(std::regex_match(second["created"].get<std::string>(), NOW_FORM));
    EXPECT_TRUE(std::regex_match(second["updated"].get<std::string>(), NOW_FORM));

    // An update without `created` gets a new one: the stored value is not carried over.
    Json updated = store.upsert_series(user, {{"id", first["id"]}, {"title", "Advent, revised"}});
    EXPECT_NE(updated["created"], "2020-01-01T00:00:00");
    EXPECT_TRUE(std::regex_match(updated["created"].get<std::string>(), NOW_FORM));

    Json list = store.get_series(user);
    ASSERT_EQ(list.size(), 2u);
    // The update stays in first place with its new content; it is not moved behind "Lent".
    EXPECT_EQ(list[0], updated);
    EXPECT_EQ(list[1], second);

    // An id that is not stored yet is taken as given and the entry is appended, so upsert does not
    // demand that the id exist.
    Json kept = store.upsert_series(user, {{"id", "chosen-id"}, {"title", "Mine"}});
    EXPECT_EQ(kept["id"], "chosen-id");

    EXPECT_EQ(store.delete_series(user, first["id"].get<std::string>()), (Json{{"ok", true}}));
    // Deleting an unknown id also reports ok and leaves the list as it was, so the answer does not
    // tell whether something was removed.
    EXPECT_EQ(store.delete_series(user, "no-such-id"), (Json{{"ok", true}}));
    list = store.get_series(user);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["title"], "Lent");
    EXPECT_EQ(list[1]["title"], "Mine");
}

TEST_F(StoreTest, SeriesUsageCollectsWhatTheWeeksUsed) {
    // The second week has only empty texts and adds nothing, and the string among the weeks is
    // passed over. The last entry is fourth in the list but must be reported as week 3, because
    // the number comes from its n field and not from its position.
    store.upsert_series(
        user, {{"id", "s1"},
               {"weeks",
                {{{"n", 1}, {"governingImage", "A lamp"}, {"illustrationsUsed", {"i1", "i2"}}, {"topic", "John 1"}},
                 {{"n", 2}, {"governingImage", ""}, {"topic", ""}},
                 "not a week",
                 {{"n", 3}, {"illustrationsUsed", {"i3"}}, {"topic", "John 3"}}}}});
    // A second series with an image of its own shows that the result is limited to the id asked
    // for.
    store.upsert_series(user, {{"id", "other"}, {"weeks", {{{"n", 1}, {"governingImage", "A door"}}}}});

    EXPECT_EQ(store.series_usage(user, "s1"),
              (Json{{"images", {{{"week", 1}, {"image", "A lamp"}}}},
                    {"illustrations",
                     {{{"week", 1}, {"illustration", "i1"}},
                      {{"week", 1}, {"illustration", "i2"}},
                      {{"week", 3}, {"illustration", "i3"}}}},
                    {"passages", {{{"week", 1}, {"passage", "John 1"}}, {{"week", 3}, {"passage", "John 3"}}}}}));
    // An unknown id gives the same three keys with empty lists, so a caller can read them without
    // checking first.
    Json empty = {{"images", Json::array()}, {"illustrations", Json::array()}, {"passages", Json::array()}};
    EXPECT_EQ(store.series_usage(user, "unknown"), empty);
}

TEST_F(StoreTest, DamagedOrNonListFilesReadAsEmptyAndAreReplacedCleanly) {
    const std::pair<const char*, const char*> cases[] = {{"not json", "[{\"id\": \"x\""},
                                                         {"object", "{\"id\": \"x\"}"},
                                                         {"text", "\"x\""},
                                                         {"empty", ""},
                                                         {"binary", "\x00\x01\xff"}};
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        // Planted afresh in each round, because the upserts below replace both files with good
        // lists.
        put_file(store.series_path(user), content);
        put_file(store.illustrations_path(user), content);
        EXPECT_EQ(store.get_series(user), Json::array());
        EXPECT_EQ(store.search_illustrations(user, ""), Json::array());
        EXPECT_EQ(store.series_usage(user, "x")["images"], Json::array());

        Json s = store.upsert_series(user, {{"title", "New"}});
        Json i = store.upsert_illustration(user, {{"title", "New"}});
        // The unreadable content counts as an empty list, so the new entry is the only one in the
        // file afterwards.
        EXPECT_EQ(read_json(store.series_path(user), nullptr), Json::array({s}));
        EXPECT_EQ(read_json(store.illustrations_path(user), nullptr), Json::array({i}));
    }
}

TEST_F(StoreTest, NonObjectsAreRefused) {
    EXPECT_THROW(store.upsert_series(user, Json::array()), OrvantError);
    EXPECT_THROW(store.upsert_illustration(user, "text"), OrvantError);
    // The refusal comes before any write: the series file has not even been created.
    EXPECT_FALSE(fs::exists(store.series_path(user)));
}

// ---- illustrations ------------------------------------------------------------------------------

TEST_F(StoreTest, IllustrationUpdateKeepsStoredCreatedAndUsages) {
    Json stored = store.upsert_illustration(user, {{"title", "The bridge"}});
    // A new illustration is given empty lists for usages and tags, so later reads can rely on both
    // being there.
    EXPECT_EQ(stored["usages"], Json::array());
    EXPECT_EQ(stored["tags"], Json::array());
    EXPECT_TRUE(std::regex_match(stored["created"].get<std::string>(), NOW_FORM));
    std::string id = stored["id"];
    store.record_usage(user, id, {{"sermon", "Easter"}, {"date", "2026-04-05"}});
    store.upsert_illustration(user, {{"title", "Another"}});

    // The update tries to overwrite everything. Title and tags are taken from it, but created and
    // usages come from the stored entry, so usages change through record_usage alone in this test.
    // Series behave differently: their created is not carried over.
    Json update = {{"id", id},
                   {"title", "The long bridge"},
                   {"created", "1999-01-01T00:00:00"},
                   {"usages", {{{"sermon", "forged"}}}},
                   {"tags", {"grace"}}};
    Json result = store.upsert_illustration(user, update);
    EXPECT_EQ(result["created"], stored["created"]);
    ASSERT_EQ(result["usages"].size(), 1u);
    EXPECT_EQ(result["usages"][0]["sermon"], "Easter");
    EXPECT_EQ(result["title"], "The long bridge");
    EXPECT_EQ(result["tags"], Json::array({"grace"}));

    Json all = read_json(store.illustrations_path(user), nullptr);
    ASSERT_EQ(all.size(), 2u);
    // What upsert returned is what was stored, and the updated entry kept its place ahead of
    // "Another".
    EXPECT_EQ(all[0], result);
    EXPECT_EQ(all[1]["title"], "Another");

    store.delete_illustration(user, id);
    store.delete_illustration(user, "no-such-id");
    all = read_json(store.illustrations_path(user), nullptr);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["title"], "Another");
}

TEST_F(StoreTest, UsageRecordsFillDefaults) {
    std::string id = store.upsert_illustration(user, {{"title", "x"}})["id"];
    struct Case {
        const char* name;
        Json usage;
        Json expected; // null date = today
    };
    // An empty date is treated like a missing one. Missing texts become empty strings, and a key
    // outside the four known ones, such as "extra", is dropped.
    const std::vector<Case> cases = {
        {"no date", {{"sermon", "A"}}, {{"sermon", "A"}, {"date", nullptr}, {"audience", ""}, {"note", ""}}},
        {"empty date",
         {{"date", ""}, {"audience", "youth"}},
         {{"sermon", ""}, {"date", nullptr}, {"audience", "youth"}, {"note", ""}}},
        {"given date",
         {{"date", "2025-12-24"}, {"note", "n"}, {"extra", 1}},
         {{"sermon", ""}, {"date", "2025-12-24"}, {"audience", ""}, {"note", "n"}}},
    };
    // All cases add to the same illustration, so the expected length grows by one each round. The
    // increment inside the ASSERT is sound because the macro evaluates its arguments once.
    std::size_t count = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string before = _now().substr(0, 10);
        Json result = store.record_usage(user, id, c.usage);
        std::string after = _now().substr(0, 10);
        ASSERT_EQ(result["ok"], true);
        ASSERT_EQ(result["usages"].size(), ++count);
        Json got = result["usages"].back();
        Json expected = c.expected;
        if (expected["date"].is_null()) {
            // Around midnight the day may turn between the two readings.
            EXPECT_TRUE(got["date"] == before || got["date"] == after) << got["date"];
            // Filling in the accepted date lets the next check compare whole records, which also
            // catches a surplus key.
            expected["date"] = got["date"];
        }
        EXPECT_EQ(got, expected);
    }
    EXPECT_EQ(read_json(store.illustrations_path(user), nullptr)[0]["usages"].size(), count);
}

TEST_F(StoreTest, UsageForAnUnknownIdWritesNothing) {
    store.upsert_illustration(user, {{"id", "known"}, {"title", "x"}});
    std::string before = file_bytes(store.illustrations_path(user));
    // An unknown id is an ordinary answer with ok false, not an exception.
    EXPECT_EQ(store.record_usage(user, "unknown", {{"sermon", "A"}}), (Json{{"ok", false}, {"error", "not found"}}));
    EXPECT_EQ(file_bytes(store.illustrations_path(user)), before);
}

// ---- search -------------------------------------------------------------------------------------

std::vector<std::string> titles(const Json& list) {
    // Reduces a result to its titles in order, so a failed ranking prints as a short list. An item
    // without a title shows as "?" instead of throwing.
    std::vector<std::string> out;
    for (const auto& item : list)
        out.push_back(item.value("title", "?"));
    return out;
}

TEST_F(StoreTest, SearchScoresAndOrders) {
    // Scores for "bridge grace": 7 (two occurrences + title), 4 (tag occurrence + tags), and fillers
    // whose plain occurrence counts (no title, no tags) pin the scores between and around them.
    auto filler = [](const char* title, int n) {
        // The titles passed in, such as "f3", contain neither query word, so the score equals n
        // and nothing is added for the title.
        std::string text;
        for (int i = 0; i < n; ++i)
            text += "grace ";
        return Json{{"title", title}, {"text", text}};
    };
    Json items = Json::array({
        {{"title", "Grace note"}, {"text", "four"}, {"tags", {"quiet"}}}, // 1 + 5 = 6
        filler("f3", 3),
        {{"title", "Tagged"}, {"text", "a story"}, {"tags", {"Grace"}}}, // 1 + 3 = 4
        filler("f4", 4),
        {{"title", "The bridge"}, {"text", "A story about a bridge."}}, // 2 + 5 = 7
        filler("f5", 5),
        {{"title", "Nothing here"}, {"text", "at all"}},
        {{"title", "Refs"}, {"scriptureRefs", {"Eph 2:8"}}, {"source", "A graceful BRIDGE"}}, // 2
    });
    for (const auto& item : items)
        store.upsert_illustration(user, item);

    // Case and surplus blanks in the query do not count. The scores run 7, 6, 5, 4, 4, 3, 2:
    // "Tagged" and "f4" tie and keep their stored order, and "Nothing here" scores 0 and is left
    // out. "Refs" earns a point from "graceful", so a match inside a longer word counts.
    EXPECT_EQ(titles(store.search_illustrations(user, "  Bridge   GRACE ")),
              (std::vector<std::string>{"The bridge", "Grace note", "f5", "Tagged", "f4", "f3", "Refs"}));
    EXPECT_EQ(titles(store.search_illustrations(user, "eph 2:8")), std::vector<std::string>{"Refs"});
    EXPECT_EQ(store.search_illustrations(user, "zebra"), Json::array());
}

TEST_F(StoreTest, SearchCountsNonOverlappingOccurrences) {
    store.upsert_illustration(user, {{"title", "t1"}, {"text", "aaaa"}});        // "aa": 2
    store.upsert_illustration(user, {{"title", "t2"}, {"text", "aaa aaa aaa"}}); // "aa": 3
    // The entry stored second comes out first, so its place is due to the score and not to stored
    // order.
    EXPECT_EQ(titles(store.search_illustrations(user, "aa")), (std::vector<std::string>{"t2", "t1"}));
}

TEST_F(StoreTest, EmptyQueryListsNewestFirst) {
    const Json items = Json::array({
        {{"title", "old"}, {"created", "2024-01-01T00:00:00"}},
        {{"title", "none"}, {"created", nullptr}},
        {{"title", "new"}, {"created", "2026-05-01T09:00:00"}},
        {{"title", "tie 1"}, {"created", "2025-01-01T00:00:00"}},
        {{"title", "tie 2"}, {"created", "2025-01-01T00:00:00"}},
    });
    // Written directly: the store would stamp a missing `created`.
    Json stored = items;
    // Removes the key altogether instead of leaving a null, to cover an entry that never had a
    // created time.
    stored[1].erase("created");
    write_json(store.illustrations_path(user), stored);
    // A query of blanks holds no words and must behave like an empty one: nothing is filtered out,
    // equal times keep their stored order, and the undated entry comes last.
    for (const char* q : {"", "   "}) {
        SCOPED_TRACE(std::string("query '") + q + "'");
        EXPECT_EQ(titles(store.search_illustrations(user, q)),
                  (std::vector<std::string>{"new", "tie 1", "tie 2", "old", "none"}));
    }
}

} // namespace
} // namespace orvant::store
