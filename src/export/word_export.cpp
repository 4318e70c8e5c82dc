/*
 * Builds the Word documents and download headers for sermon text. A document begins with its title
 * at level 0. _docx_body then splits each text at blank lines, turns heading-like paragraphs into
 * headings and gathers the rest into runs that add_markdown reads as Markdown. There, block quotes
 * and quotations that end in a reference become Scripture paragraphs, recognised by two regular
 * expressions and cut out of the formatted spans by byte offset. XML_BAD removes control
 * characters from titles, names and bodies before they reach the document. The file name helpers
 * at the end turn a title into an attachment header.
 */
#include "export/word_export.h"

#include "core/text.h"
#include "export/markdown_reader.h"

#include <algorithm>

namespace orvant::exports {

namespace {

// A run of blank lines is one break, since \s* is greedy. The match ends at the last line feed, so
// the next paragraph keeps its indent, which _docx_body needs for nested lists.
const Regex& paragraph_break() {
    static const Regex re(R"(\n\s*\n)");
    return re;
}

// The \b asks for the whole word: "Point 2: Grace" matches, "Pointless" does not.
const Regex& section_title() {
    static const Regex re(R"(^(?:POINT|INTRODUCTION|CONCLUSION|THE CHARGE|BRIDGE|THESIS)\b)", Regex::IgnoreCase);
    return re;
}

const Regex& any_letter() {
    static const Regex re(R"(\p{L})");
    return re;
}

const Regex& lower_case_letter() {
    static const Regex re(R"(\p{Ll})");
    return re;
}

// At least one letter and no lower-case letter.
bool in_capitals(std::string_view paragraph) {
    // The letter test keeps paragraphs such as "1234" or "***" from counting as shouted just
    // because they hold no lower-case letter.
    return any_letter().test(paragraph) && !lower_case_letter().test(paragraph);
}

std::string rest_after(std::string_view paragraph, std::size_t prefix) {
    return text::strip(paragraph.substr(prefix));
}

bool is_file_name_bad(char c) {
    return c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
}

// A Scripture reference as people write it: John 3:16, 1 Cor. 13:4-7, Song of Solomon 2:4, Psalm 23,
// Rom 8:28, 31 (KJV).
constexpr std::string_view REFERENCE =
    R"((?:[1-3]\s?)?\p{Lu}\p{L}+\.?(?:\s(?:of\s)?\p{Lu}\p{L}+)?\s\d{1,3})"
    R"((?:[:.]\d{1,3}[a-c]?(?:\s?[-\x{2013}]\s?\d{1,3}(?::\d{1,3})?)?(?:,\s?\d{1,3}(?:[-\x{2013}]\d{1,3})?)*)?)"
    R"((?:,?\s(?:[A-Z]{2,5}|\([A-Z]{2,5}\)))?)";

// A quotation (straight or typographic marks) and then its reference, after a dash or in brackets.
const Regex& quotation_with_reference() {
    // Used with fullmatch, so nothing may follow the reference but a bracket, a full stop and
    // blanks. Group 1 is the quotation with its marks, group 2 the reference. With DotAll the
    // quotation may run over several lines, and the greedy .* reaches the last closing mark that
    // still leaves a reference behind it, so inner quotation marks stay inside.
    static const Regex re(R"(\s*([\x{201C}"\x{2018}'].*[\x{201D}"\x{2019}'])\s*[,.;:]?\s*)"
                          R"((?:[-\x{2013}\x{2014}]+\s*)?\(?\s*()" +
                              std::string(REFERENCE) + R"()\s*\)?\s*\.?\s*)",
                          Regex::DotAll);
    return re;
}

const Regex& reference_only() {
    static const Regex re(R"(\s*(?:[-\x{2013}\x{2014}]+\s*)?\(?\s*()" + std::string(REFERENCE) + R"()\s*\)?\s*\.?\s*)");
    return re;
}

