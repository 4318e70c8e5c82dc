/*
 * Drives the document and slide routes by handing requests straight to an App, then reads the
 * answers back with independent tools. Word files go through the libxml2 reader, python-docx and
 * LibreOffice; presentations are unzipped, printed to PDF and measured with mutool. The slide
 * tests put fake model servers behind the route and check both the answer and the prompt that was
 * sent. Options and model settings are in place before each App is built, and the model settings,
 * which outlive a test, are put back afterwards. Tests that need an outside program skip when it
 * is not installed.
 */
#include "apps/components.h"
#include "core/files.h"
#include "core/text.h"
#include "desk/failures.h"
#include "export/docx_reader.h"
#include "export/orvant_slides.h"
#include "fakes/hosted_fake.h"
#include "fakes/keyring_session.h"
#include "fakes/model_server_fake.h"
#include "fakes/provider_fake.h"
#include "models/deep.h"
#include "models/keystore.h"
#include "models/prompts.h"
#include "models/providers.h"
#include "service/app.h"
#include "support/child_process.h"
#include "support/requests.h"
#include "support/scoped_settings.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <thread>

namespace orvant::service {
namespace {

namespace fs = std::filesystem;
using testing_support::call;
using testing_support::ChildProcess;
using testing_support::DocxParagraph;
using testing_support::json_of;
using testing_support::TempDir;
using namespace std::string_literals;

constexpr const char* DOCX_TYPE = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

// The name must match in exact case, and the first match wins. A missing header gives an empty
// string, so the caller's comparison fails with a readable difference.
std::string header_of(const Response& r, std::string_view name) {
    for (const auto& [key, value] : r.headers)
        if (key == name)
            return value;
    return {};
}

// Throws when the body is not an archive or has no word/document.xml, so an error answer sent in
// place of a document fails the test at this point.
std::vector<DocxParagraph> paragraphs(const Response& r) {
    return testing_support::read_paragraphs(testing_support::unzip_all(r.body).at("word/document.xml"));
}

DocxParagraph para(std::string style, std::string text) {
    return {std::move(style), std::move(text), false};
}
// The break between two parts is a paragraph of its own, with no text and the default style.
const DocxParagraph PAGE_BREAK{"Normal", "", true};

// Gives each test its own program directory. The options are complete once the constructor has
// run, so a test can build its App from them at once or change them first.
class ExportRoutes : public ::testing::Test {
protected:
    ExportRoutes() { options.program_dir = program_dir.path(); }
    TempDir program_dir;
    Options options;
};

TEST_F(ExportRoutes, ManuscriptDownload) {
    App app(apps::system(), options);
    Response r =
        call(app, "POST", "/api/export-docx",
             Json{{"title", " Grace: Part 1 "}, {"text", "# Grace\n\nINTRODUCTION\n\nProse.\n\n### A sub-point"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, DOCX_TYPE);
    // The colon stays in the document's title but turns into a dash in both file names. The first
    // name is the plain form; the second is percent-encoded UTF-8, where a space becomes %20.
    EXPECT_EQ(header_of(r, "Content-Disposition"),
              "attachment; filename=\"Grace- Part 1.docx\"; filename*=UTF-8''Grace-%20Part%201.docx");
    // The title has lost its outer spaces, and a line in capitals counts as a heading without any
    // mark. In this route "###" gives Heading2, one level higher than in the pipeline document.
    EXPECT_EQ(paragraphs(r), (std::vector<DocxParagraph>{para("Title", "Grace: Part 1"), para("Heading1", "Grace"),
                                                         para("Heading1", "INTRODUCTION"), para("Normal", "Prose."),
                                                         para("Heading2", "A sub-point")}));

    // defaults: the title "Sermon", no text
    Response bare = call(app, "POST", "/api/export-docx", Json::object());
    EXPECT_EQ(paragraphs(bare), std::vector<DocxParagraph>{para("Title", "Sermon")});
    EXPECT_EQ(header_of(bare, "Content-Disposition"),
              "attachment; filename=\"Sermon.docx\"; filename*=UTF-8''Sermon.docx");
    // members of the wrong kind count as missing
    Response odd = call(app, "POST", "/api/export-docx", Json{{"title", 7}, {"text", {1, 2}}});
    EXPECT_EQ(odd.status, 200);
    EXPECT_EQ(paragraphs(odd), std::vector<DocxParagraph>{para("Title", "Sermon")});
}

TEST_F(ExportRoutes, PipelineDownload) {
    App app(apps::system(), options);
    // Five entries of which three are kept. The one with a blank body and the one that is not an
    // object vanish without leaving a heading or a page break, and the one without a name is
    // headed "Section".
    const Json parts = Json::array({Json{{"name", "Research"}, {"body", "## Outline\n\nNotes."}},
                                    Json{{"name", "Topics"}, {"body", "  \n "}}, "not a part",
                                    Json{{"body", "### Detail"}}, Json{{"name", "Manuscript"}, {"body", "Amen."}}});
    Response r = call(app, "POST", "/api/export-docx-all", Json{{"parts", parts}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, DOCX_TYPE);
    // The plain file name cannot hold the em dash and leaves it out, so two spaces meet. The
    // encoded name keeps it as %E2%80%94.
    EXPECT_EQ(header_of(r, "Content-Disposition"), "attachment; filename=\"ORVANT  Full Pipeline.docx\"; "
                                                   "filename*=UTF-8''ORVANT%20%E2%80%94%20Full%20Pipeline.docx");
    // Page breaks stand between parts only, so three kept parts have two. Part names take
    // Heading1, and the marks inside a body keep their own depth: "##" is Heading2 and "###" is
    // Heading3.
    EXPECT_EQ(paragraphs(r),
              (std::vector<DocxParagraph>{para("Title", "ORVANT \u2014 Full Pipeline"), para("Heading1", "Research"),
                                          para("Heading2", "Outline"), para("Normal", "Notes."), PAGE_BREAK,
                                          para("Heading1", "Section"), para("Heading3", "Detail"), PAGE_BREAK,
                                          para("Heading1", "Manuscript"), para("Normal", "Amen.")}));
    Response none = call(app, "POST", "/api/export-docx-all", Json{{"title", "Empty"}, {"parts", "none"}});
    EXPECT_EQ(paragraphs(none), std::vector<DocxParagraph>{para("Title", "Empty")});
}

// ---- the documents in independent readers ----------------------------------------------------

struct Generated {
    // The name also serves as the key of the results below, so it must be unique, and it must end
    // in ".docx" because five characters are cut off to find the converted file.
    std::string file;
    Json body;
    const char* route;
};

// Turns a style id into the name the Python script reports: "Heading1" becomes "Heading 1", while
// "Title" and "Normal" stay as they are.
std::string style_name(const std::string& id) {
    if (id.rfind("Heading", 0) == 0)
        return "Heading " + id.substr(7);
    return id;
}

// Runs a program to its end and returns what it wrote to the output file. An exit code other than
// 0, or none within 120 seconds, is recorded as a failure that does not stop the test: a fatal
// assertion needs a function that returns nothing. Callers therefore still have to check the
// result before they index into it.
std::string run_to_file(const std::string& program, const std::vector<std::string>& args, const fs::path& output,
                        const std::vector<std::string>& env = {}) {
    ChildProcess child(program, env, output, args);
    auto status = child.wait_exit(std::chrono::seconds(120));
    EXPECT_EQ(status, std::optional<int>(0)) << program << ": " << files::read_text_or_empty(output);
    return files::read_text_or_empty(output);
}

TEST_F(ExportRoutes, DocumentsReadBackByPythonDocxAndLibreOffice) {
    const std::string python = "/usr/bin/python3", soffice = "/usr/bin/soffice";
    if (!fs::exists(soffice) || !fs::exists(python))
        GTEST_SKIP() << "python3-docx and LibreOffice come with scripts/install-deps";
    App app(apps::system(), options);
    TempDir dir;
    // One document for each kind of trouble: line breaks and tabs, several parts with characters
    // XML must escape, control characters, and Greek with its accents. The s suffix on the control
    // text matters: as a plain C string it would end at the NUL, after "Before".
    const std::vector<Generated> documents = {
        {"manuscript.docx",
         {{"title", "Grace"},
          {"text", "# Grace\n\nINTRODUCTION\n\nFor God so loved.\nA line\tand a tab.\n\n### A sub-point"}},
         "/api/export-docx"},
        {"pipeline.docx",
         {{"parts",
           {{{"name", "Research"}, {"body", "## Outline\n\nNotes & <more>."}},
            {{"name", "Outline"}, {"body", "POINT ONE: THE GIFT\n\nBody."}},
            {{"name", "Manuscript"}, {"body", "Amen."}}}}},
         "/api/export-docx-all"},
        {"controls.docx",
         {{"title", "Con\ftrol"}, {"text", "Before\0after\f form feed.\n\nNext\x01."s}},
         "/api/export-docx"},
        {"greek.docx", {{"title", "Χάρις καὶ εἰρήνη"}, {"text", "Ἐν ἀρχῇ ἦν ὁ λόγος."}}, "/api/export-docx"},
    };
    std::vector<std::string> paths;
    std::map<std::string, std::vector<DocxParagraph>> ours;
    for (const auto& d : documents) {
        Response r = call(app, "POST", d.route, d.body);
        ASSERT_EQ(r.status, 200) << d.file;
        files::write_whole(dir.path() / d.file, r.body);
        paths.push_back((dir.path() / d.file).string());
        // What our own reader finds becomes the expected value for both outside readers, so all
        // three have to agree on the same bytes.
        ours[d.file] = paragraphs(r);
    }
    // Control characters are taken out with nothing put in their place: "Con\ftrol" closes up to
    // "Control", and the NUL between "Before" and "after" leaves no gap.
    EXPECT_EQ(ours["controls.docx"],
              (std::vector<DocxParagraph>{para("Title", "Control"), para("Normal", "Beforeafter form feed."),
                                          para("Normal", "Next.")}));

    // python-docx: the style names and texts as a DOCX reader sees them
    std::vector<std::string> args = {ORVANT_TEST_DATA_DIR "/export/read_docx.py"};
    // The script gets all paths in one run and answers with one JSON object, keyed by file name.
    args.insert(args.end(), paths.begin(), paths.end());
    const std::string seen = run_to_file(python, args, dir.path() / "python.json");
    auto parsed = json_text::parse(seen);
    ASSERT_TRUE(parsed) << seen;
    for (const auto& [file, list] : ours) {
        SCOPED_TRACE(file);
        Json want = Json::array();
        // Our reader keeps a page break as a flag beside an empty text, while the script's text
        // has a line feed for it, so one is added to the expected text.
        for (const auto& p : list)
            want.push_back({{"style", style_name(p.style)},
                            {"text", p.text + (p.page_break ? "\n" : "")},
                            {"page_break", p.page_break}});
        EXPECT_EQ((*parsed)[file], want);
    }
    EXPECT_EQ((*parsed)["pipeline.docx"][0]["style"], "Title");
    EXPECT_EQ((*parsed)["pipeline.docx"][1]["page_break"], false); // none before the first part

    // LibreOffice opens each one and finds our text, paragraph by paragraph
    const fs::path out = dir.path() / "txt";
    // A profile inside the temporary directory keeps this run apart from the user's own
    // LibreOffice settings and from an instance that may already be open.
    std::vector<std::string> convert = {"-env:UserInstallation=file://" + (dir.path() / "profile").string(),
                                        "--headless",
                                        "--convert-to",
                                        "txt:Text (encoded):UTF8",
                                        "--outdir",
                                        out.string()};
    convert.insert(convert.end(), paths.begin(), paths.end());
    // The returned log is not needed here, since the converted files are what gets checked. HOME
    // points into the temporary directory as well.
    run_to_file(soffice, convert, dir.path() / "soffice.log", {"HOME=" + dir.path().string()});
    for (const auto& [file, list] : ours) {
        SCOPED_TRACE(file);
        // The exported text begins with the UTF-8 byte order mark. A missing file reads as empty
        // and so can never equal the expected text, not even for an empty document.
        std::string want = "\xEF\xBB\xBF";
        for (const auto& p : list)
            want += p.text + "\n";
        // Cutting five characters removes ".docx": "greek.docx" becomes "greek.txt".
        const fs::path txt = out / (file.substr(0, file.size() - 5) + ".txt");
        EXPECT_EQ(files::read_text_or_empty(txt), want);
    }
}

// ---- the two layouts, in python-docx and as LibreOffice prints them --------------------------

// The text of each page of a PDF, through MuPDF's own tool.
std::vector<std::string> pdf_pages(const fs::path& pdf, const fs::path& dir) {
    // The tool puts the page number in place of %d, so "reading.pdf" gives "reading-1.txt",
    // "reading-2.txt" and so on. The stem in front keeps several PDFs apart in one directory.
    const fs::path pattern = dir / (pdf.stem().string() + "-%d.txt");
    run_to_file("/usr/bin/mutool", {"draw", "-q", "-F", "txt", "-o", pattern.string(), pdf.string()},
                dir / (pdf.stem().string() + ".log"));
    std::vector<std::string> pages;
    // Pages count from 1 and the first missing number ends the list. If the tool wrote nothing the
    // list is empty, so callers check its size. The directory must not hold pages of an earlier,
    // longer PDF with the same stem, as those would be added.
    for (int n = 1;; ++n) {
        const fs::path page = dir / (pdf.stem().string() + "-" + std::to_string(n) + ".txt");
        if (!fs::exists(page))
            break;
        pages.push_back(files::read_text_or_empty(page));
    }
    return pages;
}

// Converts all the files in one run and leaves "name.pdf" in the directory for each "name.docx" or
// "name.pptx". A failed run does not stop the test from here, so callers assert that the PDF
// exists and print soffice.log when it does not.
void convert_to_pdf(const std::vector<std::string>& paths, const fs::path& dir) {
    std::vector<std::string> convert = {"-env:UserInstallation=file://" + (dir / "profile").string(),
                                        "--headless",
                                        "--convert-to",
                                        "pdf",
                                        "--outdir",
                                        dir.string()};
    convert.insert(convert.end(), paths.begin(), paths.end());
    run_to_file("/usr/bin/soffice", convert, dir / "soffice.log", {"HOME=" + dir.string()});
}

TEST_F(ExportRoutes, LayoutsInPythonDocxAndPrintedByLibreOffice) {
    for (const char* tool : {"/usr/bin/python3", "/usr/bin/soffice", "/usr/bin/mutool"})
        if (!fs::exists(tool))
            GTEST_SKIP() << tool << " comes with scripts/install-deps";
    App app(apps::system(), options);
    TempDir dir;
    const std::string manuscript = files::read_text_or_empty(ORVANT_TEST_DATA_DIR "/export/manuscript.md");
    // A missing data file reads as empty; without this stop the checks below would fail for
    // reasons that hide the cause.
    ASSERT_FALSE(manuscript.empty());
    // One request and the body type size expected from it, in points. A null layout means the
    // member is left out of the request.
    struct Layout {
        std::string file;
        Json layout;
        double body_pt;
    };
    // " Pulpit " shows that outer spaces and case do not matter. No layout and an unknown one both
    // end up with the 12 points of the reading layout.
    const std::vector<Layout> layouts = {{"reading.docx", "reading", 12},
                                         {"pulpit.docx", " Pulpit ", 16},
                                         {"default.docx", nullptr, 12},
                                         {"unknown.docx", "poster", 12}};
    std::vector<std::string> paths;
    for (const auto& l : layouts) {
        Json body = {{"title", "Loved Into Life"}, {"text", manuscript}, {"author", "Ruth Ames"}};
        // The key is added only when there is a value, so the default case tests an absent member
        // and not a null one.
        if (!l.layout.is_null())
            body["layout"] = l.layout;
        Response r = call(app, "POST", "/api/export-docx", body);
        ASSERT_EQ(r.status, 200) << l.file;
        files::write_whole(dir.path() / l.file, r.body);
        paths.push_back((dir.path() / l.file).string());
    }
    std::vector<std::string> args = {ORVANT_TEST_DATA_DIR "/export/read_back_docx.py"};
    args.insert(args.end(), paths.begin(), paths.end());
    const std::string seen = run_to_file("/usr/bin/python3", args, dir.path() / "python.json");
    auto parsed = json_text::parse(seen);
    ASSERT_TRUE(parsed) << seen;
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.file);
        const Json& doc = (*parsed)[l.file];
        EXPECT_EQ(doc["body_pt"], l.body_pt);
        EXPECT_EQ(doc["author"], "Ruth Ames");
        EXPECT_EQ(doc["title"], "Loved Into Life");
        EXPECT_EQ(doc["subject"], "Sermon manuscript");
        EXPECT_EQ(doc["footer_fields"], Json::array({"PAGE", "NUMPAGES"}));
        EXPECT_EQ(doc["different_first_page"], true);
        // The first page has a header of its own, and it is empty because the title already stands
        // in the text there. The running header holds the title followed by a tab.
        EXPECT_EQ(doc["first_page_header"], "");
        EXPECT_NE(doc["header"].get<std::string>().find("Loved Into Life\t"), std::string::npos) << doc["header"];

        int titles = 0, numbered = 0, scripture = 0, references = 0;
        bool italic_agapao = false, bold_settled = false;
        for (const auto& p : doc["paragraphs"]) {
            const std::string text = p["text"];
            // Neither the asterisks of Markdown emphasis nor straight double quotes may be left in
            // the text of a paragraph.
            EXPECT_EQ(text.find('*'), std::string::npos) << text;
            EXPECT_EQ(text.find('"'), std::string::npos) << text;
            // Adding the comparison counts the paragraphs whose whole text is the title. Exactly
            // one is allowed, so the title must not come back as a heading.
            titles += text == "Loved Into Life";
            numbered += p["numbered"].get<bool>();
            scripture += p["style"] == "Scripture";
            references += p["style"] == "Scripture Reference";
            for (const auto& r : p["runs"]) {
                // The run's text must equal the word exactly. Italics that spilled over to a
                // neighbouring word or space would make a longer run and leave the flag false.
                italic_agapao |= r["text"] == "agapa\u014D" && r["italic"] == true;
                bold_settled |= r["text"] == "settled purpose" && r["bold"] == true;
            }
        }
        EXPECT_EQ(titles, 1);
        EXPECT_EQ(numbered, 6); // three points and their three nested lines
        EXPECT_EQ(scripture, 2);
        EXPECT_EQ(references, 2);
        EXPECT_TRUE(italic_agapao);
        EXPECT_TRUE(bold_settled);
    }

    convert_to_pdf(paths, dir.path());
    std::map<std::string, std::vector<std::string>> printed;
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.file);
        const fs::path pdf = dir.path() / (l.file.substr(0, l.file.size() - 5) + ".pdf");
        ASSERT_TRUE(fs::exists(pdf)) << files::read_text_or_empty(dir.path() / "soffice.log");
        const auto pages = pdf_pages(pdf, dir.path());
        ASSERT_GE(pages.size(), 2u);
        // The total comes from the pages mutool really found, so the page count LibreOffice prints
        // in the footer is checked against the PDF. With 7 pages the first must say "page 1 of 7".
        const std::string of = " of " + std::to_string(pages.size());
        for (std::size_t n = 0; n < pages.size(); ++n) {
            SCOPED_TRACE(n + 1);
            EXPECT_NE(pages[n].find("page " + std::to_string(n + 1) + of), std::string::npos) << pages[n];
            // the title heads every page but the first, which has it as its title
            EXPECT_EQ(pages[n].find("Loved Into Life"), n == 0 ? pages[n].find("Loved Into Life") : 0u) << pages[n];
        }
        // The comparison in the loop sets the first page against itself and so cannot fail there;
        // this line is what checks the title on that page.
        EXPECT_NE(pages[0].find("Loved Into Life"), std::string::npos);
        printed[l.file] = pages;
        // the faces named have their metric twins here: nothing falls back to another face
        const std::string fonts =
            run_to_file("/usr/bin/mutool", {"info", "-F", pdf.string()}, dir.path() / (pdf.stem().string() + ".fonts"));
        const std::string face = l.file == "pulpit.docx" ? "+LiberationSans" : "+LiberationSerif";
        // Walks through the tool's font list. The text searched for is 10 characters long, so the
        // name starts at + 10 and runs to the next quote. The plus sign in the face follows the
        // tag that a PDF puts before the name of an embedded subset.
        std::size_t faces = 0;
        for (std::size_t at = fonts.find("TrueType '"); at != std::string::npos;
             at = fonts.find("TrueType '", at + 1)) {
            ++faces;
            EXPECT_NE(fonts.substr(at, fonts.find('\'', at + 10) - at).find(face), std::string::npos) << fonts;
        }
        EXPECT_GE(faces, 3u) << fonts; // regular, bold and italic
    }
    // the larger type and the sections on pages of their own take more paper
    EXPECT_GT(printed["pulpit.docx"].size(), printed["reading.docx"].size());
    EXPECT_EQ(printed["default.docx"].size(), printed["reading.docx"].size());
}

// ---- slides ------------------------------------------------------------------------------------

const std::string MANUSCRIPT = "Born Again. " + std::string(240, 'x') + " John 3:16 is the heart of it.";

// A reply as a chat model may write it, with the JSON inside a code fence. The scripture slide has
// a reference but no text, which leaves the filling to the route, and the title slide comes last
// so that tests can see whether the order is kept.
std::string slides_reply() {
    return "```json\n" +
           Json{{"slides",
                 {{{"type", "point"}, {"heading", "God Gave"}, {"lines", {"His only Son", "Out of love"}}, {"ref", ""}},
                  {{"type", "scripture"}, {"heading", ""}, {"lines", Json::array()}, {"ref", "John 3:16"}},
                  {{"type", "title"}, {"heading", "Born Again"}, {"lines", Json::array()}, {"ref", "John 3"}}}}}
               .dump() +
           "\n```";
}

// Puts a fake chat server and a fake image server behind the slides route. The servers are
// members, so they exist before SetUp asks for their addresses. The model settings are shared by
// the whole process, which is why TearDown has to undo them.
class SlidesRoute : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The chapter store's location is fixed at its first use.
        testing_support::change_settings(
            [](settings::Settings& s) { s.vault_kjv = ORVANT_TEST_DATA_DIR "/export/kjv"; });
    }
    void SetUp() override {
        models::_set_data_dir(dir.path());
        models::LocalSettings s;
        s.LOCAL_URL = model.chat_url();
        s.COMFYUI_FREE_URL = image.free_url();
        s.LOCAL_TIMEOUT = 20;
        // No settling time, so the tests do not wait for it.
        s.FREE_SETTLE_SECONDS = 0;
        models::_set_settings(s);
        options.program_dir = program_dir.path();
    }
    // Runs before the members are destroyed. Without it later tests in the same process would keep
    // a data directory and server addresses that no longer exist.
    void TearDown() override {
        models::_set_data_dir(std::nullopt);
        models::_set_settings(models::LocalSettings{});
    }

    // Sends a JSON body to the slides route and, where a test needs it, extra request headers.
    Response slides(const App& app, const Json& body, Headers headers = {}) {
        return app.handle(testing_support::make_request("POST", "/api/slides", body.dump(), std::move(headers)));
    }

    TempDir dir, program_dir;
    Options options;
    fakes::FakeModelServer model;
    fakes::FakeImageServer image;
};

