#pragma once

// The settings: every environment variable of the README's list, read once into one value
// (`current()`), except the few that are read at each use (a change takes effect at the next call):
// the hosted-mode switch, the hosted base address, the resource-service switch and the data directory
// (paths::data_dir()). A text setting counts only when it is set and not empty; each subsystem keeps its
// own default.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvant::settings {

// An integer setting as the environment gives it: absent, a number, or text that is not one. The
// error is raised where the value is used, so a program that does not use the setting is not stopped
// by it.
class Integer {
public:
    Integer() = default;
    Integer(long long value) : m_value(value) {}
    static Integer refused(std::string error);
    // The value, the fallback when absent; throws OrvantError naming the variable when not an integer.
    long long value_or(long long fallback) const;

private:
    std::optional<long long> m_value;
    std::string m_error;
};

struct Settings {
    // desktop entry and stand-alone service start
    bool no_window = false;                // ORVANT_PRO_NO_WINDOW is exactly "1"
    bool allow_second = false;             // ORVANT_PRO_ALLOW_SECOND
    std::optional<std::string> host;       // ORVANT_PRO_HOST
    Integer port;                          // ORVANT_PRO_PORT
    std::optional<std::string> update_url; // ORVANT_PRO_UPDATE_URL
    Integer body_budget_mb;                // ORVANT_PRO_BODY_BUDGET_MB: all request bodies together, MiB
    // local models
    std::optional<std::string> local_url;            // ORVANT_LOCAL_URL
    std::optional<std::string> local_model;          // ORVANT_LOCAL_MODEL
    std::optional<std::string> local_fallback_model; // ORVANT_LOCAL_FALLBACK_MODEL
    Integer local_num_ctx;                           // ORVANT_LOCAL_NUM_CTX
    bool local_think = false;                        // ORVANT_LOCAL_THINK is exactly "1"
    Integer local_timeout;                           // ORVANT_LOCAL_TIMEOUT, seconds
    std::optional<std::string> comfyui_free_url;     // ORVANT_COMFYUI_FREE_URL
    std::optional<std::string> vmod_url;             // ORVANT_VMOD_URL
    // study library
    std::optional<std::filesystem::path> library_dir;  // ORVANT_LIBRARY_DIR
    std::optional<std::filesystem::path> vault_kjv;    // ORVANT_VAULT_KJV
    std::optional<std::string> v2_url;                 // ORVANT_V2_URL
    std::optional<std::filesystem::path> uploader_dir; // ORVANT_UPLOADER_DIR
    std::optional<std::string> archive_url;            // ORVANT_ARCHIVE_URL
    std::optional<std::string> sermon_folders;         // ORVANT_SERMON_FOLDERS, a list as in PATH
    // console agent
    bool tobren_cooked = false;                  // TOBREN_COOKED
    std::optional<std::string> tobren_local_url; // TOBREN_LOCAL_URL
    // logging
    bool debug = false; // ORVANT_DEBUG is set and not empty: debug and info lines are written too
};

// Reads the environment now. Never throws (see Integer).
Settings from_environment();
// The settings of this process: read from the environment at the first call, then fixed.
Settings current();
// Tests replace the settings of the process (before the module that keeps a value derived from them
// first uses it).
void _replace(const Settings& s);

// ---- read at each use ----------------------------------------------------------------------------

// Hosted mode: ORVANT_PRO_MODE is "prod"; an installed build counts an absent variable as "prod".
bool hosted_mode();
// ORVANT_PRO_SERVER without trailing slashes; empty when not set.
std::string hosted_base();
// The hosted resource service is asked whatever the mode: ORVANT_PRO_RESOURCES is "remote".
bool remote_resources();

// ---- worked out from the settings ----------------------------------------------------------------

// ORVANT_LIBRARY_DIR when set, else "library" in the data directory (which is read at each call).
std::filesystem::path library_root(const Settings& s);
// The library's KJV folder: ORVANT_VAULT_KJV when set, else Bible/KJV under the library root.
std::filesystem::path vault_kjv(const Settings& s);

// The bytes all request bodies may hold together: ORVANT_PRO_BODY_BUDGET_MB MiB, 512 MiB when absent.
// Throws OrvantError naming the variable when it is not a positive integer.
std::size_t body_budget_bytes(const Settings& s);

// ORVANT_ARCHIVE_URL, the Internet Archive's base address, without trailing slashes; the archive's
// public address when not set or empty.
std::string archive_base(const Settings& s);

// The name of the variable that points the console agent at another local chat endpoint (for messages).
inline constexpr std::string_view TOBREN_LOCAL_URL_NAME = "TOBREN_LOCAL_URL";
// The console agent's local chat endpoint: TOBREN_LOCAL_URL when set, else `fallback`.
std::string tobren_local_url(const Settings& s, const std::string& fallback);

// Where the update manifest is fetched from: ORVANT_PRO_UPDATE_URL when set; otherwise, in hosted mode
// with a hosted base address, that address followed by "/api/v1/update"; otherwise none, and no update
// is ever looked for.
std::optional<std::string> update_manifest_url(const Settings& s);

// ---- what the desktop entry writes for the service --------------------------------------------------

// An installed build runs in hosted mode unless ORVANT_PRO_MODE is present (even empty).
void default_to_hosted_mode();
// Writes ORVANT_PRO_PORT and ORVANT_PRO_HOST into the process environment (for a stand-alone service
// start) and into `s`.
void publish_service_address(Settings& s, const std::string& host, int port);

// ---- the system's own variables, read at each use -------------------------------------------------

// Folders of this user's own under which a private folder can be made, best first: the runtime folder
// (XDG_RUNTIME_DIR), then the cache folder (XDG_CACHE_HOME, else .cache in HOME). Only absolute paths
// count.
std::vector<std::filesystem::path> private_folder_bases();
// The user's study-module folders, best first: SWORD_PATH, then .sword in HOME (each when set).
std::vector<std::filesystem::path> user_sword_folders();

} // namespace orvant::settings