// The spans' text between two byte offsets of their joined text.
Spans cut_spans(const Spans& spans, std::size_t from, std::size_t to) {
    // Keeps each span's formatting and shortens only its text. With spans "ab" and "cde", offsets
    // 1 to 4 give "b" and "cd". Spans outside the range, and empty ones, are left out.
    Spans out;
    std::size_t at = 0;
    for (const auto& span : spans) {
        const std::size_t begin = std::max(from, at), end = std::min(to, at + span.text.size());
        if (begin < end) {
            Span piece = span;
            piece.text = span.text.substr(begin - at, end - begin);
            out.push_back(std::move(piece));
        }
        at += span.text.size();
    }
    return out;
}

// Removes white space at the end even when it is spread over several spans: a span left empty is
// dropped and the one before it is trimmed next. Spans that are all blank give an empty result.
Spans trimmed(Spans spans) {
    while (!spans.empty()) {
        spans.back().text = text::rstrip(spans.back().text);
        if (!spans.back().text.empty())
            break;
        spans.pop_back();
    }
    return spans;
}

void add_scripture(DocxDocument& document, const Spans& quotation, const std::string& reference) {
    // The quotation is empty when a block quote holds nothing but a reference; then only the
    // reference line is added.
    if (!quotation.empty())
        document.add_paragraph(trimmed(quotation), ParagraphStyle::scripture);
    document.add_paragraph(Spans{Span{"\u2014 " + reference}}, ParagraphStyle::scripture_reference);
}

// A paragraph of a block quote: Scripture, with its reference on a line of its own when it gives one.
void add_quoted(DocxDocument& document, const Spans& spans) {
    // The offsets found in this plain text are used on the spans, so it must be exactly the spans'
    // texts joined, byte for byte.
    const std::string plain = plain_text(spans);
    if (auto q = quoted_scripture(plain)) {
        add_scripture(document, cut_spans(spans, 0, q->quote_end), q->reference);
        return;
    }
    // Without quotation marks, the last line alone may still be the reference. In "The Lord is my
    // shepherd\nPsalm 23:1" the break is at byte 23, so bytes 0 to 23 are the quotation and the
    // line feed is dropped. With no break the whole paragraph is tested, and the quotation is
    // empty if it matches.
    const std::size_t last_break = plain.rfind('\n');
    const std::size_t last_line = last_break == std::string::npos ? 0 : last_break + 1;
    if (auto reference = reference_line(std::string_view(plain).substr(last_line))) {
        add_scripture(document, cut_spans(spans, 0, last_break == std::string::npos ? 0 : last_break), *reference);
        return;
    }
    document.add_paragraph(spans, ParagraphStyle::scripture);
}

void add_markdown(DocxDocument& document, std::string_view source) {
    for (const auto& block : read_markdown(source, document.next_list())) {
        switch (block.kind) {
        case MarkdownBlock::Kind::rule:
            document.add_rule();
            continue;
        case MarkdownBlock::Kind::code:
            document.add_paragraph(block.spans, ParagraphStyle::code);
            continue;
        case MarkdownBlock::Kind::paragraph:
            break;
        }
        if (block.quote_depth > 0) {
            add_quoted(document, block.spans);
            continue;
        }
        // Outside a block quote only marks plus a reference make Scripture; a reference alone
        // stays a normal paragraph. List items are not tested, since they would lose their place
        // in the list.
        if (!block.list)
            if (auto q = quoted_scripture(plain_text(block.spans))) {
                add_scripture(document, cut_spans(block.spans, 0, q->quote_end), q->reference);
                continue;
            }
        document.add_paragraph(block.spans, ParagraphStyle::normal, block.list);
    }
}

// Compared as a reader would: no heading marks or emphasis, any case, white space collapsed.
std::string as_compared(std::string_view line) {
    std::string_view view = line;
    while (view.starts_with("#"))
        view.remove_prefix(1);
    std::string plain = text::strip(plain_text(read_inline_markdown(text::strip(view))));
    plain = text::lower(text::collapse_ws(text::strip_chars(plain, ".:")));
    return plain;
}

