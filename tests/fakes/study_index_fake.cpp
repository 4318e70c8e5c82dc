/*
 * Serves one configurable research reply and can hold it back for a set delay. A handler copies
 * the configuration under the lock and then waits without it, so a test can change the reply while
 * a request is pending.
 */
#include "fakes/study_index_fake.h"

namespace orvant::fakes {

FakeStudyIndex::FakeStudyIndex() {
    server().Post("/api/research", [this](const httplib::Request& req, httplib::Response& res) {
        record(req);
        int status = 0, delay_ms = 0;
        std::string body;
        {
            std::lock_guard lock(m_config_mutex);
            status = m_status;
            body = m_body;
            delay_ms = m_delay_ms;
        }
        // A wait that is cut short leaves the handler with neither status nor body filled in.
        if (delay_ms > 0 && !wait_for(std::chrono::milliseconds(delay_ms)))
            return;
        res.status = status;
        res.set_content(body, "application/json");
    });
    start();
}

FakeStudyIndex::~FakeStudyIndex() {
    stop();
}

void FakeStudyIndex::set_reply(int status, std::string body, int delay_ms) {
    // The three values change under one lock, so a request cannot pair a new status with an old
    // body.
    std::lock_guard lock(m_config_mutex);
    m_status = status;
    m_body = std::move(body);
    m_delay_ms = delay_ms;
}

void FakeStudyIndex::set_research(const std::string& research_json) {
    // The text is spliced in unparsed, so it must itself be valid JSON: [1] gives {"research":
    // [1]}.
    set_reply(200, R"({"research": )" + research_json + "}");
}

} // namespace orvant::fakes
