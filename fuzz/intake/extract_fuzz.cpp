// _extract over a fuzzed file name and content: every format and container path.
#include "intake/extract.h"
#include "intake/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto [name, bytes] = orvant::intake::fuzzing::split_input(data, size);
    orvant::intake::_budget_reset();
    try {
        for (const auto& result : orvant::intake::_extract(name, bytes)) {
            (void)orvant::intake::_safe_name(result.stem);
        }
    } catch (const std::exception&) {
        // Refusals and damaged documents are expected answers.
    }
    return 0;
}
