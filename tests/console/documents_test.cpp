#include "console/clients.h"
#include "console/documents.h"
#include "console/saved_piece.h"
#include "core/clock.h"
#include "core/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace orvant::console;
using orvant::testing_support::TempDir;

namespace {
const fs::path DATA = fs::path(ORVANT_TEST_DATA_DIR) / "console";
}

TEST(ReadDoc, ByEnding) {
    struct Case {
        fs::path path;
        std::string expected;
    };
    const std::string broken = (DATA / "not-a-zip.DOCX").string();
    const std::string no_body = (DATA / "no-body.docx").string();
    const std::vector<Case> cases = {
        // Paragraphs part by a blank line, entities are decoded.
        {DATA / "outline.docx", "The Shepherd & the sheep\n\nHe leadeth me — beside still waters."},
        {DATA / "not-a-zip.DOCX", "[could not read " + broken + ": not a Word document: Not a zip archive]"},
        {DATA / "no-body.docx",
         "[could not read " + no_body + ": not a Word document: there is no word/document.xml in the archive]"},
        {DATA / "sermon.PDF",
         "[PDF not supported yet: " + (DATA / "sermon.PDF").string() + " — save it as .txt or .docx first]"},
        {DATA / "latin1.txt", "caf\xEF\xBF\xBD and grace\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(read_doc(c.path), c.expected);
    }
}

TEST(ScrubDashes, EmAndEnDashesBecomeEllipses) {
    // Only the dash itself is replaced, so spaces around it survive and "1–3" gets none. The minus
    // sign is a separate character from the en dash and must come through unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"grace — unmerited", "grace ... unmerited"},
        {"vv. 1–3", "vv. 1...3"},
        {"a—b–c", "a...b...c"},
        {"hyphen-ated and minus − stay", "hyphen-ated and minus − stay"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(scrub_dashes(in), out);
    }
}

TEST(SermonFiles, ListedSortedRelativeAndFound) {
    TempDir dir;
    dir.write("sermons/b.txt", "b");
    dir.write("sermons/A.DOCX", "a");
    dir.write("sermons/2024/Psalm 23.pdf", "p");
    dir.write("sermons/2024/old/Old Psalm.TXT", "o");
    dir.write("sermons/notes.md", "not a sermon file");
    const fs::path sermons = dir.path() / "sermons";
    // The order is by byte value: "2024" before "A" before "b", and within 2024 the capital P of
    // "Psalm" before the small o of "old". Paths are relative with forward slashes, and notes.md
    // is left out by its ending.
    EXPECT_EQ(list_sermons(sermons),
              (std::vector<std::string>{"2024/Psalm 23.pdf", "2024/old/Old Psalm.TXT", "A.DOCX", "b.txt"}));
    // The search text is trimmed and compared without regard to case; the padded "  PSALM " would
    // otherwise match neither name.
    EXPECT_EQ(find_sermon(sermons, "  PSALM "),
              (std::vector<std::string>{"2024/Psalm 23.pdf", "2024/old/Old Psalm.TXT"}));
    EXPECT_EQ(find_sermon(sermons, "").size(), 4u);
    EXPECT_TRUE(find_sermon(sermons, "zzz").empty());
    EXPECT_TRUE(list_sermons(dir.path() / "missing").empty());
}

TEST(ExpandFiles, ExistingFilesAreEmbeddedOthersStay) {
    TempDir dir;
    const auto spaced = dir.write("my notes/my outline.txt", "Point one.");
    const auto plain = dir.write("plain.txt", "Plain body.");
    const std::string in = "see @\"" + spaced.string() + "\" and @" + plain.string() + " but not @missing.txt";
    EXPECT_EQ(expand_files(in), "see \n\n[FILE: my outline.txt]\nPoint one.\n[END FILE]\n and \n\n[FILE: plain.txt]\n"
                                "Plain body.\n[END FILE]\n but not @missing.txt");
    const std::string docx = "@" + (DATA / "outline.docx").string();
    EXPECT_NE(expand_files(docx).find("[FILE: outline.docx]\nThe Shepherd & the sheep"), std::string::npos);
}

TEST(AttachPending, AppendsInStagingOrderAndEmptiesTheList) {
    Staged staged{{"vault search: grace", "first"}, {"pasted text", "second"}};
    EXPECT_EQ(attach_pending("hello", staged), "hello\n\n[ATTACHED: vault search: grace]\nfirst\n[END ATTACHED]\n\n"
                                               "[ATTACHED: pasted text]\nsecond\n[END ATTACHED]");
    EXPECT_TRUE(staged.empty());
    // A second call with the emptied list returns the message unchanged, so an attachment goes out
    // with one message only.
    EXPECT_EQ(attach_pending("hello", staged), "hello");
}

TEST(Drafts, FileNamesAndDelivery) {
    const std::vector<std::pair<std::string, std::string>> names = {
        {"Psalm 23: outline?", "Psalm 23_ outline_.txt"},
        {"a<b>c\"d/e\\f|g*h", "a_b_c_d_e_f_g_h.txt"},
        {"  keep.MD ", "keep.MD"},
        {"notes.txt", "notes.txt"},
        {"   ", "tobren_draft.txt"},
        {"line\nbreak\ttab", "line-break-tab.txt"},
        {"CON.md", "CON_.md"},
        {"..", "tobren_draft.txt"},
    };
    for (const auto& [in, out] : names) {
        SCOPED_TRACE(in);
        EXPECT_EQ(draft_file_name(in), out);
    }

    TempDir dir;
    std::vector<fs::path> opened;
    auto opener = [&](const fs::path& p) {
        opened.push_back(p);
        return true;
    };
    EXPECT_FALSE(deliver_draft(dir.path(), "x", "", opener));
    EXPECT_TRUE(opened.empty());
    ASSERT_TRUE(deliver_draft(dir.path(), "Psalm 23: outline?", "text — here", opener));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], dir.path() / "Psalm 23_ outline_.txt");
    EXPECT_EQ(orvant::files::read_text_or_empty(opened[0]), "text — here");
    // An editor that cannot be started is a failed delivery; the file is written all the same.
    EXPECT_FALSE(deliver_draft(dir.path(), "again", "t", [](const fs::path&) { return false; }));
    EXPECT_TRUE(fs::exists(dir.path() / "again.txt"));
}

