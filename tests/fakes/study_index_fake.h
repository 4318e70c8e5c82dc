#pragma once

// The local semantic study index: POST /api/research answers the configured status and body, after an
// optional delay (to try the caller's time-out).

#include "fakes/fake_server.h"

#include <mutex>
#include <string>

namespace orvant::fakes {

class FakeStudyIndex : public FakeServer {
public:
    FakeStudyIndex();
    ~FakeStudyIndex() override;

    void set_reply(int status, std::string body, int delay_ms = 0);
    // The reply {"research": research}.
    void set_research(const std::string& research_json);

private:
    std::mutex m_config_mutex;
    int m_status = 200;
    std::string m_body = R"({"research": {}})";
    int m_delay_ms = 0;
};

} // namespace orvant::fakes
