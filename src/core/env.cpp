/*
 * Reads and changes environment variables. get tells an unset variable from an empty one, while
 * the readers built on get_set treat empty as unset.
 */
#include "core/env.h"

#include "core/error.h"

#include <cerrno>
#include <cstdlib>

namespace orvant::env {

std::optional<std::string> get(const char* name) {
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    // Copied, because a later change to the environment may invalidate getenv's pointer.
    return std::string(value);
}

std::optional<std::string> get_set(const char* name) {
    auto value = get(name);
    if (!value || value->empty())
        return std::nullopt;
    return value;
}

std::string get_or(const char* name, std::string_view fallback) {
    auto value = get_set(name);
    return value ? *value : std::string(fallback);
}

bool is_set(const char* name) {
    return get_set(name).has_value();
}

void set(const char* name, std::string_view value) {
    ::setenv(name, std::string(value).c_str(), 1);
}

void unset(const char* name) {
    ::unsetenv(name);
}

// Unset or empty gives the fallback, but malformed text throws. " -1_000 " gives -1000, while
// "_1", "1__0" and "1_" are refused.
long long get_int(const char* name, long long fallback) {
    auto value = get_set(name);
    if (!value)
        return fallback;
    auto bad = [&] { return OrvantError(std::string(name) + " must be an integer, not \"" + *value + "\""); };
    // As int(): blanks around, an optional sign, digits with single underscores between them.
    const std::string& s = *value;
    std::size_t b = s.find_first_not_of(" \t\n\r\f\v");
    std::size_t e = s.find_last_not_of(" \t\n\r\f\v");
    if (b == std::string::npos)
        throw bad();
    std::string digits;
    std::size_t i = b;
    bool negative = false;
    if (s[i] == '+' || s[i] == '-')
        negative = s[i++] == '-';
    bool last_digit = false;
    for (; i <= e; ++i) {
        char c = s[i];
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
            last_digit = true;
        } else if (c == '_' && last_digit) {
            last_digit = false;
        } else {
            throw bad();
        }
    }
    // Refuses a lone sign, which leaves no digits, and a trailing underscore, which leaves
    // last_digit false.
    if (digits.empty() || !last_digit)
        throw bad();
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would look
    // like a failure.
    errno = 0;
    // The sign is joined before conversion because the lowest long long has no positive
    // counterpart to negate.
    long long result = std::strtoll((negative ? "-" + digits : digits).c_str(), nullptr, 10);
    if (errno == ERANGE)
        throw OrvantError(std::string(name) + " is out of range: \"" + *value + "\"");
    return result;
}

} // namespace orvant::env
