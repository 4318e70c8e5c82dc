/*
 * Makes a PowerPoint file from slides in two stages. deck_pages puts a title page first and uses
 * pages_of and Pager to cut long text into pages that fit; pptx_presentation then writes each page
 * as slide XML, adds the fixed parts around it and zips the lot. The stages share no state but do
 * share an assumption: the line counts in page_room must suit the box sizes and font sizes in
 * slide_xml, because the boxes never shrink their text. Part names, relationship ids and content
 * types must likewise agree across the functions that write them.
 */
#include "export/presentation.h"

#include "core/text.h"
#include "export/docx_writer.h"
#include "export/zip_writer.h"

#include <algorithm>

namespace orvant::exports {

namespace {

// ---- pages -------------------------------------------------------------------------------------

bool ends_a_phrase(std::string_view line) {
    // Looks at the last byte only, so a phrase closed by a quotation mark after its full stop does
    // not count as ended.
    const std::string end = text::rstrip(line);
    return !end.empty() && std::string_view(".;:,!?").find(end.back()) != std::string_view::npos;
}

// Fills pages with paragraphs, measuring them in estimated wrapped lines. The constructor opens
// the first page, so `pages` is never empty and a slide without text still yields one page. The
// slide is held by reference and must outlive the pager.
class Pager {
public:
    Pager(const Slide& slide, PageRoom room) : m_slide(slide), m_room(room) { open(); }

    // A paragraph takes one of three ways: it fits in the room left, it moves whole to a new page,
    // or it is split. Call this in reading order, since each call continues on the page the last
    // one left open.
    void add(const std::string& paragraph) {
        const std::vector<std::string> words = text::split_ws(paragraph);
        if (words.empty())
            return;
        const std::size_t lines = line_count(words);
        // A paragraph that fits on a fresh slide but not on this one moves whole.
        if (lines > room_left() && lines <= m_room.lines && m_used > 0)
            open();
        std::vector<std::vector<std::string>> parts;
        if (m_used == 0 && lines > m_room.lines) {
            // Spread over as few slides as it needs, evenly, so the last is not a line or two alone.
            // Phrase ends can cost a slide more than the bare count; then it is spread over that many.
            for (std::size_t slides = (lines + m_room.lines - 1) / m_room.lines; parts.empty(); ++slides)
                for (std::size_t room = (lines + slides - 1) / slides; room <= m_room.lines; ++room) {
                    parts = split(words, room, room);
                    if (parts.size() <= slides)
                        break;
                    // Clearing marks the attempt as failed; the outer loop goes on for as long as
                    // `parts` is empty.
                    parts.clear();
                }
        } else {
            // Reached when the paragraph fits in the room left, or when it is longer than a whole
            // slide and this page is partly used. With 5 of 7 lines used, a paragraph of 9 lines
            // puts up to 2 here and the rest on new pages.
            parts = split(words, room_left(), m_room.lines);
        }
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i > 0)
                open();
            // An empty first piece: this slide was full already.
            if (parts[i].empty())
                continue;
            // The piece is stored as one unwrapped line, because the presentation program does its
            // own wrapping. The line count is only the estimate that decides when a page is full.
            pages.back().lines.push_back(text::join(parts[i], " "));
            m_used += line_count(parts[i]);
        }
    }

    std::vector<DeckPage> pages;

private:
    // The sizes are unsigned, so a plain subtraction would wrap to a huge number if more lines
    // were used than the page has room for.
    std::size_t room_left() const { return m_room.lines > m_used ? m_room.lines - m_used : 0; }

    // Uses the same joining and width as split, so both agree on how many lines a run of words
    // takes.
    std::size_t line_count(const std::vector<std::string>& words) const {
        return wrap_words(text::join(words, " "), m_room.line_chars).size();
    }

