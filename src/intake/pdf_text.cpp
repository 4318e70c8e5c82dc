#include "intake/pdf_text.h"

#include <mupdf/fitz.h>

namespace orvant::intake::pdf {

namespace {

// MuPDF's own cache, kept small: several uploads may be read at once.
constexpr size_t STORE_BYTES = 32u << 20;

// Runs `body` with an open document; MuPDF's errors (longjmp based) become PdfError here and nowhere
// else. `body` must not throw C++ exceptions while MuPDF frames are live: it only fills plain values.
template <typename Body> void with_document(std::string_view data, Body body) {
    fz_context* ctx = fz_new_context(nullptr, nullptr, STORE_BYTES);
    if (!ctx)
        throw PdfError("could not start the PDF reader");
    // Damaged files make MuPDF talk; the failure that matters comes back as its message.
    fz_set_error_callback(
        ctx, [](void*, const char*) {}, nullptr);
    fz_set_warning_callback(
        ctx, [](void*, const char*) {}, nullptr);
    fz_stream* stream = nullptr;
    fz_document* doc = nullptr;
    std::string failure;
    bool failed = false;
    fz_var(stream);
    fz_var(doc);
    fz_try(ctx) {
        fz_register_document_handlers(ctx);
        stream = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size());
        doc = fz_open_document_with_stream(ctx, "application/pdf", stream);
        if (fz_needs_password(ctx, doc))
            fz_throw(ctx, FZ_ERROR_GENERIC, "the PDF is encrypted");
        body(ctx, doc);
    }
    fz_always(ctx) {
        fz_drop_document(ctx, doc);
        fz_drop_stream(ctx, stream);
    }
    fz_catch(ctx) {
        failed = true;
        failure = fz_caught_message(ctx);
    }
    fz_drop_context(ctx);
    if (failed)
        throw PdfError(failure.empty() ? "could not read the PDF" : failure);
}

} // namespace

std::vector<std::string> page_texts(std::string_view data) {
    std::vector<std::string> pages;
    with_document(data, [&](fz_context* ctx, fz_document* doc) {
        const int count = fz_count_pages(ctx, doc);
        pages.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
        for (int i = 0; i < count; ++i) {
            fz_page* page = nullptr;
            fz_buffer* buffer = nullptr;
            fz_var(page);
            fz_var(buffer);
            fz_try(ctx) {
                page = fz_load_page(ctx, doc, i);
                buffer = fz_new_buffer_from_page(ctx, page, nullptr);
                unsigned char* bytes = nullptr;
                const size_t size = fz_buffer_storage(ctx, buffer, &bytes);
                pages.emplace_back(reinterpret_cast<const char*>(bytes), size);
            }
            fz_always(ctx) {
                fz_drop_buffer(ctx, buffer);
                fz_drop_page(ctx, page);
            }
            fz_catch(ctx) {
                fz_rethrow(ctx);
            }
        }
    });
    return pages;
}

std::optional<std::string> author(std::string_view data) {
    std::optional<std::string> out;
    with_document(data, [&](fz_context* ctx, fz_document* doc) {
        char buffer[1024];
        const int size = fz_lookup_metadata(ctx, doc, FZ_META_INFO_AUTHOR, buffer, sizeof buffer);
        if (size > 0)
            out = std::string(buffer);
    });
    return out;
}

} // namespace orvant::intake::pdf
