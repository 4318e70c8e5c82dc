#include "export/docx_reader.h"
#include "export/word_export.h"

#include <gtest/gtest.h>

namespace orvant::exports {
namespace {

using testing_support::DocxParagraph;
using namespace std::string_literals;

DocxParagraph para(std::string style, std::string text) {
    return {std::move(style), std::move(text), false};
}

// The paragraphs of a saved document, read back from the package.
std::vector<DocxParagraph> paragraphs_of(const DocxDocument& document) {
    auto entries = testing_support::unzip_all(document.save());
    return testing_support::read_paragraphs(entries.at("word/document.xml"));
}

std::vector<DocxParagraph> body_of(std::string_view text, int base) {
    DocxDocument document;
    _docx_body(document, text, base);
    return paragraphs_of(document);
}

TEST(DocxBodyTest, HeadingAndParagraphRules) {
    const std::string caps70(70, 'A'), caps30 = "THE GIFT THAT CHANGES EVERYTHI";
    const std::string caps63(63, 'B'), caps64(64, 'C');
    struct Case {
        const char* name;
        std::string text;
        int base;
        std::vector<DocxParagraph> want;
    };
    const std::vector<Case> cases = {
        {"the four kinds of paragraph",
         "# Grace\n\nINTRODUCTION\n\nFor God so loved the world.\n\n### A sub-point",
         1,
         {para("Heading1", "Grace"), para("Heading1", "INTRODUCTION"), para("Normal", "For God so loved the world."),
          para("Heading2", "A sub-point")}},
        {"pipeline levels",
         "## Outline\n\n### Detail\n\n# Top",
         2,
         {para("Heading2", "Outline"), para("Heading3", "Detail"), para("Heading2", "Top")}},
        {"the level below 9 stays 9", "### Deep\n\n## Level", 9, {para("Heading9", "Deep"), para("Heading9", "Level")}},
        {"heading text is stripped", "##    Spaced out   ", 1, {para("Heading1", "Spaced out")}},
        {"a marker without its blank is prose", "#Hashtag church life", 1, {para("Normal", "#Hashtag church life")}},
        {"four hashes are prose", "#### too deep for a rule", 1, {para("Normal", "#### too deep for a rule")}},
        {"70 capitals are prose", caps70, 1, {para("Normal", caps70)}},
        {"30 capitals are a heading", caps30, 1, {para("Heading1", caps30)}},
        {"63 characters is still short", caps63, 1, {para("Heading1", caps63)}},
        {"64 characters is not", caps64, 1, {para("Normal", caps64)}},
        {"POINT ONE: THE GIFT", "POINT ONE: THE GIFT", 1, {para("Heading1", "POINT ONE: THE GIFT")}},
        {"section word in any case", "Point 2 - the cross", 1, {para("Heading1", "Point 2 - the cross")}},
        {"lower-case section word", "conclusion and charge", 1, {para("Heading1", "conclusion and charge")}},
        {"two-word section title", "The Charge to the church", 1, {para("Heading1", "The Charge to the church")}},
        {"whole word only", "Pointed questions", 1, {para("Normal", "Pointed questions")}},
        {"Conclusion alone", "Conclusion", 1, {para("Heading1", "Conclusion")}},
        {"digits hold no letter", "3:16", 1, {para("Normal", "3:16")}},
        {"capitals in another script", "ΧΑΡΙΣ ΚΑΙ ΕΙΡΗΝΗ", 1, {para("Heading1", "ΧΑΡΙΣ ΚΑΙ ΕΙΡΗΝΗ")}},
        {"one lower-case letter spoils capitals", "GRACe ALONE", 1, {para("Normal", "GRACe ALONE")}},
        {"blank lines with white space separate",
         "One\n  \t\n\n\nTwo",
         1,
         {para("Normal", "One"), para("Normal", "Two")}},
        {"CR LF paragraphs", "One\r\n\r\nTwo", 1, {para("Normal", "One"), para("Normal", "Two")}},
        {"single breaks and tabs stay inside", "Line one\nline\ttwo", 1, {para("Normal", "Line one\nline\ttwo")}},
        {"a break inside a heading", "## Grace\nand peace", 1, {para("Heading1", "Grace\nand peace")}},
        {"empty text adds nothing", "  \n\n \n", 1, {}},
        {"escaped characters", "Fish & <loaves> \"five\" 'two'", 1, {para("Normal", "Fish & <loaves> \"five\" 'two'")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(body_of(c.text, c.base), c.want);
    }
}

TEST(DocxBodyTest, CharactersXmlForbidsAreRemovedEverywhere) {
    const std::string manuscript = "Grace\0 and\x0c peace\x01\x0b\x1f.\n\nKept\ttab"s;
    DocxDocument document = manuscript_document("Ti\0tle\xef\xbf\xbe\xef\xbf\xbf!"s, manuscript);
    auto entries = testing_support::unzip_all(document.save());
    const std::string& xml = entries.at("word/document.xml");
    EXPECT_EQ(testing_support::xml_problem(xml), "");
    EXPECT_EQ(testing_support::read_paragraphs(xml),
              (std::vector<DocxParagraph>{para("Title", "Title!"), para("Normal", "Grace and peace."),
                                          para("Normal", "Kept\ttab")}));
    EXPECT_EQ(XML_BAD().replace("a\0b\x08\x09\x0a\x0d\x0e"s, ""), "ab\t\n\r");
}

TEST(DocxDocumentTest, ManuscriptAndPipelineDocuments) {
    EXPECT_EQ(paragraphs_of(manuscript_document("Sermon", "")), (std::vector<DocxParagraph>{para("Title", "Sermon")}));

    const std::vector<PipelinePart> parts = {
        {"Research", "## Outline\n\nProse."}, {"Blank", " \n\t "}, {"", "Nameless."}, {"Manuscript", "### Detail"}};
    const DocxParagraph page_break{"Normal", "", true};
    EXPECT_EQ(paragraphs_of(pipeline_document("Full", parts)),
              (std::vector<DocxParagraph>{para("Title", "Full"), para("Heading1", "Research"),
                                          para("Heading2", "Outline"), para("Normal", "Prose."), page_break,
                                          para("Heading1", "Section"), para("Normal", "Nameless."), page_break,
                                          para("Heading1", "Manuscript"), para("Heading3", "Detail")}));
    EXPECT_EQ(paragraphs_of(pipeline_document("Only", {{"Blank", "   "}})),
              (std::vector<DocxParagraph>{para("Title", "Only")}));
}

TEST(DocxPackageTest, PartsParseAndPointAtEachOther) {
    auto entries = testing_support::unzip_all(manuscript_document("Grace", "# One\n\nTwo").save());
    for (const auto& [name, data] : entries) {
        SCOPED_TRACE(name);
        EXPECT_EQ(testing_support::xml_problem(data), "");
    }
    // every part named in the content types and the relationships is in the package, and the reverse
    auto overrides = testing_support::attribute_values(entries.at("[Content_Types].xml"), "Override", "PartName");
    for (const auto& part : overrides)
        EXPECT_TRUE(entries.contains(part.substr(1))) << part;
    // the content types part itself and the two .rels parts (known by their extension) have no override
    EXPECT_EQ(overrides.size() + 3, entries.size());
    for (const auto& target : testing_support::attribute_values(entries.at("_rels/.rels"), "Relationship", "Target"))
        EXPECT_TRUE(entries.contains(target)) << target;
    for (const auto& target :
         testing_support::attribute_values(entries.at("word/_rels/document.xml.rels"), "Relationship", "Target"))
        EXPECT_TRUE(entries.contains("word/" + target)) << target;

    std::map<std::string, std::string> want = {{"Normal", "Normal"}, {"Title", "Title"}};
    for (int n = 1; n <= 9; ++n)
        want["Heading" + std::to_string(n)] = "heading " + std::to_string(n);
    EXPECT_EQ(testing_support::paragraph_styles(entries.at("word/styles.xml")), want);
}

TEST(DocxResponseTest, FileNamesInTheHeader) {
    struct Case {
        std::string title;
        std::string header;
    };
    const std::vector<Case> cases = {
        {"Grace: Part 1", "attachment; filename=\"Grace- Part 1.docx\"; filename*=UTF-8''Grace-%20Part%201.docx"},
        {"Χάρις", "attachment; filename=\"ORVANT.docx\"; filename*=UTF-8''%CE%A7%CE%AC%CF%81%CE%B9%CF%82.docx"},
        {"", "attachment; filename=\"ORVANT.docx\"; filename*=UTF-8''ORVANT.docx"},
        {" ?* ", "attachment; filename=\"--.docx\"; filename*=UTF-8''--.docx"},
        {"a\\b/c:d*e?f\"g<h>i|j",
         "attachment; filename=\"a-b-c-d-e-f-g-h-i-j.docx\"; filename*=UTF-8''a-b-c-d-e-f-g-h-i-j.docx"},
        {"Café Grace", "attachment; filename=\"Caf Grace.docx\"; filename*=UTF-8''Caf%C3%A9%20Grace.docx"},
        {"x_y.z~w", "attachment; filename=\"x_y.z~w.docx\"; filename*=UTF-8''x_y.z~w.docx"},
        {"Grace\r\nSet-Cookie: a=b", "attachment; filename=\"GraceSet-Cookie- a=b.docx\"; "
                                     "filename*=UTF-8''Grace%0D%0ASet-Cookie-%20a%3Db.docx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(docx_content_disposition(c.title), c.header);
    }
}

} // namespace
} // namespace orvant::exports