    // The words in pieces: the first fits in `first_room` lines (it may be empty when that is none),
    // every other one in `room`, each ended after a phrase when one ends in the second half of it.
    std::vector<std::vector<std::string>> split(std::vector<std::string> words, std::size_t first_room,
                                                std::size_t room) const {
        std::vector<std::vector<std::string>> parts;
        std::size_t budget = first_room;
        while (!words.empty()) {
            const std::vector<std::string> wrapped = wrap_words(text::join(words, " "), m_room.line_chars);
            // What is left fits and becomes the last piece. The words are moved out, so the loop
            // must end here without testing them again.
            if (wrapped.size() <= budget) {
                parts.push_back(std::move(words));
                break;
            }
            std::size_t take = 0;
            // The text is longer than the budget at this point, so the index stays within the
            // wrapped lines. Counting their words turns a number of lines into a number of words
            // to take.
            for (std::size_t i = 0; i < budget; ++i)
                take += text::split_ws(wrapped[i]).size();
            // If 12 words fit, words 12 down to 7 are tried for a phrase end; one at the ninth
            // makes the piece 9 words long. With none found, all 12 are taken. A budget of 0 takes
            // no words and leaves the empty first piece that add skips.
            for (std::size_t n = take; n > take / 2 && n > 1; --n)
                if (ends_a_phrase(words[n - 1])) {
                    take = n;
                    break;
                }
            parts.emplace_back(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(take));
            words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(take));
            budget = room;
        }
        return parts;
    }

    // Every page repeats the slide's type, heading and reference, so it can be read alone. Pages
    // after the first are marked as continued: after the heading if there is one, else after the
    // reference, else in place of the heading.
    void open() {
        DeckPage page{m_slide.type, text::strip(m_slide.heading), {}, text::strip(m_slide.ref), !pages.empty()};
        if (page.continued) {
            const std::string mark(CONTINUED);
            if (!page.heading.empty())
                page.heading += " " + mark;
            else if (!page.ref.empty())
                page.ref += " " + mark;
            else
                page.heading = mark;
        }
        pages.push_back(std::move(page));
        // The new page starts with its full room; without this reset, add would go on counting the
        // lines of the page before.
        m_used = 0;
    }

    const Slide& m_slide;
    PageRoom m_room;
    std::size_t m_used = 0;
};

// Gives at least one page for any slide. Title and blank slides are never split: their non-empty
// lines are trimmed and kept on a single page.
std::vector<DeckPage> pages_of(const Slide& slide) {
    const bool has_heading = !text::strip(slide.heading).empty();
    if (slide.type == "title" || slide.type == "blank") {
        DeckPage page{slide.type, text::strip(slide.heading), {}, text::strip(slide.ref), false};
        for (const auto& line : slide.lines)
            if (!text::strip(line).empty())
                page.lines.push_back(text::strip(line));
        return {page};
    }
    Pager pager(slide, page_room(slide.type, has_heading));
    if (slide.type == "scripture") {
        // The verse text is one paragraph, whatever lines it was wrapped into before.
        pager.add(text::collapse_ws(text::join(slide.lines, " ")));
    } else {
        // Outside Scripture each line is a paragraph of its own, and on a point slide that means
        // one bullet. A line split across pages gets a bullet on each of them.
        for (const auto& line : slide.lines)
            pager.add(text::collapse_ws(line));
    }
    return std::move(pager.pages);
}

// ---- the package -------------------------------------------------------------------------------

constexpr std::string_view XML_HEAD = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view NAMESPACES =
    R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
    R"(xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main")";
constexpr std::string_view REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// The theme: warm white on deep navy, references in gold.
constexpr std::string_view BACKGROUND = "1B2A41";
constexpr std::string_view INK = "F5F1E8";
constexpr std::string_view GOLD = "F2C14E";
constexpr std::string_view MUTED = "C9D2E0";
// Liberation Sans stands in for Arial with the same widths, so the room per slide holds everywhere.
constexpr std::string_view FACE = "Arial";

// 16:9 at 13.333 by 7.5 inches, in English Metric Units.
constexpr long EMU_PER_INCH = 914400;
constexpr long SLIDE_WIDTH = 12192000, SLIDE_HEIGHT = 6858000;
// Multiplying before dividing keeps the integer arithmetic exact: 914400 * 3 / 4 is 685800, three
// quarters of an inch. That leaves 10820400 units for the text width.
constexpr long MARGIN = EMU_PER_INCH * 3 / 4;
constexpr long TEXT_WIDTH = SLIDE_WIDTH - 2 * MARGIN;

