// Runs the fake peers on loopback until interrupted, printing where each one listens and the
// environment that points the system at them.

#include "fakes/hosted_fake.h"
#include "fakes/model_server_fake.h"
#include "fakes/provider_fake.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

int main() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Block before the servers start their threads so that only sigwait below sees the signals.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    orvant::fakes::FakeModelServer model;
    model.set_models({"gemma4:26b", "gemma3:12b"});
    model.set_default_chat(
        orvant::fakes::ChatScript::pieces({"A reply ", "from the ", "fake local ", "model server."}, true, 50));
    orvant::fakes::FakeImageServer image;
    orvant::fakes::FakeProvider provider;
    orvant::fakes::FakeHosted hosted;
    hosted.set_gather(200, R"({"research":"[Fake research]\nNothing here but the fake hosted service."})");

    std::printf("ORVANT_LOCAL_URL=%s\n", model.chat_url().c_str());
    std::printf("ORVANT_COMFYUI_FREE_URL=%s\n", image.free_url().c_str());
    std::printf("ORVANT_PRO_SERVER=%s\n", hosted.url().c_str());
    std::printf("# provider base address for Settings > Equip your own AI: %s\n", provider.base_url().c_str());
    std::fflush(stdout);

    int sig = 0;
    sigwait(&set, &sig);
    return 0;
}