TEST_F(SlidesRoute, SlidesFromTheLocalModel) {
    App app(apps::system(), options);
    // The reply has to be queued before the request that will use it.
    model.push_chat(fakes::ChatScript::pieces({slides_reply()}));
    Response r = slides(app, Json{{"title", " Born Again "}, {"text", MANUSCRIPT + "\n\n"}});
    ASSERT_EQ(r.status, 200);
    // The model sent no verse text. These lines come from the King James files that SetUpTestSuite
    // points to, already wrapped in two.
    const std::vector<std::string> verse = {
        "For God so loved the world, that he gave his only begotten Son, that whosoever believeth",
        "in him should not perish, but have everlasting life."};
    const Json want_slides = Json::parse(R"([
        {"type":"point","heading":"God Gave","lines":["His only Son","Out of love"],"ref":""},
        {"type":"scripture","heading":"","lines":[],"ref":"John 3:16"},
        {"type":"title","heading":"Born Again","lines":[],"ref":"John 3"}])");
    // Only the scripture slide's lines may differ from the reply. The slides keep the model's
    // order here, with the title slide third.
    Json filled = want_slides;
    filled[1]["lines"] = verse;
    // The propresenter text opens with "Born Again" and has it only once, and the reference
    // follows the verse after a dash. The outline keeps the order of the slides, puts references
    // in brackets and heads the scripture slide, which has no heading, with the word SCRIPTURE.
    EXPECT_EQ(json_of(r),
              (Json{{"slides", filled},
                    {"propresenter", "Born Again\n\nGod Gave\nHis only Son\nOut of love\n\n" + verse[0] + "\n" +
                                         verse[1] + "\n\u2014 John 3:16"},
                    {"outline", "## God Gave\n  \u2022 His only Son\n  \u2022 Out of love\n\n"
                                "## SCRIPTURE [John 3:16]\n  \u2022 " +
                                    verse[0] + "\n  \u2022 " + verse[1] + "\n\n## Born Again [John 3]\n"}}));
    // one call: the prompt alone, with the stripped title and manuscript, and no system prompt
    auto sent = model.chat_bodies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(
        sent[0]["messages"],
        Json::array({Json{{"role", "user"}, {"content", exports::build_slides_prompt("Born Again", MANUSCRIPT)}}}));

    // another translation: the reference alone
    model.push_chat(fakes::ChatScript::pieces({slides_reply()}));
    // No title is sent, so the prompt checked below has to carry the default "Sermon".
    Json web = json_of(slides(app, Json{{"text", MANUSCRIPT}, {"translation", "WEB"}}));
    EXPECT_EQ(web["slides"][1]["lines"], Json::array({"John 3:16"}));
    EXPECT_NE(model.chat_bodies().at(1)["messages"][0]["content"].get<std::string>().find(
                  "Scripture translation to assume: WEB.\n\nSERMON TITLE: Sermon\n"),
              std::string::npos);
    // "kjv" in any case is the King James text
    model.push_chat(fakes::ChatScript::pieces({slides_reply()}));
    EXPECT_EQ(json_of(slides(app, Json{{"text", MANUSCRIPT}, {"translation", " kJv "}}))["slides"][1]["lines"], verse);
}

