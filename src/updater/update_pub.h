#pragma once

// The update_pub module: the release public key built into the program.

#include <string_view>

namespace orvant::updater {

// The Ed25519 public key that release manifests are signed for, as 64 hexadecimal digits (the build
// setting ORVANT_UPDATE_PUBLIC_KEY). Once releases have shipped it must never change.
extern const std::string_view PUBLIC_KEY_HEX;

} // namespace orvant::updater