// The fraction of a unit is cut off, not rounded; 1.5 inches gives 1371600.
long inches(double value) {
    return static_cast<long>(value * EMU_PER_INCH);
}

// Only the vertical place varies. Each box starts at MARGIN and is TEXT_WIDTH wide.
struct Box {
    long y;
    long height;
};

// slide_xml fills this by position, so a new field belongs at the end, or the values there shift
// to the wrong fields.
struct TextLook {
    int points;
    std::string_view color;
    bool bold = false;
    bool italic = false;
    std::string_view align = "l";  // l, ctr, r
    std::string_view anchor = "t"; // t, ctr, b
    bool bullets = false;
};

std::string n(long value) {
    return std::to_string(value);
}

// Font sizes are written in hundredths of a point, so 32 becomes 3200. The text goes through
// xml_text because it comes from the slide; the colour and the typeface are constants of this
// code.
std::string run_xml(std::string_view text, const TextLook& look) {
    return R"(<a:r><a:rPr lang="en-US" sz=")" + std::to_string(look.points * 100) + R"(" b=")" +
           (look.bold ? "1" : "0") + R"(" i=")" + (look.italic ? "1" : "0") +
           R"(" dirty="0"><a:solidFill><a:srgbClr val=")" + std::string(look.color) +
           R"("/></a:solidFill><a:latin typeface=")" + std::string(FACE) + R"("/><a:cs typeface=")" +
           std::string(FACE) + R"("/></a:rPr><a:t>)" + xml_text(text) + "</a:t></a:r>";
}

class SlideBuilder {
public:
    // No paragraphs means no shape, so callers can pass an empty heading or reference without
    // checking. Insets are zero and autofit is off: text that outgrows its box spills over instead
    // of shrinking, which is why pages are cut to size beforehand.
    void text_box(Box box, const std::vector<std::string>& paragraphs, const TextLook& look) {
        if (paragraphs.empty())
            return;
        const int id = m_next_id++;
        m_shapes += R"(<p:sp><p:nvSpPr><p:cNvPr id=")" + std::to_string(id) + R"(" name="Text )" + std::to_string(id) +
                    R"("/><p:cNvSpPr txBox="1"/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm><a:off x=")" + n(MARGIN) +
                    R"(" y=")" + n(box.y) + R"("/><a:ext cx=")" + n(TEXT_WIDTH) + R"(" cy=")" + n(box.height) +
                    R"("/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom><a:noFill/>)"
                    R"(</p:spPr><p:txBody><a:bodyPr wrap="square" lIns="0" tIns="0" rIns="0" bIns="0" anchor=")" +
                    std::string(look.anchor) + R"("><a:noAutofit/></a:bodyPr><a:lstStyle/>)";
        for (const auto& paragraph : paragraphs) {
            // The opening tag is left unfinished here. Each branch closes it, the bulleted one
            // after adding a hanging indent of 457200 units, half an inch. The child elements must
            // keep their order, as the schema defines them as a sequence.
            m_shapes += R"(<a:p><a:pPr algn=")" + std::string(look.align) + R"(")";
            if (look.bullets)
                m_shapes += R"( marL="457200" indent="-457200"><a:spcBef><a:spcPts val="1200"/></a:spcBef>)"
                            R"(<a:buClr><a:srgbClr val=")" +
                            std::string(GOLD) +
                            R"("/></a:buClr><a:buFont typeface="Arial"/><a:buChar char="&#8226;"/>)";
            else
                m_shapes += R"(><a:lnSpc><a:spcPct val="110000"/></a:lnSpc><a:buNone/>)";
            m_shapes += "</a:pPr>" + run_xml(paragraph, look) + "</a:p>";
        }
        m_shapes += "</p:txBody></p:sp>";
    }

    std::string xml() const {
        return std::string(XML_HEAD) + "<p:sld " + std::string(NAMESPACES) +
               R"(><p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>)"
               R"(<p:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/><a:chOff x="0" y="0"/>)"
               R"(<a:chExt cx="0" cy="0"/></a:xfrm></p:grpSpPr>)" +
               m_shapes + R"(</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>)";
    }

