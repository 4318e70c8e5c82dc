#include "core/paths.h"
#include "core/settings.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

using orvant::testing_support::ScopedEnv;
using orvant::testing_support::TempDir;

// Read at each use: a change of the variable shows at the next call. A development build (not the
// installed one) counts an absent mode as local.
TEST(Settings, HostedModeBaseAndLibraryRootAreReadAtEachUse) {
    struct Case {
        const char* name;
        const char* mode;
        bool hosted;
    };
    for (const Case& c : {Case{"prod", "prod", true}, Case{"dev", "dev", false}, Case{"other", "PROD", false},
                          Case{"absent", nullptr, false}}) {
        SCOPED_TRACE(c.name);
        ScopedEnv mode("ORVANT_PRO_MODE", c.mode);
        EXPECT_EQ(orvant::settings::hosted_mode(), c.hosted);
    }
    {
        ScopedEnv server("ORVANT_PRO_SERVER", "http://127.0.0.1:9/base//");
        EXPECT_EQ(orvant::settings::hosted_base(), "http://127.0.0.1:9/base");
    }
    ScopedEnv server("ORVANT_PRO_SERVER", nullptr);
    EXPECT_EQ(orvant::settings::hosted_base(), "");

    TempDir data;
    ScopedEnv dir("ORVANT_PRO_DATA_DIR", data.path().c_str());
    {
        ScopedEnv root("ORVANT_LIBRARY_DIR", "/some/library");
        EXPECT_EQ(orvant::settings::library_root(), std::filesystem::path("/some/library"));
    }
    ScopedEnv empty("ORVANT_LIBRARY_DIR", "");
    EXPECT_EQ(orvant::settings::library_root(), orvant::paths::data_dir() / "library");
}

// The console agent's two settings: an empty value counts as absent.
TEST(Settings, ConsoleAgentSettings) {
    {
        ScopedEnv cooked("TOBREN_COOKED", "1");
        ScopedEnv url("TOBREN_LOCAL_URL", "http://127.0.0.1:9/api/chat");
        EXPECT_TRUE(orvant::settings::tobren_cooked());
        EXPECT_EQ(orvant::settings::tobren_local_url("fallback"), "http://127.0.0.1:9/api/chat");
    }
    ScopedEnv cooked("TOBREN_COOKED", "");
    ScopedEnv url("TOBREN_LOCAL_URL", nullptr);
    EXPECT_FALSE(orvant::settings::tobren_cooked());
    EXPECT_EQ(orvant::settings::tobren_local_url("fallback"), "fallback");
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
        EXPECT_EQ(orvant::settings::archive_base(), c.base);
    }
}

} // namespace
