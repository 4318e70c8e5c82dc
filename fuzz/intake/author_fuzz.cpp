// detect_author over a fuzzed file name and content; it must never fail.
#include "intake/commentary.h"
#include "intake/extract.h"
#include "intake/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto [name, bytes] = orvant::intake::fuzzing::split_input(data, size);
    orvant::intake::_budget_reset();
    (void)orvant::intake::detect_author(name, bytes);
    return 0;
}
