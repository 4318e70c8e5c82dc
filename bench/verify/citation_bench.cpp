// The citation check on long manuscripts whose every reference is different: each paragraph cites a
// verse of its own and quotes someone, a third of the quotations being that verse word for word, a
// third that verse from memory (a word changed) and a third commentary found nowhere in Scripture.
// Prints the seconds of verify_citations per size, and how many quotations it reported.
//
//   citation_bench LIBRARY [words...]     (default sizes: 10000 100000)

#include "core/text.h"
#include "verify/orvant_verify.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace orvant;
namespace fs = std::filesystem;

namespace {

const char* BOOKS[] = {"Genesis", "Exodus", "Psalms", "Proverbs", "Isaiah", "Matthew", "John", "Romans", "Hebrews"};

const char* COMMENT_WORDS[] = {"grace",     "humble", "heart",   "prayer",  "mercy",   "patience", "church",
                               "shepherd",  "lamp",   "morning", "quiet",   "burden",  "promise",  "weary",
                               "steadfast", "kindly", "evening", "harvest", "servant", "garden"};

std::string manuscript(verify::ChapterStore& store, std::size_t words) {
    std::string out;
    std::size_t count = 0;
    unsigned seed = 7;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (std::size_t n = 0; count < words; ++n) {
        const char* book = BOOKS[n % std::size(BOOKS)];
        const int chapter = 1 + static_cast<int>((n / std::size(BOOKS)) % 20);
        const int verse = 1 + static_cast<int>((n / (std::size(BOOKS) * 20)) % 20);
        const std::string reference = std::string(book) + " " + std::to_string(chapter) + ":" + std::to_string(verse);
        std::string verse_text = store.kjv_text(reference);
        std::string quote;
        if (n % 3 == 2 || verse_text.empty()) {
            for (int w = 0; w < 14; ++w)
                quote += std::string(w ? " " : "") + COMMENT_WORDS[next() % std::size(COMMENT_WORDS)];
        } else {
            quote = verse_text;
            if (n % 3 == 1) {
                std::size_t space = quote.find(' ', quote.size() / 2);
                if (space != std::string::npos)
                    quote.insert(space, " indeed");
            }
        }
        std::string paragraph = "We read in " + reference + " that the Lord is near. As Spurgeon writes, \u201c" +
                                quote + "\u201d and so we go on in the same hope, week by week.\n\n";
        for (char c : paragraph)
            count += c == ' ';
        out += paragraph;
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: citation_bench LIBRARY [words...]\n");
        return 2;
    }
    verify::ChapterStore store(verify::Locations{fs::path(argv[1]) / "Bible" / "KJV", {}});
    std::vector<std::size_t> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    if (sizes.empty())
        sizes = {10000, 100000};
    const std::string source = "The sources say little: grace is the spring of all our hope, and prayer the key of "
                               "the morning and the bolt of the evening.";
    for (std::size_t words : sizes) {
        const std::string text = manuscript(store, words);
        verify::verify_citations(text, source, store); // chapters read once, outside the timing
        const auto start = std::chrono::steady_clock::now();
        const auto report = verify::verify_citations(text, source, store);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The report's digest, to compare runs of different builds.
        std::printf("citation check, %zu words, every reference different: %.3f s, %d quotations reported "
                    "(report %016zx)\n",
                    words, seconds, report.at("checked").get<int>(), std::hash<std::string>{}(report.dump()));
    }
    return 0;
}