TEST_F(SlidesRoute, ShortDraftsUnusableRepliesAndFailures) {
    App app(apps::system(), options);
    const Json draft_first = {{"error", "Write a draft first."}, {"slides", Json::array()}};
    // 199 characters once stripped (counted in characters, not bytes)
    const std::string short_text = "  " + std::string(150, 'x') + std::string(48, 'e') + "\u00e9" + "  ";
    // 150 + 48 + 1 makes 199 characters, but the accented letter takes two bytes in UTF-8, so the
    // stripped text is 200 bytes long. A limit counted in bytes would let it through.
    EXPECT_EQ(json_of(slides(app, Json{{"text", short_text}})), draft_first);
    EXPECT_EQ(json_of(slides(app, Json{{"text", std::string(199, 'x')}})), draft_first);
    EXPECT_EQ(json_of(slides(app, Json{{"text", "   " + std::string(199, 'x') + "\n\n"}})), draft_first);
    EXPECT_EQ(json_of(slides(app, Json::object())), draft_first);
    // The length is checked before the model is called, so none of the short drafts cost a
    // request.
    EXPECT_EQ(model.chat_count(), 0u);

    // a reply without slides: empty lists and texts, no error
    model.push_chat(fakes::ChatScript::pieces({"I cannot make slides today."}));
    // Exactly 200 characters is the shortest draft that gets through, one more than those refused
    // above.
    Response unusable = slides(app, Json{{"text", std::string(200, 'x')}});
    EXPECT_EQ(unusable.status, 200);
    EXPECT_EQ(json_of(unusable), (Json{{"slides", Json::array()}, {"propresenter", ""}, {"outline", ""}}));

    // a failing model: the calm sentence, never the raw error
    model.stop();
    // Both configured servers are gone now, so the request has nothing left to answer it.
    image.stop();
    ::testing::internal::CaptureStderr();
    Response failed = slides(app, Json{{"text", MANUSCRIPT}});
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(failed.status, 200);
    // The failure still comes as status 200 with an empty list of slides, so the page gets the
    // same shape as for a short draft. The detail goes to stderr alone.
    EXPECT_EQ(json_of(failed), (Json{{"error", desk::DESK_BUSY_MSG}, {"slides", Json::array()}}));
    EXPECT_NE(log.find("model call failed: "), std::string::npos) << log;
}

