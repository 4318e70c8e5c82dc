/*
 * Tests the service from its parsing helpers up to the complete App. The first tests call the
 * helpers directly with raw text or requests. The later ones build an App from component rows and
 * Options, then pass requests straight to handle(), so no network client is needed. FrameRoutes
 * points the data directory at a temporary folder for each of its tests, while the two route
 * suites at the end use the test data directory as program folder. Together they fix which
 * mistakes stop the start, which are answered as client errors and which are logged as failures.
 */
#include "apps/components.h"
#include "core/error.h"
#include "core/files.h"
#include "service/app.h"
#include "service/conventions.h"
#include "support/requests.h"
#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace orvant;
using namespace orvant::service;
using orvant::testing_support::get;
using orvant::testing_support::post;
using orvant::testing_support::ScopedEnv;
using orvant::testing_support::TempDir;

TEST(Loads, PullsTheFirstObjectOutOfAReply) {
    struct Case {
        const char* name;
        const char* raw;
        const char* expected; // compact JSON, or nullptr for the default
    };
    const Case cases[] = {
        {"fenced with chatter and a trailing comma",
         "Sure! Here it is:\n```json\n{\"a\": 1, \"b\": [1, 2,],}\n```\nHope it helps.", R"({"a":1,"b":[1,2]})"},
        {"two objects: the first", R"({"first": true} and then {"second": true})", R"({"first":true})"},
        {"closing brace inside a string", R"(x {"t": "a } b", "n": {"k": "}"}} y)", R"({"n":{"k":"}"},"t":"a } b"})"},
        {"escaped quote inside a string", R"({"t": "say \"}\" now"})", R"({"t":"say \"}\" now"})"},
        {"no opening brace", "just words ]", nullptr},
        {"neither candidate parses", R"({"a": {"b": 1} tail})", nullptr},
        {"empty", "", nullptr},
    };
    // A null expectation means the default passed to _loads must come back. In the row with
    // "tail", the inner {"b": 1} would parse on its own, but it is not taken in place of the
    // broken outer object.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = _loads(c.raw, Json{{"default", true}});
        ASSERT_TRUE(got.has_value());
        if (c.expected == nullptr) {
            EXPECT_EQ(*got, (Json{{"default", true}}));
        } else {
            // Compare as unordered values: member order is not the point here.
            EXPECT_EQ(nlohmann::json::parse(got->dump()), nlohmann::json::parse(c.expected));
        }
    }
    // Without a default, a reply holding no object gives an empty optional.
    EXPECT_FALSE(_loads("no json").has_value());
}

TEST(BalancedJson, BracketsAreNotCounted) {
    // The scan starts at the first brace, so the bracket before it is skipped. Depth goes to 1
    // there, to 2 at {"y", back to 1, and reaches 0 at the brace that ends the result.
    EXPECT_EQ(_balanced_json(R"(a [ {"x": [1, {"y": 2}]} ] b)"), std::optional<std::string>(R"({"x": [1, {"y": 2}]})"));
    EXPECT_FALSE(_balanced_json("{ never closed").has_value());
    EXPECT_FALSE(_balanced_json("none").has_value());
}

TEST(Sse, OneLineDataWithNonAsciiAsItself) {
    // Even a plain string is sent as JSON, so it arrives in quotes.
    EXPECT_EQ(_sse("token", "Grace"), "event: token\ndata: \"Grace\"\n\n");
    EXPECT_EQ(_sse("step", Json{{"id", "compose"}, {"label", "Écrire\nnow"}}),
              "event: step\ndata: {\"id\": \"compose\", \"label\": \"Écrire\\nnow\"}\n\n");
}

TEST(JsonBody, DecodingChainAndLimits) {
    // 0x97 is an em dash in Windows-1252 and not valid UTF-8.
    EXPECT_EQ(_json(post("/x", "{\"t\": \"a\x97z\"}"))["t"], "a\u2014z");
    // 0x81 has no character in Windows-1252: latin-1 takes it.
    EXPECT_EQ(_json(post("/x", "{\"t\": \"\x81\"}"))["t"], "\u0081");
    // An empty body counts as an empty object, while text that is not JSON throws. An array passes
    // through unchanged, so a handler cannot take it for granted that it gets an object.
    EXPECT_EQ(_json(post("/x", "")), Json::object());
    EXPECT_EQ(_json(post("/x", "[1, 2]")), Json::array({1, 2}));
    EXPECT_THROW(_json(post("/x", "not json")), std::exception);

    // The two quotes take up the last two bytes, so the body is exactly at the limit, which is
    // still allowed.
    std::string exact = "\"" + std::string(MAX_BODY_BYTES - 2, 'a') + "\"";
    ASSERT_EQ(exact.size(), MAX_BODY_BYTES);
    EXPECT_EQ(_json(post("/x", exact)).get<std::string>().size(), MAX_BODY_BYTES - 2);
    // One more byte is refused even though it is a blank that JSON ignores: the limit applies to
    // the raw body, not to the parsed value.
    EXPECT_THROW(_json(post("/x", exact + " ")), BodyTooLarge);
}

