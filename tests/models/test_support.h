#pragma once

// Small helpers shared by the model tests: a temporary folder, an environment variable set for one
// scope, and the local client pointed at the fakes.

#include "fakes/hosted_fake.h"
#include "fakes/model_server_fake.h"
#include "models/deep.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace orvant::testing {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "orvant-models-XXXXXX").string();
        if (::mkdtemp(tmpl.data()))
            m_path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// The local client aimed at the fakes, without the settling pause after a memory release.
inline deep::LocalSettings settings_for(const fakes::FakeModelServer& model, const fakes::FakeImageServer& image) {
    deep::LocalSettings s;
    s.LOCAL_URL = model.chat_url();
    s.COMFYUI_FREE_URL = image.free_url();
    s.LOCAL_TIMEOUT = 20;
    s.FREE_SETTLE_SECONDS = 0;
    return s;
}

inline Json user_messages(const std::string& text) {
    Json m = Json::array();
    m.push_back(Json{{"role", "user"}, {"content", text}});
    return m;
}

} // namespace orvant::testing
