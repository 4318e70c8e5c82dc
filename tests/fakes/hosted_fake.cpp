/*
 * Answers HTTP requests from canned state that a test can change while the server runs. A handler
 * records the request, then reads its configuration under m_config_mutex; event streams and file
 * downloads go on from their own copy once the lock is released, so a setter affects later
 * requests and not an answer under way. Routes are registered before start(), and delays go
 * through wait_for() so that stop() can cut them short. The image server needs no lock of its own,
 * as its whole configuration is one atomic status.
 */
#include "fakes/hosted_fake.h"

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

namespace orvant::fakes {

// dump() escapes a line feed inside a piece, which would otherwise end the data line early.
// tokens({"a", "b"}, 50) makes two token events that wait 50 ms each, then "done" without a wait.
GenerateScript GenerateScript::tokens(const std::vector<std::string>& pieces, int delay_ms) {
    GenerateScript s;
    for (const auto& p : pieces)
        s.add("token", nlohmann::json(p).dump(), delay_ms);
    s.add("done", "{}");
    return s;
}

GenerateScript GenerateScript::error(int status, std::string body) {
    GenerateScript s;
    s.status = status;
    s.error_body = std::move(body);
    return s;
}

// `data` goes out on a single data line as given, so it must hold no line feed of its own.
GenerateScript& GenerateScript::add(std::string event, std::string data, int delay_ms) {
    events.push_back({std::move(event), std::move(data), delay_ms, {}});
    return *this;
}

// Empty text does not count as raw: the stream handler then writes a block with a blank data line.
GenerateScript& GenerateScript::add_raw(std::string text) {
    events.push_back({{}, {}, 0, std::move(text)});
    return *this;
}

// Sets a flag and not an event, so the cut comes after the last event even if more are added
// later.
GenerateScript& GenerateScript::then_cut() {
    cut = true;
    return *this;
}

FakeHosted::FakeHosted() {
    m_default_generate = GenerateScript::tokens({"Hosted", " reply"});
    server().Post("/api/v1/generate", [this](const httplib::Request& req, httplib::Response& res) {
        record(req);
        std::shared_ptr<GenerateScript> script;
        {
            std::lock_guard lock(m_config_mutex);
            if (m_generate.empty()) {
                script = std::make_shared<GenerateScript>(m_default_generate);
            } else {
                // A queued script serves one request, error scripts included, while the default is
                // copied and stays.
                script = std::make_shared<GenerateScript>(std::move(m_generate.front()));
                m_generate.pop_front();
            }
        }
        if (script->status != 200) {
            res.status = script->status;
            res.set_content(script->error_body, "application/json");
            return;
        }
        res.set_chunked_content_provider(
            "text/event-stream", [this, script, i = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                if (i < script->events.size()) {
                    const auto& e = script->events[i++];
                    if (e.delay_ms > 0 && !wait_for(std::chrono::milliseconds(e.delay_ms)))
                        return false;
                    std::string out = e.raw;
                    if (out.empty()) {
                        if (!e.event.empty())
                            out += "event: " + e.event + "\n";
                        out += "data: " + e.data + "\n\n";
                    }
                    return sink.write(out.data(), out.size());
                }
                // Returning false drops the connection without the closing chunk, so the client
                // sees a broken stream; done() ends it properly.
                if (script->cut)
                    return false;
                sink.done();
                return true;
            });
    });
    server().Post("/api/v1/resources/gather", [this](const httplib::Request& req, httplib::Response& res) {
        record(req);
        std::lock_guard lock(m_config_mutex);
        res.status = m_gather_status;
        res.set_content(m_gather_body, "application/json");
    });
    server().Get("/api/v1/update", [this](const httplib::Request& req, httplib::Response& res) {
        record(req);
        std::chrono::milliseconds delay;
        {
            std::lock_guard lock(m_config_mutex);
            delay = m_update_delay;
            res.status = m_update_status;
            res.set_content(m_update_body, "application/json");
        }
        // The answer is sent once the handler returns, so waiting here delays it. The lock is
        // already released, so setters and other requests go on meanwhile.
        if (delay.count() > 0)
            wait_for(delay);
    });
    server().Get(R"(/files/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
        record(req);
        std::shared_ptr<HostedFile> file;
        {
            std::lock_guard lock(m_config_mutex);
            auto it = m_files.find(req.matches[1].str());
            if (it == m_files.end()) {
                res.status = 404;
                return;
            }
            file = std::make_shared<HostedFile>(it->second);
        }
        res.status = file->status;
        // Leaves before the modulo by bytes.size() below; declared_bytes has no effect on an empty
        // file.
        if (file->bytes.empty()) {
            res.set_content("", "application/octet-stream");
            return;
        }
        // With 10 bytes, 25 declared and the default piece size, the writes are 10, 10 and 5
        // bytes: a piece stops at the end of `bytes` and the next begins at its start again.
        const std::size_t length = file->declared_bytes ? file->declared_bytes : file->bytes.size();
        res.set_content_provider(length, "application/octet-stream",
                                 [this, file, length](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     // Also keeps cut_after - offset from wrapping around. A
                                     // cut_after of 0 drops the connection before the first body
                                     // byte.
                                     if (offset >= file->cut_after)
                                         return false;
                                     if (file->delay_ms > 0 && !wait_for(std::chrono::milliseconds(file->delay_ms)))
                                         return false;
                                     const std::size_t at = offset % file->bytes.size();
                                     std::size_t n = std::min({file->piece_bytes, file->bytes.size() - at,
                                                               length - offset, file->cut_after - offset});
                                     if (!sink.write(file->bytes.data() + at, n))
                                         return false;
                                     m_file_bytes_sent += n;
                                     return true;
                                 });
    });
    start();
}

// Joins the server thread while the members that the handlers use still exist; the base destructor
// runs after they are gone.
FakeHosted::~FakeHosted() {
    stop();
}

void FakeHosted::push_generate(GenerateScript script) {
    std::lock_guard lock(m_config_mutex);
    m_generate.push_back(std::move(script));
}

void FakeHosted::set_default_generate(GenerateScript script) {
    std::lock_guard lock(m_config_mutex);
    m_default_generate = std::move(script);
}

void FakeHosted::set_gather(int status, std::string body) {
    std::lock_guard lock(m_config_mutex);
    m_gather_status = status;
    m_gather_body = std::move(body);
}

void FakeHosted::set_update(int status, std::string body) {
    std::lock_guard lock(m_config_mutex);
    m_update_status = status;
    m_update_body = std::move(body);
}

void FakeHosted::set_update_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(m_config_mutex);
    m_update_delay = delay;
}

// A file already set under this name is replaced. The name must have no slash, as the route
// matches one path segment.
std::string FakeHosted::set_file(const std::string& name, HostedFile file) {
    std::lock_guard lock(m_config_mutex);
    m_files[name] = std::move(file);
    return url("/files/" + name);
}

// Works on the copy that requests() returns, so the base's lock is not held while filtering. The
// whole path must match.
std::vector<Recorded> FakeHosted::requests_to(const std::string& path) const {
    std::vector<Recorded> out;
    for (auto& r : requests())
        if (r.path == path)
            out.push_back(r);
    return out;
}

FakeImageServer::FakeImageServer(int status) : m_status(status) {
    server().Post("/free", [this](const httplib::Request& req, httplib::Response& res) {
        record(req);
        res.status = m_status.load();
        res.set_content("{}", "application/json");
    });
    start();
}

FakeImageServer::~FakeImageServer() {
    stop();
}

void FakeImageServer::set_status(int status) {
    m_status = status;
}

} // namespace orvant::fakes
