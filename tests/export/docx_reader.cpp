/*
 * Takes DOCX files apart so that tests can look at their content. unzip_all turns the bytes into a
 * map from entry name to data; the other functions take the XML text of one part, parse it with
 * libxml2 and walk the tree. Paragraphs can be read as plain text with a style, or as blocks with
 * list numbering and formatted runs. Names are compared without their namespace prefix, so "p"
 * stands for w:p. Input that cannot be read raises std::runtime_error, except in xml_problem,
 * which returns the reason as text.
 */
#include "export/docx_reader.h"

#include <cstring>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <memory>
#include <stdexcept>
#include <zip.h>

namespace orvant::testing_support {

namespace {

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// Gives null when the text is not well-formed, so callers test the result before use. The options
// forbid network access and keep libxml2 from printing its messages.
DocPtr parse(const std::string& xml) {
    return DocPtr(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "part.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

// The type is checked first because text and comment nodes also carry a name in libxml2.
bool is(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// An absent attribute and an empty one both give an empty string, so callers cannot tell them
// apart.
std::string attribute(const xmlNode* node, const char* name) {
    for (const xmlAttr* a = node->properties; a; a = a->next)
        if (std::strcmp(reinterpret_cast<const char*>(a->name), name) == 0 && a->children)
            return reinterpret_cast<const char*>(a->children->content);
    return {};
}

// Looks at direct children only and returns the first match. The result points into the document
// and is valid only as long as that is.
const xmlNode* child(const xmlNode* node, const char* name) {
    for (const xmlNode* c = node->children; c; c = c->next)
        if (is(c, name))
            return c;
    return nullptr;
}

std::string text_of(const xmlNode* node) {
    std::string out;
    for (const xmlNode* c = node->children; c; c = c->next)
        if (c->type == XML_TEXT_NODE && c->content)
            out += reinterpret_cast<const char*>(c->content);
    return out;
}

// Runs inside the paragraph, in order.
void read_runs(const xmlNode* node, DocxParagraph& p) {
    // Only "r" elements are entered, so tab stops inside the paragraph properties do not count as
    // text. A run holding "a", a tab element and "b" adds "a\tb".
    for (const xmlNode* c = node->children; c; c = c->next) {
        if (is(c, "t"))
            p.text += text_of(c);
        else if (is(c, "tab"))
            p.text += '\t';
        else if (is(c, "br")) {
            // A page break sets the flag and adds no character; a break of another type, or
            // without one, becomes a newline.
            if (attribute(c, "type") == "page")
                p.page_break = true;
            else
                p.text += '\n';
        } else if (is(c, "r"))
            read_runs(c, p);
    }
}

// Visits the node, its following siblings and all their descendants in document order. A matching
// element without the attribute still adds an empty string, so the result has one item per
// element.
void collect(const xmlNode* node, const std::string& element, const std::string& name, std::vector<std::string>& out) {
    for (const xmlNode* c = node; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE && element == reinterpret_cast<const char*>(c->name))
            out.push_back(attribute(c, name.c_str()));
        collect(c->children, element, name, out);
    }
}

} // namespace

std::map<std::string, std::string> unzip_all(const std::string& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the buffer with the caller: libzip reads from `bytes` without freeing it, so
    // the string must stay unchanged until the archive is closed.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source)
        throw std::runtime_error("no zip source");
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive) {
        // An opened archive owns the source, but after a failed open it still belongs to this
        // function and is freed here.
        zip_source_free(source);
        // The message is copied into a string first, because zip_error_fini releases the memory it
        // may lie in.
        std::string reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw std::runtime_error("not a ZIP archive: " + reason);
    }
    std::map<std::string, std::string> entries;
    const zip_int64_t n = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (!file)
            throw std::runtime_error(std::string("unreadable entry ") + st.name);
        // The buffer gets the uncompressed size from the entry's record, and a read that returns
        // fewer bytes is refused below.
        std::string data(st.size, '\0');
        zip_int64_t got = zip_fread(file, data.data(), st.size);
        zip_fclose(file);
        if (got != static_cast<zip_int64_t>(st.size))
            throw std::runtime_error(std::string("short entry ") + st.name);
        // The name is copied into the map before zip_close releases it. If a name occurs twice,
        // the later entry replaces the earlier.
        entries[st.name] = std::move(data);
    }
    zip_close(archive);
    return entries;
}

// An empty result means that the text parses, so a test can compare with "" and show the reason
// when it fails.
std::string xml_problem(const std::string& xml) {
    if (parse(xml))
        return {};
    const xmlError* e = xmlGetLastError();
    return e && e->message ? e->message : "does not parse";
}

namespace {

// document.xml parsed, and its body; throws when it does not parse or has none.
struct Body {
    // The tree belongs to doc, and body only points into it, so both travel together. Moving a
    // Body leaves the tree where it is and the pointer stays valid.
    DocPtr doc;
    const xmlNode* body = nullptr;
};

Body parse_body(const std::string& document_xml) {
    Body parsed{parse(document_xml)};
    if (!parsed.doc)
        throw std::runtime_error("document.xml does not parse");
    parsed.body = child(xmlDocGetRootElement(parsed.doc.get()), "body");
    if (!parsed.body)
        throw std::runtime_error("document.xml has no body");
    return parsed;
}

} // namespace

std::vector<DocxParagraph> read_paragraphs(const std::string& document_xml) {
    const Body parsed = parse_body(document_xml);
    const xmlNode* body = parsed.body;
    std::vector<DocxParagraph> out;
    // Only paragraphs directly under the body are read; those inside a table are passed over.
    for (const xmlNode* c = body->children; c; c = c->next) {
        if (!is(c, "p"))
            continue;
        DocxParagraph p;
        // This name stands for a paragraph that has no style element.
        p.style = "Normal";
        if (const xmlNode* ppr = child(c, "pPr"))
            if (const xmlNode* style = child(ppr, "pStyle"))
                p.style = attribute(style, "val");
        read_runs(c, p);
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<DocxBlock> read_blocks(const std::string& document_xml) {
    const Body parsed = parse_body(document_xml);
    const xmlNode* body = parsed.body;
    std::vector<DocxBlock> out;
    for (const xmlNode* c = body->children; c; c = c->next) {
        if (!is(c, "p"))
            continue;
        DocxBlock block;
        block.style = "Normal";
        if (const xmlNode* ppr = child(c, "pPr")) {
            if (const xmlNode* style = child(ppr, "pStyle"))
                block.style = attribute(style, "val");
            if (const xmlNode* num = child(ppr, "numPr")) {
                // std::stoi throws if the value is missing or does not start with a number, so a
                // broken list reference fails the read.
                if (const xmlNode* id = child(num, "numId"))
                    block.num_id = std::stoi(attribute(id, "val"));
                if (const xmlNode* level = child(num, "ilvl"))
                    block.level = std::stoi(attribute(level, "val"));
            }
        }
        // Runs are taken only directly under the paragraph, as read_runs does for the plain text.
        for (const xmlNode* r = c->children; r; r = r->next) {
            if (!is(r, "r"))
                continue;
            DocxRun run;
            if (const xmlNode* rpr = child(r, "rPr")) {
                // The presence of the element is what counts; its value is not read.
                run.bold = child(rpr, "b") != nullptr;
                run.italic = child(rpr, "i") != nullptr;
            }
            // A scratch paragraph lets read_runs be used for one run; just its text is kept, not
            // its page-break flag.
            DocxParagraph text;
            read_runs(r, text);
            run.text = text.text;
            // Neighbouring runs with the same formatting are joined, so a test does not depend on
            // how the text was split. Plain "Gr", plain "ace" and bold "!" give two runs, "Grace"
            // and "!".
            if (!block.runs.empty() && block.runs.back().bold == run.bold && block.runs.back().italic == run.italic)
                block.runs.back().text += run.text;
            else
                block.runs.push_back(std::move(run));
        }
        out.push_back(std::move(block));
    }
    return out;
}

std::map<std::string, std::string> paragraph_styles(const std::string& styles_xml) {
    DocPtr doc = parse(styles_xml);
    if (!doc)
        throw std::runtime_error("styles.xml does not parse");
    std::map<std::string, std::string> out;
    // Maps each paragraph style's id to its display name, which can differ, as "Heading1" and
    // "heading 1" do. Character and table styles are left out, as are styles without a name.
    for (const xmlNode* c = xmlDocGetRootElement(doc.get())->children; c; c = c->next)
        if (is(c, "style") && attribute(c, "type") == "paragraph")
            if (const xmlNode* name = child(c, "name"))
                out[attribute(c, "styleId")] = attribute(name, "val");
    return out;
}

std::vector<std::string> attribute_values(const std::string& xml, const std::string& element,
                                          const std::string& attribute_name) {
    DocPtr doc = parse(xml);
    if (!doc)
        throw std::runtime_error("part does not parse");
    std::vector<std::string> out;
    collect(xmlDocGetRootElement(doc.get()), element, attribute_name, out);
    return out;
}

} // namespace orvant::testing_support