// The text without its first paragraph when that paragraph is the title again.
std::string without_repeated_title(std::string_view raw, std::string_view title) {
    // Only a whole paragraph counts, so a title with more text on the next line stays. When the
    // title is removed, blank parts before it go too, and the remaining paragraphs are joined
    // again by exactly one blank line.
    const std::string clean = XML_BAD().replace(raw, "");
    std::vector<std::string> parts = paragraph_break().split(clean);
    auto first = std::find_if(parts.begin(), parts.end(), [](const auto& p) { return !text::strip(p).empty(); });
    // The blank title check matters: a first paragraph of only "#" compares as empty and would
    // otherwise equal an empty title and be removed.
    if (first == parts.end() || text::strip(title).empty() || as_compared(*first) != as_compared(title))
        return clean;
    parts.erase(parts.begin(), first + 1);
    return text::join(parts, "\n\n");
}

// The title must already be free of the characters in XML_BAD, as both callers see to; the author
// is cleaned here.
DocxInfo info_for(const std::string& title, std::string subject, const ExportOptions& options) {
    DocxInfo info;
    info.layout = options.layout;
    info.title = title;
    info.subject = std::move(subject);
    info.author = XML_BAD().replace(text::strip(options.author), "");
    info.date = options.date;
    return info;
}

} // namespace

// Tab, line feed and carriage return are not in the set, because XML allows them and the paragraph
// splitting needs the line feeds.
const Regex& XML_BAD() {
    static const Regex re(R"([\x00-\x08\x0B\x0C\x0E-\x1F])");
    return re;
}

void _docx_body(DocxDocument& document, std::string_view raw, int base_level) {
    const std::string clean = XML_BAD().replace(raw, "");
    // Paragraphs that are not headings are read as Markdown together, so that a list or a quotation
    // spread over several paragraphs stays one.
    std::string markdown;
    // Writes out the text gathered so far. It has to run before every heading, or that text would
    // land below the heading, and once after the loop, or the text after the last heading would be
    // lost.
    auto flush = [&] {
        if (!markdown.empty())
            add_markdown(document, markdown);
        markdown.clear();
    };
    for (const auto& part : paragraph_break().split(clean)) {
        const std::string p = text::strip(part);
        if (p.empty())
            continue;
        std::string_view view(p);
        std::optional<std::pair<std::string, int>> heading;
        // "#" and "##" share the base level and "###" goes one deeper, at most 9: with base level
        // 2 they give 2, 2 and 3. Deeper marks such as "####" are not matched here. A paragraph
        // without marks must be shorter than 64 to pass as a title, so a long shouted paragraph
        // stays text.
        if (view.starts_with("### "))
            heading.emplace(rest_after(view, 4), std::min(base_level + 1, 9));
        else if (view.starts_with("## "))
            heading.emplace(rest_after(view, 3), base_level);
        else if (view.starts_with("# "))
            heading.emplace(rest_after(view, 2), base_level);
        else if (text::length(p) < 64 && (in_capitals(p) || section_title().test(p)))
            heading.emplace(p, base_level);
        if (!heading) {
            // As written, indents and all: they nest lists.
            if (!markdown.empty())
                markdown += "\n\n";
            markdown += text::rstrip(part);
            continue;
        }
        flush();
        document.add_heading(read_inline_markdown(heading->first), heading->second);
    }
    flush();
}

// For "Jesus wept." in straight marks, followed by (John 11:35), quote_end is 13, just past the
// closing mark, and the reference is John 11:35 without its brackets. Typographic marks take three
// bytes each in UTF-8, so quote_end is no character count.
std::optional<QuotedScripture> quoted_scripture(std::string_view paragraph) {
    auto m = quotation_with_reference().fullmatch(paragraph);
    if (!m)
        return std::nullopt;
    return QuotedScripture{m->end(1), m->str(2)};
}

std::optional<std::string> reference_line(std::string_view line) {
    auto m = reference_only().fullmatch(line);
    if (!m)
        return std::nullopt;
    return m->str(1);
}

DocxDocument manuscript_document(std::string_view title, std::string_view text, const ExportOptions& options) {
    // Cleaned once, then used for the properties, the heading and the comparison with the first
    // paragraph.
    const std::string clean_title = XML_BAD().replace(title, "");
    DocxDocument document(info_for(clean_title, "Sermon manuscript", options));
    document.add_heading(clean_title, 0);
    _docx_body(document, without_repeated_title(text, clean_title), 1);
    return document;
}

