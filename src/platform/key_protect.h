#pragma once

// The protection step of the key store. Windows: the user's data protection (DPAPI). Elsewhere:
// AES-256-GCM under a per-user master key kept in the Secret Service, so the file alone never
// reveals the secret, and the file is readable by its owner only.

#include "core/error.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace orvant::platform {

class ProtectError : public OrvantError {
public:
    using OrvantError::OrvantError;
};

// The protected form of `plain`; throws ProtectError when the system's protection cannot be used
// (for instance no Secret Service on the session bus).
std::string protect_secret(std::string_view plain);
// The plain text back; throws ProtectError when the bytes cannot be unprotected.
std::string unprotect_secret(std::string_view blob);
// Replaces `path` atomically with `bytes`, readable and writable by the owner only where the system
// has such modes. Throws OrvantError naming the path.
void write_owner_only(const std::filesystem::path& path, std::string_view bytes);

} // namespace orvant::platform
