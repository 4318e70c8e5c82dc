#include "export/word_export.h"

#include "core/text.h"

#include <algorithm>

namespace orvant::exports {

namespace {

const Regex& paragraph_break() {
    static const Regex re(R"(\n\s*\n)");
    return re;
}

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
    return any_letter().test(paragraph) && !lower_case_letter().test(paragraph);
}

std::string rest_after(std::string_view paragraph, std::size_t prefix) {
    return text::strip(paragraph.substr(prefix));
}

bool is_file_name_bad(char c) {
    return c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
}

} // namespace

const Regex& XML_BAD() {
    static const Regex re(R"([\x00-\x08\x0B\x0C\x0E-\x1F])");
    return re;
}

void _docx_body(DocxDocument& document, std::string_view raw, int base_level) {
    const std::string clean = XML_BAD().replace(raw, "");
    for (const auto& part : paragraph_break().split(clean)) {
        const std::string p = text::strip(part);
        if (p.empty())
            continue;
        std::string_view view(p);
        if (view.starts_with("### "))
            document.add_heading(rest_after(view, 4), std::min(base_level + 1, 9));
        else if (view.starts_with("## "))
            document.add_heading(rest_after(view, 3), base_level);
        else if (view.starts_with("# "))
            document.add_heading(rest_after(view, 2), base_level);
        else if (text::length(p) < 64 && (in_capitals(p) || section_title().test(p)))
            document.add_heading(p, base_level);
        else
            document.add_paragraph(p);
    }
}

DocxDocument manuscript_document(std::string_view title, std::string_view text) {
    DocxDocument document;
    document.add_heading(XML_BAD().replace(title, ""), 0);
    _docx_body(document, text, 1);
    return document;
}

DocxDocument pipeline_document(std::string_view title, const std::vector<PipelinePart>& parts) {
    DocxDocument document;
    document.add_heading(XML_BAD().replace(title, ""), 0);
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

std::string docx_safe_name(std::string_view title) {
    std::string name(title);
    std::replace_if(name.begin(), name.end(), is_file_name_bad, '-');
    name = text::strip(name);
    return name.empty() ? "ORVANT" : name;
}

std::string percent_encode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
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
    const std::string safe = docx_safe_name(text::decode_with_replacement(title));
    // Control characters are dropped too: a line break here would end the header line.
    std::string ascii;
    for (char c : safe)
        if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F)
            ascii.push_back(c);
    ascii = text::strip(ascii);
    if (ascii.empty())
        ascii = "ORVANT";
    return "attachment; filename=\"" + ascii + ".docx\"; filename*=UTF-8''" + percent_encode(safe + ".docx");
}

DocxDownload _docx_response(const DocxDocument& document, std::string_view title) {
    return {document.save(), docx_content_disposition(title)};
}

} // namespace orvant::exports
