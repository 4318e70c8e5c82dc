#include "starter_library/osis_text.h"

#include "core/regex.h"
#include "core/text.h"
#include "starter_library/links.h"

#include <algorithm>
#include <functional>
#include <map>

namespace orvant::starter_library {

namespace {

struct Tag {
    std::string name;
    bool closing = false;
    bool self_closing = false;
    std::map<std::string, std::string> attrs;

    std::string attr(const std::string& key) const {
        auto it = attrs.find(key);
        return it == attrs.end() ? std::string() : it->second;
    }
    bool has(const std::string& key) const { return attrs.count(key) != 0; }
};

// Decodes what stood between "&" and ";". "#65" is read in base 10 and "#x41" in base 16, and both
// give "A". An unknown name, trailing junk as in "#12a", zero, or a value above 0x10FFFF is
// written back with its "&" and ";", so the text is not lost.
void append_entity(std::string& out, std::string_view entity) {
    static const std::map<std::string_view, std::string_view> named = {{"amp", "&"},   {"lt", "<"},   {"gt", ">"},
                                                                       {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
    if (auto it = named.find(entity); it != named.end()) {
        out += it->second;
        return;
    }
    if (entity.size() > 1 && entity[0] == '#') {
        bool hex = entity[1] == 'x' || entity[1] == 'X';
        std::string digits(entity.substr(hex ? 2 : 1));
        char* end = nullptr;
        unsigned long cp = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
        if (end && *end == '\0' && cp > 0 && cp <= 0x10FFFF) {
            text::append_utf8(out, static_cast<char32_t>(cp));
            return;
        }
    }
    out += '&';
    out += entity;
    out += ';';
}

Tag parse_tag(std::string_view inner) {
    Tag tag;
    std::size_t i = 0;
    if (i < inner.size() && inner[i] == '/') {
        tag.closing = true;
        ++i;
    }
    // The slash has to go before the name is read: "lb/" must give the name "lb", since the
    // callbacks compare names exactly.
    if (!inner.empty() && inner.back() == '/') {
        tag.self_closing = true;
        inner.remove_suffix(1);
    }
    std::size_t name_end = i;
    while (name_end < inner.size() && !std::isspace(static_cast<unsigned char>(inner[name_end])))
        ++name_end;
    tag.name = std::string(inner.substr(i, name_end - i));
    i = name_end;
    while (i < inner.size()) {
        while (i < inner.size() && std::isspace(static_cast<unsigned char>(inner[i])))
            ++i;
        std::size_t eq = inner.find('=', i);
        if (eq == std::string_view::npos)
            break;
        std::string key = text::strip(inner.substr(i, eq - i));
        std::size_t q = eq + 1;
        while (q < inner.size() && std::isspace(static_cast<unsigned char>(inner[q])))
            ++q;
        if (q >= inner.size())
            break;
        char quote = inner[q];
        if (quote != '"' && quote != '\'') {
            std::size_t end = q;
            while (end < inner.size() && !std::isspace(static_cast<unsigned char>(inner[end])))
                ++end;
            tag.attrs[key] = std::string(inner.substr(q, end - q));
            i = end;
            continue;
        }
        std::size_t close = inner.find(quote, q + 1);
        if (close == std::string_view::npos)
            close = inner.size();
        std::string value;
        std::string_view raw = inner.substr(q + 1, close - q - 1);
        for (std::size_t k = 0; k < raw.size(); ++k) {
            if (raw[k] == '&') {
                auto semi = raw.find(';', k);
                // The semicolon must come within ten characters of the ampersand, which leaves at
                // most nine for the entity. Otherwise the ampersand is kept as plain text. scan
                // applies the same limit outside tags.
                if (semi != std::string_view::npos && semi - k <= 10) {
                    append_entity(value, raw.substr(k + 1, semi - k - 1));
                    k = semi;
                    continue;
                }
            }
            value += raw[k];
        }
        tag.attrs[key] = value;
        i = close + 1;
    }
    return tag;
}

// Walks markup, calling on_text with decoded text and on_tag with each tag; on_tag may return false
// to stop the walk.
void scan(std::string_view markup, const std::function<void(const std::string&)>& on_text,
          const std::function<bool(const Tag&)>& on_tag) {
    // Text collects here until a tag or the end of the input, so on_text gets runs with their
    // entities decoded, not single characters. A run must be handed over before the tag that
    // follows it, because the callbacks change their state on tags.
    std::string pending;
    std::size_t i = 0;
    auto flush = [&] {
        if (!pending.empty()) {
            on_text(pending);
            pending.clear();
        }
    };
    while (i < markup.size()) {
        char c = markup[i];
        if (c == '<') {
            std::size_t close = markup.find('>', i + 1);
            // A "<" with no ">" ends the walk. The rest is dropped, while text gathered before it
            // still goes out through the last flush.
            if (close == std::string_view::npos)
                break;
            flush();
            std::string_view inner = markup.substr(i + 1, close - i - 1);
            i = close + 1;
            if (inner.starts_with("!") || inner.starts_with("?"))
                continue;
            if (!on_tag(parse_tag(inner)))
                return;
            continue;
        }
        if (c == '&') {
            auto semi = markup.find(';', i);
            if (semi != std::string_view::npos && semi - i <= 10) {
                append_entity(pending, markup.substr(i + 1, semi - i - 1));
                i = semi + 1;
                continue;
            }
        }
        pending += c;
        ++i;
    }
    flush();
}

// An element whose content is left out: counts nested elements of the same name so that the matching
// end tag closes it.
struct Skipper {
    std::string name;
    int depth = 0;
    bool active() const { return depth > 0; }
    void start(const Tag& tag) {
        name = tag.name;
        depth = 1;
    }
    // Feed every tag while active.
    void feed(const Tag& tag) {
        // A note inside a note takes the depth through 1, 2, 1, 0, so text after the inner end tag
        // is still skipped. A self-closing tag has no end tag, and counting it would keep the
        // depth from reaching 0.
        if (tag.name != name || tag.self_closing)
            return;
        depth += tag.closing ? -1 : 1;
    }
};

// Where a note stood, a blank, unless punctuation follows (the note sat between a word and its comma).
constexpr std::string_view NOTE_MARK = "\x1f";

// Marks ahead of punctuation are removed first and the others become blanks. Writing the mark as
// "|", "God|, who" gives "God, who" and "God|created" gives "God created". Making every mark a
// blank at once would leave "God , who".
std::string clean(std::string_view s) {
    static const Regex before_punctuation("\x1f\\s*(?=[,.;:!?’”)\\]])");
    static const Regex stray_html(R"(</?(?:ol|ul|li|p|br)\s*/?>)");
    std::string out = text::replace_all(s, "¶", " ");
    if (out.find(NOTE_MARK) != std::string::npos) {
        out = before_punctuation.replace(out, "");
        out = text::replace_all(out, NOTE_MARK, " ");
    }
    // A tag that was escaped in the module, such as "&lt;li&gt;", takes its tag form again when
    // entities are decoded, too late for scan to see it as one. It is taken out here as text.
    if (out.find("</") != std::string::npos || out.find("<l") != std::string::npos)
        out = stray_html.replace(out, " ");
    out = text::collapse_ws(out);
    return out;
}

// Where the translators supplied words (transChange), while the verse is read; private-use characters
// that no module text holds.
constexpr std::string_view EMPHASIS_OPEN = "\xEE\x80\x80";  // U+E000
constexpr std::string_view EMPHASIS_CLOSE = "\xEE\x80\x81"; // U+E001

// The marks made Markdown emphasis: blanks moved outside them, empty ones dropped.
std::string emphasised(std::string_view marked) {
    if (marked.find(EMPHASIS_OPEN) == std::string_view::npos)
        return std::string(marked);
    static const Regex open_space("\\x{E000}\\s+");
    static const Regex space_close("\\s+\\x{E001}");
    std::string s = open_space.replace(marked, [](const Match&) { return " " + std::string(EMPHASIS_OPEN); });
    s = space_close.replace(s, [](const Match&) { return std::string(EMPHASIS_CLOSE) + " "; });
    s = text::replace_all(s, std::string(EMPHASIS_OPEN) + std::string(EMPHASIS_CLOSE), "");
    // Emphasis next to emphasis is one run: "*my* *prayer*" reads "*my prayer*".
    s = text::replace_all(s, std::string(EMPHASIS_CLOSE) + " " + std::string(EMPHASIS_OPEN), " ");
    s = text::replace_all(text::replace_all(s, EMPHASIS_OPEN, "*"), EMPHASIS_CLOSE, "*");
    return text::strip(text::collapse_ws(s));
}

// The end of a line of poetry inside a verse.
constexpr std::string_view LINE_END = "\xEE\x80\x82"; // U+E002

// Poetry lines kept inside the one line of their verse as HTML line breaks, which Markdown tools
// show and the verse readers turn back into a blank.
std::string poetry_lines(std::string_view s) {
    if (s.find(LINE_END) == std::string_view::npos)
        return std::string(s);
    std::vector<std::string> lines;
    for (auto& part : text::split(s, LINE_END))
        if (auto line = text::strip(part); !line.empty())
            lines.push_back(std::move(line));
    return text::join(lines, "<br>");
}

// The name in capitals, its possessive not: "LORD’s".
std::string divine(std::string_view s) {
    // Raising the whole name turns "Lord’s" into "LORD’S"; this sets the S back after either form
    // of apostrophe, provided the S ends the word.
    static const Regex possessive(R"(([’'])S\b)");
    return possessive.replace(text::upper(s), "\\1s");
}

} // namespace

VerseText verse_text(std::string_view markup) {
    VerseText result;
    std::string verse;
    Skipper skip;
    std::string captured; // text of a title or a cross-reference note
    enum class Capture { None, Title, PsalmTitle, CrossReference } capture = Capture::None;
    bool in_target = false; // inside a cross-reference's <reference> that is not its anchor
    std::vector<std::string> targets;
    int divine_name = 0; // KJV prints the divine name in capitals
    int title_note = 0;  // a footnote inside a title

    scan(
        markup,
        [&](const std::string& t) {
            if (capture == Capture::CrossReference) {
                if (in_target)
                    captured += t;
                return;
            }
            if (capture != Capture::None) {
                if (title_note == 0)
                    captured += t;
                return;
            }
            if (!skip.active())
                verse += divine_name > 0 ? divine(t) : t;
        },
        [&](const Tag& tag) {
            if (capture != Capture::None || skip.active()) {
                if ((capture == Capture::Title || capture == Capture::PsalmTitle) && tag.name == "note" &&
                    !tag.self_closing)
                    title_note += tag.closing ? -1 : 1;
                if (capture == Capture::CrossReference && tag.name == "reference") {
                    if (!tag.closing && !tag.self_closing && tag.attr("type") != "annotateRef") {
                        in_target = true;
                        captured.clear();
                    } else if (tag.closing && in_target) {
                        in_target = false;
                        if (auto target = clean(captured); !target.empty())
                            targets.push_back(target);
                    }
                }
                skip.feed(tag);
                if (skip.active())
                    return true;
                // The element just closed.
                if (capture == Capture::PsalmTitle) {
                    // Capitals alone are an acrostic letter (ALEPH, SIN AND SHIN): a heading, not a title.
                    static const Regex acrostic(R"(^\p{Lu}+(?:\s+\p{Lu}+)*\.?$)");
                    auto t = clean(captured);
                    if (!acrostic.test(t))
                        result.superscription = text::strip(result.superscription + " " + t);
                } else if (capture == Capture::Title) {
                    // A title after the verse's words closes a book; one ahead of them is a section heading.
                    if (!text::strip(clean(verse)).empty()) {
                        auto t = clean(captured);
                        result.subscription = text::strip(result.subscription + " " + t);
                    }
                } else if (capture == Capture::CrossReference && !targets.empty()) {
                    result.cross_references.push_back(text::join(targets, "; "));
                }
                capture = Capture::None;
                captured.clear();
                targets.clear();
                in_target = false;
                title_note = 0;
                if (tag.name == "note")
                    verse += NOTE_MARK;
                return true;
            }
            if (tag.name == "divineName" && !tag.self_closing) {
                divine_name += tag.closing ? -1 : 1;
                return true;
            }
            if (tag.name == "transChange" && !tag.self_closing) {
                verse += tag.closing ? EMPHASIS_CLOSE : EMPHASIS_OPEN;
                return true;
            }
            if (tag.closing)
                return true;
            const std::string type = tag.attr("type");
            if (tag.name == "div" && (type == "book" || type == "glossary" || type == "introduction") &&
                (tag.has("eID") || type != "book"))
                return false; // what follows belongs to the book's end matter
            if (tag.self_closing) {
                if (tag.name == "l" || tag.name == "lb" || tag.name == "lg" || tag.name == "div")
                    verse += ' ';
                if (tag.name == "l" && tag.has("eID"))
                    verse += LINE_END;
                return true;
            }
            if (tag.name == "title") {
                capture = type == "psalm" ? Capture::PsalmTitle : Capture::Title;
                skip.start(tag);
            } else if (tag.name == "note") {
                // Footnotes are dropped whole; cross-reference notes keep their targets.
                capture = type == "crossReference" ? Capture::CrossReference : Capture::None;
                skip.start(tag);
            } else if (tag.name == "speaker") {
                skip.start(tag);
            } else if (tag.name == "q" && !tag.attr("marker").empty()) {
                verse += tag.attr("marker");
            } else if (tag.name == "l" || tag.name == "lg" || tag.name == "item") {
                verse += ' ';
            }
            return true;
        });
    std::string plain = verse;
    for (std::string_view mark : {EMPHASIS_OPEN, EMPHASIS_CLOSE, LINE_END})
        plain = text::replace_all(plain, mark, "");
    result.text = clean(plain);
    result.emphasised = poetry_lines(emphasised(clean(verse)));
    return result;
}

namespace {

// Cells of a table with several rows are columns: " | " between them. A one-row table is just a line
// laid out in two cells (Henry's outlines: "The apostle's commission." "(1-7)").
std::string mark_columns(std::string_view markup) {
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        auto open = markup.find("<table", pos);
        if (open == std::string_view::npos)
            break;
        auto close = markup.find("</table>", open);
        if (close == std::string_view::npos)
            break;
        std::string table(markup.substr(open, close - open));
        std::size_t rows = 0;
        for (auto r = table.find("<row"); r != std::string::npos; r = table.find("<row", r + 1))
            ++rows;
        // With two or more rows, neighbouring cells "a" and "b" become "a | b". comment_text later
        // breaks paragraphs at row tags, so each row ends up on a line of its own.
        if (rows > 1) {
            static const Regex between_cells(R"(</cell>\s*<cell)");
            table = between_cells.replace(table, "</cell> | <cell");
        }
        out += markup.substr(pos, open - pos);
        out += table;
        pos = close;
    }
    out += markup.substr(pos);
    return out;
}

} // namespace

namespace {

// A module's reference element (<reference osisRef> in commentaries, <ref osisRef> in dictionaries)
// becomes a link around the words it shows.
class ReferenceLinks {
public:
    explicit ReferenceLinks(const LinkIndex* links) : m_links(links) {}
    // Call with each tag and the text being built; true when the tag was a reference's start or end.
    bool feed(const Tag& tag, std::string& out) {
        if (!m_links || (tag.name != "reference" && tag.name != "ref") || tag.self_closing)
            return false;
        if (!tag.closing) {
            m_ref = parse_osis_ref(tag.attr("osisRef"));
            m_start = out.size();
            return true;
        }
        if (m_ref && m_start <= out.size()) {
            const std::string words = out.substr(m_start);
            const std::string label = text::collapse_ws(words);
            if (!label.empty()) {
                // Blanks around the words stay outside the link.
                const std::size_t lead = words.find_first_not_of(" \t\n");
                const std::size_t trail = words.find_last_not_of(" \t\n");
                out.resize(m_start);
                out += words.substr(0, lead);
                out += m_links->link(*m_ref, label);
                out += words.substr(trail + 1);
            }
        }
        m_ref.reset();
        return true;
    }

private:
    const LinkIndex* m_links;
    std::optional<VerseRef> m_ref;
    std::size_t m_start = 0;
};

} // namespace

CommentText comment_text(std::string_view raw, VerseMarker marker, const LinkIndex* links) {
    const std::string markup = raw.find("<table") == std::string_view::npos ? std::string(raw) : mark_columns(raw);
    CommentText result;
    std::string paragraph;
    bool before_verse = false;
    Skipper skip;
    ReferenceLinks references(links);
    // Henry cites verses as "ver. #(11-13)".
    static const Regex verse_citation(R"(#\((\d+(?:\s*[-–,]\s*\d+)*)\))");
    // Henry's entries open the book with its introduction (after the book's title, ahead of the first
    // chapter's) and a chapter with its outline: a heading, then one table row per part.
    bool book_intro = false, outline = false, heading_next = false, row_open = false;
    std::vector<bool> intro_before; // where each introduction paragraph goes if it proves to be none
    auto flush = [&] {
        auto p = clean(paragraph);
        if (p.find("#(") != std::string::npos)
            p = verse_citation.replace(p, "\\1");
        paragraph.clear();
        const bool row = row_open;
        row_open = false;
        if (p.empty())
            return;
        if (heading_next)
            p = "### " + p;
        else if (outline && row)
            p = "- " + p;
        heading_next = false;
        if (book_intro) {
            intro_before.push_back(before_verse);
            result.introduction.push_back(std::move(p));
        } else
            (before_verse ? result.before : result.body).push_back(std::move(p));
    };
    scan(
        markup,
        [&](const std::string& t) {
            if (!skip.active())
                paragraph += t;
        },
        [&](const Tag& tag) {
            if (skip.active()) {
                skip.feed(tag);
                return true;
            }
            if (references.feed(tag, paragraph))
                return true;
            const std::string type = tag.attr("type");
            if (tag.name == "div" && type == "x-milestone" && tag.attr("subType") == "x-preverse") {
                flush();
                before_verse = tag.has("sID");
                return true;
            }
            if (tag.name == "title" && !tag.closing && !tag.self_closing) {
                if (type == "x-ms") {
                    flush();
                    book_intro = true;
                } else if (type == "x-s2") {
                    flush();
                    book_intro = false;
                    outline = false;
                } else if (type == "x-IS") {
                    flush();
                    book_intro = false;
                    heading_next = true;
                    outline = true;
                }
            }
            if (book_intro && tag.name == "div" && type == "introduction" && tag.has("eID")) {
                flush();
                book_intro = false;
            }
            if (tag.name == "row" && !tag.closing && !tag.self_closing) {
                flush();
                row_open = true;
                return true;
            }
            if (!tag.closing && !tag.self_closing &&
                ((tag.name == "title" && (type == "x-ms" || type == "x-s2" || type == "main")) || tag.name == "note")) {
                // The book's name and "Chapter n" repeat the note's own headings; notes are apparatus.
                skip.start(tag);
                return true;
            }
            static const std::vector<std::string> blocks = {"div",  "p",   "lb",    "l",     "lg",     "item",
                                                            "list", "row", "table", "title", "chapter"};
            if (std::find(blocks.begin(), blocks.end(), tag.name) != blocks.end()) {
                flush();
            } else if (tag.name == "cell" && tag.closing) {
                paragraph += ' ';
            }
            return true;
        });
    flush();
    // An introduction that neither closes nor gives way to a chapter's title is the chapter's own text
    // (a book whose first entry is all there is of its first chapter).
    if (book_intro && !result.introduction.empty()) {
        std::vector<std::string> before, body;
        for (std::size_t i = 0; i < result.introduction.size(); ++i)
            (intro_before[i] ? before : body).push_back(std::move(result.introduction[i]));
        result.before.insert(result.before.begin(), before.begin(), before.end());
        result.body.insert(result.body.begin(), body.begin(), body.end());
        result.introduction.clear();
    }
    // Henry's entries start at "Verses 1-7", which the verse heading already says; what comes ahead of
    // it (a chapter outline) belongs to the chapter.
    static const Regex verses_marker(R"(^Verses?\s+\d+(?:\s*[-–]\s*\d+)?$)");
    for (std::size_t i = 0; marker == VerseMarker::Drop && i < result.body.size(); ++i) {
        if (!verses_marker.test(result.body[i]))
            continue;
        result.before.insert(result.before.end(), result.body.begin(), result.body.begin() + i);
        result.body.erase(result.body.begin(), result.body.begin() + i + 1);
        break;
    }
    return result;
}

namespace {

std::string drop_leading_zeros(std::string_view s) {
    // "G0025" becomes "G25". A digit from 1 to 9 must follow the zeros, so "G0" stays as it is.
    static const Regex zeros(R"(\b([GH])0+([1-9]\d*)\b)");
    return zeros.replace(s, "\\1\\2");
}

// Strong's Hebrew marks the words the KJV uses with braces; in print they are a list, so each one is
// followed by a comma unless punctuation already follows.
std::string unbrace(std::string_view s) {
    // "{choose} {create}." becomes "choose, create.": a blank follows the first word, so it gets a
    // comma, while the full stop after the second makes one needless. An opening brace with no
    // partner is copied along with the rest of the text.
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '{') {
            out += s[i];
            continue;
        }
        auto close = s.find('}', i);
        if (close == std::string_view::npos) {
            out += s.substr(i);
            break;
        }
        out += s.substr(i + 1, close - i - 1);
        char next = close + 1 < s.size() ? s[close + 1] : '\0';
        if (next == '\0' || next == ' ')
            out += ',';
        else if (std::string_view(")]},;:.!?").find(next) == std::string_view::npos)
            out += ", ";
        i = close;
    }
    return out;
}

} // namespace

