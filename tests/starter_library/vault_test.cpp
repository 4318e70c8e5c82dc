// The whole starter library as a linked vault: imported once into a temporary folder, every wiki link
// must resolve to a note (and to the block or heading it names), and the verse store must read the
// linked chapter notes exactly as the plain text the modules give.
#include "core/files.h"
#include "core/json_text.h"
#include "core/regex.h"
#include "core/text.h"
#include "starter_library/osis_text.h"
#include "starter_library/starter_library.h"
#include "starter_library/sword_source.h"

#include <gtest/gtest.h>
#include <map>
#include <set>

#if STARTER_WITH_VERIFY
#include "verify/orvant_verify.h"
#endif
#if STARTER_WITH_STUDY_LIBRARY
#include "study_library/library.h"
#endif

namespace sl = orvant::starter_library;
namespace fs = std::filesystem;
using orvant::Regex;
namespace text = orvant::text;

namespace {

// The fixture looks for each of these modules before it imports; a single absent one makes the
// test skip instead of fail.
const std::vector<std::string> NEEDED = {"engKJV2006eb", "engWEB2015eb", "MHCC",          "Scofield",
                                         "TDavid",       "StrongsGreek", "StrongsHebrew", "Nave"};

// Holds one imported library in static members, so the import is paid for once. The check methods
// declared here are ordinary members that the single TEST_F calls in turn; they read the maps and
// the folder and change neither.
class WholeLibrary : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sl::SwordLibrary sword(sl::default_sword_roots());
        for (const auto& m : NEEDED)
            if (!sword.has(m))
                s_missing += (s_missing.empty() ? "" : ", ") + m;
        // Returning before a folder is made leaves s_library empty, which tells the teardown there
        // is nothing to remove, and s_missing non-empty, which makes SetUp skip.
        if (!s_missing.empty())
            return;
        // mkdtemp replaces the six X characters in place, so it needs a writable string, and the
        // folder's real name is read back from the same variable.
        std::string pattern = (fs::temp_directory_path() / "starter-vault-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        // Set before the import starts, so the teardown knows the folder even if the import
        // throws.
        s_library = pattern;
        sl::ImportOptions options;
        options.library = s_library;
        sl::import_sword(options);
        for (const auto& entry : fs::recursive_directory_iterator(s_library)) {
            if (!entry.is_regular_file() || entry.path().extension() != ".md")
                continue;
            // The key has the form a link target takes: no extension and forward slashes. The note
            // G0026.md in the Greek folder is stored as "Resources/Lexicon/Strong's/Greek/G0026".
            const std::string relative = fs::relative(entry.path(), s_library).replace_extension().generic_string();
            s_notes[relative] = orvant::files::read_text_or_empty(entry.path());
            // Notes that share a file name are gathered, not overwritten, so resolve() can tell a
            // unique name from an ambiguous one.
            s_by_name[entry.path().stem().string()].push_back(relative);
        }
    }
    static void TearDownTestSuite() {
        if (!s_library.empty())
            fs::remove_all(s_library);
        s_notes.clear();
        s_by_name.clear();
    }
    // The skip is raised here because SetUpTestSuite only records the missing names; skipping in
    // SetUp keeps the test body from running on empty maps.
    void SetUp() override {
        if (!s_missing.empty())
            GTEST_SKIP() << "SWORD modules not installed (" << s_missing << ")";
    }
    void EveryWikiLinkResolvesToItsNoteAndAnchor();
    void TopicsAndCommentarySectionsThatCiteAVerseLinkToIt();
    void EveryStrongsNumberHasItsNote();
    void EveryNoteOpensWithFrontMatter();
    void TheVerseStoreReadsEveryVerseAsTheModuleGivesIt();
    // The note a link target names: a path from the library root, or a name no other note has.
    static const std::string* resolve(const std::string& target) {
        // A full path is tried first, so a note whose key equals the target is found even when
        // other notes share its name.
        if (auto it = s_notes.find(target); it != s_notes.end())
            return &it->second;
        auto named = s_by_name.find(target);
        // A name held by two or more notes resolves to nothing, so a link that uses it is reported
        // as broken.
        if (named == s_by_name.end() || named->second.size() != 1)
            return nullptr;
        // at() cannot throw here: the import loop enters each path in s_notes before listing it
        // under its name.
        return &s_notes.at(named->second.front());
    }

