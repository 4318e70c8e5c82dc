#pragma once

// A fuzz input is a first line (a file name or stem, at most 200 bytes) and the bytes after it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace orvant::intake::fuzzing {

inline std::pair<std::string, std::string> split_input(const uint8_t* data, std::size_t size) {
    const std::string all(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = all.find('\n');
    if (newline == std::string::npos || newline > 200)
        return {"input.txt", all};
    return {all.substr(0, newline), all.substr(newline + 1)};
}

} // namespace orvant::intake::fuzzing