TEST_F(SlidesRoute, WithoutTheSlidesComponent) {
    // Has to be set before the App is built, because the line about a component left out is
    // printed while it is being built.
    options.without = {"slides"};
    ::testing::internal::CaptureStdout();
    App app(apps::system(), options);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("[orvant] slides unavailable: left out of this run\n"), std::string::npos) << printed;
    // The draft is long enough to pass the length check, so the error can only come from the
    // missing component.
    EXPECT_EQ(json_of(slides(app, Json{{"text", MANUSCRIPT}})),
              (Json{{"error", "slides module unavailable"}, {"slides", Json::array()}}));
    EXPECT_EQ(model.chat_count(), 0u);
}

TEST_F(SlidesRoute, BuiltServiceHasNoSlidesUnavailableLine) {
    ::testing::internal::CaptureStdout();
    App app(apps::system(), options);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.find("slides unavailable"), std::string::npos) << printed;
    EXPECT_TRUE(app.has("slides"));
}

// Runs the fake servers as a separate program, reads their addresses from its output, and follows
// one deck from the slides route into the presentation file.
TEST_F(SlidesRoute, TheFakesProgramMakesADeckForThePresentationFile) {
    const fs::path output = dir.path() / "fakes.out";
    ChildProcess fakes(ORVANT_FAKES_PROGRAM, {}, output);
    std::string printed;
    // Polls the output for at most 200 times 25 ms, which is 5 seconds of waiting, until the
    // awaited line appears. If it never does, the loop simply ends and the assertion on the
    // address prints what was there.
    for (int i = 0; i < 200 && printed.find("ORVANT_PRO_SERVER=") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        printed = files::read_text_or_empty(output);
    }
    // Finds "NAME=value" in the output and returns the part up to the end of the line. With no
    // line end after it, the value runs to the end of the text; an unknown name gives an empty
    // string. The search matches anywhere, so a name must not be the tail of another one printed
    // earlier.
    auto value = [&](const std::string& name) {
        const auto at = printed.find(name + "=");
        if (at == std::string::npos)
            return std::string();
        const auto from = at + name.size() + 1;
        return printed.substr(from, printed.find('\n', from) - from);
    };
    ASSERT_FALSE(value("ORVANT_LOCAL_URL").empty()) << printed;
    // Replaces the settings made in SetUp, so the requests go to the separate program and not to
    // the fixture's own fakes. TearDown resets these too.
    models::LocalSettings s;
    s.LOCAL_URL = value("ORVANT_LOCAL_URL");
    s.COMFYUI_FREE_URL = value("ORVANT_COMFYUI_FREE_URL");
    s.LOCAL_TIMEOUT = 20;
    s.FREE_SETTLE_SECONDS = 0;
    models::_set_settings(s);

    App app(apps::system(), options);
    const Json answer = json_of(slides(app, Json{{"title", "Loved Into Life"}, {"text", MANUSCRIPT}}));
    // Stops here when the deck is too small, before the lines below index into it.
    ASSERT_GE(answer["slides"].size(), 5u) << answer.dump();
    EXPECT_FALSE(answer.contains("error")) << answer.dump();
    EXPECT_EQ(answer["slides"][0]["type"], "title");
    EXPECT_EQ(answer["slides"][1]["ref"], "John 3:16");
    EXPECT_EQ(answer["slides"][1]["lines"][0],
              "For God so loved the world, that he gave his only begotten Son, that whosoever believeth");
    EXPECT_NE(answer["propresenter"].get<std::string>().find("\u2014 John 3:16"), std::string::npos);

    // The slides go on exactly as the first route returned them, which shows that one route's
    // answer is valid input for the other.
    Response file =
        call(app, "POST", "/api/slides-pptx", Json{{"title", "Loved Into Life"}, {"slides", answer["slides"]}});
    EXPECT_EQ(file.status, 200);
    const auto entries = testing_support::unzip_all(file.body);
    // John 3:16-21 fills more than one slide
    EXPECT_GT(testing_support::attribute_values(entries.at("ppt/presentation.xml"), "sldId", "id").size(),
              answer["slides"].size());
}