    static inline std::string s_missing;
    static inline fs::path s_library;
    static inline std::map<std::string, std::string> s_notes;
    static inline std::map<std::string, std::vector<std::string>> s_by_name;
};

// Group 1 is the target, group 2 the anchor after "#", group 3 the shown text after "|".
// "[[Resources/Lexicon/Strong's/Greek/G0025|G25]]" gives the path, no anchor, and "G25". The
// target may be empty, as in "[[#x]]"; resolve() finds no note for that.
const Regex& wiki_link() {
    static const Regex re(R"(\[\[([^\]|#]*)(?:#([^\]|]*))?(?:\|([^\]]*))?\]\])");
    return re;
}

// The block id comes with its caret and must end a line after a space. The space and the line end
// make the match exact: " ^v1" is not found in a line ending in " ^v16".
bool has_block(const std::string& note, const std::string& block) {
    for (const auto& line : text::split_lines(note))
        if (text::rstrip(line).ends_with(" " + block))
            return true;
    return false;
}

bool has_heading(const std::string& note, const std::string& heading) {
    // The lazy group leaves trailing blanks to the final \s*, so "## Grace  " yields "Grace". The
    // comparison below is exact, including letter case.
    static const Regex heading_line(R"(^#{1,6}\s+(.*?)\s*$)");
    for (const auto& line : text::split_lines(note))
        if (auto m = heading_line.match(line); m && m->view(1) == heading)
            return true;
    return false;
}

// The sections of a note under headings of the given level ("### "), with their heading lines.
std::vector<std::pair<std::string, std::string>> sections(const std::string& note, const std::string& marker) {
    // Each pair is a heading line and the text under it. Lines before the first matching heading
    // are dropped, because there is no entry to add them to.
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& line : text::split_lines(note)) {
        // The marker's closing space keeps deeper headings out: "#### x" does not start with "###
        // ". For that marker the last branch compares with 3, so "## x" (2) ends the section,
        // while "#### x" (4) is left out and its text still joins the open section. Text after a
        // higher heading collects under an empty heading, which the caller skips.
        if (line.starts_with(marker))
            out.emplace_back(line, "");
        else if (!out.empty() && !line.starts_with("#"))
            out.back().second += line + "\n";
        else if (!out.empty() && line.starts_with("#") && !line.starts_with(marker) &&
                 line.find_first_not_of('#') < marker.size() - 1)
            out.emplace_back("", ""); // a higher heading ends the section
    }
    return out;
}

} // namespace

void WholeLibrary::EveryWikiLinkResolvesToItsNoteAndAnchor() {
    std::size_t links = 0;
    std::vector<std::string> broken;
    for (const auto& [path, note] : s_notes) {
        for (const auto& m : wiki_link().find_all(note)) {
            ++links;
            const std::string* target = resolve(m.str(1));
            const std::string anchor = m.matched(2) ? m.str(2) : "";
            bool ok = target != nullptr;
            // A caret at the start of the anchor means a block id; anything else is taken as
            // heading text.
            if (ok && !anchor.empty())
                ok = anchor.starts_with("^") ? has_block(*target, anchor) : has_heading(*target, anchor);
            // The list stops at 20 to keep the failure message readable. The test asks only
            // whether it is empty, so the cap cannot hide a failure.
            if (!ok && broken.size() < 20)
                broken.push_back(path + ": " + m.str());
        }
    }
    EXPECT_TRUE(broken.empty()) << text::join(broken, "\n");
    // Without a lower bound, an import that wrote no links would pass the check above.
    EXPECT_GT(links, 100000u);
}

