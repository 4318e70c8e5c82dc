// The source matcher on a pastor-sized manuscript against the research it was written from: the
// research is the first 60000 characters of a commentary note; the manuscript borrows every fourth of
// its sentences (word for word, a word changed, or quoted) between sentences of its own.
// Prints the seconds of the source pass, the quotation pass and the anchor locator, and what they found.
//
//   source_match_bench COMMENTARY_NOTE [words...]     (default sizes: 1500 3000 6000)

#include "core/files.h"
#include "core/text.h"
#include "verify/orvant_verify.h"
#include "verify/source_match.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace orvant;
namespace fs = std::filesystem;

namespace {

const char* OWN[] = {"We come to this text as people who have been tired and hungry and afraid.",
                     "Think of the last time you waited at a bedside through the night.",
                     "The congregation in Millbrook knows what a dry summer does to a field.",
                     "Let us slow down and hear each word as if for the first time."};

double seconds_of(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: source_match_bench COMMENTARY_NOTE [words...]\n");
        return 2;
    }
    const auto note = files::read_text(argv[1]);
    if (!note) {
        std::fprintf(stderr, "could not read \"%s\"\n", argv[1]);
        return 2;
    }
    const std::string label = "Commentary: " + fs::path(argv[1]).stem().string();
    const std::string body = text::cut(*note, 60000);
    const std::string research = "## Commentary \u2014 " + fs::path(argv[1]).stem().string() + "\n" + body;
    std::vector<std::string> sentences;
    for (const auto& piece : text::split(body, ". "))
        if (text::split_ws(piece).size() >= 8)
            sentences.push_back(text::collapse_ws(piece) + ".");

    std::vector<std::size_t> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    if (sizes.empty())
        sizes = {1500, 3000, 6000};
    std::printf("%-8s %12s %12s %12s %8s %8s\n", "words", "source s", "quotes s", "locate s", "found", "quotes");
    for (std::size_t words : sizes) {
        std::string manuscript;
        std::string anchor;
        for (std::size_t n = 0; text::split_ws(manuscript).size() < words; ++n) {
            manuscript += std::string(OWN[n % 4]) + " ";
            if (n % 2 == 0 && !sentences.empty()) {
                std::string s = sentences[(n * 4) % sentences.size()];
                if (n % 6 == 2)
                    s = text::replace_all(s, " the ", " that ");
                if (n % 6 == 4)
                    s = "As the commentator says, \"" + s.substr(0, s.size() - 1) + ".\"";
                manuscript += s + " ";
                if (anchor.empty())
                    anchor = text::replace_all(s, " ", "  ");
            }
        }
        Json found, quotes;
        const double source = seconds_of([&] { found = verify::source_pass(manuscript, research, {label}); });
        verify::ChapterStore store(verify::Locations{fs::path(), fs::path()});
        const double quoting =
            seconds_of([&] { quotes = verify::quotation_pass(manuscript, research, {label}, store); });
        std::string located;
        const double locating = seconds_of([&] { located = verify::locate_anchor(anchor + " extra", manuscript); });
        std::printf("%-8zu %12.4f %12.4f %12.4f %8zu %8zu\n", words, source, quoting, locating, found.size(),
                    quotes.size());
    }
    return 0;
}
