#pragma once

// Text laid out for the terminal's width: words and command items never split across lines.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvant::console {

// The width output is laid out for: the terminal's, or 80 columns when it is unknown.
std::size_t output_width();

// Splits text into lines of at most `width` columns at blanks; a word longer than that stands on a line
// of its own. Every line begins with `indent` (counted in the width); later lines with `hang` instead
// when it is given. Line breaks in the text stay.
std::vector<std::string> wrap_words(std::string_view text, std::size_t width, std::string_view indent = {},
                                    std::optional<std::string_view> hang = std::nullopt);
// The same over items kept whole on a line (a command with its arguments), `gap` between them on a line;
// an item wider than a line breaks between its words.
std::vector<std::string> wrap_items(const std::vector<std::string>& items, std::size_t width,
                                    std::string_view indent = {}, std::string_view gap = "  ",
                                    std::optional<std::string_view> hang = std::nullopt);

} // namespace orvant::console
