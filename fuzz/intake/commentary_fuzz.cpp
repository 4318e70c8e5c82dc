// _commentary_doc over a fuzzed stem and text, with and without an author.
#include "intake/commentary.h"
#include "intake/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto [stem, text] = orvant::intake::fuzzing::split_input(data, size);
    (void)orvant::intake::_commentary_doc(stem, text, std::nullopt);
    (void)orvant::intake::_commentary_doc(stem, text, stem);
    return 0;
}