private:
    std::string m_shapes;
    // Shape ids must be unique within a slide, and xml() gives 1 to the root group.
    int m_next_id = 2;
};

// Picks the boxes by page type. A blank page gets none and shows the bare background, while a type
// not named here is laid out like a point. Changing a body box or its font size means checking
// page_room as well.
std::string slide_xml(const DeckPage& page) {
    SlideBuilder slide;
    const std::vector<std::string> heading =
        page.heading.empty() ? std::vector<std::string>{} : std::vector<std::string>{page.heading};
    const std::vector<std::string> ref =
        page.ref.empty() ? std::vector<std::string>{} : std::vector<std::string>{page.ref};
    if (page.type == "title") {
        // The heading sits at the bottom of its box, so a second line grows upward and the gap to
        // the reference below stays the same.
        slide.text_box({inches(1.5), inches(2.7)}, heading, {54, INK, true, false, "ctr", "b"});
        slide.text_box({inches(4.4), inches(0.8)}, ref, {32, GOLD, false, false, "ctr", "t"});
        slide.text_box({inches(5.3), inches(1.6)}, page.lines, {26, MUTED, false, false, "ctr", "t"});
    } else if (page.type == "scripture") {
        slide.text_box({inches(0.45), inches(0.85)}, heading, {30, GOLD, true});
        // Both boxes end at 5.85 inches, just above the reference at 6.0. Without a heading the
        // body starts higher, which is where the extra line in page_room comes from.
        const Box body = heading.empty() ? Box{inches(0.6), inches(5.25)} : Box{inches(1.45), inches(4.4)};
        slide.text_box(body, page.lines, {32, INK, false, false, "l", "ctr"});
        // The reference on every Scripture slide, at the foot on the right.
        slide.text_box({inches(6.0), inches(0.9)}, ref, {28, GOLD, true, false, "r", "ctr"});
    } else if (page.type == "quote") {
        slide.text_box({inches(0.45), inches(0.85)}, heading, {30, GOLD, true});
        slide.text_box({inches(1.4), inches(4.6)}, page.lines, {36, INK, false, true, "ctr", "ctr"});
        slide.text_box({inches(6.1), inches(0.8)}, ref, {26, GOLD, false, false, "r", "ctr"});
    } else if (page.type != "blank") {
        slide.text_box({inches(0.5), inches(1.4)}, heading, {40, INK, true, false, "l", "b"});
        // The boxes stack without overlap: the heading ends at 1.9 inches, the bullets run from
        // 2.05 to 6.55 and the reference from 6.6 to 7.2, on a slide 7.5 inches high.
        slide.text_box({inches(2.05), inches(4.5)}, page.lines, {30, INK, false, false, "l", "t", true});
        slide.text_box({inches(6.6), inches(0.6)}, ref, {24, GOLD, false, false, "r", "ctr"});
    }
    return slide.xml();
}

// The short type is appended to REL_NS, so this serves only relationship types in that namespace.
// The target is relative to the folder of the part that owns the relationship. Nothing is escaped;
// the callers pass fixed names and counters.
std::string relationship(std::string_view id, std::string_view type, std::string_view target) {
    return R"(<Relationship Id=")" + std::string(id) + R"(" Type=")" + std::string(REL_NS) + std::string(type) +
           R"(" Target=")" + std::string(target) + R"("/>)";
}

std::string relationships(const std::string& inner) {
    return std::string(XML_HEAD) +
           R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" + inner +
           "</Relationships>";
}

constexpr std::string_view PML = "application/vnd.openxmlformats-officedocument.presentationml.";

