/*
 * Picks the data folder, creates it if needed and returns its absolute path. The environment
 * override comes first, then a per-user folder for installed builds or the build-time source
 * folder.
 */
#include "core/paths.h"

#include "core/env.h"
#include "core/error.h"

#include <system_error>

namespace orvant::paths {

namespace fs = std::filesystem;

bool frozen() {
#ifdef ORVANT_INSTALLED_BUILD
    return true;
#else
    return false;
#endif
}

fs::path data_dir() {
    fs::path dir;
    if (auto v = env::get_set("ORVANT_PRO_DATA_DIR")) {
        dir = *v;
    } else if (frozen()) {
        auto base = env::get_set("LOCALAPPDATA");
        if (!base)
            base = env::get_set("HOME");
        dir = fs::path(base.value_or(".")) / "ORVANT-PRO" / "data";
    } else {
        dir = ORVANT_SOURCE_DATA_DIR;
    }
    std::error_code ec;
    // An existing folder is no error here; a real failure is rethrown with the path in its
    // message.
    fs::create_directories(dir, ec);
    if (ec)
        throw OrvantError("could not create the data folder \"" + dir.string() + "\": " + ec.message());
    return fs::absolute(dir);
}

} // namespace orvant::paths
