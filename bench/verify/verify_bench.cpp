// Times _window_scan on the cases of a JSON file: [{"q": ..., "k": ..., "step": 1}, ...].
// Prints one JSON object: seconds per full pass over the cases, and each case's score and window.
// Run by bench_difflib.py, which times Python's difflib on the same cases.

#include "core/files.h"
#include "core/json_text.h"
#include "core/text.h"
#include "verify/orvant_verify.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace orvant;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: verify_bench CASES.json [passes]\n");
        return 2;
    }
    auto raw = files::read_text(argv[1]);
    if (!raw) {
        std::fprintf(stderr, "could not read \"%s\"\n", argv[1]);
        return 1;
    }
    const int passes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    struct Case {
        std::u32string q, k;
        std::size_t step;
    };
    std::vector<Case> cases;
    for (const auto& c : Json::parse(*raw))
        cases.push_back(Case{text::to_u32(c.at("q").get<std::string>()), text::to_u32(c.at("k").get<std::string>()),
                             c.value("step", std::size_t{1})});

    Json results = Json::array();
    double best_seconds = 1e300;
    for (int pass = 0; pass < passes; ++pass) {
        Json round = Json::array();
        const auto start = std::chrono::steady_clock::now();
        for (const auto& c : cases) {
            const auto scan = verify::detail::_window_scan(c.q, c.k, c.step);
            round.push_back(Json{{"score", scan.score}, {"window", scan.window ? Json(*scan.window) : Json(nullptr)}});
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best_seconds = std::min(best_seconds, seconds);
        results = std::move(round);
    }
    std::printf("%s\n", Json{{"seconds", best_seconds}, {"results", results}}.dump().c_str());
    return 0;
}
