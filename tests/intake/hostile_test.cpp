// Hostile uploads through the driver: each is refused with its sentence or contained, and the process
// never holds much more than the upload and the decompression budget.
#include "core/files.h"
#include "intake/driver.h"
#include "intake/extract.h"
#include "intake/support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace orvant::intake {
namespace {

using orvant::testing_support::TempDir;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;
constexpr std::uint64_t MiB = 1u << 20;

// 520 MiB (the upload plus the budget) and 100 MB of working room.
constexpr long PEAK_RSS_LIMIT_KB = (520 * 1024) + (100'000'000 / 1024);

// On Linux `ru_maxrss` is counted in kilobytes, the unit of PEAK_RSS_LIMIT_KB. It is a high-water
// mark for the whole process and does not fall when memory is freed.
long peak_rss_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

class Hostile : public ::testing::Test {
protected:
    TempDir dir;
    // `run` passes this indexer to the driver by reference, so the fixture owns it for longer than
    // any ingest call.
    std::unique_ptr<Indexer> absent = folder_indexer(std::nullopt);
    fs::path uploads() const { return dir.path() / "Resources" / "Uploaded Library"; }
    // Ingests one upload with stdout captured. Both paths must end the capture, because GoogleTest
    // allows one stdout capture at a time and would abort on the next call to `run` if the last
    // were still open. The exception is rethrown so that `refusal` or the test can read it.
    Json run(const std::string& name, const std::string& data) {
        ::testing::internal::CaptureStdout();
        Json result;
        try {
            result = ingest(dir.path(), name, data, "local", false, IngestSeams{*absent, dir.path() / "authors.json"});
        } catch (...) {
            ::testing::internal::GetCapturedStdout();
            throw;
        }
        ::testing::internal::GetCapturedStdout();
        return result;
    }
    // Turns the outcome into text, so a test can compare an exact refusal; an upload that goes
    // through gives "(accepted)".
    std::string refusal(const std::string& name, const std::string& data) {
        try {
            run(name, data);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(accepted)";
    }
    // The limit works out at 532480 + 97656 = 630136 KB. The peak belongs to the process, so when
    // several tests share one run, a test can fail here because of memory that an earlier one
    // used.
    void TearDown() override { EXPECT_LE(peak_rss_kb(), PEAK_RSS_LIMIT_KB); }
};

const std::string BUDGET(BUDGET_MESSAGE);

TEST_F(Hostile, GzipOfOneGibibyteOfZeros) {
    const std::string bomb = testing::gzip(std::string(MiB, '\0'), 1024);
    // A small upload matters here: it shows that the refusal comes from what the data unpacks to,
    // not from the size of the file sent.
    ASSERT_LT(bomb.size(), 8 * MiB);
    EXPECT_EQ(refusal("zeros.txt.gz", bomb), BUDGET);
    // The same bytes again, under a name with no inner extension left once ".gz" is gone.
    EXPECT_EQ(refusal("zeros.gz", bomb), BUDGET);
}

TEST_F(Hostile, ZipWhoseEntriesShareOneCompressedBody) {
    testing::RawMember body;
    {
        // The inner scope frees these 50 MiB before the archive is ingested, so they are not held
        // on top of what unpacking needs.
        const std::string zeros(50 * MiB, '\0');
        body = {"a.txt", testing::deflate_raw(zeros), 8, testing::crc_of(zeros), zeros.size()};
    }
    // Twenty directory entries, one body: 1000 MiB claimed from well under 1 MiB of data.
    const std::string archive = testing::raw_zip({body}, std::vector<std::size_t>(20, 0));
    ASSERT_LT(archive.size(), MiB);
    // One body of 50 MiB fits the 400 MiB budget on its own, so this refusal needs the charge to
    // add up across entries, even though they all point at the same compressed bytes.
    EXPECT_EQ(refusal("overlap.zip", archive), BUDGET);
}

TEST_F(Hostile, DeclaredSizesThatLieAreNeverReadPast) {
    const std::string stored(1000, 'A');
    const std::string packed(MiB, 'B');
    // Both members declare 10 bytes but hold 1000 and 1,048,576. One is stored (method 0) and one
    // deflated (method 8), so both ways of reading are covered. The checksums are those of the
    // full data and do not match the 10 bytes kept, yet both members must still be written.
    const std::string archive =
        testing::raw_zip({{"stored.txt", stored, 0, testing::crc_of(stored), 10},
                          {"packed.txt", testing::deflate_raw(packed), 8, testing::crc_of(packed), 10}},
                         {0, 1});
    Json result = run("liar.zip", archive);
    ASSERT_EQ(result["count"], 2) << result.dump(2);
    EXPECT_EQ(result["written"][0]["chars"], 10);
    EXPECT_EQ(result["written"][1]["chars"], 10);
    // The line breaks on both sides pin the text to exactly ten letters; an eleventh would break
    // the match.
    EXPECT_NE(files::read_text(uploads() / "packed.md")->find("\nBBBBBBBBBB\n"), std::string::npos);
}

TEST_F(Hostile, NestedArchivesInTheStyleOf42Zip) {
    // Bare nesting: a ZIP stored in a ZIP is passed over, however deep.
    std::string level = testing::zip_of({{"leaf.txt", "leaf"}});
    // Five rounds of 16 copies make 16^5 = 1,048,576 leaves, if every level were opened. A count
    // of 0 shows that none was reached.
    for (int i = 0; i < 5; ++i) {
        std::vector<std::pair<std::string, std::string>> members;
        for (int j = 0; j < 16; ++j)
            members.emplace_back("n" + std::to_string(j) + ".zip", level);
        level = testing::zip_of(members);
    }
    EXPECT_EQ(run("42.zip", level)["count"], 0);

    // Through gzip every level is opened, and every byte unpacked is charged.
    const std::string inner = testing::gzip(std::string(MiB, '\0'), 30); // 30 MiB each
    std::vector<std::pair<std::string, std::string>> leaves;
    for (int j = 0; j < 16; ++j)
        leaves.emplace_back("p" + std::to_string(j) + ".txt.gz", inner);
    // One middle archive holds 16 × 30 = 480 MiB, already past the 400 MiB budget, and the top
    // level repeats it 16 times.
    const std::string middle = testing::gzip(testing::zip_of(leaves));
    std::vector<std::pair<std::string, std::string>> top;
    for (int j = 0; j < 16; ++j)
        top.emplace_back("m" + std::to_string(j) + ".gz", middle);
    EXPECT_EQ(refusal("nested.zip", testing::zip_of(top)), BUDGET);

    // Tiny archives nested very deep are stopped before they exhaust the stack.
    std::string deep = "bottom";
    // Each round adds a gzip layer and a ZIP layer, 400 in all, while the data stays tiny. Only a
    // limit on depth can stop this one, as the byte budget is never near.
    for (int i = 0; i < 200; ++i)
        deep = testing::gzip(testing::zip_of({{"d.gz", deep}}));
    // Too much depth is not a refusal of the upload: `run` returns normally, and the one note
    // written carries the reason.
    Json result = run("deep.gz", deep);
    ASSERT_EQ(result["count"], 1);
    EXPECT_NE(files::read_text(uploads() / "d.gz.md")->find("[ORVANT could not extract d.gz: archives are nested"),
              std::string::npos);
}

TEST_F(Hostile, EpubChaptersPastTheBudgetKeepWhatWasRead) {
    const std::string chapter = "<html><body><p>" + std::string(30 * MiB, 'w') + "</p></body></html>";
    const std::string body = testing::deflate_raw(chapter);
    const std::uint32_t crc = testing::crc_of(chapter);
    std::vector<testing::RawMember> members;
    const std::string container = "<container><rootfiles><rootfile full-path=\"p.opf\"/></rootfiles></container>";
    std::string manifest, spine;
    for (int i = 0; i < 16; ++i) {
        manifest += "<item id=\"c" + std::to_string(i) + "\" href=\"c" + std::to_string(i) + ".html\"/>";
        spine += "<itemref idref=\"c" + std::to_string(i) + "\"/>";
    }
    const std::string opf = "<package><manifest>" + manifest + "</manifest><spine>" + spine + "</spine></package>";
    // A reader follows a chain here: the container names p.opf, its manifest maps ids to chapter
    // files, and its spine gives their order. The first two are stored, so their declared sizes
    // equal their lengths.
    members.push_back({"META-INF/container.xml", container, 0, testing::crc_of(container), container.size()});
    members.push_back({"p.opf", opf, 0, testing::crc_of(opf), opf.size()});
    for (int i = 0; i < 16; ++i)
        members.push_back({"c" + std::to_string(i) + ".html", body, 8, crc, chapter.size()});
    // Entries and members match one to one, so each chapter has its own copy of the compressed
    // body, unlike the overlapping ZIP above.
    std::vector<std::size_t> entries(members.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i] = i;
    Json result = run("long book.epub", testing::raw_zip(members, entries));
    ASSERT_EQ(result["count"], 1);
    // 13 chapters of 30 MiB fit in 400 MiB; the rest are passed over. libxml2's ordinary text limit
    // (huge-document mode off) keeps 10,000,000 characters of each paragraph.
    const std::uint64_t chars = result["written"][0]["chars"];
    // Thirteen chapters take 390 MiB and a fourteenth would make 420. The twelve gaps between the
    // chapters kept add 7 characters each, for 130,000,084 in total.
    EXPECT_EQ(chars, 13 * 10'000'000u + 12 * 7);
}

TEST_F(Hostile, EntitiesAreNeverExpanded) {
    const fs::path secret = dir.write("secret.txt", "TOP-SECRET-CONTENT");
    // Each entity repeats the one before ten times, starting from 10 characters, so `&i;` would
    // expand to 10^9 characters from a few hundred bytes.
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"hahahahaha\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
        "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
        "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\"><!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">"
        "]><r>&i; laughing</r>";
    Json lol = run("laughs.xml", laughs);
    EXPECT_LT(lol["written"][0]["chars"].get<int>(), 1000);
    // The entity points at a real file with a known marker, so loading it would show up in the
    // note.
    const std::string external = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + secret.string() +
                                 "\">]><r>before &x; after</r>";
    run("external.xml", external);
    const auto note = files::read_text(uploads() / "external.md");
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(note->find("TOP-SECRET"), std::string::npos) << *note;
    // Guards the check above: an empty note would also lack the marker.
    EXPECT_NE(note->find("before"), std::string::npos);
    // The same inside an EPUB's package document and an HTML page.
    const std::string book =
        testing::epub_of("",
                         {{"c.xhtml", "<!DOCTYPE html [<!ENTITY x SYSTEM \"file://" + secret.string() +
                                          "\">]><html><body>&x; ch</body></html>"}},
                         {"c.xhtml"});
    run("book.epub", book);
    EXPECT_EQ(files::read_text(uploads() / "book.md")->find("TOP-SECRET"), std::string::npos);
}

TEST_F(Hostile, DamagedPdfsFailWithTheLibrarysWordsOrYieldNothing) {
    const std::string pdf = testing::fixture("ruth-notes.pdf");
    // The header marks the data as a PDF, but no object follows it.
    const std::string garbage = "%PDF-1.7\n" + std::string(5000, '\x7f');
    const std::string answer = refusal("broken.pdf", garbage);
    EXPECT_NE(answer, "(accepted)");
    // A build without PDF support would also refuse the file, so that answer must not count as a
    // pass.
    EXPECT_TRUE(answer.find("no PDF extractor") == std::string::npos) << answer;
    // A cut-off file: MuPDF either repairs what it can or says what is wrong.
    try {
        Json cut = run("cut.pdf", pdf.substr(0, pdf.size() / 3));
        // The single upload must end up in exactly one place, written or skipped.
        EXPECT_EQ(cut["count"].get<std::size_t>() + cut["skipped"].size(), 1u);
    } catch (const IngestError& e) {
        // Handlers are tried in order, so an IngestError fails the test here before the more
        // lenient handler below can take it. Any other OrvantError passes if it has a message.
        ADD_FAILURE() << e.what();
    } catch (const OrvantError& e) {
        EXPECT_NE(std::string(e.what()), "");
    }
    // Inside a ZIP, a damaged PDF becomes a placeholder note.
    Json zipped = run("with pdf.zip", testing::zip_of({{"broken.pdf", garbage}}));
    EXPECT_NE(files::read_text(uploads() / "broken.pdf.md")->find("[ORVANT could not extract broken.pdf: "),
              std::string::npos);
    (void)zipped;
}

} // namespace
} // namespace orvant::intake
