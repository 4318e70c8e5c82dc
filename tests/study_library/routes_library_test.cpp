/*
 * Checks the library summary and the commentator list, first by calling their functions directly
 * and then through the app's route table. Direct calls pass in the library, the model name and a
 * function giving uploaded names, so each input can be varied alone. The route test sends requests
 * to an App and compares builds with and without the "ingest" component. Small temporary folders
 * cover the finer rules for reading notes.
 */
#include "apps/components.h"
#include "core/error.h"
#include "core/files.h"
#include "core/paths.h"
#include "service/routes/library.h"
#include "support.h"

#include <gtest/gtest.h>

namespace orvant::service {
namespace {

using testing_support::closed_v2_url;
using testing_support::fixture_root;
using testing_support::TempDir;
namespace fs = std::filesystem;

TEST(LibrarySummary, CountsSeriesAndModel) {
    const study_library::Library library(fixture_root(), closed_v2_url());
    // Without a provider model the summary names the local one and deep is false; passing a model
    // name changes both. The series names are given without link brackets.
    const Json expected_local = {
        {"kjv", 4},
        {"commentary_notes", 13},
        {"series", {"Matthew Henry's Concise Commentary", "Gill's Exposition", "Plain series name"}},
        {"baptist", 3},
        {"history", 2},
        {"model", "gemma4:26b (local)"},
        {"deep", false}};
    EXPECT_EQ(library_summary(library, std::nullopt), expected_local);
    const Json deep = library_summary(library, std::string("provider-model"));
    EXPECT_EQ(deep["model"], "provider-model");
    EXPECT_EQ(deep["deep"], true);

    TempDir empty;
    // The temporary folder exists but "missing" inside it does not. A library root that is absent
    // must give zero counts and an empty array, not an exception.
    const study_library::Library none(empty.path() / "missing", closed_v2_url());
    EXPECT_EQ(library_summary(none, std::nullopt)["series"], Json::array());
    EXPECT_EQ(library_summary(none, std::nullopt)["kjv"], 0);
}

TEST(CommentatorList, EachCommentatorOnceSortedByRankThenName) {
    const study_library::Library library(fixture_root(), closed_v2_url());
    // The uploaded names test three rules: an exact repeat of a vault name is merged, a name
    // differing only in case stays separate, and an empty name is dropped. Six vault names plus
    // two new ones make eight.
    const Json list = commentator_list(library, [] {
        return std::vector<std::string>{"Matthew Henry", "matthew henry", "", "Zed Author"};
    });
    std::vector<std::string> names;
    for (const auto& item : list)
        names.push_back(item["name"].get<std::string>());
    EXPECT_EQ(names, (std::vector<std::string>{"John Gill", "C. H. Spurgeon", "C. I. Scofield", "Matthew Henry",
                                               "matthew henry", "Albert Barnes", "Aaron Unranked", "Zed Author"}));
    // The lower-case name still gets a rank of its own, 8, so the rank lookup ignores case
    // although the merging does not.
    EXPECT_EQ(list[4], (Json{{"name", "matthew henry"}, {"series", "Uploaded resource"}, {"rank", 8}}));
    EXPECT_EQ(list[2], (Json{{"name", "C. I. Scofield"}, {"series", ""}, {"rank", 7}}));

    const Json without_intake = commentator_list(library, nullptr);
    EXPECT_EQ(without_intake.size(), 6u);
    // An exception from the function that gives uploaded names must not lose the vault's own
    // commentators; the list is the same as with no function at all.
    const Json failing = commentator_list(library, []() -> std::vector<std::string> { throw OrvantError("bad"); });
    EXPECT_EQ(failing, without_intake);
}

TEST(CommentatorList, FirstSeriesMetStays) {
    TempDir dir;
    dir.write("Resources/Commentaries/Ruth/one.md", "commentator: Same Person\nseries: First\n");
    dir.write("Resources/Commentaries/Ruth/two.md", "commentator: Same Person\nseries: Second\n");
    // Only notes exactly one folder below Commentaries count. This one lies too high and the one
    // in Deeper too low, so neither name may appear.
    dir.write("Resources/Commentaries/loose.md", "commentator: Top Level\n");
    dir.write("Resources/Commentaries/Ruth/Deeper/three.md", "commentator: Too Deep\n");
    // The 1500 letters fill the whole head that is searched, so the commentator line after them is
    // never seen.
    dir.write("Resources/Commentaries/Ruth/late.md", std::string(1500, 'x') + "\ncommentator: Past The Head\n");
    // The head is counted in characters: wide ones put this line past 1500 bytes but not past 1500 characters.
    std::string wide;
    // Each round adds 2 characters in 6 bytes, so 350 rounds give 700 characters but 2100 bytes. A
    // head measured in bytes would miss the name that follows.
    for (int i = 0; i < 350; ++i)
        wide += "\xc3\xa9\xf0\x9d\x94\x8a"; // é and a four-byte letter
    dir.write("Resources/Commentaries/Ruth/wide.md", wide + "\ncommentator: Wide Head\nseries: Wide\n");
    // Directory order is not fixed by the standard, so the test walks the folder itself to learn
    // which of the two notes is met first and expects that one's series.
    std::string first;
    for (const auto& e : fs::directory_iterator(dir.path() / "Resources/Commentaries/Ruth"))
        if (e.path().filename() == "one.md" || e.path().filename() == "two.md")
            if (first.empty())
                first = e.path().filename() == "one.md" ? "First" : "Second";
    const study_library::Library library(dir.path(), closed_v2_url());
    EXPECT_EQ(commentator_list(library, nullptr),
              (Json::array({Json{{"name", "Same Person"}, {"series", first}, {"rank", 18}},
                            Json{{"name", "Wide Head"}, {"series", "Wide"}, {"rank", 18}}})));
}

TEST(LibraryRoutes, AnswerThroughTheRouteTable) {
    const App app{apps::components()};
    Request r;
    r.method = "GET";
    r.remote_addr = "127.0.0.1";
    r.path = "/api/library";
    const Response summary = app.handle(r);
    EXPECT_EQ(summary.status, 200);
    const auto body = json_text::parse(summary.body);
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["kjv"], 4);
    EXPECT_EQ((*body)["commentary_notes"], 13);
    EXPECT_EQ((*body)["deep"], false);

