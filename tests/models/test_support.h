#pragma once

// Small helpers shared by the model tests: the shared temporary folder and scoped environment
// variable, and the local client pointed at the fakes.

#include "fakes/hosted_fake.h"
#include "fakes/model_server_fake.h"
#include "models/deep.h"
#include "support/temp_dir.h"

#include <string>

namespace orvant::testing {

using testing_support::ScopedEnv;
using testing_support::TempDir;

// The local client aimed at the fakes, without the settling pause after a memory release.
inline models::LocalSettings settings_for(const fakes::FakeModelServer& model, const fakes::FakeImageServer& image) {
    models::LocalSettings s;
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
