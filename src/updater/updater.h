#pragma once

// Module updater: the signed update manifest, the verified download of the installer, and the hand-off
// to it.

#include "core/json_text.h"
#include "core/settings.h"
#include "updater/update_pub.h"
#include "updater/version.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvant::updater {

// The signed message is this prefix, the manifest's `version`, ":" and its `sha256`, as they stand.
inline constexpr std::string_view SIGNED_PREFIX = "orvant-pro-release-v1:";
inline constexpr double MANIFEST_TIMEOUT_SECONDS = 3.0;
inline constexpr double DOWNLOAD_TIMEOUT_SECONDS = 60.0;
inline constexpr std::size_t DOWNLOAD_CHUNK_BYTES = 65536;
// A manifest is a few hundred bytes; one longer than this is refused unread, as an invalid one.
inline constexpr std::size_t MAX_MANIFEST_BYTES = 64u * 1024u;
// An installer larger than this is refused and its partial file removed.
inline constexpr std::size_t MAX_INSTALLER_BYTES = 512u * 1024u * 1024u;
// The private folder (below the user's runtime or cache folder) that installers are written into.
inline constexpr std::string_view DOWNLOAD_FOLDER = "orvant-pro-updates";

// What a manifest is checked against: the build's own release key and version.
struct Trust {
    std::string public_key_hex{PUBLIC_KEY_HEX};
    std::string current_version{BUILD_VERSION};
};

// True only for an object whose `version`, `sha256`, `sig` and `url` are non-empty texts, whose version
// is strictly newer than the current one and whose `sig` is a valid Ed25519 signature of the signed
// message under the release key. Never fails.
bool manifest_valid(const Json& manifest, const Trust& trust = {});

// The manifest from its address (settings::update_manifest_url) within 3 seconds; absent when there is
// no address (then nothing is requested) and on any failure: no answer, an error status, longer than
// MAX_MANIFEST_BYTES, not JSON.
std::optional<Json> fetch_manifest(const settings::Settings& s);

// Downloads the manifest's `url` (60 seconds at most) into a fresh file "OrvantProSetup-<version>.exe"
// in the private download folder, hashing while writing. The path when the SHA-256 in lower-case hexadecimal is exactly
// the manifest's `sha256`; otherwise, and on any failure (more than MAX_INSTALLER_BYTES among them),
// absent with the file deleted. Never fails.
std::optional<std::filesystem::path> download_and_verify(const Json& manifest);

// Starts the installer detached with "/SILENT" and "/CLOSEAPPLICATIONS" and returns at once. Throws
// OrvantError when it could not be started.
void launch_installer(const std::filesystem::path& path);

} // namespace orvant::updater
