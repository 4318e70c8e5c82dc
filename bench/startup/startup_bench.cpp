// Start-up of the desktop entry, headless: time from process start to the first 200 on /api/me, and
// resident memory once idle. Prints one line per run and the median.

#include "core/http_client.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono;
using orvant::testing_support::ChildProcess;
using orvant::testing_support::TempDir;

namespace {

// Reads the resident set size in KiB from Linux's /proc. The text after the six characters of
// "VmRSS:" goes to stol, which skips the padding and stops at the unit: "VmRSS:   28672 kB" gives
// 28672. Returns -1 when no such line can be read.
long rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// A refused connection or a timeout is expected while the server comes up, so an exception counts
// as "not yet" and the caller polls again.
bool me_ok(int port) {
    orvant::http::Request r;
    r.url = "http://127.0.0.1:" + std::to_string(port) + "/api/me";
    r.connect_timeout = 1;
    r.timeout = 1;
    try {
        return orvant::http::fetch(r).status == 200;
    } catch (...) {
        return false;
    }
}

// The two vectors grow together, one entry a run, so equal indexes belong to the same run.
struct Runs {
    std::string program;
    std::vector<double> times_ms;
    std::vector<long> rss_kib;
};

void one_run(Runs& r, int round) {
    // Declared before the child, so it is destroyed after it; each run starts on a data folder of
    // its own, made before the clock starts.
    TempDir data;
    auto t0 = steady_clock::now();
    ChildProcess child(
        r.program,
        {"ORVANT_PRO_NO_WINDOW=1", "ORVANT_PRO_ALLOW_SECOND=1", "ORVANT_PRO_DATA_DIR=" + data.path().string()},
        data.path() / "out.log");
    std::optional<int> port;
    while (!(port = child.listen_port()))
        std::this_thread::sleep_for(microseconds(200));
    // A listening port alone does not end the timing; the request must also be answered with 200.
    while (!me_ok(*port))
        std::this_thread::sleep_for(microseconds(200));
    // Taken before the one-second settling pause, which must not count as start-up.
    double ms = duration<double, std::milli>(steady_clock::now() - t0).count();
    std::this_thread::sleep_for(seconds(1));
    long kib = rss_kib(child.pid());
    r.times_ms.push_back(ms);
    r.rss_kib.push_back(kib);
    std::printf("run %d %s: first 200 on /api/me after %.1f ms, idle RSS %.1f MB\n", round, r.program.c_str(), ms,
                kib / 1024.0);
}

// Sorts its own copy, leaving the caller's run order alone. For an even count it takes the upper
// middle: of 10 values, the sixth smallest.
template <typename T> T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

// startup_bench [runs] [program...]: each program (default: this build's orvant-pro) started `runs`
// times, the programs taking turns, so two builds (before and after a change) meet the same machine.
int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    std::vector<Runs> programs;
    for (int i = 2; i < argc; ++i)
        programs.push_back({argv[i], {}, {}});
    if (programs.empty())
        programs.push_back({std::string(ORVANT_BIN_DIR) + "/orvant-pro", {}, {}});
    // Rounds outside, programs inside: A, B, A, B.
    for (int i = 0; i < runs; ++i)
        for (auto& r : programs)
            one_run(r, i + 1);
    for (const auto& r : programs)
        std::printf("%s: startup median %.1f ms (target <= 100 ms), idle RSS median %.1f MB (target <= 30 MB)\n",
                    r.program.c_str(), median(r.times_ms), median(r.rss_kib) / 1024.0);
    // Below 1 the second program is faster or smaller: 80 ms against 100 ms prints 0.80.
    if (programs.size() == 2)
        std::printf("second / first: startup %.2f, idle RSS %.2f\n",
                    median(programs[1].times_ms) / median(programs[0].times_ms),
                    static_cast<double>(median(programs[1].rss_kib)) /
                        static_cast<double>(median(programs[0].rss_kib)));
    return 0;
}