// Lists the type of each part in the package. A part without an override falls back to plain XML
// by its extension, which is not enough for PowerPoint's own parts. Part names start with a slash
// here, unlike the entry names in the archive.
std::string content_types(std::size_t slides) {
    std::string out(XML_HEAD);
    out += R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
           R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
           R"(<Default Extension="xml" ContentType="application/xml"/>)";
    auto over = [&](std::string_view part, std::string type) {
        out += R"(<Override PartName=")" + std::string(part) + R"(" ContentType=")" + type + R"("/>)";
    };
    over("/ppt/presentation.xml", std::string(PML) + "presentation.main+xml");
    over("/ppt/slideMasters/slideMaster1.xml", std::string(PML) + "slideMaster+xml");
    over("/ppt/slideLayouts/slideLayout1.xml", std::string(PML) + "slideLayout+xml");
    over("/ppt/theme/theme1.xml", "application/vnd.openxmlformats-officedocument.theme+xml");
    over("/ppt/presProps.xml", std::string(PML) + "presProps+xml");
    over("/ppt/viewProps.xml", std::string(PML) + "viewProps+xml");
    over("/ppt/tableStyles.xml", std::string(PML) + "tableStyles+xml");
    for (std::size_t i = 1; i <= slides; ++i)
        over("/ppt/slides/slide" + std::to_string(i) + ".xml", std::string(PML) + "slide+xml");
    over("/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml");
    over("/docProps/app.xml", "application/vnd.openxmlformats-officedocument.extended-properties+xml");
    out += "</Types>";
    return out;
}

std::string theme_xml() {
    auto color = [](std::string_view name, std::string_view value) {
        return "<a:" + std::string(name) + R"(><a:srgbClr val=")" + std::string(value) + R"("/></a:)" +
               std::string(name) + ">";
    };
    std::string out(XML_HEAD);
    out += R"(<a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="Back of the Room">)"
           R"(<a:themeElements><a:clrScheme name="Back of the Room">)";
    // The colour scheme needs all twelve entries in this order. The dark slot holds the background
    // and the light slot the text; the map in master_xml then assigns them to their roles.
    out += color("dk1", BACKGROUND) + color("lt1", INK) + color("dk2", "0F1A2B") + color("lt2", MUTED) +
           color("accent1", GOLD) + color("accent2", "7FB3D5") + color("accent3", "E07A5F") +
           color("accent4", "81B29A") + color("accent5", "B79CED") + color("accent6", "F4A261") +
           color("hlink", "7FB3D5") + color("folHlink", "B79CED");
    out += R"(</a:clrScheme><a:fontScheme name="Back of the Room">)"
           R"(<a:majorFont><a:latin typeface="Arial"/><a:ea typeface=""/><a:cs typeface=""/></a:majorFont>)"
           R"(<a:minorFont><a:latin typeface="Arial"/><a:ea typeface=""/><a:cs typeface=""/></a:minorFont>)"
           R"(</a:fontScheme><a:fmtScheme name="Back of the Room"><a:fillStyleLst>)";
    // The format scheme requires at least three fills, lines, effects and background fills, so the
    // same plain one is repeated.
    for (int i = 0; i < 3; ++i)
        out += R"(<a:solidFill><a:schemeClr val="phClr"/></a:solidFill>)";
    out += "</a:fillStyleLst><a:lnStyleLst>";
    // Line widths are in English Metric Units, 12700 to the point: half a point, one point and one
    // and a half.
    for (int w : {6350, 12700, 19050})
        out += R"(<a:ln w=")" + std::to_string(w) +
               R"(" cap="flat" cmpd="sng" algn="ctr"><a:solidFill><a:schemeClr val="phClr"/></a:solidFill>)"
               R"(<a:prstDash val="solid"/><a:miter lim="800000"/></a:ln>)";
    out += "</a:lnStyleLst><a:effectStyleLst>";
    for (int i = 0; i < 3; ++i)
        out += "<a:effectStyle><a:effectLst/></a:effectStyle>";
    out += "</a:effectStyleLst><a:bgFillStyleLst>";
    for (int i = 0; i < 3; ++i)
        out += R"(<a:solidFill><a:schemeClr val="phClr"/></a:solidFill>)";
    out += "</a:bgFillStyleLst></a:fmtScheme></a:themeElements><a:objectDefaults/><a:extraClrSchemeLst/></a:theme>";
    return out;
}

// A shape tree with only its root group. The master and the layout offer no placeholders, so
// everything visible on a slide comes from its own boxes.
constexpr std::string_view EMPTY_TREE =
    R"(<p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>)"
    R"(<p:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/><a:chOff x="0" y="0"/>)"
    R"(<a:chExt cx="0" cy="0"/></a:xfrm></p:grpSpPr></p:spTree>)";

