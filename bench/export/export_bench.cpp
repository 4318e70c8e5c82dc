// The two exports a pastor waits for: a 10,000-word manuscript to a Word document and a 60-slide deck
// to ProPresenter text (and the outline). Both must feel instant; the numbers are printed per call.

#include "core/text.h"
#include "export/orvant_slides.h"
#include "export/word_export.h"

#include <benchmark/benchmark.h>
#include <string>

using namespace orvant;

namespace {

// About 10,000 words: headings, shouted section titles and paragraphs of prose with line breaks.
std::string manuscript() {
    // The trailing space keeps repeated sentences apart when they are appended one after another.
    const std::string sentence = "For God so loved the world, that he gave his only begotten Son, and we "
                                 "answer with faith that works by love. ";
    std::string text;
    std::size_t words = 0;
    // The count is an estimate that leaves out the headings: each section adds 4 * 110 = 440, so
    // the loop ends after 23 sections, at 10120. The exact number is reported by the benchmark's
    // "words" counter.
    for (int section = 0; words < 10000; ++section) {
        // Sections 0, 3, 6 and so on get a Markdown heading, the others a shouted title, so both
        // heading styles are exercised.
        text += section % 3 == 0 ? "## Movement " + std::to_string(section) + "\n\n"
                                 : "POINT " + std::to_string(section) + ": THE GIFT\n\n";
        for (int p = 0; p < 4; ++p) {
            for (int s = 0; s < 5; ++s)
                text += sentence;
            // The single newline breaks the line inside the paragraph; the blank line after it
            // ends the paragraph.
            text += "\nA line of its own.\n\n";
            words += 5 * 21 + 5;
        }
    }
    return text;
}

// One title slide and 59 more make 60: every fourth index from 4 to 56 gives 14 scripture slides,
// and the other 45 are points.
std::vector<exports::Slide> deck() {
    std::vector<exports::Slide> slides;
    slides.push_back({"title", "Born Again", {}, "John 3"});
    for (int i = 1; i < 60; ++i) {
        if (i % 4 == 0)
            slides.push_back(
                {"scripture", "",
                 exports::wrap_words("For God so loved the world, that he gave his only begotten Son, that "
                                     "whosoever believeth in him should not perish, but have everlasting life."),
                 "John 3:16"});
        else
            slides.push_back(
                {"point", "Point " + std::to_string(i), {"His only Son", "Out of love", "For the world"}, ""});
    }
    return slides;
}

void BM_ManuscriptToDocx(benchmark::State& state) {
    // Built outside the loop, so only the export is timed.
    const std::string text = manuscript();
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Each pass covers both building the document from the text and packing it into the file's
        // bytes.
        auto download = exports::_docx_response(exports::manuscript_document("Born Again", text), "Born Again");
        bytes = download.bytes.size();
        benchmark::DoNotOptimize(download);
    }
    state.counters["docx_bytes"] = static_cast<double>(bytes);
    // Counted after the loop, so splitting the text does not add to the measured time.
    state.counters["words"] = static_cast<double>(text::split_ws(text).size());
}
BENCHMARK(BM_ManuscriptToDocx)->Unit(benchmark::kMillisecond);

void BM_DeckToProPresenterText(benchmark::State& state) {
    const auto slides = deck();
    for (auto _ : state) {
        // Text and outline are made in the same pass, so the reported time is the sum of the two.
        std::string text = exports::to_propresenter_text(slides);
        std::string outline = exports::to_plain_outline(slides);
        benchmark::DoNotOptimize(text);
        benchmark::DoNotOptimize(outline);
    }
    state.counters["slides"] = static_cast<double>(slides.size());
}
BENCHMARK(BM_DeckToProPresenterText)->Unit(benchmark::kMillisecond);

} // namespace

// Supplies main, which runs the benchmarks that the BENCHMARK lines registered during static
// initialization.
BENCHMARK_MAIN();
