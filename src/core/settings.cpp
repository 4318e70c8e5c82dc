/*
 * Turns environment variables into one Settings value and answers the questions that depend on it.
 * from_environment() takes a snapshot; current() keeps the first one in s_current and hands out
 * copies, so later changes to the environment do not reach it. The functions that take a Settings
 * apply defaults and limits to such a copy, while the hosted-mode ones go back to the environment
 * at each call. Code that writes variables for the snapshot to pick up therefore has to run before
 * the first current().
 */
#include "core/settings.h"

#include "core/env.h"
#include "core/error.h"
#include "core/paths.h"

#include <mutex>

namespace orvant::settings {

namespace fs = std::filesystem;

namespace {

// Guards s_current in both functions that touch it, current() and _replace().
std::mutex s_mutex;
std::optional<Settings> s_current;

std::optional<fs::path> path_of(const char* name) {
    if (auto value = env::get_set(name))
        return fs::path(*value);
    return std::nullopt;
}

// The error from env::get_int() is stored in the Integer and not passed on, so one bad number does
// not stop from_environment(). It comes back out of Integer::value_or().
Integer integer_of(const char* name) {
    if (!env::is_set(name))
        return {};
    try {
        return Integer(env::get_int(name, 0));
    } catch (const OrvantError& e) {
        return Integer::refused(e.what());
    }
}

// An empty text, as a test may give it, counts as absent like an empty variable.
const std::string* text_of(const std::optional<std::string>& value) {
    // The pointer leads into the caller's optional, so it must not outlive the Settings it was
    // taken from.
    return value && !value->empty() ? &*value : nullptr;
}

} // namespace

Integer Integer::refused(std::string error) {
    Integer i;
    i.m_error = std::move(error);
    return i;
}

long long Integer::value_or(long long fallback) const {
    // A refused value throws even though a fallback is at hand: text that is not a number is not
    // treated as absent.
    if (!m_error.empty())
        throw OrvantError(m_error);
    return m_value.value_or(fallback);
}

Settings from_environment() {
    Settings s;
    s.no_window = env::get("ORVANT_PRO_NO_WINDOW") == std::optional<std::string>("1");
    s.allow_second = env::is_set("ORVANT_PRO_ALLOW_SECOND");
    s.host = env::get_set("ORVANT_PRO_HOST");
    s.port = integer_of("ORVANT_PRO_PORT");
    s.update_url = env::get_set("ORVANT_PRO_UPDATE_URL");
    s.body_budget_mb = integer_of("ORVANT_PRO_BODY_BUDGET_MB");
    s.local_url = env::get_set("ORVANT_LOCAL_URL");
    s.local_model = env::get_set("ORVANT_LOCAL_MODEL");
    s.local_fallback_model = env::get_set("ORVANT_LOCAL_FALLBACK_MODEL");
    s.local_num_ctx = integer_of("ORVANT_LOCAL_NUM_CTX");
    s.local_think = env::get_or("ORVANT_LOCAL_THINK", "0") == "1";
    s.local_timeout = integer_of("ORVANT_LOCAL_TIMEOUT");
    s.comfyui_free_url = env::get_set("ORVANT_COMFYUI_FREE_URL");
    s.vmod_url = env::get_set("ORVANT_VMOD_URL");
    s.library_dir = path_of("ORVANT_LIBRARY_DIR");
    s.vault_kjv = path_of("ORVANT_VAULT_KJV");
    s.v2_url = env::get_set("ORVANT_V2_URL");
    s.uploader_dir = path_of("ORVANT_UPLOADER_DIR");
    s.archive_url = env::get_set("ORVANT_ARCHIVE_URL");
    s.sermon_folders = env::get_set("ORVANT_SERMON_FOLDERS");
    s.tobren_cooked = env::is_set("TOBREN_COOKED");
    s.tobren_local_url = env::get_set("TOBREN_LOCAL_URL");
    s.debug = env::is_set("ORVANT_DEBUG");
    return s;
}

Settings current() {
    std::lock_guard lock(s_mutex);
    // Checked and filled under the lock, so two threads making the first call cannot both read the
    // environment.
    if (!s_current)
        s_current = from_environment();
    return *s_current;
}

void _replace(const Settings& s) {
    std::lock_guard lock(s_mutex);
    s_current = s;
}

bool hosted_mode() {
    // A variable that is present decides alone, whatever its text; paths::frozen() is asked just
    // when it is absent.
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

bool remote_resources() {
    return env::get_or("ORVANT_PRO_RESOURCES", "") == "remote";
}

fs::path library_root(const Settings& s) {
    if (s.library_dir && !s.library_dir->empty())
        return *s.library_dir;
    return paths::data_dir() / "library";
}

fs::path vault_kjv(const Settings& s) {
    if (s.vault_kjv && !s.vault_kjv->empty())
        return *s.vault_kjv;
    return library_root(s) / "Bible" / "KJV";
}

std::size_t body_budget_bytes(const Settings& s) {
    const long long mib = s.body_budget_mb.value_or(512);
    // The upper bound is 2^24 MiB, or 2^44 bytes, so the shift below cannot overflow a 64-bit
    // size. The default of 512 gives 512 << 20 = 536870912 bytes.
    if (mib <= 0 || mib > (1ll << 24))
        throw OrvantError("ORVANT_PRO_BODY_BUDGET_MB must be a positive whole number of MiB, not " +
                          std::to_string(mib));
    return static_cast<std::size_t>(mib) << 20;
}

std::string archive_base(const Settings& s) {
    const std::string* url = text_of(s.archive_url);
    std::string base = url ? *url : "https://archive.org";
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

std::string tobren_local_url(const Settings& s, const std::string& fallback) {
    const std::string* url = text_of(s.tobren_local_url);
    return url ? *url : fallback;
}

std::optional<std::string> update_manifest_url(const Settings& s) {
    if (const std::string* url = text_of(s.update_url))
        return *url;
    if (!hosted_mode())
        return std::nullopt;
    std::string base = hosted_base();
    // Without a base address there is nothing to ask.
    if (base.empty())
        return std::nullopt;
    // hosted_base() has already removed trailing slashes, so the join does not produce a double
    // one.
    return base + "/api/v1/update";
}

void default_to_hosted_mode() {
    if (!env::get("ORVANT_PRO_MODE"))
        env::set("ORVANT_PRO_MODE", "prod");
}

void publish_service_address(Settings& s, const std::string& host, int port) {
    // A snapshot already held by current() is not refreshed here; besides the environment, just
    // the caller's `s` gets the new address.
    env::set("ORVANT_PRO_PORT", std::to_string(port));
    env::set("ORVANT_PRO_HOST", host);
    // Replaces the whole Integer, so an error left by a malformed ORVANT_PRO_PORT is gone too.
    s.port = port;
    s.host = host;
}

std::vector<fs::path> private_folder_bases() {
    std::vector<fs::path> bases;
    auto add = [&bases](fs::path p) {
        if (p.is_absolute())
            bases.push_back(std::move(p));
    };
    if (auto runtime = env::get_set("XDG_RUNTIME_DIR"))
        add(*runtime);
    if (auto cache = env::get_set("XDG_CACHE_HOME"))
        add(*cache);
    else if (auto home = env::get_set("HOME"))
        add(fs::path(*home) / ".cache");
    return bases;
}

std::vector<fs::path> user_sword_folders() {
    std::vector<fs::path> folders;
    if (auto p = env::get_set("SWORD_PATH"))
        folders.emplace_back(*p);
    if (auto home = env::get_set("HOME"))
        folders.emplace_back(fs::path(*home) / ".sword");
    return folders;
}

} // namespace orvant::settings
