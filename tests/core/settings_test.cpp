#include "core/error.h"
#include "core/paths.h"
#include "core/settings.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

using orvant::testing_support::ScopedEnv;
using orvant::testing_support::TempDir;
namespace settings = orvant::settings;

// Read at each use: a change of the variable shows at the next call. A development build (not the
// installed one) counts an absent mode as local.
TEST(Settings, HostedModeAndBaseAreReadAtEachUse) {
    struct Case {
        const char* name;
        const char* mode;
        bool hosted;
    };
    for (const Case& c : {Case{"prod", "prod", true}, Case{"dev", "dev", false}, Case{"other", "PROD", false},
                          Case{"absent", nullptr, false}}) {
        SCOPED_TRACE(c.name);
        ScopedEnv mode("ORVANT_PRO_MODE", c.mode);
        EXPECT_EQ(settings::hosted_mode(), c.hosted);
    }
    {
        ScopedEnv server("ORVANT_PRO_SERVER", "http://127.0.0.1:9/base//");
        EXPECT_EQ(settings::hosted_base(), "http://127.0.0.1:9/base");
    }
    ScopedEnv server("ORVANT_PRO_SERVER", nullptr);
    EXPECT_EQ(settings::hosted_base(), "");
}

// The library root and its KJV folder come from the settings value; the data directory under them is
// read at each call.
TEST(Settings, LibraryRootAndKjvFolder) {
    TempDir data;
    ScopedEnv dir("ORVANT_PRO_DATA_DIR", data.path().c_str());
    {
        ScopedEnv root("ORVANT_LIBRARY_DIR", "/some/library");
        ScopedEnv kjv("ORVANT_VAULT_KJV", nullptr);
        EXPECT_EQ(settings::library_root(settings::from_environment()), std::filesystem::path("/some/library"));
        EXPECT_EQ(settings::vault_kjv(settings::from_environment()), std::filesystem::path("/some/library/Bible/KJV"));
        ScopedEnv kjv_set("ORVANT_VAULT_KJV", "/verses");
        EXPECT_EQ(settings::vault_kjv(settings::from_environment()), std::filesystem::path("/verses"));
    }
    ScopedEnv empty("ORVANT_LIBRARY_DIR", "");
    EXPECT_EQ(settings::library_root(settings::from_environment()), orvant::paths::data_dir() / "library");
}

// The console agent's two settings: an empty value counts as absent.
TEST(Settings, ConsoleAgentSettings) {
    {
        ScopedEnv cooked("TOBREN_COOKED", "1");
        ScopedEnv url("TOBREN_LOCAL_URL", "http://127.0.0.1:9/api/chat");
        settings::Settings s = settings::from_environment();
        EXPECT_TRUE(s.tobren_cooked);
        EXPECT_EQ(s.tobren_local_url, std::optional<std::string>("http://127.0.0.1:9/api/chat"));
    }
    ScopedEnv cooked("TOBREN_COOKED", "");
    ScopedEnv url("TOBREN_LOCAL_URL", nullptr);
    settings::Settings s = settings::from_environment();
    EXPECT_FALSE(s.tobren_cooked);
    EXPECT_EQ(s.tobren_local_url, std::nullopt);
}

// Read once: the process's settings stay as they were at the first call until a test replaces them.
TEST(Settings, FixedAtFirstUse) {
    ScopedEnv url("TOBREN_LOCAL_URL", "http://127.0.0.1:9/first");
    settings::_replace(settings::from_environment()); // as at the first call, whichever test came first
    EXPECT_EQ(settings::tobren_local_url(settings::current(), "fallback"), "http://127.0.0.1:9/first");
    ScopedEnv later("TOBREN_LOCAL_URL", "http://127.0.0.1:9/later");
    EXPECT_EQ(settings::tobren_local_url(settings::current(), "fallback"), "http://127.0.0.1:9/first");
    settings::Settings s = settings::current();
    s.tobren_local_url = "";
    settings::_replace(s);
    EXPECT_EQ(settings::tobren_local_url(settings::current(), "fallback"), "fallback")
        << "an empty value counts as absent";
}

// A value that is not an integer stops only the one who uses it, with the variable's name.
TEST(Settings, IntegerRefusedWhereUsed) {
    ScopedEnv port("ORVANT_PRO_PORT", "78x");
    ScopedEnv ctx("ORVANT_LOCAL_NUM_CTX", " 4_096 ");
    settings::Settings s;
    ASSERT_NO_THROW(s = settings::from_environment());
    EXPECT_EQ(s.local_num_ctx.value_or(1), 4096);
    EXPECT_EQ(s.local_timeout.value_or(600), 600);
    try {
        s.port.value_or(7878);
        ADD_FAILURE() << "the port should be refused";
    } catch (const orvant::OrvantError& e) {
        EXPECT_NE(std::string(e.what()).find("ORVANT_PRO_PORT"), std::string::npos) << e.what();
    }
}

TEST(Settings, BodyBudgetInMiB) {
    struct Case {
        const char* value;                // null: not set
        std::optional<std::size_t> bytes; // absent: refused, naming the variable
    };
    const Case cases[] = {
        {nullptr, std::size_t{512} << 20},
        {"64", std::size_t{64} << 20},
        {"0", std::nullopt},
        {"-5", std::nullopt},
        {"lots", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(not set)");
        ScopedEnv budget("ORVANT_PRO_BODY_BUDGET_MB", c.value);
        const settings::Settings s = settings::from_environment();
        if (c.bytes) {
            EXPECT_EQ(settings::body_budget_bytes(s), *c.bytes);
            continue;
        }
        try {
            settings::body_budget_bytes(s);
            ADD_FAILURE() << "refused";
        } catch (const orvant::OrvantError& e) {
            EXPECT_NE(std::string(e.what()).find("ORVANT_PRO_BODY_BUDGET_MB"), std::string::npos) << e.what();
        }
    }
}

// The desktop entry writes the service address into the environment for a stand-alone service start.
TEST(Settings, PublishedServiceAddress) {
    ScopedEnv port("ORVANT_PRO_PORT", nullptr);
    ScopedEnv host("ORVANT_PRO_HOST", nullptr);
    settings::Settings s;
    settings::publish_service_address(s, "127.0.0.1", 51234);
    EXPECT_EQ(settings::from_environment().port.value_or(0), 51234);
    EXPECT_EQ(settings::from_environment().host, std::optional<std::string>("127.0.0.1"));
    EXPECT_EQ(s.port.value_or(0), 51234);
    EXPECT_EQ(s.host, std::optional<std::string>("127.0.0.1"));
}

TEST(Settings, ArchiveBaseDefaultsToThePublicArchive) {
    struct Case {
        const char* value;
        const char* base;
    };
    for (const Case& c : {Case{nullptr, "https://archive.org"}, Case{"", "https://archive.org"},
                          Case{"http://127.0.0.1:9/ia//", "http://127.0.0.1:9/ia"}}) {
        SCOPED_TRACE(c.value ? c.value : "absent");
        ScopedEnv archive("ORVANT_ARCHIVE_URL", c.value);
        EXPECT_EQ(settings::archive_base(settings::from_environment()), c.base);
    }
}

} // namespace
