// _commentary_doc over a fuzzed stem and text, with and without an author; the windowed verse-reference
// scan must find exactly what a scan of the whole text finds.
#include "intake/commentary.h"
#include "intake/fuzz_input.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto [stem, text] = orvant::intake::fuzzing::split_input(data, size);
    (void)orvant::intake::_commentary_doc(stem, text, std::nullopt);
    (void)orvant::intake::_commentary_doc(stem, text, stem);
    const auto whole = orvant::intake::verse_reference_pattern().find_all(text);
    const auto windowed = orvant::intake::verse_references(text);
    if (whole.size() != windowed.size())
        std::abort();
    for (std::size_t i = 0; i < whole.size(); ++i)
        if (whole[i].start() != windowed[i].start() || whole[i].end() != windowed[i].end())
            std::abort();
    return 0;
}
