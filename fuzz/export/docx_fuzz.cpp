// A fuzzed manuscript through the Word export (both layouts) and its text as Scripture slides through the
// presentation file; neither may fail. The first byte picks the layout; the rest is the manuscript, read
// as the service reads a request's text (UTF-8, invalid bytes replaced).
#include "core/text.h"
#include "export/presentation.h"
#include "export/word_export.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    using namespace orvant;
    exports::ExportOptions options;
    options.layout = data[0] % 2 ? exports::DocxLayout::pulpit : exports::DocxLayout::reading;
    options.author = "Ruth Ames";
    const std::string text =
        text::decode_with_replacement(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    const std::string title = text::strip(text.substr(0, text.find('\n')));
    (void)exports::manuscript_document(title, text, options).save();
    (void)exports::pipeline_document(title, {{"Manuscript", text}, {"Notes", text}}, options).save();
    const std::vector<exports::Slide> slides = {{"scripture", "", {text}, title}, {"point", title, {text, text}, ""}};
    (void)exports::pptx_presentation(title, exports::deck_pages(title, slides));
    return 0;
}
