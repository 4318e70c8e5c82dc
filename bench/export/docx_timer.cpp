// Times the Word export of one manuscript file in one layout, for bench_python_docx.py:
//     export_docx_timer MANUSCRIPT.md reading|pulpit RUNS
// Prints one JSON line: {"layout", "runs", "median_ms", "best_ms", "bytes"}.

#include "core/files.h"
#include "export/word_export.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace orvant;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s MANUSCRIPT.md reading|pulpit RUNS\n", argv[0]);
        return 2;
    }
    const std::string text = files::read_text_or_empty(argv[1]);
    exports::ExportOptions options;
    // A name that docx_layout_named doesn't know is timed as the reading layout.
    options.layout = exports::docx_layout_named(argv[2]).value_or(exports::DocxLayout::reading);
    // A fixed author and date keep the input the same from run to run, so times and sizes can be
    // compared.
    options.author = "Ruth Ames";
    options.date = "January 2, 2027";
    // atoi gives 0 for text that is no number; raised to 1, it keeps `times` from being empty when
    // the median and the best are taken.
    const int runs = std::max(1, std::atoi(argv[3]));
    std::vector<double> times;
    std::size_t bytes = 0;
    for (int i = 0; i < runs; ++i) {
        // The span covers making the document from the text and turning it into a download;
        // reading the file stays outside.
        const auto start = std::chrono::steady_clock::now();
        auto download =
            exports::_docx_response(exports::manuscript_document("Loved Into Life", text, options), "Loved Into Life");
        const auto end = std::chrono::steady_clock::now();
        bytes = download.bytes.size();
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(times.begin(), times.end());
    // An even count takes the upper of the two middle times: 4 runs give index 2, the third
    // fastest.
    std::printf("{\"layout\": \"%s\", \"runs\": %d, \"median_ms\": %.3f, \"best_ms\": %.3f, \"bytes\": %zu}\n", argv[2],
                runs, times[times.size() / 2], times.front(), bytes);
    return 0;
}