class FrameRoutes : public ::testing::Test {
protected:
    // Has to be declared before data_env, whose initialiser asks it for the path. Destruction runs
    // the other way round, so the variable is restored before the folder object goes.
    TempDir data;
    ScopedEnv data_env{"ORVANT_PRO_DATA_DIR", data.path().c_str()};
};

TEST_F(FrameRoutes, MeAndTelemetry) {
    App app{apps::system()};
    Response me = app.handle(get("/api/me"));
    EXPECT_EQ(me.status, 200);
    // Compared as text, so the order of the members and the compact spacing are fixed as well.
    EXPECT_EQ(me.body, R"({"user":"local","areas":["devotional","lesson","sermon"]})");
    // Unlike /api/prefs, this route answers a body that is not JSON with 200 and says in the
    // answer that nothing was accepted.
    Response t = app.handle(post("/api/telemetry", "not even json"));
    EXPECT_EQ(t.status, 200);
    EXPECT_EQ(Json::parse(t.body), (Json{{"ok", false}}));
}

TEST_F(FrameRoutes, OversizedAndBrokenBodies) {
    App app{apps::system()};
    // One byte over the limit is enough for the 413.
    std::string too_big(MAX_BODY_BYTES + 1, ' ');
    Response big = app.handle(post("/api/prefs", too_big));
    EXPECT_EQ(big.status, 413);
    EXPECT_EQ(Json::parse(big.body), (Json{{"detail", "request body too large"}}));

    Response broken = app.handle(post("/api/prefs", "{broken"));
    EXPECT_EQ(broken.status, 500);
    // The failed request must not leave a preferences file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(data.path() / "prefs.json"));
}

TEST_F(FrameRoutes, ComponentLinesInLoadOrder) {
    ::testing::internal::CaptureStdout();
    Options options;
    options.program_dir = data.path();
    // Only six labels are switched off here. The fleet and telemetry lines are expected as well,
    // because those two are reported as unavailable in any case.
    options.without = {"store", "verify", "gold", "critique", "history", "series-loader"};
    App app(apps::system(), options);
    std::string out = ::testing::internal::GetCapturedStdout();
    std::vector<std::string> expected_order = {
        "fleet (distributed_local)", "telemetry", "gold", "store", "verify", "critique", "history", "series-loader"};
    std::size_t at = 0;
    for (const auto& label : expected_order) {
        SCOPED_TRACE(label);
        // Each search begins where the previous label was found, so a line printed too early is
        // missed and the test fails. The labels differ, so starting on the same spot cannot match
        // the old line again.
        std::size_t found = out.find("[orvant] " + label + " unavailable: ", at);
        ASSERT_NE(found, std::string::npos) << out;
        at = found;
    }
    // A known row that is unavailable answers false; a label that no row has throws instead.
    EXPECT_FALSE(app.has("store"));
    EXPECT_FALSE(app.has("telemetry"));

    // As built, the only components that are never there are the usage recorder and the worker fleet.
    ::testing::internal::CaptureStdout();
    // Nothing is switched off in this one, so the remaining components have to load without a line
    // of their own.
    App built(apps::system(), Options{data.path(), {}, {}});
    const std::string lines = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(lines.find("[orvant] fleet (distributed_local) unavailable: not part of this system\n"),
              std::string::npos);
    EXPECT_NE(lines.find("[orvant] telemetry unavailable: not part of this system\n"), std::string::npos);
    for (const std::string label : {"scripture", "gold", "critique", "history", "series-loader"}) {
        SCOPED_TRACE(label);
        EXPECT_EQ(lines.find("[orvant] " + label + " unavailable"), std::string::npos) << lines;
        EXPECT_TRUE(built.has(label));
    }
}

TEST_F(FrameRoutes, StartTasksEndBeforeTheServiceDoes) {
    // Lives outside the block because the task's thread writes to it through a reference until the
    // App has been destroyed.
    std::atomic<bool> finished{false};
    {
        Options options;
        options.program_dir = data.path();
        App app({{"probe", Availability::always,
                  [&finished](RouteTable& routes, const App&) {
                      // The row only registers the task while the App is being built; it runs once
                      // start_background_tasks is called.
                      routes.on_start([&finished] {
                          std::this_thread::sleep_for(std::chrono::milliseconds(200));
                          finished = true;
                      });
                  }}},
                options);
        // Port 0 lets the system choose a free port, and bind returns the one it got.
        ASSERT_GT(app.bind("127.0.0.1", 0), 0);
        app.start_background_tasks();
        // The task sleeps for 200 ms before setting the flag, so a false here shows that starting
        // the tasks does not wait for them.
        EXPECT_FALSE(finished.load());
    }
    // The task's thread was joined, not left running with what it captured gone.
    EXPECT_TRUE(finished.load());
}

