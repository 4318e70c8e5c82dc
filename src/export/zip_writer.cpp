#include "export/zip_writer.h"

#include "core/error.h"

#include <memory>
#include <zip.h>

namespace orvant::exports {

namespace {

struct SourceFree {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using SourcePtr = std::unique_ptr<zip_source_t, SourceFree>;

[[noreturn]] void fail(const std::string& what, const char* reason) {
    throw OrvantError("could not " + what + ": " + (reason ? reason : "unknown libzip error"));
}

// Reads the whole in-memory source, which holds the archive once it is closed.
std::string read_source(zip_source_t* source) {
    if (zip_source_open(source) < 0)
        fail("read the archive back", zip_error_strerror(zip_source_error(source)));
    std::string bytes;
    char chunk[65536];
    for (;;) {
        zip_int64_t n = zip_source_read(source, chunk, sizeof chunk);
        if (n < 0) {
            std::string reason = zip_error_strerror(zip_source_error(source));
            zip_source_close(source);
            fail("read the archive back", reason.c_str());
        }
        if (n == 0)
            break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    zip_source_close(source);
    return bytes;
}

} // namespace

std::string zip_archive(const std::vector<ZipEntry>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    SourcePtr memory(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!memory) {
        std::string reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        fail("make the archive buffer", reason.c_str());
    }
    zip_t* archive = zip_open_from_source(memory.get(), ZIP_TRUNCATE, &error);
    if (!archive) {
        std::string reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        fail("open the archive buffer", reason.c_str());
    }
    zip_error_fini(&error);
    // The archive takes the source over; one more reference keeps it for reading the bytes back.
    zip_source_keep(memory.get());

    auto abandon = [archive](const std::string& what) {
        std::string reason = zip_strerror(archive);
        zip_discard(archive);
        fail(what, reason.c_str());
    };
    for (const auto& entry : entries) {
        // The entries outlive zip_close, so libzip reads their data in place.
        zip_source_t* data = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
        if (!data)
            abandon("add " + entry.name);
        zip_int64_t index = zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(data);
            abandon("add " + entry.name);
        }
        if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) < 0)
            abandon("compress " + entry.name);
    }
    if (zip_close(archive) < 0)
        abandon("write the archive");
    return read_source(memory.get());
}

} // namespace orvant::exports
