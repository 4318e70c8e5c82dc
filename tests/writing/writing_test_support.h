#pragma once

// What the writing-tool route tests share: a fixture library copied into a temporary folder (with one
// long generated commentary), the model fakes, requests through the route table and whole event
// sequences.

#include "apps/components.h"
#include "core/files.h"
#include "fakes/hosted_fake.h"
#include "fakes/keyring_session.h"
#include "fakes/model_server_fake.h"
#include "fakes/provider_fake.h"
#include "fakes/study_index_fake.h"
#include "models/deep.h"
#include "models/engine.h"
#include "models/keystore.h"
#include "models/providers.h"
#include "service/app.h"
#include "service/routes/bridge.h"
#include "study_library/research.h"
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

// ---- events -------------------------------------------------------------------------------------

struct Event {
    std::string name;
    Json data;
    bool operator==(const Event& other) const { return name == other.name && data == other.data; }
};
inline void PrintTo(const Event& e, std::ostream* os) {
    std::string data = e.data.dump();
    if (data.size() > 160)
        data = data.substr(0, 140) + "... (" + std::to_string(data.size()) + " bytes)";
    *os << e.name << " " << data;
}

inline std::vector<Event> parse_events(const std::string& raw) {
    std::vector<Event> events;
    std::size_t at = 0;
    while (at < raw.size()) {
        std::size_t end = raw.find("\n\n", at);
        if (end == std::string::npos)
            end = raw.size();
        const std::string block = raw.substr(at, end - at);
        at = end + 2;
        Event e;
        const std::size_t lf = block.find('\n');
        for (const auto& line : {block.substr(0, lf), lf == std::string::npos ? "" : block.substr(lf + 1)}) {
            if (line.rfind("event: ", 0) == 0)
                e.name = line.substr(7);
            else if (line.rfind("data: ", 0) == 0)
                e.data = Json::parse(line.substr(6));
        }
        if (!e.name.empty())
            events.push_back(std::move(e));
    }
    return events;
}

inline Event step(const std::string& id, const std::string& label) {
    return {"step", Json{{"id", id}, {"label", label}}};
}
inline Event token(const std::string& text) {
    return {"token", Json(text)};
}
inline Event stepfail(const std::string& id) {
    return {"stepfail", Json{{"id", id}}};
}
inline Event error(const std::string& message) {
    return {"error", Json{{"error", message}}};
}
inline Event resources(const std::vector<std::string>& labels) {
    return {"resources", Json(labels)};
}
inline Event done(bool ok) {
    return {"done", Json{{"ok", ok}}};
}
inline std::vector<Event> concat(std::vector<Event> a, const std::vector<Event>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline std::vector<Event> tokens(const std::vector<std::string>& pieces) {
    std::vector<Event> out;
    for (const auto& p : pieces)
        out.push_back(token(p));
    return out;
}

// ---- requests -----------------------------------------------------------------------------------

inline service::Request post(const std::string& path, const std::string& body, service::Headers extra = {}) {
    service::Request r;
    r.method = "POST";
    r.path = path;
    r.body = body;
    r.remote_addr = "127.0.0.1";
    r.headers = {{"host", "127.0.0.1:7878"}, {"content-type", "application/json"}};
    for (auto& h : extra)
        r.headers.push_back(std::move(h));
    return r;
}
inline service::Request post(const std::string& path, const Json& body, service::Headers extra = {}) {
    return post(path, body.dump(), std::move(extra));
}
inline const service::Headers DEEP = {{"x-orvant-deep", "1"}};

class CollectSink final : public service::EventSink {
public:
    bool write(std::string_view chunk) override {
        raw += chunk;
        return true;
    }
    std::string raw;
};

struct Answer {
    int status = 0;
    bool streamed = false;
    Json json;
    std::vector<Event> events;
};

inline Answer run(const service::App& service, const service::Request& request) {
    service::Response response = service.handle(request);
    Answer answer;
    answer.status = response.status;
    if (response.stream) {
        answer.streamed = true;
        CollectSink sink;
        response.stream(sink);
        answer.events = parse_events(sink.raw);
    } else {
        answer.json = Json::parse(response.body);
    }
    return answer;
}

// Conversations as the fakes record them (member order does not matter).
inline nlohmann::json conversation(std::initializer_list<std::pair<const char*, std::string>> turns) {
    nlohmann::json messages = nlohmann::json::array();
    for (const auto& [role, content] : turns)
        messages.push_back(nlohmann::json{{"role", role}, {"content", content}});
    return messages;
}

// The research the routes gather, straight from the assemblers.
inline study_library::ResearchResult brief(const std::string& topic) {
    return study_library::gather_all(topic);
}

// ---- the fixture for every route test ------------------------------------------------------------

class WritingTest : public ::testing::Test {
protected:
    void SetUp() override {
        models::_set_data_dir(dir.path());
        model.set_models({"gemma4:26b"});
        models::LocalSettings s;
        s.LOCAL_URL = model.chat_url();
        s.COMFYUI_FREE_URL = image.free_url();
        s.LOCAL_TIMEOUT = 30;
        s.FREE_SETTLE_SECONDS = 0;
        models::_set_settings(s);
    }
    void TearDown() override {
        models::_set_data_dir(std::nullopt);
        models::_set_settings(models::LocalSettings{});
    }

    void script(const std::vector<std::string>& pieces, int delay_ms = 0) {
        model.push_chat(fakes::ChatScript::pieces(pieces, true, delay_ms));
    }
    // local_chat tries a failing call three times before it gives up.
    void failing_call() {
        for (int i = 0; i < 3; ++i)
            model.push_chat(fakes::ChatScript::error(500));
    }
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

    TempDir dir;
    fakes::FakeModelServer model;
    fakes::FakeImageServer image;
    fakes::FakeProvider provider;
    service::App service{apps::components()};
};

inline const std::string& craft() {
    static const std::string text = models::_system_text(models::build_system());
    return text;
}

} // namespace orvant::writing_test