TEST_F(SlidesRoute, DeepThinkTakesTheProvider) {
    fakes::KeyringSession::shared();
    fakes::FakeProvider provider;
    // The provider's address and key must be set and its reply queued before the request is sent.
    models::set_config(std::nullopt, provider.base_url(), "fake-model", "sk-slides");
    provider.push(fakes::ProviderReply::reply(slides_reply()));
    App app(apps::system(), options);
    // The x-orvant-deep header goes with this request, and the checks below find one call at the
    // provider and none at the local model.
    Response r = slides(app, Json{{"title", "Born Again"}, {"text", MANUSCRIPT}}, {{"x-orvant-deep", "1"}});
    Json answer = json_of(r);
    ASSERT_EQ(answer["slides"].size(), 3u) << answer.dump();
    // The reply held no verse lines, so the two found here show that the King James text is filled
    // in for the provider's reply as well.
    EXPECT_EQ(answer["slides"][1]["lines"].size(), 2u);
    auto sent = provider.requests();
    ASSERT_EQ(sent.size(), 1u);
    const Json messages = Json::parse(sent[0].body)["messages"];
    // no system prompt of its own: the provider call puts its standard one first
    EXPECT_EQ(
        messages,
        Json::array({Json{{"role", "system"}, {"content", models::_system_text(models::build_system())}},
                     Json{{"role", "user"}, {"content", exports::build_slides_prompt("Born Again", MANUSCRIPT)}}}));
    EXPECT_EQ(model.chat_count(), 0u);
}

