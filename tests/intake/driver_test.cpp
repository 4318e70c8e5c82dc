/*
 * Sends whole uploads through ingest and checks what reaches the disk, the JSON result, the author
 * registry and the indexer; the later tests cover exporting a note and the limit on ingests
 * running at once. The Driver fixture gives each test its own library folder, registry file and
 * recording indexer, handed to ingest as its seams. An upload is checked, extracted and written as
 * one or more notes, which then go to the indexer before a single reload. The last test swaps in
 * an indexer that blocks, to hold ingests inside their turn.
 */
#include "core/clock.h"
#include "core/files.h"
#include "core/text.h"
#include "intake/commentary.h"
#include "intake/driver.h"
#include "intake/extract.h"
#include "intake/support.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace orvant::intake {
namespace {

using orvant::testing_support::TempDir;
using Json = nlohmann::ordered_json;

// Records what the driver hands over; refuses notes whose path contains `refuse`.
class RecordingIndexer final : public Indexer {
public:
    // Matched as a part of the note's path; while empty, no note is refused.
    std::string refuse;
    // The note's path and the root it was indexed under, in the order of the calls.
    std::vector<std::pair<std::string, std::string>> notes;
    int reloads = 0;
    void index_note(const fs::path& note, const fs::path& root) override {
        std::lock_guard lock(m);
        // Recorded before the refusal, so a refused note still counts as offered.
        notes.emplace_back(note.string(), root.string());
        if (!refuse.empty() && note.string().find(refuse) != std::string::npos)
            throw IndexerError("refused");
    }
    void reload_service() override {
        std::lock_guard lock(m);
        ++reloads;
    }
    // Guards the lists against uploads running on several threads. The tests read them without it,
    // after run has returned.
    std::mutex m;
};

// The library folder is not created here: ingest has to make it, and the refusal test relies on
// its absence.
class Driver : public ::testing::Test {
protected:
    TempDir dir;
    RecordingIndexer indexer;
    fs::path root() const { return dir.path() / "library"; }
    fs::path registry() const { return dir.path() / "uploaded_authors.json"; }
    // Runs one upload with the fixture's indexer and registry in place of configured ones, so
    // nothing outside the temporary folder is touched.
    Json run(const std::string& name, const std::string& data, bool overwrite = false) {
        return ingest(root(), name, data, "local", overwrite, IngestSeams{indexer, registry()});
    }
    // Returns the message of the refusal, or "(accepted)", which matches none of the expected
    // sentences.
    std::string refusal(const std::string& name, const std::string& data) {
        try {
            run(name, data);
        } catch (const IngestError& e) {
            return e.what();
        }
        return "(accepted)";
    }
};

TEST_F(Driver, RefusesInOrderWithTheirSentences) {
    struct Case {
        std::string name, data, message;
    };
    // The limit is inclusive: a .docx of exactly MAX_UPLOAD_BYTES gets past the size check and is
    // refused for its type. One byte more is too much, though the rounded message then shows 120
    // MB on both sides. A name without an extension is reported as "?".
    const std::vector<Case> cases = {
        {"a.txt", "", "empty upload"},
        {"a.txt", std::string(MAX_UPLOAD_BYTES + 1, 'a'), "upload is 120 MB - the limit is 120 MB per file"},
        {"notes.docx", std::string(MAX_UPLOAD_BYTES, 'a'), "unsupported file type: .docx"},
        {"README", "x", "unsupported file type: ?"},
        {"page.xhtml", "x", "unsupported file type: .xhtml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.data.size()));
        EXPECT_EQ(refusal(c.name, c.data), c.message);
    }
    // Refusals come before anything is written; not even the library folder has been made.
    EXPECT_FALSE(fs::exists(root()));
}

TEST_F(Driver, SameFileTwiceExistsThenOverwrite) {
    Json first = run("Grace Notes.txt", "Grace abounds.");
    EXPECT_EQ(first["count"], 1);
    EXPECT_EQ(first["written"][0]["kind"], "resource");
    EXPECT_EQ(first["written"][0]["name"], "Grace Notes.md");
    EXPECT_EQ(first["written"][0]["live_name"], "Grace Notes");
    // Counts the text alone, without the note's front matter: "Grace abounds." has 14 characters.
    EXPECT_EQ(first["written"][0]["chars"], 14);
    EXPECT_EQ(first["folder"], (root() / "Resources" / "Uploaded Library").string());
    const fs::path note = root() / "Resources" / "Uploaded Library" / "Grace Notes.md";
    EXPECT_EQ(first["written"][0]["path"], note.string());

    // Without overwrite an existing note is no error: nothing is written, and the note is listed
    // under "exists" so that the caller can ask.
    Json second = run("Grace Notes.txt", "Changed text.");
    EXPECT_EQ(second["count"], 0);
    EXPECT_EQ(second["exists"],
              Json::parse(R"([{"name": "Grace Notes.md", "stem": "Grace Notes", "kind": "resource"}])"));
    // The first text is still there, so the second upload did not touch the file.
    EXPECT_NE(files::read_text(note)->find("Grace abounds."), std::string::npos);

    Json third = run("Grace Notes.txt", "Changed text.", true);
    EXPECT_EQ(third["count"], 1);
    EXPECT_TRUE(third["exists"].empty());
    EXPECT_NE(files::read_text(note)->find("Changed text."), std::string::npos);
    // Nothing but the note itself is left in the folder (no temporary files).
    std::size_t entries = 0;
    // Counting the folder's entries would reveal a temporary file left over from writing or
    // replacing the note.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(note.parent_path()))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

// One member without text must not cost the others: three notes are written and the fourth is
// reported with its reason.
TEST_F(Driver, ZipWithAnEmptyMemberWritesTheRestAndSkipsIt) {
    const std::string archive = testing::zip_of(
        {{"a.html", "<p>Alpha</p>"}, {"b.html", "<p>Beta</p>"}, {"c.html", "<p>Gamma</p>"}, {"empty.txt", "  \n "}});
    Json result = run("pack.zip", archive);
    EXPECT_EQ(result["count"], 3);
    EXPECT_EQ(result["skipped"], Json::parse(R"([{"name": "empty", "reason": "no extractable text"}])"));
    EXPECT_TRUE(result["author"].is_null());
    const auto note = files::read_text(root() / "Resources" / "Uploaded Library" / "b.md");
    ASSERT_TRUE(note.has_value());
    // The note names the archive that was uploaded, not the member b.html it came from.
    EXPECT_NE(note->find("source_file: \"pack.zip\""), std::string::npos);
}

TEST_F(Driver, AuthorsAreAddedOnceAndReportedOnce) {
    const std::string page = "<html><head><meta name=\"author\" content=\"Mara Quillon\"></head><body><p>On grace."
                             "</p></body></html>";
    Json first = run("grace.html", page);
    EXPECT_EQ(first["author"], "Mara Quillon");
    EXPECT_EQ(first["authors_added"], Json::parse(R"(["Mara Quillon"])"));
    const auto note = files::read_text(root() / "Resources" / "Uploaded Library" / "grace.md");
    // One author in the page fills both fields of the note.
    EXPECT_NE(note->find("commentator: Mara Quillon\nauthor: Mara Quillon\n"), std::string::npos);

    // A different file by the same author: the note is new but the author is not, so nothing is
    // reported as added and the registry keeps a single entry.
    Json second = run("faith.html", page);
    EXPECT_EQ(second["authors_added"], Json::array());
    EXPECT_EQ(registered_authors(registry()), std::vector<std::string>{"Mara Quillon"});
}

TEST_F(Driver, CommentaryNotesGoToTheirBookAndTheirCommentatorIsReported) {
    // The verses fall in chapters 1 and 2, hence the two chapters reported below. Book and
    // commentator come from the file name, whose leading number is left out of both.
    const std::string text = "Romans 1:1 Paul a servant.\nRomans 1:2 Promised.\nRomans 2:1 Therefore.\n";
    Json result = run("45 Romans - Ezra Tolland.txt", text);
    ASSERT_EQ(result["count"], 1);
    const Json& w = result["written"][0];
    EXPECT_EQ(w["kind"], "commentary");
    EXPECT_EQ(w["name"], "Ezra Tolland-Romans.md");
    EXPECT_EQ(w["live_name"], "Ezra Tolland on Romans");
    EXPECT_EQ(w["book"], "Romans");
    EXPECT_EQ(w["commentator"], "Ezra Tolland");
    EXPECT_EQ(w["chapters"], 2);
    EXPECT_EQ(result["authors_added"], Json::parse(R"(["Ezra Tolland"])"));
    // The commentator now counts through the note itself, so the registry does not take it.
    EXPECT_TRUE(registered_authors(registry()).empty());
    EXPECT_TRUE(fs::exists(root() / "Resources" / "Commentaries" / "Romans" / "Ezra Tolland-Romans.md"));

    // On a repeat, "name" is the note's file while "stem" is the upload's name without its
    // extension, so the two differ for a commentary.
    Json again = run("45 Romans - Ezra Tolland.txt", text);
    EXPECT_EQ(again["exists"], Json::parse(R"([{"name": "Ezra Tolland-Romans.md", "stem": "45 Romans - Ezra Tolland",
                                                "kind": "commentary", "book": "Romans"}])"));
    // The commentator is known from the note already in the library, although the registry is
    // empty.
    EXPECT_EQ(again["authors_added"], Json::array());
}

TEST_F(Driver, EveryWrittenNoteGoesToTheIndexerAndOneReloadFollows) {
    const std::string archive = testing::zip_of({{"a.txt", "alpha"}, {"b.txt", "beta"}});
    // Matches the first note only, so the second shows whether work goes on after a refusal.
    indexer.refuse = "a.md";
    ::testing::internal::CaptureStdout();
    run("two.zip", archive);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Both notes were offered: the refusal of one does not keep the other from the indexer, nor
    // does it make the ingest throw.
    ASSERT_EQ(indexer.notes.size(), 2u);
    EXPECT_EQ(indexer.notes[0].second, (root() / "Resources" / "Uploaded Library").string());
    // The reload comes once for the whole upload, not once for each note.
    EXPECT_EQ(indexer.reloads, 1);
    EXPECT_NE(out.find("orvant_ingest: shared-index skip for " + indexer.notes[0].first + ": refused"),
              std::string::npos)
        << out;
    // The root is the category's folder and not the note's own: for a commentary the book folder
    // "Romans" is cut off. Outside Resources it is the first folder below the library.
    EXPECT_EQ(category_root("/lib/Resources/Commentaries/Romans/x.md"), fs::path("/lib/Resources/Commentaries"));
    EXPECT_EQ(category_root("/lib/ORVANT exports/x.md"), fs::path("/lib/ORVANT exports"));
}

TEST_F(Driver, WithoutAnIndexerEachNoteLogsOneSkipLine) {
    // No folder is given, so this stands for an installation where no indexer is set up; the
    // upload still goes through.
    auto absent = folder_indexer(std::nullopt);
    ::testing::internal::CaptureStdout();
    ingest(root(), "two.zip", testing::zip_of({{"a.txt", "alpha"}, {"b.txt", "beta"}}), "local", false,
           IngestSeams{*absent, registry()});
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string line = ": shared uploader not configured (set ORVANT_UPLOADER_DIR)\n";
    // Splitting gives one piece more than there are separators, so three pieces mean two lines,
    // one for each note.
    EXPECT_EQ(text::split(out, line).size(), 3u) << out;
}

TEST_F(Driver, AnIndexerProgramInTheConfiguredFolder) {
    const fs::path log = dir.path() / "calls.txt";
    // A small script stands in for the indexer and appends its arguments, joined by spaces, to a
    // log, one line for each call.
    const fs::path program = dir.write("indexer/ingest", "#!/bin/sh\necho \"$@\" >> '" + log.string() + "'\n");
    // The script has to be executable before it can be started as a program.
    fs::permissions(program, fs::perms::owner_all);
    auto indexer_program = folder_indexer(dir.path() / "indexer");
    ingest(root(), "n.txt", "note", "local", false, IngestSeams{*indexer_program, registry()});
    const auto calls = files::read_text(log);
    ASSERT_TRUE(calls.has_value());
    const fs::path note = root() / "Resources" / "Uploaded Library" / "n.md";
    // Two calls in this order: the note with its root, then the reload without arguments.
    EXPECT_EQ(*calls, "index_note " + note.string() + " " + note.parent_path().string() + "\nreload_service\n");
}

TEST_F(Driver, RealFilesMadeByRealTools) {
    Json epub = run("Titus by Henry.epub", testing::fixture("titus-commentary.epub"));
    // Stops before the lines that read the first written note, and prints the whole result to show
    // why there is none.
    ASSERT_EQ(epub["count"], 1) << epub.dump(2);
    EXPECT_EQ(epub["author"], "Matthew Henry");
    EXPECT_EQ(epub["written"][0]["kind"], "commentary");
    EXPECT_EQ(epub["written"][0]["book"], "Titus");
    EXPECT_EQ(epub["written"][0]["commentator"], "Matthew Henry");
    EXPECT_EQ(epub["written"][0]["chapters"], 3);
    const auto note = files::read_text(root() / "Resources" / "Commentaries" / "Titus" / "Matthew Henry-Titus.md");
    ASSERT_TRUE(note.has_value());
    // The line breaks on both sides make each heading match as a whole line, so the verse heading
    // "### Titus 1:1" cannot pass for the chapter heading.
    for (std::string heading : {"\n## Titus 1\n", "\n## Titus 2\n", "\n## Titus 3\n", "\n### Titus 1:1\n"})
        EXPECT_NE(note->find(heading), std::string::npos) << heading;

    Json pdf = run("Ruth notes.pdf", testing::fixture("ruth-notes.pdf"));
    ASSERT_EQ(pdf["count"], 1);
    EXPECT_EQ(pdf["author"], "Mara Quillon");
    EXPECT_EQ(pdf["written"][0]["kind"], "resource");
    const auto pdf_note = files::read_text(root() / "Resources" / "Uploaded Library" / "Ruth notes.md");
    ASSERT_TRUE(pdf_note.has_value());
    // Pages must keep their order in the note.
    EXPECT_LT(pdf_note->find("First page"), pdf_note->find("Third page"));

    const std::string page = testing::fixture("notes-on-titus.html");
    Json html = run("Notes on Titus.html", page);
    EXPECT_EQ(html["author"], "Mara Quillon");
    EXPECT_EQ(html["written"][0]["kind"], "commentary");
    EXPECT_EQ(html["written"][0]["name"], "Mara Quillon-Titus.md");

    // The same page, compressed, leads to the same note name, so it needs overwrite to be written
    // again.
    Json gz = run("Notes on Titus.html.gz", testing::gzip(page), true);
    EXPECT_EQ(gz["written"][0]["name"], "Mara Quillon-Titus.md");
    // With .gz removed the name has no extension left, so the PDF has to be known by its content.
    Json bare = run("Ruth again.gz", testing::gzip(testing::fixture("ruth-notes.pdf")));
    EXPECT_EQ(bare["written"][0]["name"], "Ruth again.md");
    EXPECT_EQ(bare["author"], "Mara Quillon");

    // The page and the book lead to notes already written above, so without overwrite they would
    // be listed as existing and the count would fall short of three.
    Json several = run("several.zip",
                       testing::zip_of({{"docs/Ruth.pdf", testing::fixture("ruth-notes.pdf")},
                                        {"t.html", page},
                                        {"Titus.epub", testing::fixture("titus-commentary.epub")}}),
                       true);
    EXPECT_EQ(several["count"], 3);
    // The members name different authors, so the upload as a whole reports none.
    EXPECT_TRUE(several["author"].is_null());
}

// The two pages by one new author race to register it, and an oversized file runs beside them to
// show that its failure stays its own.
TEST_F(Driver, EightUploadsAtOnceAllLandWithEveryNewAuthorOnce) {
    std::vector<std::pair<std::string, std::string>> uploads;
    for (int i = 0; i < 6; ++i)
        uploads.emplace_back("plain" + std::to_string(i) + ".txt", "text " + std::to_string(i));
    const std::string by = "<meta name=\"author\" content=\"New Author\"><p>page</p>";
    uploads.emplace_back("by1.html", by);
    uploads.emplace_back("by2.html", by);
    // A bomb beside them: its budget is its own.
    uploads.emplace_back("bomb.gz", testing::gzip(std::string(1 << 20, '\0'), 420));
    // Sized before the threads start, with a slot for each, so they can write without a lock and
    // no vector moves under them.
    std::vector<Json> results(uploads.size());
    std::vector<std::string> failures(uploads.size());
    std::vector<std::thread> threads;
    // The index is captured by value; by reference, the threads would see it change as the loop
    // goes on.
    for (std::size_t i = 0; i < uploads.size(); ++i)
        threads.emplace_back([&, i] {
            // An exception that leaves a thread's function ends the whole process, so it is kept
            // as text and checked after the join.
            try {
                results[i] = run(uploads[i].first, uploads[i].second);
            } catch (const std::exception& e) {
                failures[i] = e.what();
            }
        });
    for (auto& t : threads)
        t.join();
    // Stops one short: the last upload is the one meant to fail.
    for (std::size_t i = 0; i + 1 < uploads.size(); ++i) {
        SCOPED_TRACE(uploads[i].first);
        EXPECT_EQ(failures[i], "");
        EXPECT_EQ(results[i]["count"], 1);
    }
    // The data is 1 MiB of zeros 420 times over, which passes the 400 MB limit while the file
    // itself stays small.
    EXPECT_NE(failures.back().find("400 MB decompression limit"), std::string::npos);
    EXPECT_EQ(registered_authors(registry()), std::vector<std::string>{"New Author"});
}

TEST(Export, NamesNeverOverwriteAndTheNoteFormat) {
    TempDir dir;
    // The title is trimmed, and its colon becomes a hyphen in the file name but stays in the note.
    // Of the three sections, the one without a heading is called "Section" and the one with a
    // blank body is dropped.
    Json first = export_vault(dir.path(), "  Week 1: Grace ", " sermon ",
                              {{"Manuscript", " Body text \n"}, {"", "x"}, {"Blank", "   "}});
    EXPECT_EQ(first["name"], "Week 1- Grace.md");
    EXPECT_EQ(first["folder"], (dir.path() / "ORVANT exports").string());
    // The same title again gets a number before the extension, (2) and then (3), and the earlier
    // note stays as it was.
    Json second = export_vault(dir.path(), "Week 1: Grace", "sermon", {});
    EXPECT_EQ(second["name"], "Week 1- Grace (2).md");
    EXPECT_EQ(export_vault(dir.path(), "Week 1: Grace", "sermon", {})["name"], "Week 1- Grace (3).md");
    // Each character a file name cannot carry becomes a hyphen, after trimming: "?:*" gives "---".
    EXPECT_EQ(export_vault(dir.path(), " ?:* ", "x", {})["name"], "---.md");
    // A title with nothing left after trimming falls back to a fixed name.
    EXPECT_EQ(export_vault(dir.path(), "   ", "x", {})["name"], "ORVANT Export.md");

    const std::string today = clock::today_iso();
    EXPECT_EQ(
        *files::read_text(first["saved"].get<std::string>()),
        "---\ntype: sermon\ntitle: \"Week 1: Grace\"\nsource: ORVANT\ncreated: " + today +
            "\ntags: [orvant, export]\n---\n\n# Week 1: Grace\n\n## Manuscript\n\nBody text\n\n## Section\n\nx\n");
    // Without sections the note ends right after its heading.
    EXPECT_EQ(*files::read_text(second["saved"].get<std::string>()),
              "---\ntype: sermon\ntitle: \"Week 1: Grace\"\nsource: ORVANT\ncreated: " + today +
                  "\ntags: [orvant, export]\n---\n\n# Week 1: Grace\n");
}

TEST(Export, HostileTitlesStayInTheFolderAndOnOneLine) {
    struct Case {
        const char* name;
        std::string title;
        std::string heading; // the title as the note's lines carry it
    };
    std::string praying;
    // Each emoji takes four bytes in UTF-8, so 70 of them make 280 bytes: few characters, but more
    // than the 200 bytes checked below.
    for (int i = 0; i < 70; ++i)
        praying += "\xF0\x9F\x99\x8F";
    // The NUL case gives its length, 11, because a string built from the bare literal would end at
    // the NUL. The heading column shows that a line break becomes one space, CRLF included, while
    // slashes and dots stay in the note and are changed in the file name alone.
    const std::vector<Case> cases = {
        {"NUL", std::string("a.json\0tail", 11), std::string("a.json\0tail", 11)},
        {"a line feed injecting a field", "Grace\ncreated: 1999-01-01", "Grace created: 1999-01-01"},
        {"CRLF", "One\r\nTwo", "One Two"},
        {"dot-dot and slashes", "../../x\\..", "../../x\\.."},
        {"reserved name", "CON", "CON"},
        {"300 ASCII characters", std::string(300, 'x'), std::string(300, 'x')},
        {"70 emoji", praying, praying},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The type carries a line break too, which would otherwise start a second tags line in the
        // front matter; it comes out as one line, "type: sermon tags: [injected]".
        Json saved = export_vault(dir.path(), c.title, "sermon\ntags: [injected]", {});
        const fs::path path = fs::u8path(saved["saved"].get<std::string>());
        // The title must not lead out of the export folder, whatever slashes or dots it holds.
        EXPECT_EQ(path.parent_path(), dir.path() / "ORVANT exports");
        // The size is in bytes and includes the ".md".
        EXPECT_LE(saved["name"].get<std::string>().size(), 200u);
        EXPECT_TRUE(fs::is_regular_file(path));
        EXPECT_EQ(*files::read_text(path), "---\ntype: sermon tags: [injected]\ntitle: \"" + c.heading +
                                               "\"\nsource: ORVANT\ncreated: " + clock::today_iso() +
                                               "\ntags: [orvant, export]\n---\n\n# " + c.heading + "\n");
        // No temporary is left beside the note.
        EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
    }
}

} // namespace
} // namespace orvant::intake

