#pragma once

// The hosted service: POST /api/v1/generate as an event stream, POST /api/v1/resources/gather and
// GET /api/v1/update, each answering what the test configured; and files under /files/ (the update's
// installer), served whole, slowly or cut short.

#include "fakes/fake_server.h"

#include <atomic>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace orvant::fakes {

struct HostedEvent {
    std::string event; // empty: only the data line (or `raw`) is written
    std::string data;
    int delay_ms = 0;
    std::string raw; // when set, written as it is instead of an event block
};

struct GenerateScript {
    int status = 200;
    std::string error_body; // the answer when status is not 200
    std::vector<HostedEvent> events;
    bool cut = false; // drop the connection after the events

    // "token" events with each piece as a JSON string, then "done".
    static GenerateScript tokens(const std::vector<std::string>& pieces, int delay_ms = 0);
    static GenerateScript error(int status, std::string body);
    GenerateScript& add(std::string event, std::string data, int delay_ms = 0);
    GenerateScript& add_raw(std::string text);
    GenerateScript& then_cut();
};

// A file under /files/<name>: its bytes, sent `piece_bytes` at a time with `delay_ms` before each
// piece; with `cut_after` set, the connection drops after that many bytes (the length announced is
// the whole file's).
struct HostedFile {
    std::string bytes;
    int status = 200;
    std::size_t piece_bytes = 65536;
    int delay_ms = 0;
    std::size_t cut_after = std::string::npos;
    std::size_t declared_bytes = 0; // when set, the length served: `bytes` repeated to fill it
};

class FakeHosted : public FakeServer {
public:
    FakeHosted();
    ~FakeHosted() override;

    void push_generate(GenerateScript script);
    void set_default_generate(GenerateScript script);
    void set_gather(int status, std::string body);
    void set_update(int status, std::string body);
    // Holds the manifest's answer back this long (a service that does not answer in time).
    void set_update_delay(std::chrono::milliseconds delay);
    // Serves `file` at /files/<name>; the address is returned.
    std::string set_file(const std::string& name, HostedFile file);
    // Bytes of files written to clients so far.
    std::size_t file_bytes_sent() const { return m_file_bytes_sent; }

    std::vector<Recorded> requests_to(const std::string& path) const;

private:
    std::mutex m_config_mutex;
    std::deque<GenerateScript> m_generate;
    GenerateScript m_default_generate;
    int m_gather_status = 200;
    std::string m_gather_body = R"({"research":""})";
    int m_update_status = 404;
    std::string m_update_body = R"({"error":"no update"})";
    std::chrono::milliseconds m_update_delay{0};
    std::map<std::string, HostedFile> m_files;
    std::atomic<std::size_t> m_file_bytes_sent{0};
};

// The image server's memory release: POST /free answers the configured status.
class FakeImageServer : public FakeServer {
public:
    explicit FakeImageServer(int status = 200);
    ~FakeImageServer() override;
    std::string free_url() const { return url("/free"); }
    void set_status(int status);

private:
    std::atomic<int> m_status;
};

} // namespace orvant::fakes
