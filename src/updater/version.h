#pragma once

// The version module: the build's version and the comparison of version texts.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvant::updater {

// The build's version, "x.y.z": the project version of the build, set in one place.
extern const std::string_view BUILD_VERSION;

using Triple = std::array<std::uint64_t, 3>;

// Three decimal whole numbers separated by full stops, white space around the whole allowed. Anything
// else, absence and a number too large to hold, is invalid (absent).
std::optional<Triple> parse(std::optional<std::string_view> text);

// True only when both parse and `candidate` is strictly greater, number by number.
bool newer(std::optional<std::string_view> candidate, std::optional<std::string_view> current);

} // namespace orvant::updater