namespace orvant::intake {
namespace {

// Holds every ingest inside its turn (the indexer runs within it) until let go.
class GateIndexer final : public Indexer {
public:
    // Counts the caller in, wakes wait_inside, then blocks until release. The wait gives up the
    // mutex, so other threads can enter and be counted as well.
    void index_note(const fs::path&, const fs::path&) override {
        std::unique_lock lock(m);
        // Keeps the highest number seen at once, as the current count has fallen back by the time
        // the test looks.
        max_inside = std::max(max_inside, ++inside);
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
        --inside;
    }
    void reload_service() override {}
    // Waits until exactly n callers are held, for at most ten seconds, so the test cannot hang
    // here.
    void wait_inside(int n) {
        std::unique_lock lock(m);
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return inside == n; });
    }
    // The gate stays open afterwards, so callers that arrive later pass straight through.
    void release() {
        std::lock_guard lock(m);
        open = true;
        cv.notify_all();
    }
    std::mutex m;
    std::condition_variable cv;
    int inside = 0;
    int max_inside = 0;
    bool open = false;
};

// Two uploads are held inside the indexer, two more then queue in a known order, and the gate is
// opened to let the four finish.
TEST(IngestTurns, AtMostTwoExtractAtOnceAndTheOthersWaitInOrderSayingSo) {
    TempDir dir;
    GateIndexer gate;
    auto upload = [&](const std::string& name) {
        ingest(dir.path() / "library", name, "Some text of " + name, "local", false,
               IngestSeams{gate, dir.path() / "uploaded_authors.json"});
    };
    std::thread a(upload, "a.txt"), b(upload, "b.txt");
    // Both turns must be taken before the others start, or one of those would get a turn at once
    // and never report waiting.
    gate.wait_inside(2);

    // Two more ask for a turn as a URL ingest does, each then ingesting within it.
    std::mutex m;
    std::vector<std::string> seen;
    // Takes a turn and then calls ingest on the same thread, so the ingest must run within the
    // turn already held; if it queued for one of its own, the two could block each other.
    auto later = [&](const std::string& name) {
        IngestTurn turn([&](std::size_t ahead) {
            std::lock_guard lock(m);
            seen.push_back(name + " waits behind " + std::to_string(ahead));
        });
        {
            // Held just for the entry: keeping the lock during the upload would make the other
            // thread wait on the list and not on the turn.
            std::lock_guard lock(m);
            seen.push_back(name + " extracts");
        }
        upload(name);
    };
    std::thread c(later, "c.txt");
    // Gives c time to join the queue before d, since the expected numbers depend on that order.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::thread d(later, "d.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
        std::lock_guard lock(m);
        // The first in line is told 1 and the next 2. Neither has begun to extract, as the gate
        // still holds both turns.
        EXPECT_EQ(seen, (std::vector<std::string>{"c.txt waits behind 1", "d.txt waits behind 2"}));
    }
    gate.release();
    for (auto* t : {&a, &b, &c, &d})
        t->join();
    // a and b leave together, so both turns open at once and c and d may start in either order.
    ASSERT_EQ(seen.size(), 4u);
    // Sorts the last two entries only; the first two keep the order of the queue, which is part of
    // the check.
    std::sort(seen.begin() + 2, seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"c.txt waits behind 1", "d.txt waits behind 2", "c.txt extracts",
                                              "d.txt extracts"}));
    // Two is both reached and never passed, although four uploads went through.
    EXPECT_EQ(gate.max_inside, 2);
    EXPECT_TRUE(fs::exists(dir.path() / "library" / "Resources" / "Uploaded Library" / "d.md"));
}

} // namespace
} // namespace orvant::intake