StrongsText strongs_text(std::string_view markup, bool hebrew) {
    // The entry opens with the word, its transliteration and pronunciation; everything after that is
    // the definition, Greek words quoted in it included (but not their beta-code spelling).
    StrongsText result;
    std::string definition, current;
    enum class Field { None, Lemma, Translit, Skip } field = Field::None;
    bool header_done = false;
    bool in_pron = false;
    std::string pron;
    scan(
        markup,
        [&](const std::string& t) {
            if (in_pron) {
                pron += t;
                return;
            }
            if (field == Field::Skip)
                return;
            if (!header_done) {
                if (field != Field::None)
                    current += t;
                return;
            }
            definition += t;
        },
        [&](const Tag& tag) {
            if (tag.self_closing) {
                if (tag.name == "lb" && header_done)
                    definition += ' ';
                return true;
            }
            if (tag.name == "def" && !tag.closing)
                header_done = true;
            if (tag.name == "pron" && !header_done) {
                in_pron = !tag.closing && result.pron.empty() && pron.empty();
                if (tag.closing && result.pron.empty())
                    result.pron = text::collapse_ws(pron);
                field = tag.closing ? Field::None : Field::Skip;
                if (tag.closing)
                    header_done = true;
                return true;
            }
            if (tag.name != "orth")
                return true;
            if (tag.closing) {
                if (!header_done && field == Field::Lemma && result.lemma.empty())
                    result.lemma = text::collapse_ws(current);
                else if (!header_done && field == Field::Translit && result.translit.empty())
                    result.translit = text::collapse_ws(current);
                field = Field::None;
                return true;
            }
            const std::string type = tag.attr("type");
            current.clear();
            field = type == "writing" ? Field::Skip
                    : header_done     ? Field::None
                    : type == "trans" ? Field::Translit
                                      : Field::Lemma;
            return true;
        });
    static const Regex space_before_punctuation(R"(\s+(?=[.,;:)]))");
    definition = space_before_punctuation.replace(text::collapse_ws(definition), "");
    // The KJV's renderings follow the last ":--" (Greek) or ": -" (Hebrew).
    static const Regex greek_split(R"([:;]\s*--)");
    static const Regex hebrew_split(R"(:\s+-\s*)");
    auto splits = (hebrew ? hebrew_split : greek_split).find_all(definition);
    if (!splits.empty()) {
        result.def = definition.substr(0, splits.back().start());
        result.kjv = definition.substr(splits.back().end());
    } else {
        result.def = definition;
    }
    if (hebrew) {
        result.def = unbrace(result.def);
        result.kjv = unbrace(result.kjv);
    }
    result.def = space_before_punctuation.replace(result.def, "");
    result.kjv = space_before_punctuation.replace(result.kjv, "");
    result.def = text::strip(drop_leading_zeros(result.def));
    result.kjv = text::strip(drop_leading_zeros(result.kjv));
    return result;
}

std::vector<std::string> topic_lines(std::string_view markup, const LinkIndex* links) {
    std::vector<std::string> lines;
    std::string line;
    ReferenceLinks references(links);
    bool item = false;
    bool list_open = false; // the last line pushed is a list still being added to
    auto flush = [&] {
        // A few entries carry an escaped bracket left over from their source ("See DEATH&gt;").
        auto l = text::collapse_ws(text::replace_all(line, "&gt;", ""));
        line.clear();
        if (l.empty())
            return;
        if (item && list_open) {
            lines.back() += "\n- " + l;
        } else {
            lines.push_back(item ? "- " + l : l);
            list_open = item;
        }
    };
    scan(
        markup, [&](const std::string& t) { line += t; },
        [&](const Tag& tag) {
            if (references.feed(tag, line))
                return true;
            if (tag.name == "lb" || tag.name == "p" || tag.name == "item" || tag.name == "list") {
                flush();
                if (tag.name == "item")
                    item = !tag.closing;
                if (tag.name == "list")
                    list_open = false;
            }
            return true;
        });
    flush();
    return lines;
}

} // namespace orvant::starter_library
