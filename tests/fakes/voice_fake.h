#pragma once

// The console's voice companion: GET /health (answering the configured status), POST /speak and
// GET /stop, each recorded.

#include "fakes/fake_server.h"

#include <atomic>

namespace orvant::fakes {

class FakeVoice : public FakeServer {
public:
    explicit FakeVoice(int health_status = 200);
    ~FakeVoice() override;
    void set_health(int status) { m_health = status; }

private:
    std::atomic<int> m_health;
};

} // namespace orvant::fakes
