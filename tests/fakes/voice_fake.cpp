/*
 * Records health, speak and stop requests and acknowledges each with the same small JSON body;
 * only the health status can be changed by the test.
 */
#include "fakes/voice_fake.h"

namespace orvant::fakes {

FakeVoice::FakeVoice(int health_status) : m_health(health_status) {
    server().Get("/health", [this](const httplib::Request& req, httplib::Response& res) {
        record(req);
        // Read afresh for each request, so set_health() takes effect on a running server; the body
        // says ok even when the status is an error.
        res.status = m_health.load();
        res.set_content(R"({"ok": true})", "application/json");
    });
    server().Post("/speak", [this](const httplib::Request& req, httplib::Response& res) {
        record(req);
        res.set_content(R"({"ok": true})", "application/json");
    });
    server().Get("/stop", [this](const httplib::Request& req, httplib::Response& res) {
        record(req);
        res.set_content(R"({"ok": true})", "application/json");
    });
    start();
}

FakeVoice::~FakeVoice() {
    // Ends serving before m_health, which the handler reads, is destroyed.
    stop();
}

} // namespace orvant::fakes