std::string master_xml() {
    // Light text on the dark background everywhere: the background colour is the theme's dark one.
    return std::string(XML_HEAD) + "<p:sldMaster " + std::string(NAMESPACES) +
           R"(><p:cSld><p:bg><p:bgPr><a:solidFill><a:srgbClr val=")" + std::string(BACKGROUND) +
           R"("/></a:solidFill><a:effectLst/></p:bgPr></p:bg>)" + std::string(EMPTY_TREE) +
           R"(</p:cSld><p:clrMap bg1="dk1" tx1="lt1" bg2="dk2" tx2="lt2" accent1="accent1" accent2="accent2" )"
           R"(accent3="accent3" accent4="accent4" accent5="accent5" accent6="accent6" hlink="hlink" )"
           R"(folHlink="folHlink"/><p:sldLayoutIdLst><p:sldLayoutId id="2147483649" r:id="rId1"/>)"
           R"(</p:sldLayoutIdLst></p:sldMaster>)";
}

// The one layout that all slides share. Its relationship file points back to the master, and the
// master lists it as rId1.
std::string layout_xml() {
    return std::string(XML_HEAD) + "<p:sldLayout " + std::string(NAMESPACES) +
           R"( type="blank" preserve="1"><p:cSld name="Blank">)" + std::string(EMPTY_TREE) +
           R"(</p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>)";
}

std::string presentation_xml(std::size_t slides) {
    std::string out = std::string(XML_HEAD) + "<p:presentation " + std::string(NAMESPACES) +
                      R"( saveSubsetFonts="1"><p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rId1"/>)"
                      R"(</p:sldMasterIdLst><p:sldIdLst>)";
    // Slide ids start at 256, the lowest the format allows. Relationship ids start at 10 to stay
    // clear of rId1 to rId5, which the fixed parts use. The first slide is id 256 with rId10, and
    // pptx_presentation must number its relationships the same way.
    for (std::size_t i = 0; i < slides; ++i)
        out += R"(<p:sldId id=")" + std::to_string(256 + i) + R"(" r:id="rId)" + std::to_string(10 + i) + R"("/>)";
    out += R"(</p:sldIdLst><p:sldSz cx=")" + n(SLIDE_WIDTH) + R"(" cy=")" + n(SLIDE_HEIGHT) +
           R"("/><p:notesSz cx="6858000" cy="9144000"/></p:presentation>)";
    return out;
}

std::string core_xml(std::string_view title) {
    return std::string(XML_HEAD) +
           R"(<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" )"
           R"(xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" )"
           R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><dc:title>)" +
           xml_text(title) + "</dc:title></cp:coreProperties>";
}

} // namespace

// Measured on the slides as LibreOffice prints them in Liberation Sans: a 32 pt Scripture line holds
// about 57 characters of English and the body box ten lines; the room here keeps a margin below both.
PageRoom page_room(std::string_view type, bool has_heading) {
    // Characters per line and lines per page for each type. Only Scripture depends on the heading,
    // because only its body box changes with it. Quotes are set in the largest body size, 36
    // points, and so get the fewest characters and lines.
    if (type == "scripture")
        return {52, has_heading ? 7u : 8u};
    if (type == "quote")
        return {42, 6};
    return {48, 7};
}

// The first title slide opens the deck wherever it stood: point, title, blank becomes title,
// point, blank. Without one, a title page is built from `title`, so the deck is never empty.
// Further title slides keep their places.
std::vector<DeckPage> deck_pages(std::string_view title, const std::vector<Slide>& slides) {
    std::vector<DeckPage> pages;
    auto first_title = std::find_if(slides.begin(), slides.end(), [](const Slide& s) { return s.type == "title"; });
    // A copy, so that filling in a missing heading leaves the caller's slides unchanged.
    Slide opening = first_title != slides.end() ? *first_title : Slide{"title", "", {}, ""};
    if (text::strip(opening.heading).empty())
        opening.heading = std::string(title);
    for (auto& page : pages_of(opening))
        pages.push_back(std::move(page));
    for (auto it = slides.begin(); it != slides.end(); ++it) {
        if (it == first_title)
            continue;
        for (auto& page : pages_of(*it))
            pages.push_back(std::move(page));
    }
    return pages;
}

