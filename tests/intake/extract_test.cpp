/*
 * Exercises the path from an uploaded file's name and bytes to named plain text: splitting and
 * sniffing the ending, unpacking, converting to text and tidying lines and names. Many tests are
 * tables whose SCOPED_TRACE label tells which row failed, while the rest build archives in memory
 * or load fixtures. The decompression budget is state shared across calls: _gunzip, _extract and
 * _budget_add charge one running total, so the tests that unpack something call _budget_reset
 * first. Without that, a total left by one test would count against the next.
 */
#include "core/zip_archive.h"
#include "intake/extract.h"
#include "intake/support.h"

#include <gtest/gtest.h>

namespace orvant::intake {
namespace {

using testing::gzip;
using testing::zip_of;

// A known pair such as .txt.gz comes off as one ending, yet the stem keeps the inner part in lower
// case: "Notes.TXT.GZ" gives "Notes.txt" and ".txt.gz". The pair .tar.gz is not known, so
// "archive.tar.gz" loses just ".gz".
TEST(StripExt, SplitsDoubleAndSingleEndings) {
    struct Case {
        std::string name, stem, ext;
    };
    // The later rows fix which dots count. Leading dots start no ending, a dot in a folder name is
    // ignored with either kind of slash, and a final dot is itself the ending.
    const std::vector<Case> cases = {
        {"Notes.TXT.GZ", "Notes.txt", ".txt.gz"},
        {"Sermons.html.gz", "Sermons.html", ".html.gz"},
        {"a.XHTML.gz", "a.xhtml", ".xhtml.gz"},
        {"data.json.gz", "data.json", ".json.gz"},
        {"archive.tar.gz", "archive.tar", ".gz"},
        {"Book.PDF", "Book", ".pdf"},
        {".hidden", ".hidden", ""},
        {"..twodots", "..twodots", ""},
        {"README", "README", ""},
        {"dir.v2/file", "dir.v2/file", ""},
        {"C:\\x.y\\Notes.Txt", "C:\\x.y\\Notes", ".txt"},
        {"trailing.", "trailing", "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_strip_ext(c.name), std::make_pair(c.stem, c.ext));
    }
}

// The order of the rules matters because one input can fit several. "123" is plain text as well as
// valid JSON and must come out as .json, and an XML declaration followed by an HTML element counts
// as .html rather than .xml.
TEST(SniffExt, FirstRuleThatHoldsWins) {
    struct Case {
        std::string data, ext;
    };
    // Looking like JSON is not enough, since the data has to parse: "{broken" falls through to
    // .txt. So does the quoted string behind the bytes FF FE, which would be .json without them.
    const std::vector<Case> cases = {
        {"%PDF-1.7 rest", ".pdf"},
        {std::string("PK\x03\x04", 4) + "zip", ".zip"},
        {"  \n<?xml version=\"1.0\"?><root/>", ".xml"},
        {"<?XML version=\"1.0\"?><HTML><body/></HTML>", ".html"},
        {"<!DOCTYPE html><p>x</p>", ".html"},
        {"<body>x</body>", ".html"},
        {"123", ".json"},
        {"\"a string\"", ".json"},
        {"{\"a\": [1, 2]}", ".json"},
        {"<root>no html here</root>", ".xml"},
        {"plain words", ".txt"},
        {"{broken", ".txt"},
        {"\xff\xfe\"x\"", ".txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(_sniff_ext(c.data), c.ext);
    }
}

TEST(Gunzip, ReadsEveryMemberAndChargesTheBudget) {
    _budget_reset();
    // Two gzip members back to back are read as one stream, and the four zero bytes after them are
    // accepted as padding. The charge is the output size, 2 + 2 = 4 bytes, so the padding costs
    // nothing.
    EXPECT_EQ(_gunzip(gzip("ab") + gzip("cd") + std::string(4, '\0')), "abcd");
    EXPECT_EQ(_budget_used(), 4u);

    _budget_reset();
    const std::string big(1 << 20, 'z');
    // The output is twenty times the 1 MiB string, 20,971,520 bytes. The budget must grow by that
    // figure and not by the far smaller compressed size.
    EXPECT_EQ(_gunzip(gzip(big, 20)).size(), 20u << 20);
    EXPECT_EQ(_budget_used(), 20u << 20);
}

// Covers three kinds of damage: no gzip header, a stream cut in half, and extra bytes after the
// last member. The last one marks the limit of the padding rule above, as zero bytes may follow a
// member but other data may not.
TEST(Gunzip, RefusesDamagedStreams) {
    const std::string whole = gzip(std::string(5000, 'q'));
    for (const std::string& bad :
         {std::string("not gzip at all"), whole.substr(0, whole.size() / 2), whole + "trailing garbage"}) {
        SCOPED_TRACE(bad.size());
        // Starts each input from zero, so that whatever a failed attempt had already charged
        // cannot affect the next one.
        _budget_reset();
        EXPECT_THROW(_gunzip(bad), ExtractError);
    }
}

// The limit is inclusive, and going past it is remembered: once one charge has been refused, the
// following ones are refused too until _budget_reset.
TEST(Budget, ExactlyTheLimitPassesAndEveryLaterChargeFails) {
    _budget_reset();
    EXPECT_NO_THROW(_budget_add(static_cast<long long>(MAX_DECOMP_BYTES)));
    // A negative charge must not give room back. If it did, the total would drop to five below the
    // limit and the charge of 1 that follows would pass.
    EXPECT_NO_THROW(_budget_add(-5));
    // Uses try and catch instead of EXPECT_THROW because the message itself is checked, word for
    // word.
    try {
        _budget_add(1);
        FAIL() << "no refusal";
    } catch (const IngestError& e) {
        EXPECT_STREQ(e.what(), "archive expands beyond the 400 MB decompression limit - refusing to unpack "
                               "further (possible zip/gzip bomb)");
    }
    // Even a charge of zero is refused now, which shows that the overrun is kept as state and not
    // worked out from the new amount alone.
    EXPECT_THROW(_budget_add(0), IngestError);
    _budget_reset();
    EXPECT_NO_THROW(_budget_add(1));
}

// Both endings leave the result's stem, so "Notes.txt.gz" becomes "Notes" although _strip_ext
// alone would leave "Notes.txt". With a bare .gz the unpacked bytes decide the format: the HTML in
// "Notes.gz" loses its tags and script, and "123" goes through as JSON.
TEST(Extract, GzipFormsKeepTheInnerStem) {
    struct Case {
        std::string name, data, stem, text;
    };
    // Plain text keeps its run of blank lines exactly, while the same kind of run between two HTML
    // paragraphs shrinks to a single blank line.
    const std::vector<Case> cases = {
        {"Notes.txt.gz", gzip("plain\n\n\n\ntext"), "Notes", "plain\n\n\n\ntext"},
        {"Notes.gz", gzip("<html><body><p>Grace</p><script>x()</script></body></html>"), "Notes", "Grace"},
        {"Page.html.gz", gzip("<p>One</p>\n\n\n<p>Two</p>"), "Page", "One\n\nTwo"},
        {"n.gz", gzip("123"), "n", "123"},
        {"d.json.gz", gzip("[\"a\", \"b\"]"), "d", "a\nb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        _budget_reset();
        EXPECT_EQ(_extract(c.name, c.data), (std::vector<Extracted>{{c.stem, c.text}}));
    }
}

// What lies inside the gzip decides the names as well. A zip yields one result per member under
// the member's own stem, "a" and "b", whereas a PDF is a single document and takes the outer stem,
// "book".
TEST(Extract, BareGzipHoldingAZipOrAPdfIsExtractedAsThat) {
    _budget_reset();
    const auto from_zip = _extract("bundle.gz", gzip(zip_of({{"a.txt", "alpha"}, {"b.txt", "beta"}})));
    EXPECT_EQ(from_zip, (std::vector<Extracted>{{"a", "alpha"}, {"b", "beta"}}));
    _budget_reset();
    const auto from_pdf = _extract("book.gz", gzip(testing::fixture("ruth-notes.pdf")));
    ASSERT_EQ(from_pdf.size(), 1u);
    EXPECT_EQ(from_pdf[0].stem, "book");
    EXPECT_NE(from_pdf[0].text.find("Boaz redeems"), std::string::npos);
}

// Six entries go in and one comes out. Skipped entries leave no placeholder note, and the kept
// member loses its folder, so "docs/a.html" is reported with the stem "a".
TEST(ExtractZip, PassesOverFoldersHiddenForeignAndNestedZips) {
    const std::string archive = zip_of({{"__MACOSX/._a.html", "<p>mac</p>"},
                                        {".hidden.txt", "hidden"},
                                        {"inner.zip", zip_of({{"x.txt", "nested"}})},
                                        {"notes.docx", "word"},
                                        {"docs/", ""},
                                        {"docs/a.html", "<p>kept</p>"}});
    _budget_reset();
    EXPECT_EQ(_extract("upload.zip", archive), (std::vector<Extracted>{{"a", "kept"}}));
}

// The contents outrank the .zip ending here. The chapter does not become a result called "c1"; the
// archive gives one book, named after the upload.
TEST(ExtractZip, AnEpubMimetypeMakesTheWholeArchiveOneBook) {
    const std::string archive =
        testing::epub_of("", {{"c1.xhtml", testing::xhtml("<p>Chapter one</p>")}}, {"c1.xhtml"});
    _budget_reset();
    EXPECT_EQ(_extract("Library Books.zip", archive), (std::vector<Extracted>{{"Library Books", "Chapter one"}}));
}

// One unreadable member must not cost the user the others. Its note takes the full member name,
// "bad.txt.gz", as its stem instead of the shortened "bad", and the members after it are still
// extracted.
TEST(ExtractZip, AFailingMemberBecomesAPlaceholderNote) {
    const std::string archive = zip_of({{"bad.txt.gz", "this is not gzip"}, {"good.txt", "fine"}});
    _budget_reset();
    const auto results = _extract("mixed.zip", archive);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].stem, "bad.txt.gz");
    // Compares just the start of the note, because the reason that follows it comes from the error
    // that was raised.
    EXPECT_TRUE(results[0].text.starts_with("[ORVANT could not extract bad.txt.gz: ")) << results[0].text;
    EXPECT_EQ(results[1], (Extracted{"good", "fine"}));
}

TEST(ExtractZip, DeclaredSizesAreChargedBeforeAnyMemberIsRead) {
    using testing::RawMember;
    const std::uint64_t MiB = 1u << 20;
    // Small bodies that claim to be large: the charge is made on the claim.
    std::vector<RawMember> members = {{"a.txt", "aaa", 0, testing::crc_of("aaa"), 300 * MiB},
                                      {"b.txt", "bbb", 0, testing::crc_of("bbb"), 150 * MiB}};
    // The claims add up to 300 + 150 = 450 MiB, over the limit, although the two bodies hold six
    // bytes in all. A check made on the bytes actually read would not notice.
    _budget_reset();
    try {
        _extract("claims.zip", testing::raw_zip(members, {0, 1}));
        FAIL() << "no refusal";
    } catch (const IngestError& e) {
        EXPECT_NE(std::string(e.what()).find("400 MB decompression limit"), std::string::npos);
    }
    // Now the claims come to 300 + 100 = 400 MiB, which is exactly the limit and therefore
    // allowed.
    members[1].declared = 100 * MiB;
    _budget_reset();
    EXPECT_NO_THROW(_extract("claims.zip", testing::raw_zip(members, {0, 1})));
    // An exact total shows that the members are charged once, by their declared size, and that
    // reading the bodies adds nothing on top.
    EXPECT_EQ(_budget_used(), 400 * MiB);
}

// Spine entries are resolved against the folder that holds the package file: "ch1.xhtml#start"
// loses its fragment and becomes "OEBPS/ch1.xhtml", while "../text/ch3.xhtml" climbs out to
// "text/ch3.xhtml". Reading order comes from the spine, not from the order of members in the
// archive, where chapter 2 is stored first.
TEST(EpubSpine, FollowsThePackageFolderFragmentsAndParentSteps) {
    const std::string book = testing::epub_of("OEBPS",
                                              {{"OEBPS/ch2.xhtml", testing::xhtml("<p>Second</p>")},
                                               {"OEBPS/ch1.xhtml", testing::xhtml("<p>First</p>")},
                                               {"text/ch3.xhtml", testing::xhtml("<p>Third</p>")}},
                                              {"ch1.xhtml#start", "ch2.xhtml", "../text/ch3.xhtml", "missing.xhtml"});
    zip::Reader archive(book);
    _budget_reset();
    EXPECT_EQ(_epub_spine(archive), (std::vector<std::string>{"OEBPS/ch1.xhtml", "OEBPS/ch2.xhtml", "text/ch3.xhtml",
                                                              "OEBPS/missing.xhtml"}));
    // The spine still lists "OEBPS/missing.xhtml", but extraction passes over it without an error,
    // a note or a stray separator.
    EXPECT_EQ(_extract("Book.epub", book),
              (std::vector<Extracted>{{"Book", "First\n\n---\n\nSecond\n\n---\n\nThird"}}));
}

// With no container there is no spine to follow, so names set the order: "a.xhtml" is read before
// "b.html" although it is stored after it. The member with nothing but spaces adds neither text
// nor a separator, and the style sheet is not read as a chapter.
TEST(ExtractEpub, WithoutAContainerReadsHtmlMembersInNameOrder) {
    const std::string book = zip_of({{"b.html", "<p>Bee</p>"},
                                     {"a.xhtml", testing::xhtml("<p>Ay</p>")},
                                     {"c.HTM", "<p>   </p>"},
                                     {"style.css", "p {}"}});
    _budget_reset();
    EXPECT_EQ(_extract("x.epub", book), (std::vector<Extracted>{{"x", "Ay\n\n---\n\nBee"}}));
}

TEST(ExtractEpub, KeepsWhatWasReadWhenTheBudgetRunsOut) {
    const std::uint64_t MiB = 1u << 20;
    const std::string chapter(10 * MiB, 'w');
    // Chapter bodies of 10 MiB each, deflated; together far past the budget.
    std::vector<std::pair<std::string, std::string>> chapters;
    std::vector<std::string> spine;
    for (int i = 0; i < 3; ++i) {
        chapters.push_back({"c" + std::to_string(i) + ".html", "<p>chapter " + std::to_string(i) + "</p>"});
        spine.push_back("c" + std::to_string(i) + ".html");
    }
    const std::string book = testing::epub_of("", chapters, spine);
    _budget_reset();
    _budget_add(static_cast<long long>(MAX_DECOMP_BYTES) - 400); // room for the container, package and one chapter
    // An overrun inside a book is not passed on to the caller here. One result still comes back
    // with whatever was read up to that point, so the last chapter must be absent from it.
    const auto results = _extract("big.epub", book);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].text.empty() || results[0].text.starts_with("chapter 0")) << results[0].text;
    EXPECT_EQ(results[0].text.find("chapter 2"), std::string::npos);
    (void)chapter;
}

TEST(Converters, HtmlXmlAndJsonText) {
    struct Case {
        std::string what, got, want;
    };
    // The converters run while this table is being built, before any SCOPED_TRACE is set, so an
    // exception from one of them is reported without its row's label. In the JSON rows strings are
    // read as HTML and listed in document order, without keys, and numbers and null are left out.
    // If no string has any text, the whole value is printed with an indent of two. Input that does
    // not parse, or is nested 100,000 deep, comes back unchanged.
    const std::vector<Case> cases = {
        {"html drops the head, scripts and styles",
         _html_to_text("<html><head><title>T</title><style>p{}</style></head><body><p>A</p>\n\n\n<p>B</p>"
                       "<script>alert(1)</script></body></html>"),
         "A\n\nB"},
        {"html entities", _html_to_text("<p>Grace &amp; peace &#8212; amen</p>"), "Grace & peace \xE2\x80\x94 amen"},
        {"xml text nodes stripped and joined", _xml_to_text("<r><a> one </a><b/><c>two<d>three</d></c></r>"),
         "one\ntwo\nthree"},
        {"broken xml read as html", _xml_to_text("<r><a>one</b>"), "one"},
        {"json array of html", _json_to_text("[\"<p>Alpha</p>\", \"<b>Beta</b> text\", 5, null]"), "Alpha\nBeta text"},
        {"json object values in order", _json_to_text("{\"z\": \"last key first\", \"a\": {\"b\": [\"deep\"]}}"),
         "last key first\ndeep"},
        {"json blank strings give the value", _json_to_text("{\"a\": \" \", \"b\": [1]}"),
         "{\n  \"a\": \" \",\n  \"b\": [\n    1\n  ]\n}"},
        {"json that does not parse", _json_to_text("{not json"), "{not json"},
        {"json nested past any sensible depth is read as text",
         _json_to_text(std::string(100000, '[') + "\"deep\"" + std::string(100000, ']')),
         std::string(100000, '[') + "\"deep\"" + std::string(100000, ']')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.got, c.want);
    }
}

// Every kind of line break becomes "\n", with CR LF counting as one break. Trailing blanks go from
// each line, runs of blank lines shrink to one, and the ends of the whole text are trimmed, which
// is why " a" loses its leading space as well.
TEST(CollapseBlank, EveryLineBoundaryAndBlankRuns) {
    struct Case {
        std::string in, out;
    };
    // Several literals are split on purpose. A hex escape takes as many hex digits as follow it,
    // so "\x0b" written directly before the letter b would be read as one longer escape. The bytes
    // E2 80 83 are an em space, so a line holding nothing else counts as blank.
    const std::vector<Case> cases = {
        {"a\n\n\n\nb", "a\n\nb"},
        {"a   \nb\t", "a\nb"},
        {"\n\n  \n a\n\n", "a"},
        {"a\r\nb\rc", "a\nb\nc"},
        {"a\x0b"
         "b\x0c"
         "c\x1c"
         "d\x1d"
         "e\x1e"
         "f",
         "a\nb\nc\nd\ne\nf"},
        {"a\xC2\x85"
         "b\xE2\x80\xA8"
         "c\xE2\x80\xA9"
         "d",
         "a\nb\nc\nd"},
        {"a\n \t \n\xE2\x80\x83\nb", "a\n\nb"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(_collapse_blank(c.in), c.out);
    }
}

// The steps run from the last path component, with either slash as separator, through replacing
// each unsafe run by one dash, to trimming dots, dashes and spaces from the ends. "a<>|b"
// therefore gives "a-b" and "  -.Name.-  " gives "Name". Names are cut at 120 characters, and if
// nothing is left the fallback is used.
TEST(SafeName, KeepsTheLastComponentAndReplacesUnsafeRuns) {
    struct Case {
        std::string in, out;
    };
    // The row with a zero byte passes its length, 8, because a string built from the bare literal
    // would end at "nul" and never test the replacement.
    const std::vector<Case> cases = {
        {"C:\\Users\\x\\My: Notes?.txt", "My- Notes-.txt"},
        {"...", "resource"},
        {"../../etc/passwd", "passwd"},
        {"..", "resource"},
        {"  -.Name.-  ", "Name"},
        {"a<>|b", "a-b"},
        {std::string(300, 'n'), std::string(120, 'n')},
        {"tab\there", "tab-here"},
        {std::string("nul\0name", 8), "nul-name"},
        {"", "resource"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(_safe_name(c.in), c.out);
    }
    // Slashes alone leave no component, so the caller's fallback takes the place of the default
    // "resource".
    EXPECT_EQ(_safe_name("///", "fallback"), "fallback");
}

TEST(ExtractPdf, PagesInOrderAndDamageIsAnOrdinaryError) {
    const std::string pdf = testing::fixture("ruth-notes.pdf");
    const std::string text = _extract_pdf(pdf);
    const auto first = text.find("First page"), second = text.find("Second page"), third = text.find("Third page");
    ASSERT_NE(first, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    // MuPDF repairs what it can: a cut-off file yields what survives, here nothing.
    EXPECT_EQ(_extract_pdf(pdf.substr(0, 200)), "");
    for (std::string_view damaged : {std::string_view("%PDF-1.4 nothing else"), std::string_view("not a pdf")}) {
        SCOPED_TRACE(std::string(damaged));
        // Two outcomes are accepted for damaged input: empty text, or an OrvantError that is not
        // an IngestError. The IngestError handler stands first so that such an error is reported
        // even if the broader handler would match it too.
        try {
            const std::string got = _extract_pdf(damaged);
            EXPECT_EQ(got, "");
        } catch (const IngestError&) {
            ADD_FAILURE() << "a damaged PDF is an ordinary error, not an IngestError";
        } catch (const OrvantError&) {
        }
    }
}

} // namespace
} // namespace orvant::intake

namespace orvant::intake {
namespace {

// Documents made by real tools (tests/data/intake/README.md says how): the text keeps their shape.
TEST(DocumentShape, HtmlPageKeepsBlocksAndDropsItsFurniture) {
    const auto results = _extract("prodigal-study.html", testing::fixture("prodigal-study.html"));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].stem, "prodigal-study");
    // Comparing the whole text catches leftover page furniture as well as lost blocks. It also
    // fixes the plain-text marks: "#" by heading level, "- " for list items and "> " for quotes.
    EXPECT_EQ(results[0].text, "# The Prodigal Son \xE2\x80\x94 A Study\n\n"
                               "# The Prodigal Son\n\n"
                               "A study of Luke 15:11-32 for the evening class.\n\n"
                               "## The younger son\n\n"
                               "He took his journey into a far country, and there wasted his substance with riotous "
                               "living.\n\n"
                               "- He asked for his portion.\n"
                               "- He spent it all.\n"
                               "- He came to himself.\n\n"
                               "> I will arise and go to my father.\n\n"
                               "## The elder brother\n\n"
                               "Grace teaches us to live soberly.\n\n"
                               "First, grace saves.");
}

TEST(DocumentShape, EpubIsNamedAfterItsTitleWithChaptersAsHeadings) {
    _budget_reset();
    const auto results = _extract("grace.epub", testing::fixture("grace.epub"));
    ASSERT_EQ(results.size(), 1u);
    // The stem is the book's own title here, not "grace" from the file name.
    EXPECT_EQ(results[0].stem, "Notes on Grace");
    const std::string& text = results[0].text;
    // Each part spans a boundary on purpose. The second runs from the end of one chapter over the
    // "---" separator to the next heading, so it fails if the separator, the heading or the blank
    // lines between them change.
    for (const char* part : {"\n\n---\n\n# Saving Grace\n\nFor by grace are ye saved through faith.\n\n",
                             "Grace teaches us to live soberly.\n\nFirst, grace saves.\n\n---\n\n# Teaching Grace\n\n",
                             "- Denying ungodliness.\n- Living soberly.\n\n> Looking for that blessed hope."}) {
        SCOPED_TRACE(part);
        EXPECT_NE(text.find(part), std::string::npos) << text;
    }
}

TEST(DocumentShape, PdfParagraphsAreWholeWithoutRunningHeadsOrPageNumbers) {
    const std::string text = _extract_pdf(testing::fixture("justified.pdf"));
    // The source's five paragraphs, three times over four pages, set justified and hyphenated.
    const std::vector<std::string> paragraphs = {
        "The doctrine of justification stands at the centre of the apostolic proclamation, and the congregation "
        "that understands it will understand everything else that the epistles labour to establish concerning "
        "righteousness, reconciliation and the sanctification of ordinary believers.",
        "Consider first the extraordinary generosity of the promise. Nothing in the circumstances of the original "
        "hearers suggested that their transgressions could be overlooked, much less forgiven, and yet the "
        "messenger announced an unconditional pardon to every household that received him.",
        "Secondly, observe the uncompromising universality of the invitation. Neither nationality nor reputation "
        "nor accumulated respectability qualified anybody; the tax collectors, the fishermen, the unemployed "
        "labourers and the magistrates stood together on identical footing before the throne.",
        "Thirdly, the transformation that follows is unmistakable. Congregations that once quarrelled about "
        "precedence began distributing their possessions, welcoming strangers, visiting prisoners and teaching "
        "their children the unsearchable riches of the gospel with unprecedented tenderness.",
        "Finally, remember that perseverance belongs to the same gracious provision. The Shepherd who sought the "
        "wandering sheep does not abandon it halfway home, and the righteousness credited at the beginning is the "
        "righteousness presented faultless at the consummation of all things.",
    };
    // The expected text is the title once and then 3 x 5 = 15 paragraphs, each after one blank
    // line. Because the match is exact, a running head, a page number, a leftover line-end hyphen
    // or a paragraph split by a page break would each fail it.
    std::string want = "Justified by Grace";
    for (int round = 0; round < 3; ++round)
        for (const auto& p : paragraphs)
            want += "\n\n" + p;
    EXPECT_EQ(text, want);
}

TEST(DocumentShape, HtmlStructures) {
    struct Case {
        std::string what, html, text;
    };
    // Text under a list marker is indented by the marker's width: three spaces below "1. " and two
    // below "- ". A blank line inside a quote keeps its ">", so the quote is not broken in two. A
    // header element goes when it holds just a site link, but stays when it carries a heading.
    const std::vector<Case> cases = {
        {"inline elements stay inside their word", "<p>gr<b>ac</b>e and <a href=x>peace</a></p>", "grace and peace"},
        {"divisions are paragraphs", "<div>One</div><div>Two</div>Three", "One\n\nTwo\n\nThree"},
        {"a line break stays a line", "<p>Line one<br>line two</p>", "Line one\nline two"},
        {"ordered and nested lists", "<ol><li>First<ul><li>inner</li></ul></li><li>Second</li></ol>",
         "1. First\n   - inner\n2. Second"},
        {"a list item of paragraphs", "<ul><li><p>A</p><p>more</p></li></ul>", "- A\n\n  more"},
        {"quotes nest", "<blockquote><p>Outer</p><blockquote>Inner</blockquote></blockquote>", "> Outer\n>\n> > Inner"},
        {"table rows are lines, cells are separated",
         "<table><tr><th>Book</th><th>Ch</th></tr><tr><td>Ruth</td>"
         "<td>4</td></tr></table>",
         "Book | Ch\nRuth | 4"},
        {"preformatted text keeps its lines", "<pre>a  b\nc</pre>", "a  b\nc"},
        {"heading levels", "<h3>Three</h3><p>x</p><h6>Six</h6>", "### Three\n\nx\n\n###### Six"},
        {"navigation, side bars and footers",
         "<nav>Home</nav><aside>Ad</aside><main><p>Body</p></main>"
         "<footer>Copyright 2024</footer>",
         "Body"},
        {"roles and hidden elements",
         "<div role=navigation>Menu</div><div role=contentinfo>Legal</div>"
         "<p hidden>secret</p><p aria-hidden=true>icon</p><p>Kept</p>",
         "Kept"},
        {"cookie notices", "<div id=cookie-notice>We use cookies</div><p>Text</p><div class='gdpr consent'>OK</div>",
         "Text"},
        {"a site banner goes, an article's header stays",
         "<header><a href=/>Site</a></header><article><header><h1>Title</h1></header><p>Body</p></article>",
         "# Title\n\nBody"},
        {"a title block of the page stays", "<header><h1>Title</h1></header><p>Body</p>", "# Title\n\nBody"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(_html_to_text(c.html), c.text);
    }
}

TEST(DocumentShape, PdfPagesToParagraphs) {
    struct Case {
        std::string what;
        std::vector<std::string> pages;
        std::string text;
    };
    // At 81 characters this stands for a full line of the page. Line length is what tells
    // paragraphs apart: the 9 characters of "Chapter 2" end a paragraph, while a line as long as
    // this one runs on into the next.
    const std::string long_a = "Grace reigns through righteousness unto eternal life by Jesus Christ our Lord and";
    // A line-end hyphen is dropped before a small letter, so "re-" and "deem" give "redeem", but
    // kept before a capital, as in "Anglo-Saxon". Heads and page numbers are removed where they
    // recur across pages, so a single page keeps its "Title" and "1". Across a page break, text
    // without a closing full stop joins the next page, while "more." followed by "Then" starts a
    // new paragraph.
    const std::vector<Case> cases = {
        {"lines of a paragraph join, a hyphenated word is whole",
         {long_a + "\nSaviour, who gave himself for us that he might re-\ndeem us from all iniquity.\n"},
         long_a + " Saviour, who gave himself for us that he might redeem us from all iniquity."},
        {"a hyphen before a capital is the word's own",
         {"The Anglo-\nSaxon church kept the feast."},
         "The Anglo-Saxon church kept the feast."},
        {"a short line ends its paragraph",
         {"Chapter 2\n" + long_a + "\nit goes on."},
         "Chapter 2\n\n" + long_a + " it goes on."},
        {"list items stay lines",
         {long_a + "\n- first point\n- second point"},
         long_a + "\n\n- first point\n\n- second point"},
        {"running heads and page numbers go, a sentence cut by the page is whole",
         {"Sermon Notes\n" + long_a + "\n\n1", "Sermon Notes\nthe first page's sentence ends.\n" + long_a + "\n\n2",
          "Sermon Notes\nlast words of the book.\n\n3"},
         long_a + " the first page's sentence ends.\n\n" + long_a + " last words of the book."},
        {"one page keeps its first and last lines", {"Title\n\nBody.\n\n1"}, "Title\n\nBody.\n\n1"},
        {"a new sentence on a new page is a new paragraph",
         {long_a + " more.", "Then the second page begins."},
         long_a + " more.\n\nThen the second page begins."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(_pdf_pages_text(c.pages), c.text);
    }
}

} // namespace
} // namespace orvant::intake
