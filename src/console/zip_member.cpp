/*
 * Loads the whole archive into memory, then finds the member by name and unpacks it. The messages
 * thrown here end up in the bracketed text that read_doc returns for a .docx.
 */
#include "console/zip_member.h"

#include "core/files.h"
#include "core/zip_archive.h"

namespace orvant::console {

std::string read_zip_member(const std::filesystem::path& archive, std::string_view member) {
    const auto bytes = files::read_bytes(archive);
    if (!bytes)
        throw OrvantError("No such file");
    const zip::Reader reader(*bytes);
    const auto index = reader.find(member);
    if (!index)
        throw OrvantError("there is no item named '" + std::string(member) + "' in the archive");
    return reader.read(*index, reader.entries()[*index].size);
}

} // namespace orvant::console