void WholeLibrary::TopicsAndCommentarySectionsThatCiteAVerseLinkToIt() {
    // A citation a reader can follow: a book's name or abbreviation (or "ch." for the book at hand) and a
    // chapter and verse. A bare "39:15" in a list of the book's own chapters is not one.
    static const Regex cites(R"((?:\b[A-Z][a-z]+\.?|\bch\.)\s+\d{1,3}:\d{1,3}\b)");
    std::vector<std::string> unlinked;
    std::size_t nave_notes = 0, commentary_sections = 0;
    for (const auto& [path, note] : s_notes) {
        const bool nave = path.starts_with("Resources/Topical/Nave's Topical Bible/");
        // 23 is the length of "Resources/Commentaries/", so the search asks for a further slash:
        // notes inside a commentary's own folder count, notes lying directly in Commentaries do
        // not.
        const bool commentary = path.starts_with("Resources/Commentaries/") && path.find('/', 23) != std::string::npos;
        if (nave) {
            ++nave_notes;
            if (note.find("[[") == std::string::npos)
                unlinked.push_back(path);
        }
        if (!nave && !commentary)
            continue;
        for (const auto& [heading, body] : sections(note, nave ? "### " : "## ")) {
            // Only a section with a citation needs a link. "John 3:16", "Rom. 8:28" and "ch. 3:16"
            // count; in "1 Cor 13:4" the match starts at "Cor".
            if (heading.empty() || !cites.test(body))
                continue;
            // The flag adds 1 for a commentary and 0 for a topical note, so Nave sections are
            // checked but not counted.
            commentary_sections += commentary;
            if (body.find("[[") == std::string::npos && unlinked.size() < 20)
                unlinked.push_back(path + " " + heading);
        }
    }
    EXPECT_TRUE(unlinked.empty()) << text::join(unlinked, "\n");
    EXPECT_EQ(nave_notes, 25u);
    EXPECT_GT(commentary_sections, 1000u);
}

void WholeLibrary::EveryStrongsNumberHasItsNote() {
    for (const auto& [file, folder, prefix] :
         {std::tuple{"strongs_greek.json", "Greek", 'G'}, std::tuple{"strongs_hebrew.json", "Hebrew", 'H'}}) {
        SCOPED_TRACE(file);
        auto json = orvant::json_text::parse(orvant::files::read_text_or_empty(s_library / "Resources/Lexicon" / file));
        // A failed ASSERT leaves this method only; the checks that follow it in the test still
        // run.
        ASSERT_TRUE(json && json->is_object());
        std::size_t missing = 0;
        for (auto it = json->begin(); it != json->end(); ++it) {
            std::string digits = it.key().substr(1);
            // Note names pad the number to four digits, JSON keys do not: "G26" gives "26", then
            // "0026", and the path ends in "G0026". The condition keeps the unsigned subtraction
            // from wrapping for numbers of five or more digits.
            digits.insert(0, digits.size() < 4 ? 4 - digits.size() : 0, '0');
            const std::string path = std::string("Resources/Lexicon/Strong's/") + folder + "/" + prefix + digits;
            auto note = s_notes.find(path);
            if (note == s_notes.end()) {
                ++missing;
                continue;
            }
            const auto& entry = it.value();
            // The front matter keeps the unpadded number. The newline on both sides stops "number:
            // G2" from matching inside "number: G26".
            EXPECT_NE(note->second.find("\nnumber: " + it.key() + "\n"), std::string::npos) << path;
            EXPECT_NE(note->second.find("\nlemma: \"" + entry["lemma"].get<std::string>() + "\"\n"), std::string::npos)
                << path;
        }
        EXPECT_EQ(missing, 0u);
    }
    // The JSON lexicons the lookups read are what they were.
    auto greek =
        orvant::json_text::parse(orvant::files::read_text_or_empty(s_library / "Resources/Lexicon/strongs_greek.json"));
    auto hebrew = orvant::json_text::parse(
        orvant::files::read_text_or_empty(s_library / "Resources/Lexicon/strongs_hebrew.json"));
    ASSERT_TRUE(greek && hebrew);
    EXPECT_EQ(greek->size(), 5624u);
    EXPECT_EQ(hebrew->size(), 8674u);
    const auto& entry = (*greek)["G26"];
    EXPECT_EQ(entry["lemma"], "ἀγάπη");
    EXPECT_EQ(entry["translit"], "agápē");
    EXPECT_EQ(entry["def"], "from G25; love, i.e. affection or benevolence; specially (plural) a love-feast");
    EXPECT_EQ(entry["kjv"], "(feast of) charity(-ably), dear, love.");
    EXPECT_EQ((*hebrew)["H1"]["kjv"],
              "chief, (fore-) father ([-less]) X patrimony, principal. Compare names in \"Abi-\"");
    // Padding belongs to the note names alone; a padded key in the JSON would be a second spelling
    // of G26.
    EXPECT_FALSE(greek->contains("G026"));
#if STARTER_WITH_STUDY_LIBRARY
    // The number and the unaccented transliteration must both bring the same entry up first.
    orvant::study_library::Library library(s_library);
    for (const char* query : {"G26", "agape"}) {
        SCOPED_TRACE(query);
        auto hits = library.strongs_lookup(query);
        ASSERT_FALSE(hits.empty());
        EXPECT_EQ(hits.front().second.lemma, "ἀγάπη");
    }
#endif

    const std::string& agape = s_notes.at("Resources/Lexicon/Strong's/Greek/G0026");
    EXPECT_NE(agape.find("\npronunciation: \"ag-ah'-pay\"\n"), std::string::npos) << agape;
    // In the note the reference to G25 has become a link with a padded path and the plain number
    // as shown text, while the JSON definition checked above keeps the bare "G25".
    EXPECT_NE(agape.find("from [[Resources/Lexicon/Strong's/Greek/G0025|G25]]; love"), std::string::npos) << agape;
}

