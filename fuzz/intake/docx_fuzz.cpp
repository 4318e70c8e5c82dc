// docx_text over fuzzed bytes: the ZIP reader, the package relationships and the document walk.
#include "intake/docx.h"
#include "intake/extract.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orvant::intake::_budget_reset();
    try {
        (void)orvant::intake::docx_text(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const std::exception&) {
        // Refusals and damaged documents are expected answers.
    }
    return 0;
}
