// The text of a PDF through intake, timed: intake_pdf_text <file.pdf> [runs]
// Prints the best wall time of the runs in seconds, and the number of characters.
#include "core/files.h"
#include "intake/extract.h"

#include <chrono>
#include <iostream>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: intake_pdf_text <file.pdf> [runs]\n";
        return 2;
    }
    const auto data = orvant::files::read_bytes(argv[1]);
    if (!data) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    double best = 1e9;
    std::size_t chars = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const std::string text = orvant::intake::_extract_pdf(*data);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, seconds);
        chars = text.size();
    }
    std::cout << best << " " << chars << "\n";
    return 0;
}
