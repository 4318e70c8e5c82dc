#include "core/settings.h"

#include "core/env.h"
#include "core/paths.h"

namespace orvant::settings {

bool hosted_mode() {
    if (auto mode = env::get("ORVANT_PRO_MODE"))
        return *mode == "prod";
    return paths::frozen();
}

std::string hosted_base() {
    std::string base = env::get_or("ORVANT_PRO_SERVER", "");
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

std::filesystem::path library_root() {
    if (auto dir = env::get_set("ORVANT_LIBRARY_DIR"))
        return std::filesystem::path(*dir);
    return paths::data_dir() / "library";
}

bool tobren_cooked() {
    return env::is_set("TOBREN_COOKED");
}

std::string tobren_local_url(const std::string& fallback) {
    return env::get_or("TOBREN_LOCAL_URL", fallback);
}

std::string archive_base() {
    std::string base = env::get_set("ORVANT_ARCHIVE_URL").value_or("https://archive.org");
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

} // namespace orvant::settings
