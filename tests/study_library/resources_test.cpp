/*
 * Checks where research text comes from: the local library or the hosted service, as the
 * environment says at the time of the call. Each test builds a library over the fixture folder,
 * sets variables through a guard that restores them, and calls a backend directly or through
 * gather. A fake plays the hosted service with a reply set per case, so the text handed back and
 * the error raised can be compared exactly. The environment belongs to the whole process, so a
 * guard must end before the next case starts.
 */
#include "core/env.h"
#include "core/json_text.h"
#include "fakes/hosted_fake.h"
#include "study_library/research.h"
#include "study_library/resources.h"
#include "support.h"

#include <gtest/gtest.h>

namespace orvant::study_library {
namespace {

using testing_support::closed_v2_url;
using testing_support::fixture_root;

// Sets environment variables for one test and puts the old values back.
class EnvGuard {
public:
    void set(const char* name, std::optional<std::string> value) {
        // The old value is read before the change, and an unset variable is kept as nullopt so
        // that it is unset again later rather than set to empty.
        m_saved.emplace_back(name, env::get(name));
        if (value)
            env::set(name, *value);
        else
            env::unset(name);
    }
    ~EnvGuard() {
        // Undone newest first: if one name was set twice, the value from before the first call is
        // written last and stays.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                env::set(it->first, *it->second);
            else
                env::unset(it->first);
        }
    }

private:
    // The names are kept as bare pointers, so they must outlive the guard; string literals do.
    std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

TEST(Backend, ChosenFromTheEnvironmentAtEachCall) {
    const struct {
        const char* name;
        std::optional<std::string> resources;
        std::optional<std::string> mode;
        bool remote;
    } cases[] = {
        {"nothing set", std::nullopt, std::nullopt, false},      {"remote resources", "remote", std::nullopt, true},
        {"remote resources in dev mode", "remote", "dev", true}, {"hosted mode", std::nullopt, "prod", true},
        {"other resources value", "local", "dev", false},        {"empty mode", "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One guard per case: its destructor runs at the end of each pass, so no case sees the
        // variables of the one before.
        EnvGuard env;
        env.set("ORVANT_PRO_RESOURCES", c.resources);
        env.set("ORVANT_PRO_MODE", c.mode);
        const study_library::Library library(fixture_root(), closed_v2_url());
        const auto chosen = backend(library);
        // Both casts are checked, because a null pointer or a third kind of backend would satisfy
        // only one of them.
        EXPECT_EQ(dynamic_cast<RemoteBackend*>(chosen.get()) != nullptr, c.remote);
        EXPECT_EQ(dynamic_cast<LocalVaultBackend*>(chosen.get()) != nullptr, !c.remote);
    }
}

TEST(LocalVaultBackend, GivesTheResearchBriefText) {
    const study_library::Library library(fixture_root(), closed_v2_url());
    EXPECT_EQ(LocalVaultBackend(library).gather("John 3"), study_library::gather_all(library, "John 3").text);
    EXPECT_EQ(
        LocalVaultBackend(library).gather("xyz"),
        "## Your tradition — Baptist/Landmark doctrine to consult\n- Church Order\n- The Second London Confession");
}

TEST(RemoteBackend, AnswersOfTheHostedService) {
    const study_library::Library library(fixture_root(), closed_v2_url());
    fakes::FakeHosted hosted;
    EnvGuard env;
    env.set("ORVANT_PRO_RESOURCES", "remote");
    env.set("ORVANT_PRO_SERVER", hosted.url("//"));
    const struct {
        const char* name;
        int status;
        const char* body;
        std::optional<std::string> research; // absent: ResourceUnavailable
    } cases[] = {
        {"research", 200, R"({"research": "hosted research"})", "hosted research"},
        {"empty research", 200, R"({"research": ""})", ""},
        {"no research member", 200, R"({"other": 1})", ""},
        {"server error", 500, R"({"error": "down"})", std::nullopt},
        {"not found", 404, "", std::nullopt},
        {"not JSON", 200, "<html>", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hosted.set_gather(c.status, c.body);
        // An empty text is still an answer; only an absent expectation means that gather must
        // throw.
        if (c.research) {
            EXPECT_EQ(gather(library, "Romans 8"), *c.research);
        } else {
            try {
                gather(library, "Romans 8");
                // Reached only when gather returns; another exception type gets past the handler
                // below and fails the test through GoogleTest.
                ADD_FAILURE() << "no ResourceUnavailable";
            } catch (const ResourceUnavailable& e) {
                EXPECT_STREQ(e.what(), "resource library unavailable");
            }
        }
    }
    const auto sent = hosted.requests_to("/api/v1/resources/gather");
    // Stops here when nothing was sent, since the next lines read the first request.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(json_text::parse(sent[0].body), (Json{{"scope", "Romans 8"}}));
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
}

TEST(RemoteBackend, UnreachableServiceRaises) {
    const study_library::Library library(fixture_root(), closed_v2_url());
    const struct {
        const char* name;
        std::optional<std::string> server;
    } cases[] = {{"nothing listening", closed_v2_url()}, {"no address configured", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EnvGuard env;
        env.set("ORVANT_PRO_RESOURCES", "remote");
        env.set("ORVANT_PRO_SERVER", c.server);
        try {
            gather(library, "Romans 8");
            ADD_FAILURE() << "no ResourceUnavailable";
        } catch (const ResourceUnavailable& e) {
            // A failed connection says "unreachable", while an error status or an unreadable body
            // says "unavailable".
            EXPECT_STREQ(e.what(), "resource library unreachable");
        }
    }
}

} // namespace
} // namespace orvant::study_library
