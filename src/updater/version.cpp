/*
 * Turns version texts into three numbers and compares those, so the order is numeric and not
 * alphabetical: 1.10.0 is newer than 1.9.0.
 */
#include "updater/version.h"

#include "core/text.h"

#include <charconv>
#include <string>

namespace orvant::updater {

const std::string_view BUILD_VERSION = ORVANT_BUILD_VERSION;

std::optional<Triple> parse(std::optional<std::string_view> text) {
    std::string s = text::strip(text.value_or(""));
    Triple triple{};
    std::size_t part = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = s.find('.', start);
        std::string_view piece = std::string_view(s).substr(start, dot == std::string::npos ? s.npos : dot - start);
        // Refusing a fourth part here keeps triple[part] in range. Absent text, "1..2" and a
        // trailing stop all end up as an empty piece.
        if (part == triple.size() || piece.empty())
            return std::nullopt;
        for (char c : piece)
            if (c < '0' || c > '9')
                return std::nullopt;
        // The piece holds only digits by now, so what can still fail is a number beyond 64 bits.
        auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), triple[part]);
        if (ec != std::errc() || end != piece.data() + piece.size())
            return std::nullopt;
        ++part;
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    if (part != triple.size())
        return std::nullopt;
    return triple;
}

bool newer(std::optional<std::string_view> candidate, std::optional<std::string_view> current) {
    auto a = parse(candidate);
    auto b = parse(current);
    // Arrays compare from the first element on, so the first differing number decides.
    return a && b && *a > *b;
}

} // namespace orvant::updater
