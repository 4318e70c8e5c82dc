#include "console/zip_member.h"

#include <memory>
#include <zip.h>

namespace orvant::console {

std::string read_zip_member(const std::filesystem::path& archive, std::string_view member) {
    int code = 0;
    std::unique_ptr<zip_t, decltype(&zip_discard)> zip(zip_open(archive.c_str(), ZIP_RDONLY, &code), zip_discard);
    if (!zip) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw OrvantError(reason);
    }
    const std::string name(member);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(zip.get(), name.c_str(), 0, &st) != 0)
        throw OrvantError("there is no item named '" + name + "' in the archive");
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen(zip.get(), name.c_str(), 0), zip_fclose);
    if (!file)
        throw OrvantError(zip_strerror(zip.get()));
    std::string data;
    char buf[65536];
    while (true) {
        zip_int64_t n = zip_fread(file.get(), buf, sizeof buf);
        if (n < 0)
            throw OrvantError(zip_file_strerror(file.get()));
        if (n == 0)
            break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    return data;
}

} // namespace orvant::console
