#pragma once

// The slides as a presentation file (PresentationML in a ZIP package, 16:9) that PowerPoint and
// LibreOffice Impress open: a title slide, then one slide per Scripture, point and text slide, in large
// type on a dark theme that reads at the back of a room. Text too long for one slide at that size goes
// on to the next slide marked "(cont.)"; it is never shrunk and never runs off the slide.

#include "core/json_text.h"
#include "export/orvant_slides.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvant::exports {

inline constexpr std::string_view PPTX_MEDIA_TYPE =
    "application/vnd.openxmlformats-officedocument.presentationml.presentation";
inline constexpr std::string_view CONTINUED = "(cont.)";

// One slide of the file as it is shown: `lines` are its paragraphs (the Scripture text is one), and a
// slide that goes on from the one before has "(cont.)" after its heading, or its reference when it has
// no heading.
struct DeckPage {
    std::string type;
    std::string heading;
    std::vector<std::string> lines;
    std::string ref;
    bool continued = false;
    bool operator==(const DeckPage&) const = default;
};

// How much a slide of each kind holds at its type size: characters on a line and lines on the slide.
struct PageRoom {
    std::size_t line_chars;
    std::size_t lines;
};
PageRoom page_room(std::string_view type, bool has_heading);

// The pages of a deck: the first title slide (or one made of `title` when there is none) first, then
// every other slide in order, each over as many pages as its text needs.
std::vector<DeckPage> deck_pages(std::string_view title, const std::vector<Slide>& slides);
Json to_json(const std::vector<DeckPage>& pages);

// The .pptx file's bytes. Throws OrvantError when the package cannot be built.
std::string pptx_presentation(std::string_view title, const std::vector<DeckPage>& pages);

} // namespace orvant::exports
