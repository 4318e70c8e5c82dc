#pragma once

// Presentation slides from a finished manuscript: the model's prompt, the repair and normalisation of
// its reply, the Scripture text of each Scripture slide, and the two renderings (ProPresenter's plain
// text import, where a blank line starts a new slide, and a readable outline).

#include "core/json_text.h"

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvant::exports {

inline constexpr std::array<std::string_view, 5> SLIDE_TYPES = {"title", "scripture", "point", "quote", "blank"};
inline constexpr std::size_t SCRIPTURE_WRAP = 90;
inline constexpr std::string_view SLIDES_SHAPE =
    R"({"slides":[{"type":"title|scripture|point|quote|blank","heading":"str","lines":["str", "..."],"ref":"str"}]})";

struct Slide {
    std::string type;
    std::string heading;
    std::vector<std::string> lines;
    std::string ref;
    bool operator==(const Slide&) const = default;
};

Json to_json(const Slide& slide);
Json to_json(const std::vector<Slide>& slides);

std::string build_slides_prompt(std::string_view title, std::string_view manuscript,
                                std::string_view translation = "KJV");

// Every element of the reply's "slides" list, normalised; empty when the reply holds no usable object.
std::vector<Slide> parse_slides(std::string_view reply);
// One element of the model's list as a slide with the four fields.
Slide normalise_slide(const Json& element);

// A reference's text, or empty. May throw; a failure counts as no text.
using ScriptureLookup = std::function<std::string(const std::string& reference)>;

// Fills the lines of every Scripture slide: the looked-up text wrapped at 90 characters, else the
// reference alone. An empty look-up means none (the translation has no text on file).
std::vector<Slide>& fill_scripture(std::vector<Slide>& slides, const ScriptureLookup& lookup);
// Greedy word wrap; a word longer than the width stands alone on its line.
std::vector<std::string> wrap_words(std::string_view text, std::size_t width = SCRIPTURE_WRAP);

std::string to_propresenter_text(const std::vector<Slide>& slides);
std::string to_plain_outline(const std::vector<Slide>& slides);

} // namespace orvant::exports
