/*
 * Turns a named secret into a protected file and back. Saving and loading both resolve the folder
 * at call time through _data_dir, so an override redirects later calls of either kind and keys
 * saved under the previous folder are no longer found. The mutex guards the override alone, not
 * the key files.
 */
#include "models/keystore.h"

#include "core/files.h"
#include "core/paths.h"
#include "platform/key_protect.h"

#include <mutex>

namespace orvant::models {

namespace fs = std::filesystem;

namespace {

std::mutex s_dir_mutex;
std::optional<fs::path> s_dir_override;

fs::path key_path(const std::string& name) {
    return _data_dir() / "keys" / (name + ".bin");
}

} // namespace

fs::path _data_dir() {
    {
        std::lock_guard lock(s_dir_mutex);
        if (s_dir_override)
            return *s_dir_override;
    }
    return paths::data_dir();
}

void _set_data_dir(std::optional<fs::path> dir) {
    std::lock_guard lock(s_dir_mutex);
    s_dir_override = std::move(dir);
}

void save_key(const std::string& name, const std::string& secret) {
    std::string blob;
    try {
        // Protection comes before any file work, so a failure here leaves a previously stored key
        // as it was.
        blob = platform::protect_secret(secret);
    } catch (const platform::ProtectError& e) {
        throw KeyStoreError("could not protect the key \"" + name + "\": " + e.what());
    }
    fs::path path = key_path(name);
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        throw KeyStoreError("could not create \"" + path.parent_path().string() + "\": " + ec.message());
    platform::write_owner_only(path, blob);
}

std::optional<std::string> load_key(const std::string& name) {
    // No bytes means no key, which is kept apart from a key that exists but cannot be unprotected.
    auto blob = files::read_bytes(key_path(name));
    if (!blob)
        return std::nullopt;
    try {
        return platform::unprotect_secret(*blob);
    } catch (const platform::ProtectError& e) {
        throw KeyStoreError("could not unprotect the key \"" + name + "\": " + e.what());
    }
}

} // namespace orvant::models