TEST(SavedPiece, NoteShapeAndFileName) {
    EXPECT_EQ(saved_piece_file_name("Psalm 23: Who? \"Me\" <a|b> c\\d/e*"), "Psalm 23- Who- -Me- -a-b- c-d-e-.md");
    EXPECT_EQ(saved_piece_note("The Lord: my Shepherd", "Body text", "2026-12-21"),
              "---\ntype: sermon\ntitle: \"The Lord: my Shepherd\"\nauthor: Tobren (draft)\nstatus: draft\n"
              "best: false\ncreated: 2026-12-21\ntags: [sermon, draft, tobren]\n---\n\nBody text\n");
    TempDir dir;
    const auto path = save_console_piece(dir.path() / "Sermons", "T: 1", "first");
    save_console_piece(dir.path() / "Sermons", "T: 1", "second");
    EXPECT_EQ(path, dir.path() / "Sermons" / "T- 1.md");
    EXPECT_EQ(orvant::files::read_text_or_empty(path), saved_piece_note("T: 1", "second", orvant::clock::today_iso()));

    // A title that would break the name or the front matter: one title line, a name inside the folder.
    const auto odd = save_console_piece(dir.path() / "Sermons", "Amen\ncreated: 1999-01-01", "body");
    EXPECT_EQ(odd, dir.path() / "Sermons" / "Amen-created- 1999-01-01.md");
    EXPECT_NE(orvant::files::read_text_or_empty(odd).find("\ntitle: \"Amen created: 1999-01-01\"\n"),
              std::string::npos);
    EXPECT_EQ(saved_piece_file_name(std::string(300, 'x')).size(), 200u);
}
