/*
 * Checks the Word export from the outside: text goes in, the document is saved as a zip package,
 * and the XML parts inside are read back and compared with what a reader of the file would find.
 * Small helpers build the expected values and run that round trip, at two depths: paragraphs with
 * style and text, or blocks that also carry runs, emphasis and list numbering. Most rules sit in
 * tables of named cases, so a new rule is usually one more row. Later tests look at raw attributes
 * and strings of single parts, where the page layout, list definitions and document properties
 * live. The last group needs no document and checks the download header built from a title.
 */
#include "export/docx_reader.h"
#include "export/word_export.h"

#include <gtest/gtest.h>

namespace orvant::exports {
namespace {

using testing_support::DocxParagraph;
using namespace std::string_literals;

// The third field marks a page break. It is false for text paragraphs, so a test that expects a
// break spells the value out itself.
DocxParagraph para(std::string style, std::string text) {
    return {std::move(style), std::move(text), false};
}

// The paragraphs of a saved document, read back from the package.
std::vector<DocxParagraph> paragraphs_of(const DocxDocument& document) {
    // Reading goes through save() and the zip, so a fault in packaging shows up here as well as
    // one in the body. A missing part makes at() throw instead of comparing an empty list.
    auto entries = testing_support::unzip_all(document.save());
    return testing_support::read_paragraphs(entries.at("word/document.xml"));
}

// Renders the text alone, without a title paragraph. `base` is the heading level given to main
// headings.
std::vector<DocxParagraph> body_of(std::string_view text, int base) {
    DocxDocument document;
    _docx_body(document, text, base);
    return paragraphs_of(document);
}

TEST(DocxBodyTest, HeadingAndParagraphRules) {
    // These lengths sit around the limit for capitals read as a heading: 63 characters still pass,
    // 64 do not. They are built by count because a typed row of letters is easy to get wrong by
    // one.
    const std::string caps70(70, 'A'), caps30 = "THE GIFT THAT CHANGES EVERYTHI";
    const std::string caps63(63, 'B'), caps64(64, 'C');
    struct Case {
        const char* name;
        std::string text;
        int base;
        std::vector<DocxParagraph> want;
    };
    // One and two hashes both give the base level, three give the level below it, capped at 9.
    // With base 2, "## Outline" and "# Top" become Heading2 and "### Detail" Heading3; with base
    // 9, "### Deep" would be 10 and stays Heading9. A line without hashes is a heading at the base
    // level if it is short and in capitals with at least one letter, or if it opens with a section
    // word in any case. The section word must be whole, so "Pointed" does not count as "Point".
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
        {"escaped characters, quotes made typographic",
         "Fish & <loaves> \"five\" 'two'",
         1,
         {para("Normal", "Fish & <loaves> \u201Cfive\u201D \u2018two\u2019")}},
    };
    for (const auto& c : cases) {
        // The rows share one assertion, so the name is what tells a failure apart. EXPECT_EQ does
        // not stop the loop, and the remaining rows still run.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(body_of(c.text, c.base), c.want);
    }
}

TEST(DocxBodyTest, CharactersXmlForbidsAreRemovedEverywhere) {
    // The `s` suffix keeps the whole literal, including the part after the embedded null. Without
    // it the string would end at "Grace" and the test would check almost nothing.
    const std::string manuscript = "Grace\0 and\x0c peace\x01\x0b\x1f.\n\nKept\ttab"s;
    // The title takes a different path into the document than the body, so it gets its own bad
    // characters: a null, and the UTF-8 bytes of U+FFFE and U+FFFF, which XML 1.0 excludes
    // although they are not control characters.
    DocxDocument document = manuscript_document("Ti\0tle\xef\xbf\xbe\xef\xbf\xbf!"s, manuscript);
    auto entries = testing_support::unzip_all(document.save());
    const std::string& xml = entries.at("word/document.xml");
    // An empty result means the part parsed. The text is compared afterwards, because a document
    // can be well formed and still have lost characters it should keep, such as the tab in the
    // last paragraph.
    EXPECT_EQ(testing_support::xml_problem(xml), "");
    EXPECT_EQ(testing_support::read_paragraphs(xml),
              (std::vector<DocxParagraph>{para("Title", "Title!"), para("Normal", "Grace and peace."),
                                          para("Normal", "Kept\ttab")}));
    // Tab, line feed and carriage return are the only characters below the blank that XML 1.0
    // allows. The pattern must leave those three and take out the null, 0x08 and 0x0E around them.
    EXPECT_EQ(XML_BAD().replace("a\0b\x08\x09\x0a\x0d\x0e"s, ""), "ab\t\n\r");
}

TEST(DocxDocumentTest, ManuscriptAndPipelineDocuments) {
    // An empty manuscript still gives a document with its title, and no empty body paragraph after
    // it.
    EXPECT_EQ(paragraphs_of(manuscript_document("Sermon", "")), (std::vector<DocxParagraph>{para("Title", "Sermon")}));

    // Four parts go in and three come out. "Blank" holds only white space and vanishes together
    // with its heading and its page break, and the part without a name is headed "Section". The
    // part names take Heading1, so the bodies are rendered with base 2: "## Outline" becomes
    // Heading2 and "### Detail" Heading3.
    const std::vector<PipelinePart> parts = {
        {"Research", "## Outline\n\nProse."}, {"Blank", " \n\t "}, {"", "Nameless."}, {"Manuscript", "### Detail"}};
    // A break reads back as an empty Normal paragraph with the flag set. It stands between printed
    // parts, so three parts give two breaks, with none before the first or after the last.
    const DocxParagraph page_break{"Normal", "", true};
    EXPECT_EQ(paragraphs_of(pipeline_document("Full", parts)),
              (std::vector<DocxParagraph>{para("Title", "Full"), para("Heading1", "Research"),
                                          para("Heading2", "Outline"), para("Normal", "Prose."), page_break,
                                          para("Heading1", "Section"), para("Normal", "Nameless."), page_break,
                                          para("Heading1", "Manuscript"), para("Heading3", "Detail")}));
    // When no part has text, the title stands alone, without a stray break or heading.
    EXPECT_EQ(paragraphs_of(pipeline_document("Only", {{"Blank", "   "}})),
              (std::vector<DocxParagraph>{para("Title", "Only")}));
}

TEST(DocxPackageTest, PartsParseAndPointAtEachOther) {
    auto entries = testing_support::unzip_all(manuscript_document("Grace", "# One\n\nTwo").save());
    // Each entry is parsed as XML, the .rels parts included, so adding a binary part such as an
    // image to the package would fail here.
    for (const auto& [name, data] : entries) {
        SCOPED_TRACE(name);
        EXPECT_EQ(testing_support::xml_problem(data), "");
    }
    // every part named in the content types and the relationships is in the package, and the reverse
    auto overrides = testing_support::attribute_values(entries.at("[Content_Types].xml"), "Override", "PartName");
    // Part names in the content types start with a slash and zip entry names do not, so the first
    // character is dropped before the lookup.
    for (const auto& part : overrides)
        EXPECT_TRUE(entries.contains(part.substr(1))) << part;
    // the content types part itself and the two .rels parts (known by their extension) have no override
    EXPECT_EQ(overrides.size() + 3, entries.size());
    // Targets in this part are relative to the package root and match the entry names as they
    // stand.
    for (const auto& target : testing_support::attribute_values(entries.at("_rels/.rels"), "Relationship", "Target"))
        EXPECT_TRUE(entries.contains(target)) << target;
    // Targets here are relative to the folder of word/document.xml, so "word/" is put in front
    // before the lookup.
    for (const auto& target :
         testing_support::attribute_values(entries.at("word/_rels/document.xml.rels"), "Relationship", "Target"))
        EXPECT_TRUE(entries.contains("word/" + target)) << target;

    // Keys are style ids, which paragraphs refer to, and values are the names Word shows. The
    // whole map is compared, so a style added to the export must be added here too.
    std::map<std::string, std::string> want = {{"Normal", "Normal"},
                                               {"Title", "Title"},
                                               {"ListParagraph", "List Paragraph"},
                                               {"Scripture", "Scripture"},
                                               {"ScriptureReference", "Scripture Reference"},
                                               {"Code", "Code"}};
    // Word's built-in headings have a lower-case name, "heading 1", beside the id "Heading1". Nine
    // are needed because heading levels are capped at 9.
    for (int n = 1; n <= 9; ++n)
        want["Heading" + std::to_string(n)] = "heading " + std::to_string(n);
    EXPECT_EQ(testing_support::paragraph_styles(entries.at("word/styles.xml")), want);
}

// ---- the manuscript read as Markdown ------------------------------------------------------------

using testing_support::DocxBlock;
using testing_support::DocxRun;

// The two flags of a run are bold, then italic. Text with both is written out as {"peace", true,
// true} in the table below.
DocxRun plain(std::string text) {
    return {std::move(text), false, false};
}
DocxRun italic(std::string text) {
    return {std::move(text), false, true};
}
DocxRun bold(std::string text) {
    return {std::move(text), true, false};
}
// A `num_id` of 0 means the paragraph is in no list. `level` counts from 0, so an item of a list
// nested once has level 1.
DocxBlock block(std::string style, std::vector<DocxRun> runs, int num_id = 0, int level = 0) {
    return {std::move(style), std::move(runs), num_id, level};
}

// Makes the same round trip as body_of but keeps runs and list numbering. Each call starts a new
// document, so list ids count from 1 in every case.
std::vector<DocxBlock> blocks_of(std::string_view text, int base = 1) {
    DocxDocument document;
    _docx_body(document, text, base);
    return testing_support::read_blocks(testing_support::unzip_all(document.save()).at("word/document.xml"));
}

TEST(DocxMarkdownTest, RunsListsAndScripture) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<DocxBlock> want;
    };
    // Lists get ids in the order they begin. In the nested case the outer list is 1 and the inner
    // one 2 at level 1, and "Believed" returns to 1. Blank lines between items do not end a list,
    // but a heading does, and the next list gets a new id. A quoted sentence becomes Scripture
    // only when a Bible reference follows, and "(John 1:1 KJV)" is then rewritten as "— John 1:1
    // KJV" in a paragraph of its own. A block quote is Scripture with or without one. A thematic
    // break reads back as a Normal block without runs.
    const std::vector<Case> cases = {
        {"emphasis and strong emphasis",
         "Hello *world*, the Greek *agapa\u014D*.\n\n**passage**: John 3",
         {block("Normal", {plain("Hello "), italic("world"), plain(", the Greek "), italic("agapa\u014D"), plain(".")}),
          block("Normal", {bold("passage"), plain(": John 3")})}},
        {"underscores and both at once",
         "_Grace_ and ***peace***",
         {block("Normal", {italic("Grace"), plain(" and "), {"peace", true, true}})}},
        {"a lone asterisk stays", "5 * 3 is not emphasis", {block("Normal", {plain("5 * 3 is not emphasis")})}},
        {"a numbered list with a nested bulleted one",
         "1. Loved\n2. Given\n   - the Son\n   - the Spirit\n3. Believed",
         {block("ListParagraph", {plain("Loved")}, 1), block("ListParagraph", {plain("Given")}, 1),
          block("ListParagraph", {plain("the Son")}, 2, 1), block("ListParagraph", {plain("the Spirit")}, 2, 1),
          block("ListParagraph", {plain("Believed")}, 1)}},
        {"a loose list across blank lines stays one list",
         "- Faith\n\n- Hope\n\n- Love",
         {block("ListParagraph", {plain("Faith")}, 1), block("ListParagraph", {plain("Hope")}, 1),
          block("ListParagraph", {plain("Love")}, 1)}},
        {"a heading between two lists starts a new one",
         "1. One\n\nPOINT TWO\n\n1. Again",
         {block("ListParagraph", {plain("One")}, 1), block("Heading1", {plain("POINT TWO")}),
          block("ListParagraph", {plain("Again")}, 2)}},
        {"a block quote with its reference on the last line",
         "> For God so loved the world,\n> that he gave his only begotten Son.\n> \u2014 John 3:16",
         {block("Scripture", {plain("For God so loved the world,\nthat he gave his only begotten Son.")}),
          block("ScriptureReference", {plain("\u2014 John 3:16")})}},
        {"a block quote without a reference",
         "> The grass withereth.",
         {block("Scripture", {plain("The grass withereth.")})}},
        {"a quotation followed by its reference",
         "\"In the beginning was the Word.\" (John 1:1 KJV)",
         {block("Scripture", {plain("\u201CIn the beginning was the Word.\u201D")}),
          block("ScriptureReference", {plain("\u2014 John 1:1 KJV")})}},
        {"a numbered book and a range after a dash",
         "\u201CCharity suffereth long, and is *kind*.\u201D \u2014 1 Cor. 13:4-7",
         {block("Scripture", {plain("\u201CCharity suffereth long, and is "), italic("kind"), plain(".\u201D")}),
          block("ScriptureReference", {plain("\u2014 1 Cor. 13:4-7")})}},
        {"a quotation with no reference is prose",
         "\"Come,\" he said, \"and see.\"",
         {block("Normal", {plain("\u201CCome,\u201D he said, \u201Cand see.\u201D")})}},
        {"quotes stay straight in code",
         "Type `\"amen\"` and it's done -- really...",
         {block("Normal", {plain("Type \"amen\" and it\u2019s done \u2013 really\u2026")})}},
        {"a heading keeps its emphasis",
         "## The *agap\u0113* of God",
         {block("Heading1", {plain("The "), italic("agap\u0113"), plain(" of God")})}},
        {"a shouted heading in bold", "**POINT ONE: THE GIFT**", {block("Heading1", {bold("POINT ONE: THE GIFT")})}},
        {"raw HTML is text", "A <b>tag</b> stays", {block("Normal", {plain("A <b>tag</b> stays")})}},
        {"a fenced block is code, its quotes straight",
         "```\nsay \"amen\"\n```",
         {block("Code", {plain("say \"amen\"")})}},
        {"an indented paragraph is prose",
         "    pasted with its indent",
         {block("Normal", {plain("pasted with its indent")})}},
        {"a thematic break is a rule",
         "One\n\n* * *\n\nTwo",
         {block("Normal", {plain("One")}), block("Normal", {}), block("Normal", {plain("Two")})}},
        {"links keep their words",
         "See [the notes](http://x.example/n).",
         {block("Normal", {plain("See the notes.")})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = blocks_of(c.text);
        EXPECT_EQ(got, c.want);
        // Runs on the actual blocks even when the comparison above has failed, and prints the run
        // in which a bold marker was left as text.
        for (const auto& b : got)
            for (const auto& r : b.runs)
                EXPECT_EQ(r.text.find("**"), std::string::npos) << r.text;
    }
}

TEST(DocxMarkdownTest, ListsAreWordListsWithTheirOwnNumbering) {
    DocxDocument document;
    // Gives five blocks: two items of list 1, the heading "POINT", the bullet of list 2, and
    // "inner" in list 3. The heading is what ends list 1.
    _docx_body(document, "3. Third\n4. Fourth\n\nPOINT\n\n- bullet\n  1. inner", 1);
    auto entries = testing_support::unzip_all(document.save());
    const std::string& numbering = entries.at("word/numbering.xml");
    EXPECT_EQ(testing_support::xml_problem(numbering), "");
    // list 1 numbered from 3; list 2 bulleted; list 3 numbered inside it, from 1
    EXPECT_EQ(testing_support::attribute_values(numbering, "num", "numId"), (std::vector<std::string>{"1", "2", "3"}));
    // Lists share two definitions, 0 for bullets and 1 for numbers, and each list is a separate
    // instance pointing at one of them.
    EXPECT_EQ(testing_support::attribute_values(numbering, "abstractNumId", "val"),
              (std::vector<std::string>{"1", "0", "1"})); // numbered, bulleted, numbered
    // There are two values for three lists because the bulleted one has no start. The override is
    // what makes list 3 begin at 1: instances of a shared definition would otherwise go on
    // counting in Word.
    EXPECT_EQ(testing_support::attribute_values(numbering, "startOverride", "val"),
              (std::vector<std::string>{"3", "1"}));
    // Formats come in document order, one per level. A Word list definition has nine levels, so
    // index 9 is the first level of the second definition, the numbered one.
    const auto formats = testing_support::attribute_values(numbering, "numFmt", "val");
    EXPECT_EQ(formats.front(), "bullet");
    EXPECT_EQ(formats.at(9), "decimal");
    // python-docx and Word know a list paragraph by its numbering properties
    const auto blocks = testing_support::read_blocks(entries.at("word/document.xml"));
    // This has to stop the test, since blocks[4] would read past the end of a shorter list.
    ASSERT_EQ(blocks.size(), 5u);
    // "inner" belongs to list 3 but sits at level 1, because its depth counts the bulleted list
    // around it.
    EXPECT_EQ(blocks[4], block("ListParagraph", {plain("inner")}, 3, 1));
}

TEST(DocxDocumentTest, TheTitleIsPrintedOnce) {
    struct Case {
        const char* name;
        std::string title;
        std::string text;
        std::vector<DocxParagraph> want;
    };
    // A first paragraph is dropped when all of it equals the title, ignoring case, emphasis and a
    // closing colon: "**LOVED INTO LIFE:**" matches "Loved into life". The Title paragraph keeps
    // the spelling of the title passed in. A longer paragraph that merely begins with the title
    // stays, and so does a matching heading further down.
    const std::vector<Case> cases = {
        {"a heading repeating the title",
         "Loved Into Life",
         "# Loved Into Life\n\nBody.",
         {para("Title", "Loved Into Life"), para("Normal", "Body.")}},
        {"in bold, another case, a colon",
         "Loved into life",
         "**LOVED INTO LIFE:**\n\nBody.",
         {para("Title", "Loved into life"), para("Normal", "Body.")}},
        {"a first paragraph that only begins with it",
         "Grace",
         "Grace abounds.\n\nBody.",
         {para("Title", "Grace"), para("Normal", "Grace abounds."), para("Normal", "Body.")}},
        {"only the first paragraph is compared",
         "Grace",
         "Body.\n\n# Grace",
         {para("Title", "Grace"), para("Normal", "Body."), para("Heading1", "Grace")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(paragraphs_of(manuscript_document(c.title, c.text)), c.want);
    }
}

// The value of the first attribute `attribute` on an element named `element` inside `within`.
std::string first_value(const std::string& xml, const std::string& element, const std::string& attribute) {
    auto values = testing_support::attribute_values(xml, element, attribute);
    // An absent element gives an empty string, so the caller's comparison fails with a readable
    // message. Only the first match counts, which ties the checks on styles.xml to the order of
    // its elements.
    return values.empty() ? "" : values.front();
}

TEST(DocxLayoutTest, ReadingAndPulpit) {
    struct Case {
        DocxLayout layout;
        const char* body_size;
        const char* line;
        const char* right_margin;
        const char* font;
        bool new_page_per_section;
    };
    // Values are in the file format's own units. Text size is in half points, so 24 is 12 pt and
    // 32 is 16 pt. Line spacing is in 240ths of a line: 276 is 1.15 lines and 360 is 1.5. Margins
    // are in twentieths of a point, so 1417 is about 2.5 cm and 3402 about 6 cm.
    const std::vector<Case> cases = {
        {DocxLayout::reading, "24", "276", "1417", "Times New Roman", false},
        {DocxLayout::pulpit, "32", "360", "3402", "Arial", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body_size);
        ExportOptions options;
        options.layout = c.layout;
        // The blanks around the name are deliberate input: the creator element checked below must
        // hold it trimmed.
        options.author = "  Ruth Ames ";
        options.date = "January 2, 2027";
        auto entries = testing_support::unzip_all(
            manuscript_document("Grace", "INTRODUCTION\n\nOne.\n\nPOINT ONE\n\nTwo.\n\n### Sub\n\nThree.", options)
                .save());
        for (const auto& [name, data] : entries)
            EXPECT_EQ(testing_support::xml_problem(data), "") << name;
        const std::string& styles = entries.at("word/styles.xml");
        EXPECT_EQ(first_value(styles, "sz", "val"), c.body_size);
        EXPECT_EQ(first_value(styles, "spacing", "line"), c.line);
        EXPECT_EQ(first_value(styles, "rFonts", "ascii"), c.font);
        // the fonts are declared with the faces that stand in for them elsewhere
        EXPECT_NE(entries.at("word/fontTable.xml").find("Liberation"), std::string::npos);
        const std::string& document = entries.at("word/document.xml");
        EXPECT_EQ(first_value(document, "pgMar", "right"), c.right_margin);
        // Both sides are bool, so this checks that the pulpit layout has the mark and also that
        // the reading layout has none.
        EXPECT_EQ(document.find("<w:pageBreakBefore/>") != std::string::npos, c.new_page_per_section);
        // the first main section follows the title on the first page
        EXPECT_LT(document.find("INTRODUCTION"), document.find("<w:pageBreakBefore/>"));

        // page N of M in both footers; the header from page 2 with the title and the date
        for (const char* footer : {"word/footer1.xml", "word/footer2.xml"}) {
            const std::string& xml = entries.at(footer);
            // The angle brackets and blanks tie the match to a whole field instruction. A plain
            // search for "PAGE" would also be met by "NUMPAGES".
            EXPECT_NE(xml.find("> PAGE <"), std::string::npos) << footer;
            EXPECT_NE(xml.find("> NUMPAGES <"), std::string::npos) << footer;
            EXPECT_NE(xml.find(">page </w:t>"), std::string::npos) << footer;
        }
        // Without this element Word ignores the headers and footers of type "first" and shows the
        // default ones on page 1 as well.
        EXPECT_NE(document.find("<w:titlePg/>"), std::string::npos);
        EXPECT_EQ(testing_support::attribute_values(document, "headerReference", "type"),
                  (std::vector<std::string>{"default", "first"}));
        EXPECT_NE(
            entries.at("word/header1.xml").find(">Grace</w:t><w:tab/><w:t xml:space=\"preserve\">January 2, 2027<"),
            std::string::npos);
        // The first page already shows the title in its body, so its header must not repeat it.
        EXPECT_EQ(entries.at("word/header2.xml").find("Grace"), std::string::npos);

        const std::string& core = entries.at("docProps/core.xml");
        EXPECT_NE(core.find("<dc:creator>Ruth Ames</dc:creator>"), std::string::npos) << core;
        EXPECT_NE(core.find("<dc:title>Grace</dc:title>"), std::string::npos) << core;
        EXPECT_NE(core.find("<dc:subject>Sermon manuscript</dc:subject>"), std::string::npos) << core;
    }
    // without a name the document has no author, not the program's name
    const auto core = testing_support::unzip_all(manuscript_document("Grace", "One.").save()).at("docProps/core.xml");
    EXPECT_EQ(core.find("creator"), std::string::npos) << core;
    EXPECT_EQ(core.find("ORVANT"), std::string::npos) << core;

    EXPECT_EQ(docx_layout_named("pulpit"), DocxLayout::pulpit);
    EXPECT_EQ(docx_layout_named("reading"), DocxLayout::reading);
    // Layout names are matched exactly: neither a capital nor a trailing blank is forgiven, and
    // the caller gets no value instead of a default layout.
    EXPECT_EQ(docx_layout_named("Pulpit "), std::nullopt);
    EXPECT_EQ(long_date("2027-01-02"), "January 2, 2027");
    // A date that cannot be read, here for its month 13, comes back unchanged, so the header shows
    // the text as given.
    EXPECT_EQ(long_date("2027-13-02"), "2027-13-02");
}

TEST(DocxLayoutTest, PulpitSectionsAfterAPageBreakAddNoSecond) {
    ExportOptions options;
    options.layout = DocxLayout::pulpit;
    // Both parts have text, so a page break stands between them. If the pulpit layout also started
    // each part's heading on a new page, an empty page would come out in between.
    const DocxDocument document = pipeline_document("All", {{"Study", "Answers."}, {"Manuscript", "Amen."}}, options);
    // the parts are already on pages of their own
    EXPECT_EQ(document.body_xml().find("pageBreakBefore"), std::string::npos);
}

TEST(DocxResponseTest, FileNamesInTheHeader) {
    struct Case {
        std::string title;
        std::string header;
    };
    // Each header carries the name twice: an ASCII form, and a percent-encoded UTF-8 form for
    // titles with other letters. In both, characters that file names cannot hold become "-". The
    // ASCII form drops what it cannot show and is then trimmed again: "Grace .é." first loses its
    // last stop, then "é", and the " ." left at the end goes too, giving "Grace". If nothing
    // remains, that form alone takes the fixed fallback name, as the Greek title shows. Line
    // breaks are dropped in one form and encoded in the other, so neither can end the header line.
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
        // Full stops and blanks at the end of a title are not part of the name; inside it they stay.
        {"Amen.", "attachment; filename=\"Amen.docx\"; filename*=UTF-8''Amen.docx"},
        {"He Is Risen. . .  ", "attachment; filename=\"He Is Risen.docx\"; filename*=UTF-8''He%20Is%20Risen.docx"},
        {"St. John 3.16 ", "attachment; filename=\"St. John 3.16.docx\"; filename*=UTF-8''St.%20John%203.16.docx"},
        {"...", "attachment; filename=\"ORVANT.docx\"; filename*=UTF-8''ORVANT.docx"},
        {"Grace .é.", "attachment; filename=\"Grace.docx\"; filename*=UTF-8''Grace%20.%C3%A9.docx"},
        {"Why?.", "attachment; filename=\"Why-.docx\"; filename*=UTF-8''Why-.docx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(docx_content_disposition(c.title), c.header);
    }
    // The presentation's name follows the same rules.
    EXPECT_EQ(content_disposition("Amen.", ".pptx"), "attachment; filename=\"Amen.pptx\"; filename*=UTF-8''Amen.pptx");
}

} // namespace
} // namespace orvant::exports