Json to_json(const std::vector<DeckPage>& pages) {
    Json out = Json::array();
    for (const auto& p : pages)
        out.push_back(
            {{"type", p.type}, {"heading", p.heading}, {"lines", p.lines}, {"ref", p.ref}, {"continued", p.continued}});
    return out;
}

// A part has to be entered in up to three places: its content type, a relationship from the part
// that uses it, and the archive entry itself. The page count passed to content_types and
// presentation_xml must match the slide files written below, or the package refers to parts it
// doesn't hold.
std::string pptx_presentation(std::string_view title, const std::vector<DeckPage>& pages) {
    std::vector<ZipEntry> entries;
    entries.push_back({"[Content_Types].xml", content_types(pages.size())});
    // The core properties relationship is written out in full because its type lies in the package
    // namespace, not under REL_NS.
    entries.push_back(
        {"_rels/.rels",
         relationships(
             relationship("rId1", "officeDocument", "ppt/presentation.xml") +
             R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>)" +
             relationship("rId3", "extended-properties", "docProps/app.xml"))});
    entries.push_back({"ppt/presentation.xml", presentation_xml(pages.size())});
    std::string rels =
        relationship("rId1", "slideMaster", "slideMasters/slideMaster1.xml") +
        relationship("rId2", "theme", "theme/theme1.xml") + relationship("rId3", "presProps", "presProps.xml") +
        relationship("rId4", "viewProps", "viewProps.xml") + relationship("rId5", "tableStyles", "tableStyles.xml");
    // Files count from 1 and ids from 10, so page 0 is slide1.xml under rId10, as presentation_xml
    // expects.
    for (std::size_t i = 0; i < pages.size(); ++i)
        rels += relationship("rId" + std::to_string(10 + i), "slide", "slides/slide" + std::to_string(i + 1) + ".xml");
    entries.push_back({"ppt/_rels/presentation.xml.rels", relationships(rels)});
    entries.push_back({"ppt/slideMasters/slideMaster1.xml", master_xml()});
    // Master and layout refer to each other, and the master also names the theme. The "../" is
    // needed because these targets start from the master's own folder.
    entries.push_back({"ppt/slideMasters/_rels/slideMaster1.xml.rels",
                       relationships(relationship("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml") +
                                     relationship("rId2", "theme", "../theme/theme1.xml"))});
    entries.push_back({"ppt/slideLayouts/slideLayout1.xml", layout_xml()});
    entries.push_back({"ppt/slideLayouts/_rels/slideLayout1.xml.rels",
                       relationships(relationship("rId1", "slideMaster", "../slideMasters/slideMaster1.xml"))});
    entries.push_back({"ppt/theme/theme1.xml", theme_xml()});
    entries.push_back(
        {"ppt/presProps.xml", std::string(XML_HEAD) + "<p:presentationPr " + std::string(NAMESPACES) + "/>"});
    entries.push_back({"ppt/viewProps.xml", std::string(XML_HEAD) + "<p:viewPr " + std::string(NAMESPACES) + "/>"});
    entries.push_back(
        {"ppt/tableStyles.xml", std::string(XML_HEAD) +
                                    R"(<a:tblStyleLst xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
                                    R"(def="{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}"/>)"});
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::string name = "slide" + std::to_string(i + 1) + ".xml";
        entries.push_back({"ppt/slides/" + name, slide_xml(pages[i])});
        // A slide's relationships must sit in a _rels folder beside it, under its file name plus
        // ".rels".
        entries.push_back({"ppt/slides/_rels/" + name + ".rels",
                           relationships(relationship("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml"))});
    }
    entries.push_back({"docProps/core.xml", core_xml(title)});
    entries.push_back(
        {"docProps/app.xml",
         std::string(XML_HEAD) +
             R"(<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties">)"
             R"(<Application>ORVANT PRO</Application><Slides>)" +
             std::to_string(pages.size()) + "</Slides></Properties>"});
    return zip_archive(entries);
}

} // namespace orvant::exports