void WholeLibrary::EveryNoteOpensWithFrontMatter() {
    std::vector<std::string> bare;
    // The closing fence is searched for with a newline before it, so the opening fence at the very
    // start cannot be taken for it.
    for (const auto& [path, note] : s_notes)
        if ((!note.starts_with("---\n") || note.find("\n---\n") == std::string::npos) && bare.size() < 20)
            bare.push_back(path);
    EXPECT_TRUE(bare.empty()) << text::join(bare, "\n");
}

void WholeLibrary::TheVerseStoreReadsEveryVerseAsTheModuleGivesIt() {
#if STARTER_WITH_VERIFY
    // The store reads the linked notes (verse anchors, emphasis) exactly as the plain verse text, so the
    // Scripture and citation checks report on them as they did on plain notes.
    orvant::verify::ChapterStore store({s_library / "Bible" / "KJV", s_library / "no-program-copy"});
    // The expected text comes straight from the installed module, not from the notes, so the
    // comparison has an independent side.
    sl::SwordLibrary sword(sl::default_sword_roots());
    std::size_t verses = 0, differing = 0, emphasised = 0;
    for (const auto& book : sl::canonical_books()) {
        std::map<int, std::map<int, std::string>> chapters;
        for (const auto& raw : sword.bible_book("engKJV2006eb", book.osis)) {
            auto verse = sl::verse_text(raw.markup);
            // Verses without text are left out of the expectation, and so out of the verse count
            // too.
            if (!verse.text.empty())
                chapters[raw.chapter][raw.verse] = verse.text;
            emphasised += verse.emphasised != verse.text;
        }
        for (const auto& [chapter, want] : chapters) {
            const auto& got = store.load_chapter(book.name, chapter);
            for (const auto& [number, plain] : want) {
                ++verses;
                auto it = got.find(number);
                // A verse the store lacks counts as differing, just like one with other text.
                if (it == got.end() || it->second != plain) {
                    // Only the first four differences are printed; the counter runs on, so the
                    // total below is complete.
                    if (++differing < 5)
                        ADD_FAILURE() << book.name << " " << chapter << ":" << number
                                      << "\n  got:  " << (it == got.end() ? "(none)" : it->second)
                                      << "\n  want: " << plain;
                }
            }
        }
    }
    EXPECT_EQ(verses, 31102u);
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(emphasised, 10000u); // the translators' italics are kept in the notes
#else
    // Skipping here marks the whole test as skipped if nothing failed. As this check is called
    // last, the others have already run.
    GTEST_SKIP() << "the verification module is not part of this build";
#endif
}

// One import of the whole library serves every check (it takes seconds, not milliseconds).
TEST_F(WholeLibrary, IsALinkedVault) {
    {
        // The checks share one test, so the trace is what names the check a failure came from.
        SCOPED_TRACE("EveryWikiLinkResolvesToItsNoteAndAnchor");
        EveryWikiLinkResolvesToItsNoteAndAnchor();
    }
    {
        SCOPED_TRACE("TopicsAndCommentarySectionsThatCiteAVerseLinkToIt");
        TopicsAndCommentarySectionsThatCiteAVerseLinkToIt();
    }
    {
        SCOPED_TRACE("EveryStrongsNumberHasItsNote");
        EveryStrongsNumberHasItsNote();
    }
    {
        SCOPED_TRACE("EveryNoteOpensWithFrontMatter");
        EveryNoteOpensWithFrontMatter();
    }
    {
        SCOPED_TRACE("TheVerseStoreReadsEveryVerseAsTheModuleGivesIt");
        TheVerseStoreReadsEveryVerseAsTheModuleGivesIt();
    }
}
