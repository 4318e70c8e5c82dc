#pragma once

// What the writing-tool route tests share beyond the desk's streams and fixture (support/desk_streams.h):
// a fixture library copied into a temporary folder (with one long generated commentary), the provider
// fake and the conversations the fakes record.

#include "apps/components.h"
#include "bible/bible.h"
#include "core/files.h"
#include "desk/failures.h"
#include "fakes/hosted_fake.h"
#include "fakes/keyring_session.h"
#include "fakes/model_server_fake.h"
#include "fakes/provider_fake.h"
#include "fakes/study_index_fake.h"
#include "models/deep.h"
#include "models/engine.h"
#include "models/keystore.h"
#include "models/prompts.h"
#include "models/providers.h"
#include "service/app.h"
#include "study_library/library.h"
#include "study_library/research.h"
#include "support/desk_streams.h"
#include "support/scoped_settings.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace orvant::writing_test {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using namespace testing_support::desk;

// A long commentary note on Psalm 23; two of them make research well past two pieces of 7000
// characters (one commentary section is capped at 14000).
inline std::string long_commentary(const std::string& who) {
    std::string body = "---\ncommentator: " + who + "\n---\n\n## Psalms 23\n\n";
    for (int i = 0; body.size() < 9000; ++i)
        body += who + " on the shepherd's care, line " + std::to_string(i) + ": goodness and mercy follow.\n";
    return body;
}

// The library, the study index and the data folder are fixed for the process on first use.
class WritingEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        m_index = std::make_unique<fakes::FakeStudyIndex>();
        const fs::path library = m_root.path() / "library";
        fs::copy(fs::path(ORVANT_TEST_DATA_DIR) / "writing" / "library", library, fs::copy_options::recursive);
        fs::create_directories(library / "Resources/Commentaries/Psalms");
        for (const char* who : {"John Gill", "Matthew Henry"})
            files::write_whole(library / "Resources/Commentaries/Psalms" / (std::string(who) + ".md"),
                               long_commentary(who));
        testing_support::change_settings([&](settings::Settings& s) {
            s.library_dir = library;
            s.v2_url = m_index->url();
        });
        ::setenv("ORVANT_PRO_DATA_DIR", (m_root.path() / "data").c_str(), 1);
        for (const char* name : {"ORVANT_PRO_MODE", "ORVANT_PRO_RESOURCES", "ORVANT_PRO_SERVER"})
            ::unsetenv(name);
    }
    void TearDown() override { m_index.reset(); }

private:
    TempDir m_root;
    std::unique_ptr<fakes::FakeStudyIndex> m_index;
};

// One environment for the whole test executable.
[[maybe_unused]] inline ::testing::Environment* const s_environment =
    ::testing::AddGlobalTestEnvironment(new WritingEnvironment);

// ---- requests -----------------------------------------------------------------------------------

inline const service::Headers DEEP = {{"x-orvant-deep", "1"}};

// Conversations as the fakes record them (member order does not matter).
inline nlohmann::json conversation(std::initializer_list<std::pair<const char*, std::string>> turns) {
    nlohmann::json messages = nlohmann::json::array();
    for (const auto& [role, content] : turns)
        messages.push_back(nlohmann::json{{"role", role}, {"content", content}});
    return messages;
}

// A library like the service's (the same settings, a Bible text component of its own).
inline std::shared_ptr<const study_library::Library> service_library() {
    const settings::Settings s = settings::current();
    return std::make_shared<const study_library::Library>(settings::library_root(s),
                                                          s.v2_url.value_or(std::string(study_library::DEFAULT_V2_URL)),
                                                          bible::Bible::from_settings(s));
}

// The research the routes gather, straight from the assemblers.
inline study_library::ResearchResult brief(const std::string& topic) {
    return study_library::gather_all(*service_library(), topic);
}

// ---- the fixture for every route test ------------------------------------------------------------

class WritingTest : public DeskTest {
protected:
    // Pieces, then the connection drops: a failure after text (no retry repeats delivered text).
    void failing_after(const std::vector<std::string>& pieces) {
        model.push_chat(fakes::ChatScript::pieces(pieces, false).then_cut());
    }
    // A provider configured for Deep Think, for the rest of the test.
    void configure_provider() {
        fakes::KeyringSession::shared();
        models::set_config(std::nullopt, provider.base_url(), "fake-model", "sk-writing");
    }

    // The one conversation the local model server received (system message included).
    nlohmann::json local_messages(std::size_t i = 0) const {
        auto bodies = model.chat_bodies();
        return i < bodies.size() ? bodies[i]["messages"] : nlohmann::json();
    }
    nlohmann::json provider_messages(std::size_t i = 0) const {
        auto sent = provider.requests();
        return i < sent.size() ? nlohmann::json::parse(sent[i].body)["messages"] : nlohmann::json();
    }

    fakes::FakeProvider provider;
    service::App service{apps::system()};
};

inline const std::string& craft() {
    static const std::string text = models::_system_text(models::build_system());
    return text;
}

} // namespace orvant::writing_test
