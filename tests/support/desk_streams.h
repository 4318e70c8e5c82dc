/*
 * Turns what a route writes into a list of events that a test can compare whole with the list it
 * expects. run() hands a request to App::handle without a socket, drains a streamed answer into a
 * CollectSink and gives the text to parse_events, while the small builders, joined by tokens() and
 * concat(), make the expected side. DeskTest points the models' settings and data folder at its
 * own fakes and temporary folder. run() returns only once the stream function has ended, so the
 * fake's replies are queued before it is called.
 */
#pragma once

// What the writing-desk route tests share (compose and the writing tools): event streams read back
// as whole sequences, requests through the route table, and a fixture with the local model fakes.

#include "fakes/hosted_fake.h"
#include "fakes/model_server_fake.h"
#include "models/deep.h"
#include "models/engine.h"
#include "models/keystore.h"
#include "service/app.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvant::testing_support::desk {

// ---- events -------------------------------------------------------------------------------------

struct Event {
    std::string name;
    Json data;
    bool operator==(const Event& other) const { return name == other.name && data == other.data; }
};
// Long texts are shown by their start and length, so that a failing sequence stays readable.
inline void PrintTo(const Event& e, std::ostream* os) {
    std::string data = e.data.dump();
    // A dump of 160 bytes is printed whole; one of 161 becomes its first 140 bytes and "... (161
    // bytes)".
    if (data.size() > 160)
        data = data.substr(0, 140) + "... (" + std::to_string(data.size()) + " bytes)";
    *os << e.name << " " << data;
}

// Blocks end at a blank line, so "event: token", a line feed, "data: "a"" and a blank line give
// one Event with the name token and the data "a". Data that is not JSON makes the parse throw,
// which fails the test.
inline std::vector<Event> parse_events(const std::string& raw) {
    std::vector<Event> events;
    std::size_t at = 0;
    while (at < raw.size()) {
        std::size_t end = raw.find("\n\n", at);
        // A last block without its blank line still counts; "at" then passes the end of the text
        // and the loop stops.
        if (end == std::string::npos)
            end = raw.size();
        const std::string block = raw.substr(at, end - at);
        at = end + 2;
        Event e;
        const std::size_t lf = block.find('\n');
        // A block is cut at its first line feed only, so the two fields may come in either order,
        // and whatever follows that line feed is taken as one line.
        for (const auto& line : {block.substr(0, lf), lf == std::string::npos ? "" : block.substr(lf + 1)}) {
            if (line.rfind("event: ", 0) == 0)
                e.name = line.substr(7);
            else if (line.rfind("data: ", 0) == 0)
                e.data = Json::parse(line.substr(6));
        }
        // A block without an event name is dropped, even when it has data.
        if (!e.name.empty())
            events.push_back(std::move(e));
    }
    return events;
}

inline Event step(const std::string& id, const std::string& label) {
    return {"step", Json{{"id", id}, {"label", label}}};
}
// The data is a bare JSON string, not an object as in step() or done().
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
// Makes one event per piece, so a comparison also checks where the text was split, not just the
// joined text.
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
    // Extra headers go after the two defaults and do not replace them: an extra "host" leaves two
    // entries of that name.
    for (auto& h : extra)
        r.headers.push_back(std::move(h));
    return r;
}
inline service::Request post(const std::string& path, const Json& body, service::Headers extra = {}) {
    return post(path, body.dump(), std::move(extra));
}

class CollectSink final : public service::EventSink {
public:
    bool write(std::string_view chunk) override {
        // Chunks are joined before they are parsed, so an event may be spread over several writes.
        raw += chunk;
        return true;
    }
    std::string raw;
};

// A streamed answer fills raw and events, a plain one only json; the other side keeps its empty
// defaults.
struct Answer {
    int status = 0;
    bool streamed = false;
    Json json;
    std::string raw;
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
        answer.raw = sink.raw;
        answer.events = parse_events(sink.raw);
    } else {
        // A plain answer must have a JSON body, since an empty one makes the parse throw.
        answer.json = Json::parse(response.body);
    }
    return answer;
}

// ---- the fixture --------------------------------------------------------------------------------

// The local model and image fakes as the model settings, and a fresh data folder, for each test.
class DeskTest : public ::testing::Test {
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
    // Runs before the members are destroyed, so the settings stop naming the fakes and the folder
    // while these still exist.
    void TearDown() override {
        models::_set_data_dir(std::nullopt);
        models::_set_settings(models::LocalSettings{});
    }

    void script(const std::vector<std::string>& pieces, int delay_ms = 0) {
        model.push_chat(fakes::ChatScript::pieces(pieces, true, delay_ms));
    }
    // local_chat tries a failing call three times before it gives up.
    void failing_call() {
        // Each try takes one queued reply, so with only two errors the third try would not meet a
        // queued 500.
        for (int i = 0; i < 3; ++i)
            model.push_chat(fakes::ChatScript::error(500));
    }

    TempDir dir;
    fakes::FakeModelServer model;
    fakes::FakeImageServer image;
};

} // namespace orvant::testing_support::desk
