/*
 * Works out the update address and the user's private base folders from environment variables,
 * keeping no state of its own between calls.
 */
#include "core/update_settings.h"

#include "core/env.h"

namespace orvant::update_settings {

std::optional<std::string> manifest_url() {
    if (auto url = env::get_set("ORVANT_PRO_UPDATE_URL"))
        return url;
    // An unset mode counts as "dev", so the hosted address needs an explicit "prod".
    if (env::get_or("ORVANT_PRO_MODE", "dev") != "prod")
        return std::nullopt;
    std::string base = env::get_or("ORVANT_PRO_SERVER", "");
    // The path appended below brings its own slash.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    // Without a base address there is nothing to ask.
    if (base.empty())
        return std::nullopt;
    return base + "/api/v1/update";
}

std::vector<std::filesystem::path> private_bases() {
    std::vector<std::filesystem::path> bases;
    auto add = [&bases](std::filesystem::path p) {
        // Relative paths are dropped silently, so the list may be empty and callers must cope with
        // that.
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

} // namespace orvant::update_settings