// ---- the presentation file ---------------------------------------------------------------------

constexpr const char* PPTX_TYPE = "application/vnd.openxmlformats-officedocument.presentationml.presentation";

// John 3:16-20 as the Scripture fill wraps it, 122 words.
std::vector<std::string> long_passage() {
    return exports::wrap_words(
        "For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him should not "
        "perish, but have everlasting life. For God sent not his Son into the world to condemn the world; but that "
        "the world through him might be saved. He that believeth on him is not condemned: but he that believeth not "
        "is condemned already, because he hath not believed in the name of the only begotten Son of God. And this "
        "is the condemnation, that light is come into the world, and men loved darkness rather than light, because "
        "their deeds were evil. For every one that doeth evil hateth the light, neither cometh to the light, lest "
        "his deeds should be reproved.");
}

TEST_F(ExportRoutes, PresentationFileImpressPrintsSlideBySlide) {
    App app(apps::system(), options);
    // The title slide is third and must move to the front, the long passage must run over several
    // slides, and the last element is a string, not a slide.
    const Json slides = Json::array(
        {Json{{"type", "point"}, {"heading", "God Gave"}, {"lines", {"His only Son", "Out of love"}}, {"ref", ""}},
         Json{{"type", "scripture"}, {"heading", ""}, {"lines", long_passage()}, {"ref", "John 3:16-20"}},
         Json{{"type", "title"}, {"heading", "Born Again"}, {"lines", Json::array()}, {"ref", "John 3"}},
         Json{{"type", "quote"}, {"heading", ""}, {"lines", {"Love gives."}}, {"ref", ""}}, "not a slide"});
    const Json body = {{"title", " Born Again: John 3 "}, {"slides", slides}};
    Response r = call(app, "POST", "/api/slides-pptx", body);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, PPTX_TYPE);
    EXPECT_EQ(header_of(r, "Content-Disposition"),
              "attachment; filename=\"Born Again- John 3.pptx\"; filename*=UTF-8''Born%20Again-%20John%203.pptx");
    const auto entries = testing_support::unzip_all(r.body);
    for (const auto& [name, data] : entries)
        EXPECT_EQ(testing_support::xml_problem(data), "") << name;

    // the preview's pages are the file's slides
    const Json pages = json_of(call(app, "POST", "/api/slides-pages", body))["slides"];
    ASSERT_TRUE(pages.is_array());
    std::vector<std::string> refs;
    for (const auto& p : pages)
        refs.push_back(p["type"].get<std::string>() + ":" + p["ref"].get<std::string>());
    // The least possible is 6: the title, the point, two pages of scripture, the quote and the
    // blank one. Checked first because refs[3] is read below.
    ASSERT_GE(pages.size(), 6u) << pages.dump();
    EXPECT_EQ(refs[0], "title:John 3");
    EXPECT_EQ(refs[1], "point:");
    EXPECT_EQ(refs[2], "scripture:John 3:16-20");
    EXPECT_EQ(refs[3], "scripture:John 3:16-20 (cont.)");
    EXPECT_EQ(refs.back(), "blank:"); // the element that was not a slide
    EXPECT_EQ(testing_support::attribute_values(entries.at("ppt/presentation.xml"), "sldId", "id").size(),
              pages.size());
    // nothing to make slides of: the title slide alone
    const Json alone = json_of(call(app, "POST", "/api/slides-pages", Json{{"slides", "none"}}))["slides"];
    EXPECT_EQ(alone, Json::parse(R"([{"type":"title","heading":"Sermon","lines":[],"ref":"","continued":false}])"));

    // Placed after the checks on the answer itself, so those still run where the tools are
    // missing.
    for (const char* tool : {"/usr/bin/soffice", "/usr/bin/mutool"})
        if (!fs::exists(tool))
            GTEST_SKIP() << tool << " comes with scripts/install-deps";
    TempDir dir;
    const fs::path pptx = dir.path() / "deck.pptx";
    files::write_whole(pptx, r.body);
    convert_to_pdf({pptx.string()}, dir.path());
    ASSERT_TRUE(fs::exists(dir.path() / "deck.pdf")) << files::read_text_or_empty(dir.path() / "soffice.log");
    const auto printed = pdf_pages(dir.path() / "deck.pdf", dir.path());
    // The loop indexes both lists with the same number, so a difference in length has to stop the
    // test.
    ASSERT_EQ(printed.size(), pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(i + 1);
        // The printed page breaks its text wherever a row ends. With each stretch of white space
        // reduced to one space, a line that was wrapped can still be found whole.
        const std::string flat = text::collapse_ws(printed[i]);
        if (!pages[i]["ref"].get<std::string>().empty()) {
            EXPECT_NE(flat.find(pages[i]["ref"].get<std::string>()), std::string::npos) << flat;
        }
        for (const auto& line : pages[i]["lines"])
            EXPECT_NE(flat.find(text::collapse_ws(line.get<std::string>())), std::string::npos) << flat;
    }

    // every line of text lies on its slide (13.333 by 7.5 inches), above the reference at the foot
    run_to_file("/usr/bin/mutool",
                {"draw", "-q", "-F", "stext.json", "-o", (dir.path() / "deck.json").string(),
                 (dir.path() / "deck.pdf").string()},
                dir.path() / "stext.log");
    auto layout = json_text::parse(files::read_text_or_empty(dir.path() / "deck.json"));
    ASSERT_TRUE(layout && layout->contains("pages")) << files::read_text_or_empty(dir.path() / "deck.json");
    for (std::size_t i = 0; i < (*layout)["pages"].size(); ++i) {
        SCOPED_TRACE(i + 1);
        const std::string ref = pages[i]["ref"];
        for (const auto& block : (*layout)["pages"][i]["blocks"]) {
            // A block without lines of text counts as an empty list and is passed over.
            for (const auto& line : block.value("lines", Json::array())) {
                const Json& box = line["bbox"];
                // The box gives its upper left corner and its size, with y growing downwards, so
                // the lower edge is y + h.
                const double top = box["y"], bottom = top + box["h"].get<double>();
                const double left = box["x"], right = left + box["w"].get<double>();
                const std::string said = line.value("text", "");
                EXPECT_GE(top, 0.0) << said;
                // Positions are in points, 72 to the inch: 7.5 inches are 540 points and 13.333
                // inches are 960.
                EXPECT_LE(bottom, 540.0) << said;
                EXPECT_GE(left, 0.0) << said;
                EXPECT_LE(right, 960.0) << said;
                // Leaves out the lines that belong to the reference itself. It looks for the
                // printed line inside the reference, and not the other way round, so a reference
                // printed in several pieces is left out piece by piece. The rest must end above 6
                // times 72 = 432 points.
                if (pages[i]["type"] == "scripture" && !ref.empty() && ref.find(said) == std::string::npos) {
                    EXPECT_LE(bottom, 432.0) << said; // the reference's box begins 6 inches down
                }
            }
        }
    }
}

} // namespace
} // namespace orvant::service
