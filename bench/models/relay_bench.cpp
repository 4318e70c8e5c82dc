// How much the model relay costs. The fake local model server streams pieces; they are read once
// directly (local_chat on the bench's thread, the very reader the relay runs) and once through the
// desk (_stream_model on its model run's thread, the scrubber, the model queue, _pump_tokens framing
// "token" events into a sink), alternating which goes first, in one run. Both read the same script
// at the same pacing, so the difference is the relay's alone.
//
// Throughput: N pieces as fast as the fake can send them; pieces per second from the request to the
// last piece. Latency: the time from the fake handing a line to its socket to the piece being
// received (direct) or emitted as an event (relay), once unpaced (where it is mostly the backlog of
// whichever side is slower) and once with the fake pacing one piece per millisecond, which is still
// far faster than a model writes and shows the relay's own delay per piece.
//
//   models_relay_bench [pieces] [rounds]

#include "desk/runs.h"
#include "fakes/model_server_fake.h"
#include "models/deep.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
    double pieces_per_second = 0;
    std::vector<double> latency_us; // per piece
};

class TimingSink : public orvant::EventSink {
public:
    bool write(std::string_view chunk) override {
        bytes += chunk.size();
        times.push_back(Clock::now());
        return true;
    }
    std::size_t bytes = 0;
    std::vector<Clock::time_point> times;
};

Run finish(const orvant::fakes::FakeModelServer& model, Clock::time_point start,
           const std::vector<Clock::time_point>& arrived, std::size_t pieces) {
    Run run;
    auto sent = model.send_times();
    if (arrived.size() != pieces || sent.size() < pieces) {
        std::fprintf(stderr, "expected %zu pieces, got %zu (sent %zu)\n", pieces, arrived.size(), sent.size());
        std::exit(1);
    }
    run.pieces_per_second = pieces / std::chrono::duration<double>(arrived.back() - start).count();
    for (std::size_t i = 0; i < pieces; ++i)
        run.latency_us.push_back(std::chrono::duration<double, std::micro>(arrived[i] - sent[i]).count());
    return run;
}

Run direct(orvant::fakes::FakeModelServer& model, std::size_t pieces) {
    model.record_send_times(true);
    std::vector<Clock::time_point> arrived;
    arrived.reserve(pieces);
    orvant::models::Messages messages = orvant::models::Messages::array();
    messages.push_back({{"role", "user"}, {"content", "bench"}});
    auto start = Clock::now();
    orvant::models::local_chat(
        messages, [&](const std::string&) { arrived.push_back(Clock::now()); }, std::nullopt);
    return finish(model, start, arrived, pieces);
}

Run relay(orvant::fakes::FakeModelServer& model, std::size_t pieces) {
    model.record_send_times(true);
    TimingSink sink;
    sink.times.reserve(pieces);
    std::vector<std::string> acc;
    acc.reserve(pieces);
    auto start = Clock::now();
    orvant::desk::ModelRun run([](orvant::ModelQueuePtr q, orvant::desk::StopFlag stop) {
        orvant::desk::_stream_model("bench", std::move(q), std::nullopt, false, std::move(stop));
    });
    if (orvant::desk::_pump_tokens(run.queue(), acc, sink)) {
        std::fprintf(stderr, "the relay failed\n");
        std::exit(1);
    }
    return finish(model, start, sink.times, pieces);
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

double median(std::vector<double> v) {
    return percentile(std::move(v), 0.5);
}

} // namespace

int main(int argc, char** argv) {
    std::size_t pieces = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
    const std::size_t paced_pieces = 2000;

    orvant::fakes::FakeModelServer model;
    auto script = [](std::size_t n, int delay_ms) {
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < n; ++i)
            texts.push_back("w" + std::to_string(i) + " ");
        return orvant::fakes::ChatScript::pieces(texts, true, delay_ms);
    };
    orvant::models::LocalSettings settings;
    settings.LOCAL_URL = model.chat_url();
    settings.LOCAL_TIMEOUT = 60;
    orvant::models::_set_settings(settings);

    // Each round reads both ways, the side that goes first taking turns.
    auto both = [&](int round, std::size_t n, Run& d, Run& m) {
        if (round % 2) {
            m = relay(model, n);
            d = direct(model, n);
        } else {
            d = direct(model, n);
            m = relay(model, n);
        }
    };

    model.set_default_chat(script(pieces, 0));
    direct(model, pieces); // warm-up
    relay(model, pieces);
    std::vector<double> direct_rate, relay_rate, direct_p99, relay_p99;
    for (int r = 0; r < rounds; ++r) {
        Run d, m;
        both(r, pieces, d, m);
        direct_rate.push_back(d.pieces_per_second);
        relay_rate.push_back(m.pieces_per_second);
        direct_p99.push_back(percentile(d.latency_us, 0.99));
        relay_p99.push_back(percentile(m.latency_us, 0.99));
    }

    model.set_default_chat(script(paced_pieces, 1));
    std::vector<double> paced_direct, paced_relay;
    for (int r = 0; r < 4; ++r) {
        Run d, m;
        both(r, paced_pieces, d, m);
        paced_direct.insert(paced_direct.end(), d.latency_us.begin(), d.latency_us.end());
        paced_relay.insert(paced_relay.end(), m.latency_us.begin(), m.latency_us.end());
    }

    auto best = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
    double dr = median(direct_rate), mr = median(relay_rate);
    std::printf("throughput, %zu pieces unpaced, %d rounds each (median / best)\n", pieces, rounds);
    std::printf("  direct read  %9.0f / %9.0f pieces/s   p99 lag %9.1f us\n", dr, best(direct_rate),
                median(direct_p99));
    std::printf("  relay        %9.0f / %9.0f pieces/s   p99 lag %9.1f us\n", mr, best(relay_rate), median(relay_p99));
    std::printf("  relay cost   %+.1f %% time per piece (median), %+.1f %% (best)\n", (dr / mr - 1.0) * 100.0,
                (best(direct_rate) / best(relay_rate) - 1.0) * 100.0);
    std::printf("latency, %zu pieces paced at 1 ms, 4 rounds each\n", paced_pieces);
    std::printf("  direct read  p50 %8.1f us   p99 %8.1f us\n", percentile(paced_direct, 0.5),
                percentile(paced_direct, 0.99));
    std::printf("  relay        p50 %8.1f us   p99 %8.1f us\n", percentile(paced_relay, 0.5),
                percentile(paced_relay, 0.99));
    std::printf("  relay adds   %+.1f us per piece at p50, %+.1f us at p99\n",
                percentile(paced_relay, 0.5) - percentile(paced_direct, 0.5),
                percentile(paced_relay, 0.99) - percentile(paced_direct, 0.99));
    return 0;
}
