/*
 * Adds the entries to the shared ZIP writer in their given order and returns the finished bytes.
 */
#include "export/zip_writer.h"

#include "core/zip_archive.h"

namespace orvant::exports {

std::string zip_archive(const std::vector<ZipEntry>& entries) {
    zip::Writer writer;
    for (const auto& entry : entries)
        writer.add(entry.name, entry.data);
    return writer.finish();
}

} // namespace orvant::exports
