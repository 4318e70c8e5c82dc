/*
 * Calls the two verification routes of a service::App in process and checks the JSON reports they
 * give back. A global gtest environment points the scripture and library settings at the test data
 * before the first test runs. Each test then builds its own App, some with a component left out or
 * the environment changed first, so that the fallback answers are covered as well as the normal
 * ones. The reports come through answer, which also expects status 200, so a degraded report still
 * has to be a successful response.
 */
#include "apps/components.h"
#include "service/app.h"
#include "support/closed_port.h"
#include "support/scoped_settings.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace orvant::service {
namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

const std::string DATA = std::string(ORVANT_TEST_DATA_DIR) + "/verify";

// The chapter store's locations are fixed at its first use, so the settings are set before any test.
class VerifyEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("ORVANT_PRO_DATA_DIR", m_data.path().c_str(), 1);
        testing_support::change_settings([](settings::Settings& s) {
            s.library_dir = DATA + "/library";
            s.vault_kjv = DATA + "/kjv";
        });
        ::unsetenv("ORVANT_PRO_RESOURCES");
        ::unsetenv("ORVANT_PRO_MODE");
    }

private:
    // A member rather than a local of SetUp: the environment variable goes on naming this path
    // after SetUp returns, and gtest keeps the environment object until the run is over.
    TempDir m_data;
};

// The variable exists for its initializer, which registers the environment before main runs the
// tests. gtest takes ownership of the object and deletes it, so nothing here may.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new VerifyEnvironment);

Response post(const App& app, const std::string& path, const Json& body) {
    Request r;
    r.method = "POST";
    r.path = path;
    r.body = body.dump();
    r.remote_addr = "127.0.0.1";
    return app.handle(r);
}

Options without(const char* label) {
    Options options;
    options.without = {label};
    return options;
}

// The status check does not stop the test, so the body is parsed even after a wrong status; a body
// that is not JSON throws and fails the test that way.
Json answer(const App& app, const std::string& path, const Json& body) {
    const Response response = post(app, path, body);
    EXPECT_EQ(response.status, 200);
    return Json::parse(response.body);
}

const char* const CITED = "Old Commentary writes, \"The love of God is the spring of all our hope\" and so on.";

TEST(VerifyRoutes, ScriptureReport) {
    App app{apps::system()};
    Json report =
        answer(app, "/api/verify-scripture",
               {{"text", "In John 3:16, \"For God so loved the world, that he gave his only begotten Son\""}});
    EXPECT_EQ(report.at("results").at(0).at("status"), "ok");
    // The words again agree with the KJV, so it is the named translation that turns the status
    // from "ok" to "not-kjv".
    report =
        answer(app, "/api/verify-scripture", {{"text", "John 3:16 \"For God so loved\""}, {"translation", "nkjv"}});
    EXPECT_EQ(report.at("results").at(0).at("status"), "not-kjv");
    // Missing or mistyped members read as their defaults.
    report = answer(app, "/api/verify-scripture", {{"text", 42}, {"translation", nullptr}});
    EXPECT_EQ(report.at("checked"), 0);
    // With no members at all the summary still has its not_kjv count, unlike the empty summary
    // object expected when the module is left out.
    EXPECT_EQ(answer(app, "/api/verify-scripture", Json::object()).at("summary").at("not_kjv"), 0);
}

TEST(VerifyRoutes, ModuleMissing) {
    App app(apps::system(), without("verify"));
    // Compared as a whole object, so an extra member fails too. One body with both text and topic
    // serves the two routes, which must give the same answer.
    const Json expected = {{"checked", 0},
                           {"results", Json::array()},
                           {"summary", Json::object()},
                           {"error", "verify module unavailable"}};
    for (const char* path : {"/api/verify-scripture", "/api/verify-citations"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(answer(app, path, {{"text", CITED}, {"topic", "John 3"}}), expected);
    }
}

TEST(VerifyRoutes, CitationsThroughTheResourceLibrary) {
    App app{apps::system()};
    Json report = answer(app, "/api/verify-citations", {{"text", CITED}, {"topic", "John 3"}});
    EXPECT_EQ(report.at("checked"), 1) << report.dump(2);
    EXPECT_EQ(report.at("results").at(0).at("status"), "found");
    EXPECT_EQ(report.at("sources_checked_against"), Json::array({"Resource Library"}));

    // Nothing gathered for the scope: nothing is judged.
    report = answer(app, "/api/verify-citations", {{"text", CITED}, {"topic", "grace"}});
    EXPECT_EQ(report.at("checked"), 0);
    EXPECT_EQ(report.at("sources_checked_against"), Json::array());
}

TEST(VerifyRoutes, UnreachableHostedLibraryGivesAnEmptyReport) {
    // A port that was free a moment ago and has nothing listening now.
    const int port = testing_support::closed_loopback_port();
    ASSERT_NE(port, 0);
    const std::string server = "http://127.0.0.1:" + std::to_string(port);

    // Both variables are declared before app, so they are in place while it is built and answers,
    // and are destroyed after it.
    ScopedEnv remote("ORVANT_PRO_RESOURCES", "remote");
    ScopedEnv base("ORVANT_PRO_SERVER", server.c_str());
    App app{apps::system()};
    const Json report = answer(app, "/api/verify-citations", {{"text", CITED}, {"topic", "John 3"}});
    EXPECT_EQ(report.at("checked"), 0);
    EXPECT_EQ(report.at("results"), Json::array());
    EXPECT_EQ(report.at("sources_checked_against"), Json::array());
}

TEST(VerifyRoutes, CitationsWithoutTheSeamUseTheCompositionContext) {
    App app(apps::system(), without("engine/resources seams"));
    Json report = answer(app, "/api/verify-citations",
                         {{"text", CITED}, {"topic", "John 3"}, {"commentaries", {"old"}}, {"type", "lesson"}});
    EXPECT_EQ(report.at("results").at(0).at("status"), "found") << report.dump(2);
    const Json labels = report.at("sources_checked_against");
    // An assertion, because at(0) on an empty list would throw instead of giving a readable
    // failure.
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels.at(0), "Commentary: Old Commentary on John 3");

    // "scope": "all" takes the research brief of the topic, whose commentary labels carry no book.
    report = answer(app, "/api/verify-citations", {{"text", CITED}, {"topic", "  John 3 "}, {"scope", "all"}});
    EXPECT_EQ(report.at("results").at(0).at("status"), "found") << report.dump(2);
    // Looks for the label anywhere in the list; its position in the brief is not part of what is
    // checked.
    EXPECT_NE(std::find(report.at("sources_checked_against").begin(), report.at("sources_checked_against").end(),
                        "Commentary: Old Commentary"),
              report.at("sources_checked_against").end());
}

} // namespace
} // namespace orvant::service
