#pragma once

// Module keystore: named secrets kept protected for the current user, one file per name in the
// folder "keys" of the data directory.

#include "core/error.h"

#include <filesystem>
#include <optional>
#include <string>

namespace orvant::models {

class KeyStoreError : public OrvantError {
public:
    using OrvantError::OrvantError;
};

// Protects and writes the key (replacing one of that name); throws KeyStoreError when it cannot be
// protected, in which case nothing is written.
void save_key(const std::string& name, const std::string& secret);
// The key, or absent when none is stored; throws KeyStoreError when the bytes cannot be unprotected.
std::optional<std::string> load_key(const std::string& name);

// The data directory of the model settings: paths::data_dir() unless a test set another one.
std::filesystem::path _data_dir();
void _set_data_dir(std::optional<std::filesystem::path> dir);

} // namespace orvant::models