TEST_F(FrameRoutes, HasOfALabelNoRowNamesThrows) {
    Options options;
    options.program_dir = data.path();
    // A row without a route function is allowed and still counts as present.
    App app({{"store", Availability::built, {}}, {"frame", Availability::always, {}}}, options);
    EXPECT_TRUE(app.has("store"));
    EXPECT_TRUE(app.has("frame"));
    // A misspelt label, one differing only in case, and the empty label: none is a row.
    for (const char* label : {"stores", "Store", ""}) {
        SCOPED_TRACE(label);
        // Throwing keeps a typing mistake in a label from passing for a component that is merely
        // unavailable. The cast marks the result as dropped on purpose.
        EXPECT_THROW((void)app.has(label), OrvantError);
    }
}

TEST_F(FrameRoutes, LoopbackHardening) {
    App app{apps::system()};
    struct Case {
        const char* name;
        const char* method;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
    };
    // Rebinding works through a host name, so address literals and localhost pass while other
    // names get 403. A POST must also come from the same origin, port included: 9999 against 7878
    // is refused. A GET is not judged by its origin. A repeated host, origin or length gives 400,
    // even when both values are equal.
    const Case cases[] = {
        {"no host header", "GET", {}, 200},
        {"loopback address", "GET", {{"host", "127.0.0.1:7878"}}, 200},
        {"localhost", "GET", {{"host", "localhost:7878"}}, 200},
        {"network address", "GET", {{"host", "192.168.1.20:7878"}}, 200},
        {"ipv6 literal", "GET", {{"host", "[::1]:7878"}}, 200},
        {"foreign host name (rebinding)", "GET", {{"host", "evil.example:7878"}}, 403},
        {"localhost look-alike", "GET", {{"host", "localhost.evil.example"}}, 403},
        {"same-origin post", "POST", {{"host", "127.0.0.1:7878"}, {"origin", "http://127.0.0.1:7878"}}, 200},
        {"post without origin", "POST", {{"host", "127.0.0.1:7878"}}, 200},
        {"foreign origin", "POST", {{"host", "127.0.0.1:7878"}, {"origin", "https://evil.example"}}, 403},
        {"other port origin", "POST", {{"host", "127.0.0.1:7878"}, {"origin", "http://127.0.0.1:9999"}}, 403},
        {"null origin", "POST", {{"host", "127.0.0.1:7878"}, {"origin", "null"}}, 403},
        {"cross-site fetch", "POST", {{"host", "127.0.0.1:7878"}, {"sec-fetch-site", "cross-site"}}, 403},
        {"same-site get is fine", "GET", {{"host", "127.0.0.1:7878"}, {"origin", "https://evil.example"}}, 200},
        // Two of a header the guard judges: the first must not vouch for the second.
        {"a loopback host, then a foreign one", "GET", {{"host", "127.0.0.1"}, {"host", "attacker.example"}}, 400},
        {"two equal hosts", "GET", {{"host", "127.0.0.1"}, {"host", "127.0.0.1"}}, 400},
        {"the own origin, then a foreign one",
         "POST",
         {{"host", "127.0.0.1:7878"}, {"origin", "http://127.0.0.1:7878"}, {"origin", "http://evil.example"}},
         400},
        {"two lengths", "POST", {{"host", "127.0.0.1:7878"}, {"content-length", "0"}, {"content-length", "0"}}, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Request r = std::string(c.method) == "GET" ? get("/api/me") : post("/api/telemetry", "");
        // Replaces the whole header list, so the request carries exactly what the row names, and
        // in the first row nothing at all.
        r.headers = c.headers;
        Response answer = app.handle(r);
        EXPECT_EQ(answer.status, c.status);
        if (c.status == 403) {
            EXPECT_EQ(Json::parse(answer.body), (Json{{"error", "forbidden"}}));
        }
        // The screen before the body says the same.
        HeadVerdict verdict = app.screen(r);
        // An empty verdict means the request may go on, which is counted as 200 to match the
        // table.
        EXPECT_EQ(verdict.answer ? verdict.answer->status : 200, c.status);
    }
}

TEST_F(FrameRoutes, UnknownRouteAndHandlerFailure) {
    Options options;
    options.program_dir = data.path();
    // Adds a route next to those of the component rows, here one that fails on purpose.
    options.extra_routes = [](RouteTable& routes) {
        routes.define("GET", "/test/boom", [](const Request&) -> Response { throw std::runtime_error("boom"); });
    };
    App app(apps::system(), options);
    EXPECT_EQ(app.handle(get("/api/nothing-here")).status, 404);
    ::testing::internal::CaptureStderr();
    Response boom = app.handle(get("/test/boom"));
    std::string err = ::testing::internal::GetCapturedStderr();
    // The exception's text goes to standard error only; the client gets a fixed sentence that
    // tells nothing about the cause.
    EXPECT_EQ(boom.status, 500);
    EXPECT_EQ(boom.body, "Internal Server Error");
    EXPECT_NE(err.find("boom"), std::string::npos);
    // The service goes on answering.
    EXPECT_EQ(app.handle(get("/api/me")).status, 200);
}

// The route table keeps the order of definition; a second definition of a path, or a route without a
// handler, stops the start instead of being dropped.
TEST(RouteList, FirstMatchWinsAndMistakesFailLoudly) {
    // Makes a handler that answers with its own label, so a test can see which route was chosen.
    // The text is captured by value because the handler is called long after this function has
    // returned.
    auto ok = [](std::string text) { return [text](const Request&) { return Response::json(Json{{"by", text}}); }; };
    std::vector<Component> rows = {
        {"first", Availability::always,
         [&](RouteTable& r, const App&) { r.define("GET", "/x/{name}", ok("pattern")); }},
        {"second", Availability::always, [&](RouteTable& r, const App&) { r.define("GET", "/x/exact", ok("exact")); }},
    };
    Options options;
    options.program_dir = ORVANT_TEST_DATA_DIR;
    App app(rows, options);
    // Both rows match /x/exact, and the pattern wins because it was defined first. A pattern
    // overlapping an exact path is not a duplicate, so the start is not refused; an exact route
    // has to be defined before the pattern that covers it.
    EXPECT_EQ(Json::parse(app.handle(get("/x/exact")).body)["by"], "pattern");

    struct Case {
        const char* name;
        std::function<void(RouteTable&)> define;
    };
    const std::vector<Case> cases = {
        {"same path twice",
         [&](RouteTable& r) {
             r.define("GET", "/api/me", ok("a"));
             r.define("GET", "/api/me", ok("b"));
         }},
        {"no handler", [](RouteTable& r) { r.define("POST", "/api/save", Handler{}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh table for each row, so the only possible clash is the one the row creates
        // itself.
        RouteTable table;
        EXPECT_THROW(c.define(table), OrvantError);
    }
    // A row defining a path the frame already has stops the start.
    Options again = options;
    // Routes added through the options share one table with the frame's own, so they cannot
    // quietly replace /api/me: the constructor throws.
    again.extra_routes = [&](RouteTable& r) { r.define("GET", "/api/me", ok("again")); };
    EXPECT_THROW(App(apps::system(), again), OrvantError);
}

// A client mistake thrown anywhere in a handler is answered at the boundary with its own status and
// body, and is not logged as a failure; an over-long body is one of them (413).
TEST(RouteBoundary, ClientMistakesKeepTheirAnswer) {
    struct Case {
        const char* name;
        std::function<Response(const Request&)> handler;
        int status;
        Json body;
    };
    // BadRequest answers 400 unless it is given another status, as the second row does with 409.
    // BodyTooLarge brings both its status and its body along.
    const std::vector<Case> cases = {
        {"bad request",
         [](const Request&) -> Response {
             throw BadRequest(Json{{"error", "unknown area"}});
         },
         400, Json{{"error", "unknown area"}}},
        {"own status",
         [](const Request&) -> Response {
             throw BadRequest(Json{{"error", "no"}}, 409);
         },
         409, Json{{"error", "no"}}},
        {"body too large", [](const Request&) -> Response { throw BodyTooLarge(); }, 413,
         Json{{"detail", "request body too large"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Options options;
        options.program_dir = ORVANT_TEST_DATA_DIR;
        // The handler is called from inside App::handle, so its exception has to be turned into an
        // answer there and must not reach the test.
        options.extra_routes = [&](RouteTable& routes) { routes.define("GET", "/test/mistake", c.handler); };
        // No component rows are needed: a route from the options works in an App without any.
        App app(std::vector<Component>{}, options);
        ::testing::internal::CaptureStderr();
        Response answer = app.handle(get("/test/mistake"));
        // Must be empty, unlike for the runtime_error in the test of handler failures, whose text
        // is logged. Capturing starts after the App is built, so only the request itself is
        // judged.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(Json::parse(answer.body), c.body);
    }
}
