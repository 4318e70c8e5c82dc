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

// Reads the resident size from Linux's /proc, in kB. Returns -1 when the status file cannot be
// read or holds no VmRSS line, as once the process has gone.
long rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// A refused connection or a timeout counts as "not ready yet", so main can call this in a loop
// from before the server answers.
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

} // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    std::string program = std::string(ORVANT_BIN_DIR) + "/orvant-pro";
    std::vector<double> times_ms;
    std::vector<long> rss;
    for (int i = 0; i < runs; ++i) {
        // A fresh folder per run makes each start a first start. Declared before the child, it is
        // destroyed after it.
        TempDir data;
        auto t0 = steady_clock::now();
        ChildProcess child(
            program,
            {"ORVANT_PRO_NO_WINDOW=1", "ORVANT_PRO_ALLOW_SECOND=1", "ORVANT_PRO_DATA_DIR=" + data.path().string()},
            data.path() / "out.log");
        std::optional<int> port;
        while (!(port = child.listen_port()))
            std::this_thread::sleep_for(microseconds(200));
        while (!me_ok(*port))
            std::this_thread::sleep_for(microseconds(200));
        // Taken before the one-second settling pause, which must not count as start-up time.
        double ms = duration<double, std::milli>(steady_clock::now() - t0).count();
        std::this_thread::sleep_for(seconds(1));
        long kib = rss_kib(child.pid());
        times_ms.push_back(ms);
        rss.push_back(kib);
        std::printf("run %d: first 200 on /api/me after %.1f ms, idle RSS %.1f MB\n", i + 1, ms, kib / 1024.0);
    }
    std::sort(times_ms.begin(), times_ms.end());
    std::sort(rss.begin(), rss.end());
    // With an even number of runs this is the upper of the two middle values: for 10 runs, the
    // sixth smallest.
    std::printf("startup median %.1f ms (target <= 100 ms), idle RSS median %.1f MB (target <= 30 MB)\n",
                times_ms[times_ms.size() / 2], rss[rss.size() / 2] / 1024.0);
    return 0;
}
