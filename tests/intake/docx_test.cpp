// Word documents read as plain text: a document written by python-docx, hand-made document parts for
// the markup that matters, and archives that are damaged or hostile.
#include "intake/docx.h"
#include "intake/extract.h"
#include "intake/support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace orvant::intake {
namespace {

using testing::zip_of;

// Each part that uses the w: prefix has to declare it, so the parts written out by hand below add
// this string too.
const std::string W = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

// Wraps a body in a complete main part. The body goes in unescaped, so a case can pass broken
// markup on purpose; the mc namespace is declared for the compatibility case.
std::string document(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:document " + W +
           " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"><w:body>" + body +
           "</w:body></w:document>";
}

// The smallest archive that reads as a document: one part and no relationships, so the reader has
// to settle on word/document.xml by itself.
std::string docx_of(const std::string& body) {
    return zip_of({{"word/document.xml", document(body)}});
}

// Gives the failure's message, or the text after "(read)", so that a document read against
// expectation shows its content in the mismatch. Exceptions other than ExtractError pass through
// and fail the test.
std::string failure(const std::string& bytes) {
    try {
        return "(read) " + docx_text(bytes);
    } catch (const ExtractError& e) {
        return e.what();
    }
}

TEST(DocxText, ADocumentFromPythonDocx) {
    // Sets the decompression budget back, so that the result does not depend on what was read
    // before.
    _budget_reset();
    // A break inside a paragraph gives one newline and the end of a paragraph two. Curly quotes,
    // the dash and accented Greek come through as UTF-8.
    EXPECT_EQ(docx_text(testing::fixture("faith-and-works.docx")),
              "Faith & works\n\n"
              "Faith & works <together>\n\n"
              "James 2:26\tfor as the body\n"
              "without the spirit is dead, so faith without works is dead also. \u201cGrace\u201d \u2014 "
              "\u1f38\u03ac\u03ba\u03c9\u03b2\u03bf\u03c2\n\n"
              "Paul\tJames\n\n"
              "Last word.");
}

// A second program writes its markup in its own way, so both files guard against a reader fitted
// to just one of them.
TEST(DocxText, ADocumentFromLibreOffice) {
    _budget_reset();
    EXPECT_EQ(docx_text(testing::fixture("faith-and-works-libreoffice.docx")),
              "Faith & works\n\n"
              "Faith without works is dead <James 2:26>.\n\n"
              "Line one\nline two\n\n"
              "Paul\tJames\n\n"
              "Last word.");
}

TEST(DocxText, MarkupBecomesParagraphsTabsAndBreaks) {
    struct Case {
        std::string what, body, text;
    };
    // Some cases turn on where an element stands: w:tab is a tab inside a run but only a stop
    // setting inside w:tabs. A non-breaking hyphen becomes "-" while a soft one vanishes, so the
    // pieces give "well-knowns". In a table, two paragraphs of one cell are joined by a space, and
    // the empty cell after "James" leaves no tab at the line's end. An mc:AlternateContent holds
    // the same content twice and must give it once.
    const std::vector<Case> cases = {
        {"entities and character references",
         "<w:p><w:r><w:t>A &amp; B &lt;c&gt; &quot;d&apos; &#233;&#x2014;</w:t></w:r></w:p>",
         "A & B <c> \"d' \u00e9\u2014"},
        {"runs join, paragraphs part",
         "<w:p><w:r><w:t xml:space=\"preserve\">Faith </w:t></w:r><w:r><w:t>works</w:t></w:r></w:p>"
         "<w:p><w:r><w:t>Grace</w:t></w:r></w:p>",
         "Faith works\n\nGrace"},
        {"empty paragraphs leave no gaps",
         "<w:p/><w:p><w:r><w:t>one</w:t></w:r></w:p><w:p><w:r><w:t> </w:t></w:r></w:p>"
         "<w:p/><w:p><w:r><w:t>two</w:t></w:r></w:p><w:p/>",
         "one\n\ntwo"},
        {"tab stops are not tabs",
         "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>"
         "<w:r><w:t>a</w:t><w:tab/><w:t>b</w:t></w:r></w:p>",
         "a\tb"},
        {"line and page breaks",
         "<w:p><w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:br w:type=\"page\"/><w:t>c</w:t><w:cr/><w:t>d</w:t></w:r></w:p>",
         "a\nb\nc\nd"},
        {"hyphens",
         "<w:p><w:r><w:t>well</w:t><w:noBreakHyphen/><w:t>known</w:t><w:softHyphen/><w:t>s</w:t></w:r></w:p>",
         "well-knowns"},
        {"table rows, cells by tabs",
         "<w:tbl><w:tblPr/><w:tr><w:tc><w:p><w:r><w:t>Paul</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>Romans</w:t>"
         "</w:r></w:p><w:p><w:r><w:t>Galatians</w:t></w:r></w:p></w:tc></w:tr><w:tr><w:tc><w:p><w:r><w:t>James</w:t>"
         "</w:r></w:p></w:tc><w:tc><w:p/></w:tc></w:tr></w:tbl><w:p><w:r><w:t>after</w:t></w:r></w:p>",
         "Paul\tRomans Galatians\n\nJames\n\nafter"},
        {"field codes, deletions and property text are not text",
         "<w:p><w:r><w:instrText> PAGE </w:instrText></w:r><w:del><w:r><w:delText>gone</w:delText></w:r></w:del>"
         "<w:r><w:rPr><w:rStyle w:val=\"x\"/></w:rPr><w:t>kept</w:t></w:r></w:p>",
         "kept"},
        {"compatibility content once",
         "<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:t>box</w:t></mc:Choice><mc:Fallback>"
         "<w:t>box</w:t></mc:Fallback></mc:AlternateContent></w:r></w:p>",
         "box"},
        {"text outside text elements is ignored", "<w:p>stray<w:r>words<w:t>real</w:t></w:r></w:p>", "real"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        _budget_reset();
        EXPECT_EQ(docx_text(docx_of(c.body)), c.text);
    }
}

TEST(DocxText, TheMainPartIsTheOneThePackageNames) {
    // The target starts with a slash, meaning the package root, while the archive's entry is
    // "word/main.xml" without one.
    const std::string rels = "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/"
                             "package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas."
                             "openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
                             "Target=\"/word/main.xml\"/></Relationships>";
    _budget_reset();
    // Both parts are present with different words, so the text tells which one was read.
    EXPECT_EQ(docx_text(zip_of({{"_rels/.rels", rels},
                                {"word/document.xml", document("<w:p><w:r><w:t>old</w:t></w:r></w:p>")},
                                {"word/main.xml", document("<w:p><w:r><w:t>named</w:t></w:r></w:p>")}})),
              "named");
    // Unusable relationships fall back to the usual part.
    EXPECT_EQ(docx_text(zip_of({{"_rels/.rels", "not xml"},
                                {"word/document.xml", document("<w:p><w:r><w:t>usual</w:t></w:r></w:p>")}})),
              "usual");
}

TEST(DocxText, DamagedDocumentsFailWithTheirReason) {
    struct Case {
        std::string what, bytes, message;
    };
    // The messages keep two stages apart: opening the package, and parsing the part. In the last
    // case the entry claims 20 bytes, which ends the data inside the XML declaration, so the XML
    // parser is what refuses it. In the one before, the paragraph is still open when document()
    // closes the body.
    const std::vector<Case> cases = {
        {"not a ZIP", "plain words", "not a Word document: Not a zip archive"},
        {"no document part", zip_of({{"a.txt", "x"}}),
         "not a Word document: there is no word/document.xml in the archive"},
        {"broken XML", zip_of({{"word/document.xml", document("<w:p><w:r><w:t>open")}}),
         "word/document.xml is not well-formed XML"},
        {"cut short by a false size",
         testing::raw_zip({{"word/document.xml", document("<w:p/>"), 0, testing::crc_of(document("<w:p/>")), 20}}, {0}),
         "word/document.xml is not well-formed XML"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        _budget_reset();
        EXPECT_EQ(failure(c.bytes), c.message);
    }
}

// Covers both kinds of entity a document type can declare: one that names a file outside the
// document, and a chain that grows when expanded.
TEST(DocxText, EntitiesFromTheDocumentTypeAreNeverExpanded) {
    orvant::testing_support::TempDir dir;
    // The file really exists, so a reader that followed the reference would bring its words into
    // the text.
    const auto secret = dir.write("secret.txt", "TOP-SECRET-CONTENT");
    const std::string external = "<?xml version=\"1.0\"?><!DOCTYPE w:document [<!ENTITY x SYSTEM \"file://" +
                                 secret.string() + "\">]><w:document " + W +
                                 "><w:body><w:p><w:r><w:t>before &x; after</w:t></w:r></w:p></w:body></w:document>";
    // Entity a holds ten characters and each of b to i is ten times the one before, so &i; would
    // stand for 10^9 characters from a part of well under a kilobyte.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE w:document [<!ENTITY a \"hahahahaha\">";
    for (char c = 'b'; c <= 'i'; ++c) {
        laughs += std::string("<!ENTITY ") + c + " \"";
        // Each entity refers ten times to the letter before it: b is &a; repeated, c is &b;
        // repeated.
        for (int i = 0; i < 10; ++i)
            laughs += std::string("&") + static_cast<char>(c - 1) + ";";
        laughs += "\">";
    }
    laughs += "]><w:document " + W + "><w:body><w:p><w:r><w:t>&i; laughing</w:t></w:r></w:p></w:body></w:document>";
    for (const auto& xml : {external, laughs}) {
        _budget_reset();
        std::string text;
        try {
            text = docx_text(zip_of({{"word/document.xml", xml}}));
        } catch (const ExtractError&) {
            continue; // refusing the document is as safe as reading it without the entity
        }
        EXPECT_EQ(text.find("TOP-SECRET"), std::string::npos) << text;
        // The plain words around the reference stay far below 100 characters, while expanding even
        // b, the second entity, would already reach it.
        EXPECT_LT(text.size(), 100u) << text.substr(0, 100);
    }
}

TEST(DocxText, APartClaimingMoreThanTheBudgetIsRefused) {
    // The compressed data holds just a short document; the huge size exists only in the entry's
    // header.
    const std::string body = testing::deflate_raw(document("<w:p/>"));
    // The claimed size, 0xfffffff0, is 4294967280 bytes, just under 4 GiB. As the real content is
    // tiny, the budget message can come only from that claim.
    const std::string bomb =
        testing::raw_zip({{"word/document.xml", body, 8, testing::crc_of(document("<w:p/>")), 0xfffffff0u}}, {0});
    _budget_reset();
    try {
        docx_text(bomb);
        // Reached when nothing was thrown; without it, a document that was read would let the test
        // pass.
        ADD_FAILURE() << "read";
    } catch (const IngestError& e) {
        EXPECT_EQ(std::string(e.what()), std::string(BUDGET_MESSAGE));
    }
}

} // namespace
} // namespace orvant::intake
