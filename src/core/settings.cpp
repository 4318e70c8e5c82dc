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

std::string uploader_dir() {
    return env::get_set("ORVANT_UPLOADER_DIR").value_or("");
}

bool tobren_cooked() {
    return env::is_set("TOBREN_COOKED");
}

std::string tobren_local_url(const std::string& fallback) {
    return env::get_or("TOBREN_LOCAL_URL", fallback);
}

std::optional<std::string> update_manifest_url() {
    if (auto url = env::get_set("ORVANT_PRO_UPDATE_URL"))
        return url;
    if (!hosted_mode())
        return std::nullopt;
    std::string base = hosted_base();
    // Without a base address there is nothing to ask.
    if (base.empty())
        return std::nullopt;
    return base + "/api/v1/update";
}

std::vector<std::filesystem::path> private_folder_bases() {
    std::vector<std::filesystem::path> bases;
    auto add = [&bases](std::filesystem::path p) {
        if (p.is_absolute())
            bases.push_back(std::move(p));
    };
    if (auto runtime = env::get_set("XDG_RUNTIME_DIR"))
        add(*runtime);
    if (auto cache = env::get_set("XDG_CACHE_HOME"))
        add(*cache);
    else if (auto home = env::get_set("HOME"))
        add(std::filesystem::path(*home) / ".cache");
    return bases;
}

std::string archive_base() {
    std::string base = env::get_set("ORVANT_ARCHIVE_URL").value_or("https://archive.org");
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

} // namespace orvant::settings
