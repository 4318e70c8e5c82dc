/*
 * Writes the prompt that asks for slides as JSON, reads the reply back into Slide values and
 * renders those as text. parse_slides cuts the JSON out of the reply and hands each element to
 * normalise_slide, which makes a slide even from a malformed one. fill_scripture then puts verse
 * text into the scripture slides in place; it has to run before the text outputs if they are to
 * show the verses. No state is kept between calls.
 */
#include "export/orvant_slides.h"

#include "core/json_text.h"
#include "core/text.h"

#include <algorithm>

namespace orvant::exports {

namespace {

// Missing and null count as empty.
std::string field_text(const Json& slide, std::string_view key) {
    auto it = slide.find(key);
    if (it == slide.end() || it->is_null())
        return {};
    return json_text::as_text(*it);
}

bool is_slide_type(std::string_view type) {
    return std::find(SLIDE_TYPES.begin(), SLIDE_TYPES.end(), type) != SLIDE_TYPES.end();
}

} // namespace

// Writes all four keys even when empty, the same keys that normalise_slide reads.
Json to_json(const Slide& slide) {
    return {{"type", slide.type}, {"heading", slide.heading}, {"lines", slide.lines}, {"ref", slide.ref}};
}

Json to_json(const std::vector<Slide>& slides) {
    Json out = Json::array();
    for (const auto& slide : slides)
        out.push_back(to_json(slide));
    return out;
}

std::string build_slides_prompt(std::string_view title, std::string_view manuscript, std::string_view translation) {
    const std::string kind = translation.empty() ? std::string("KJV") : std::string(translation);
    // Each entry becomes a line and each empty entry a blank one. Neighbouring literals without a
    // comma between them form a single entry, so a dropped comma would merge two lines. Rule 2
    // relies on fill_scripture, which replaces the lines of scripture slides.
    const std::vector<std::string> lines = {
        "You are building presentation slides for LIVE preaching/teaching, to be shown on screen while the "
        "preacher speaks.",
        "",
        "Output STRICT JSON ONLY. No prose, no commentary, no markdown code fences. The JSON must match exactly "
        "this shape:",
        std::string(SLIDES_SHAPE),
        "",
        "Rules:",
        "1. The FIRST slide is a `title` slide: heading = the sermon title, and put the main passage (if any) in "
        "`ref`.",
        "2. Make a `scripture` slide for EACH passage that is actually quoted or expounded. Put the reference in "
        "`ref` and leave `lines` EMPTY (an empty list) -- the application fills in the verse text itself.",
        "3. Make `point` slides for each main movement of the message: a short `heading` plus 1-4 short bullet "
        "`lines`. Each line must be <= about 12 words.",
        "4. Optionally add a `quote` slide for a memorable line.",
        "5. Keep the TOTAL to roughly 10-20 slides.",
        "6. All text in `lines` must be PLAIN TEXT -- no markdown, no bullets, no asterisks.",
        "7. Every slide object must include all four keys: type, heading, lines, ref (use \"\" or [] where not "
        "applicable).",
        "",
        "Scripture translation to assume: " + kind + ".",
        "",
        "SERMON TITLE: " + text::strip(title),
        "",
        "MANUSCRIPT:",
        std::string(manuscript) + "\n",
    };
    return text::join(lines, "\n");
}

// Never rejects an element: anything but an object becomes an empty "blank" slide, so the result
// has as many slides as the list had elements.
Slide normalise_slide(const Json& element) {
    Slide slide;
    if (!element.is_object()) {
        slide.type = "blank";
        return slide;
    }
    std::string type = text::lower(text::strip(field_text(element, "type")));
    // A type that is present but not in SLIDE_TYPES becomes "point", which keeps the slide's text
    // in use; a missing or empty type becomes "blank".
    if (!is_slide_type(type))
        type = type.empty() ? "blank" : "point";
    slide.type = std::move(type);
    slide.heading = field_text(element, "heading");
    slide.ref = field_text(element, "ref");
    auto lines = element.find("lines");
    if (lines == element.end() || lines->is_null()) {
    } else if (lines->is_array()) {
        for (const auto& line : *lines)
            if (!line.is_null())
                slide.lines.push_back(json_text::as_text(line));
    } else {
        // A single value in place of a list counts as one line, so "lines": "Grace" gives one
        // line, Grace.
        slide.lines.push_back(json_text::as_text(*lines));
    }
    return slide;
}

// Returns an empty list for an empty reply, for text without a usable JSON object and for a
// missing or wrongly typed "slides"; the caller cannot tell these from a reply with no slides.
std::vector<Slide> parse_slides(std::string_view reply) {
    std::string t = text::strip(reply);
    if (t.empty())
        return {};
    // Drops whole lines that begin with a code fence, such as "```json", and keeps what stands
    // between them.
    if (t.find("```") != std::string::npos) {
        std::vector<std::string> kept;
        for (auto& line : text::split_lines(t))
            if (!text::strip(line).starts_with("```"))
                kept.push_back(std::move(line));
        t = text::strip(text::join(kept, "\n"));
    }
    // Taking the first "{" to the last "}" sheds any talk around the object: 'Here: {"slides": []}
    // Done.' is cut to '{"slides": []}'.
    const std::size_t open = t.find('{');
    const std::size_t close = t.rfind('}');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return {};
    auto value = json_text::parse(std::string_view(t).substr(open, close - open + 1));
    if (!value || !value->is_object())
        return {};
    auto list = value->find("slides");
    if (list == value->end())
        return {};
    if (!list->is_array())
        return {};
    std::vector<Slide> slides;
    slides.reserve(list->size());
    for (const auto& element : *list)
        slides.push_back(normalise_slide(element));
    return slides;
}

// Fills each line with as many words as fit. At width 10, "For God so loved" gives "For God so"
// (3+1+3+1+2 = 10) and "loved". A word longer than the width is not cut and stands on its own
// line.
std::vector<std::string> wrap_words(std::string_view text, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t line_length = 0;
    for (auto& word : text::split_ws(text)) {
        const std::size_t word_length = text::length(word);
        if (line.empty()) {
            line = std::move(word);
            line_length = word_length;
        } else if (line_length + 1 + word_length <= width) {
            line += ' ';
            line += word;
            line_length += 1 + word_length;
        } else {
            lines.push_back(std::move(line));
            line = std::move(word);
            line_length = word_length;
        }
    }
    if (!line.empty())
        lines.push_back(std::move(line));
    return lines;
}

// Replaces the lines of each scripture slide, even lines that the reply had filled, and leaves
// other slides alone. Returns the vector it was given.
std::vector<Slide>& fill_scripture(std::vector<Slide>& slides, const ScriptureLookup& lookup) {
    for (auto& slide : slides) {
        if (slide.type != "scripture")
            continue;
        const std::string& reference = slide.ref;
        std::string found;
        if (lookup) {
            try {
                // A lookup that throws counts as a verse not found, so one bad reference does not
                // stop the remaining slides.
                found = lookup(reference);
            } catch (...) {
                found.clear();
            }
        }
        std::vector<std::string> lines;
        if (!found.empty())
            lines = wrap_words(text::strip(found));
        // With no verse text the slide shows its reference; without a reference either, its lines
        // end up empty.
        if (lines.empty() && !reference.empty())
            lines.push_back(reference);
        slide.lines = std::move(lines);
    }
    return slides;
}

std::string to_propresenter_text(const std::vector<Slide>& slides) {
    if (slides.empty())
        return {};
    // Two passes put the title slides first and keep the given order within both groups. The
    // pointers stay valid because the slides are not changed here.
    std::vector<const Slide*> ordered;
    for (const auto& slide : slides)
        if (slide.type == "title")
            ordered.push_back(&slide);
    for (const auto& slide : slides)
        if (slide.type != "title")
            ordered.push_back(&slide);

    std::vector<std::string> blocks;
    for (const Slide* slide : ordered) {
        std::vector<std::string> block;
        if (std::string heading = text::strip(slide->heading); !heading.empty())
            block.push_back(std::move(heading));
        for (const auto& line : slide->lines)
            if (std::string stripped = text::strip(line); !stripped.empty())
                block.push_back(std::move(stripped));
        if (slide->type == "scripture")
            if (std::string ref = text::strip(slide->ref); !ref.empty())
                block.push_back("\u2014 " + ref);
        // A slide with nothing to show still adds an empty block, so there is one block per slide.
        blocks.push_back(text::join(block, "\n"));
    }
    return text::join(blocks, "\n\n");
}

std::string to_plain_outline(const std::vector<Slide>& slides) {
    if (slides.empty())
        return {};
    std::vector<std::string> out;
    for (const auto& slide : slides) {
        std::string header = text::strip(slide.heading);
        // A slide without a heading is headed by its type in capitals, such as "## QUOTE".
        if (header.empty())
            header = text::upper(slide.type);
        std::string line = "## " + header;
        if (std::string ref = text::strip(slide.ref); !ref.empty())
            line += " [" + ref + "]";
        out.push_back(std::move(line));
        for (const auto& item : slide.lines)
            if (std::string stripped = text::strip(item); !stripped.empty())
                out.push_back("  \u2022 " + stripped);
        out.push_back("");
    }
    // Strips the blank line left after the last slide, so the text ends in exactly one newline.
    return text::rstrip(text::join(out, "\n")) + "\n";
}

} // namespace orvant::exports
