#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvant::env {

// The variable's value when present (even when empty).
std::optional<std::string> get(const char* name);
// The value when present and not empty.
std::optional<std::string> get_set(const char* name);
// The value when present and not empty, else the fallback.
std::string get_or(const char* name, std::string_view fallback);
bool is_set(const char* name);
void set(const char* name, std::string_view value);
void unset(const char* name);
// A decimal integer setting: the fallback when absent or empty; throws OrvantError naming the variable
// when the value is not an integer.
long long get_int(const char* name, long long fallback);

} // namespace orvant::env
