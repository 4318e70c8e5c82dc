// EPUB and HTML extraction throughput: intake_bench <sample library>
#include "bench/intake/common.h"
#include "core/zip_archive.h"
#include "intake/commentary.h"
#include "intake/extract.h"

#include <benchmark/benchmark.h>
#include <iostream>

namespace {

// Benchmark functions receive only their State, so the inputs are globals; main fills them before
// it runs any benchmark.
std::vector<std::string> g_pages;
std::string g_epub;
// All pages joined into one string, which BM_HtmlToText converts in a single call.
std::string g_html;

void BM_HtmlToText(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(orvant::intake::_html_to_text(g_html));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_html.size()));
}

void BM_ExtractEpub(benchmark::State& state) {
    // Summed before the loop; the archive is compressed, so its own size would not show how much
    // text was handled.
    std::size_t unpacked = 0;
    for (const auto& page : g_pages)
        unpacked += page.size();
    for (auto _ : state) {
        // Inside the timed loop, so each extraction follows a fresh reset and the cost of the
        // reset is included.
        orvant::intake::_budget_reset();
        benchmark::DoNotOptimize(orvant::intake::_extract("library.epub", g_epub));
    }
    // Throughput counts the unpacked chapters.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * unpacked));
}

// Commentary structuring of every note's text (book detection from the text, both structurings).
void BM_CommentaryDoc(benchmark::State& state) {
    // The HTML is turned into text before timing starts, so the loop measures structuring alone.
    // The bytes counted are those of the extracted text, not of the HTML, which matters when
    // comparing rates with BM_HtmlToText.
    std::vector<std::string> texts;
    std::size_t bytes = 0;
    for (const auto& page : g_pages) {
        texts.push_back(orvant::intake::_html_to_text(page));
        bytes += texts.back().size();
    }
    for (auto _ : state)
        for (const auto& t : texts)
            benchmark::DoNotOptimize(orvant::intake::_commentary_doc("note", t, std::nullopt));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The steps of commentary structuring one by one: 0 book detection from the text, 1 verse-heading
// structuring, 2 chapter-numbered structuring, 3 book detection from the name.
void BM_Phase(benchmark::State& state) {
    std::vector<std::string> texts;
    std::size_t bytes = 0;
    for (const auto& page : g_pages) {
        texts.push_back(orvant::intake::_html_to_text(page));
        bytes += texts.back().size();
    }
    // Takes the step number from the Arg values at the registration below.
    const int phase = static_cast<int>(state.range(0));
    for (auto _ : state)
        for (const auto& t : texts) {
            // Steps 1 and 2 are given a fixed book, so they do not depend on detection. Step 3
            // looks only at the constant name and never reads t; it still runs once per text, so
            // its time per pass can be set beside the others.
            if (phase == 0)
                benchmark::DoNotOptimize(orvant::intake::_detect_book(t, "note"));
            else if (phase == 1)
                benchmark::DoNotOptimize(orvant::intake::_chapterize(t, "Romans"));
            else if (phase == 2)
                benchmark::DoNotOptimize(orvant::intake::_chapterize_chapverse(t, "Romans"));
            else
                benchmark::DoNotOptimize(orvant::intake::_find_book("note"));
        }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
// Registers four separate runs, one for each step.
BENCHMARK(BM_Phase)->ArgName("step")->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_HtmlToText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommentaryDoc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractEpub)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: intake_bench <sample library> [benchmark flags]\n";
        return 2;
    }
    // The library path is taken from the first argument, so benchmark flags have to come after it.
    g_pages = orvant::intake::bench::html_pages(argv[1]);
    orvant::zip::Writer epub;
    // The EPUB container format wants this entry first and uncompressed, so it is added before any
    // chapter.
    epub.add("mimetype", "application/epub+zip", orvant::zip::Writer::Compression::Store);
    std::string manifest, spine;
    for (std::size_t i = 0; i < g_pages.size(); ++i) {
        // The id ties three places together: for i = 0, the manifest item c0 points to c0.xhtml,
        // the spine refers to c0, and the archive holds OEBPS/c0.xhtml. The href has no folder
        // because it is relative to content.opf, which is also in OEBPS.
        const std::string id = "c" + std::to_string(i);
        manifest += "<item id=\"" + id + "\" href=\"" + id + ".xhtml\"/>";
        spine += "<itemref idref=\"" + id + "\"/>";
        epub.add("OEBPS/" + id + ".xhtml", g_pages[i]);
        g_html += g_pages[i];
    }
    epub.add("META-INF/container.xml",
             "<container><rootfiles><rootfile full-path=\"OEBPS/content.opf\"/></rootfiles></container>");
    // Written after the loop because it needs the complete manifest and spine; readers find it
    // through the path in container.xml.
    epub.add("OEBPS/content.opf",
             "<package><manifest>" + manifest + "</manifest><spine>" + spine + "</spine></package>");
    g_epub = epub.finish();
    std::cout << g_pages.size() << " chapters, " << g_html.size() / 1e6 << " MB of HTML\n";
    // Runs after the inputs are ready, so preparing them is not part of any measurement.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