    // Names recorded by intake join the list when intake is part of the build.
    files::write_whole(paths::data_dir() / "uploaded_authors.json",
                       R"([{"name": "Uploaded Writer", "added": "2026-01-01"}, {"name": ""}])");
    r.path = "/api/commentaries";
    const Response list = app.handle(r);
    EXPECT_EQ(list.status, 200);
    const auto commentators = json_text::parse(list.body);
    ASSERT_TRUE(commentators && commentators->is_array());
    EXPECT_EQ((*commentators)[0]["name"], "John Gill");
    // The uploaded name sorts last when it is present. Comparing with app.has lets the same test
    // pass in builds with and without that component.
    const bool uploaded = commentators->back()["name"] == "Uploaded Writer";
    EXPECT_EQ(uploaded, app.has("ingest"));

    Options options;
    options.without = {"ingest"};
    const App without_intake(apps::components(), options);
    const auto plain = json_text::parse(without_intake.handle(r).body);
    // The request still asks for the commentator list. The file of uploaded names is still there,
    // but without the component only the six vault names remain.
    EXPECT_EQ(plain->size(), 6u);
}

TEST(LibrarySummary, SeriesOfAliasedLinksAreTheirTargets) {
    TempDir root;
    // Of "[[target|alias]]" only the target is kept, and text after a link, such as "(short)", is
    // dropped. A line without a link is taken whole, and the order of the lines is kept.
    root.write("Resources/Commentaries/Commentaries.md",
               "- [[Gill's Exposition|Gill]]\n- [[Matthew Henry's Concise Commentary]] (short)\n- Plain name\n");
    const study_library::Library library(root.path(), closed_v2_url());
    EXPECT_EQ(library_summary(library, std::nullopt)["series"],
              Json({"Gill's Exposition", "Matthew Henry's Concise Commentary", "Plain name"}));
}

} // namespace
} // namespace orvant::service
