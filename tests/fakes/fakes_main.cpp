// Runs the fake peers on loopback until interrupted, printing where each one listens and the
// environment that points the system at them.

#include "fakes/hosted_fake.h"
#include "fakes/model_server_fake.h"
#include "fakes/provider_fake.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr const char* SLIDES_REPLY = R"({"slides":[
{"type":"title","heading":"Loved Into Life","lines":[],"ref":"John 3:16"},
{"type":"scripture","heading":"","lines":[],"ref":"John 3:16"},
{"type":"point","heading":"The Father Gave","lines":["Not a loan, not a wage: a gift","He loved a world that ran from him"],"ref":""},
{"type":"scripture","heading":"","lines":[],"ref":"John 3:16-21"},
{"type":"point","heading":"Whosoever Believeth","lines":["Trust is the empty hand","Life now, not only later"],"ref":""},
{"type":"quote","heading":"","lines":["We are not loved because we are valuable; we are valuable because we are loved."],"ref":""},
{"type":"point","heading":"Come Into the Light","lines":["Bring what you hide","He did not come to condemn"],"ref":""}
]})";

constexpr const char* CRITIQUE_REPLY = R"({"criteria":[
{"name":"Faithfulness to the text","score":4,"why":"The draft stays with John 3:16 and lets the giving of the Son lead.","fix":"Tie the closing call back to the words whosoever believeth."},
{"name":"One clear main idea","score":3,"why":"The love of the Father is there, but the repeated opening lines blur it.","fix":"State the main point once, plainly, in the first paragraph."},
{"name":"Illustration","score":2,"why":"The story of Walter is named but not told.","fix":"Tell the visit to Walter in three or four concrete sentences."},
{"name":"Application","score":3,"why":"Trust is asked for, but not for this week.","fix":"Name one place this week where a hearer can trust Christ rather than attendance."}
],"overall":3,"topFixes":["Tell the visit to Walter in three or four concrete sentences."]})";

} // namespace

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
    // A slides request gets a real deck, so the journey reaches the slides and the presentation file.
    model.answer_prompt("You are building presentation slides", orvant::fakes::ChatScript::pieces({SLIDES_REPLY}));
    // So is a critique, so Refine shows its scores and fixes.
    model.answer_prompt("Score this ", orvant::fakes::ChatScript::pieces({CRITIQUE_REPLY}));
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