DocxDocument pipeline_document(std::string_view title, const std::vector<PipelinePart>& parts,
                               const ExportOptions& options) {
    const std::string clean_title = XML_BAD().replace(title, "");
    DocxDocument document(info_for(clean_title, "Study and manuscript", options));
    document.add_heading(clean_title, 0);
    // Cleared only by a part that is really added. The parts blank, A, blank, B therefore give a
    // single page break, between A and B, and no empty page.
    bool first = true;
    for (const auto& part : parts) {
        if (text::strip(part.body).empty())
            continue;
        if (!first)
            document.add_page_break();
        first = false;
        document.add_heading(XML_BAD().replace(part.name.empty() ? "Section" : part.name, ""), 1);
        _docx_body(document, part.body, 2);
    }
    return document;
}

std::string long_date(std::string_view iso) {
    static constexpr std::array<std::string_view, 12> MONTHS = {"January",   "February", "March",    "April",
                                                                "May",       "June",     "July",     "August",
                                                                "September", "October",  "November", "December"};
    static const Regex re(R"((\d{4})-(\d{2})-(\d{2}))");
    auto m = re.fullmatch(iso);
    if (!m)
        return std::string(iso);
    const int month = std::stoi(m->str(2)), day = std::stoi(m->str(3));
    // Checked before the month is used as an index: "2027-13-01" comes back unchanged instead of
    // reading past the table.
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return std::string(iso);
    return std::string(MONTHS[static_cast<std::size_t>(month - 1)]) + " " + std::to_string(day) + ", " + m->str(1);
}

namespace {

// Full stops and blanks at the end go: "Amen." is "Amen.docx", not "Amen..docx" (and Windows drops
// them from a file name itself).
std::string without_trailing_dots(std::string name) {
    // Stripping and dropping take turns, because a blank may hide another full stop: "Amen. ."
    // becomes "Amen." and then "Amen".
    for (name = text::strip(name); !name.empty() && name.back() == '.'; name = text::strip(name))
        name.pop_back();
    return name;
}

} // namespace

// "John 3:16" becomes "John 3-16", and "..." ends up empty and becomes "ORVANT". Replacing byte by
// byte cannot break UTF-8, since the replaced characters are all ASCII.
std::string docx_safe_name(std::string_view title) {
    std::string name(title);
    std::replace_if(name.begin(), name.end(), is_file_name_bad, '-');
    name = without_trailing_dots(std::move(name));
    return name.empty() ? "ORVANT" : name;
}

std::string percent_encode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    // Taken as unsigned, so that a byte above 0x7F gives a table index of 0 to 15 after the shift.
    // "é" is the bytes C3 A9 and becomes "%C3%A9".
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
            c == '-' || c == '~' || c == '/') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 0x0F]);
        }
    }
    return out;
}

std::string docx_content_disposition(std::string_view title) {
    return content_disposition(title, ".docx");
}

std::string content_disposition(std::string_view title, std::string_view extension) {
    // Decoding first makes the percent-encoded name valid UTF-8. docx_safe_name also turns
    // quotation marks and backslashes into "-", so neither can end or escape the quoted file name
    // below.
    const std::string safe = docx_safe_name(text::decode_with_replacement(title));
    // Control characters are dropped too: a line break here would end the header line.
    std::string ascii;
    for (char c : safe)
        if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F)
            ascii.push_back(c);
    // Dropping characters can bring a full stop or blank to the end again: "Grace. é" is left as
    // "Grace. " and becomes "Grace". A title wholly in Greek leaves nothing and falls back to
    // "ORVANT", while filename* still carries it in full.
    ascii = without_trailing_dots(std::move(ascii));
    if (ascii.empty())
        ascii = "ORVANT";
    const std::string ext(extension);
    return "attachment; filename=\"" + ascii + ext + "\"; filename*=UTF-8''" + percent_encode(safe + ext);
}

DocxDownload _docx_response(const DocxDocument& document, std::string_view title) {
    return {document.save(), docx_content_disposition(title)};
}

} // namespace orvant::exports
