/*
 * Answers study lookups from a folder tree of Markdown notes, and asks a study-index service over
 * HTTP for further findings. The file lookups build their folder from the root's constants, read
 * the notes, cut out the wanted part by pattern or plain search and trim it to a cap. The
 * commentary lookups share one mutex-guarded cache of per-note facts, filled by commentary_facts,
 * so that a chapter can be read as a byte range rather than by scanning a whole file. A missing
 * folder or note gives an empty result.
 */
#include "study_library/library.h"

#include "core/error.h"
#include "core/files.h"
#include "core/http_client.h"
#include "core/regex.h"
#include "core/settings.h"
#include "core/text.h"
#include "study_library/search.h"
#include "study_library/settings.h"
#include "study_library/walk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace orvant::study_library {

// The root is copied into VAULT rather than moved, because every later initialiser still builds
// its path from it. Paths are only composed here; no folder is checked or created.
LibraryPaths::LibraryPaths(fs::path root)
    : VAULT(root), VAULT_KJV(root / "Bible" / "KJV"), VAULT_COMMENTARIES(root / "Resources" / "Commentaries"),
      VAULT_LEXICON(root / "Resources" / "Lexicon"), VAULT_DICT(root / "Resources" / "Dictionaries"),
      VAULT_TOPICAL(root / "Resources" / "Topical"), VAULT_BAPTIST(root / "Resources" / "Baptist Library"),
      VAULT_SERMONS(root / "Sermons"), VAULT_SERMON_SOURCES(root / "Resources" / "Sermons"),
      VAULT_SYSTEMATIC(root / "Resources" / "Systematic Theology"),
      VAULT_HISTORY(root / "Resources" / "History & Background"),
      VAULT_BOOK_INTRO(root / "Resources" / "Book Introductions"),
      VAULT_UPLOADS(root / "Resources" / "Uploaded Library"), VAULT_EXPORTS(root / "ORVANT exports") {}

// Both sides are lower-cased, so case does not matter. The earliest fragment in the list wins even
// when a later one also fits: with a list of five, a name holding the third fragment gets 2 and a
// name holding none gets 5, which sorts it last in commentary_on.
int _comm_rank(std::string_view commentator) {
    const std::string name = text::lower(commentator);
    for (std::size_t i = 0; i < COMMENTARY_PREFERENCE.size(); ++i)
        if (name.find(text::lower(COMMENTARY_PREFERENCE[i])) != std::string::npos)
            return static_cast<int>(i);
    return static_cast<int>(COMMENTARY_PREFERENCE.size());
}

// ---- keyword search ----------------------------------------------------------------------------------

std::vector<SearchHit> Library::vault_search(std::string_view query, std::size_t max_hits, Snippets snippets) const {
    // Ranking is left to keyword_search; the loop below keeps its order and moves the strings out,
    // so ranked must not be used afterwards.
    auto ranked = detail::keyword_search(m_paths.VAULT, query, max_hits,
                                         snippets == Snippets::Make ? detail::Snippet::Make : detail::Snippet::Skip);
    std::vector<SearchHit> hits;
    hits.reserve(ranked.size());
    for (auto& r : ranked)
        hits.push_back({std::move(r.path), std::move(r.snippet), r.score});
    return hits;
}

// ---- commentaries ------------------------------------------------------------------------------------

namespace {

// Sorting by file name makes the result independent of the order in which the folder is listed.
// The citation lookups rely on this: where two notes carry the same commentator, the first in this
// order decides.
std::vector<fs::path> sorted_md_notes(const fs::path& folder) {
    std::vector<fs::path> notes;
    for (auto& file : detail::list_folder(folder).files)
        if (detail::ends_with_md_any_case(file))
            notes.push_back(std::move(file));
    std::sort(notes.begin(), notes.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    return notes;
}

// A commentator field wins whenever it is present; otherwise the name is the file name less its
// last three characters. "Notes.md" has eight, so the first five remain: "Notes".
std::string commentator_of(const fs::path& note_path, std::string_view note) {
    if (auto who = _commentator_field(note))
        return *who;
    const std::string name = note_path.filename().string();
    return text::slice(name, 0, text::length(name) >= 3 ? text::length(name) - 3 : 0);
}

// Matches from "## Book N" or "## [[Book N" up to the next heading of the same book with any
// number, or to the end of the text. Other headings inside the section do not end it. The word
// boundary after the number keeps chapter 1 from matching "## John 12". The heading pattern in
// build_facts must accept the same headings, or the stored offsets would no longer agree with this
// one.
Regex chapter_section_re(std::string_view book, int chapter) {
    const std::string b = _regex_escape(book);
    return Regex(R"((?ms)^##\s+(?:\[\[)?)" + b + R"(\s+)" + std::to_string(chapter) + R"(\b.*?(?=^##\s+(?:\[\[)?)" + b +
                 R"(\s+\d|\Z))");
}

// The bibliographic line of one commentary note: title, series, publisher and an ISBN written in it.
std::string citation_of(std::string_view note) {
    // The number is a digit, then 7 to 16 digits, hyphens or spaces, then a digit or X:
    // "0-123-45678-9" fits as 1 + 11 + 1 characters. At most ten other characters on the same line
    // may stand between "ISBN" and the number.
    static const Regex isbn_re(R"(ISBN[^\n0-9]{0,10}([0-9](?:[0-9\- ]{7,16})[0-9Xx]))", Regex::IgnoreCase);
    std::vector<std::string> parts;
    // Empty fields are left out, so the joined line has no stray separators.
    for (const char* name : {"title", "series", "publisher"}) {
        std::string value = _field(note, name);
        if (!value.empty())
            parts.push_back(std::move(value));
    }
    if (const auto m = isbn_re.search(note))
        parts.push_back(text::strip("ISBN " + m->str(1)));
    return text::join(parts, "; ");
}

// What the commentary lookups take from one note of a book's commentary folder, worked out once per
// version of the file (its size and modification time): a commentary of a long book runs to megabytes,
// and every research request for that book would otherwise read and scan it whole.
struct CommentaryFacts {
    // Size and modification time as they were before the note was read. Cached facts are used only
    // while both still equal the file's.
    std::uintmax_t size = 0;
    fs::file_time_type mtime;
    // File times are coarse (a clock tick of the kernel): a note changed again within the same tick, to
    // the same size, would look unchanged. Facts of a note that had changed just before they were made
    // are therefore not trusted later.
    bool settled = false;
    std::string commentator;
    std::string citation;
    // Only when the file is valid UTF-8 do offsets into its text stand for offsets into the file.
    bool sliceable = false;
    // The chapter headings of the folder's book, where a chapter section can start and where it ends:
    // each match of "^## [[Book N" (the section pattern's end), with its chapter digits and whether a
    // word boundary follows them.
    struct Heading {
        // Byte offset of the heading's first "#", used by chapter_section as a seek position and
        // as the end of the section before it.
        std::size_t start = 0;
        // Kept as text, since the section pattern compares spelling, not value: "03" is not
        // chapter 3 there either.
        std::string digits;
        bool bounded = false;
    };
    std::vector<Heading> headings;
};

std::shared_ptr<const CommentaryFacts> build_facts(const fs::path& path, std::string_view book, std::uintmax_t size,
                                                   fs::file_time_type mtime, const std::string& note) {
    auto facts = std::make_shared<CommentaryFacts>();
    facts->size = size;
    facts->mtime = mtime;
    // Example: a note modified at 10.0 s counts as settled if its facts are made after 11.0 s.
    // Facts made at 10.5 s are stored too, but the next request rebuilds them.
    facts->settled = mtime + std::chrono::seconds(1) < fs::file_time_type::clock::now();
    facts->commentator = commentator_of(path, note);
    facts->citation = citation_of(note);
    // A replaced byte would shift every offset after it.
    facts->sliceable = note.size() == size && !text::contains(note, "\uFFFD");
    // Takes headings of any chapter, because a heading that does not start the wanted section may
    // still end it.
    const std::string b = _regex_escape(book);
    const Regex heading_re(R"((?m)^##\s+(?:\[\[)?)" + b + R"(\s+(\d+))");
    for (const auto& m : heading_re.find_all(note)) {
        // Looks at the character right after the digits, as the pattern's word boundary would.
        // Four bytes are enough for the longest UTF-8 character. "John 3]]" is bounded, "John 3a"
        // is not, and digits at the very end of the note are.
        const std::size_t after = m.end(1);
        const bool bounded =
            after >= note.size() || !text::is_word(text::to_u32(std::string_view(note).substr(after, 4)).front());
        facts->headings.push_back({m.start(), m.str(1), bounded});
    }
    return facts;
}

// Guards facts_cache. It is held for the lookup and for the store but not while a note is read and
// scanned, so a long commentary does not block requests for others.
std::mutex facts_mutex;
// The values are shared and const: a caller can go on using its facts after another thread has
// replaced the entry.
std::unordered_map<std::string, std::shared_ptr<const CommentaryFacts>> facts_cache;

// The facts of a note, and its text when it had to be read to make them. Absent when the file is gone;
// throws OrvantError when it cannot be read.
std::shared_ptr<const CommentaryFacts> commentary_facts(const fs::path& path, std::string_view book,
                                                        std::optional<std::string>* text_read = nullptr) {
    // The file's state is taken before the read. If the note is changed in between, the facts are
    // stored under the old size and time, and the next comparison rejects them.
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    fs::file_time_type mtime{};
    if (!ec)
        mtime = fs::last_write_time(path, ec);
    const bool known = !ec;
    // The book is part of the key because the headings are gathered for one book. The NUL byte,
    // which cannot occur in a path, keeps path and book from running together.
    const std::string key = path.string() + '\0' + std::string(book);
    if (known) {
        std::lock_guard lock(facts_mutex);
        if (auto it = facts_cache.find(key);
            it != facts_cache.end() && it->second->settled && it->second->size == size && it->second->mtime == mtime)
            return it->second;
    }
    // Also reached when the size or time could not be had; then the cache is bypassed in both
    // directions, and _read_note decides between absent and an error.
    auto note = _read_note(path);
    if (!note)
        return nullptr;
    auto facts = build_facts(path, book, known ? size : note->size(), mtime, *note);
    if (known) {
        std::lock_guard lock(facts_mutex);
        facts_cache[key] = facts;
    }
    // Set only when the note was read here. On a cache hit it stays empty, which is how
    // chapter_section knows that it has no text yet.
    if (text_read)
        *text_read = std::move(note);
    return facts;
}

// Bytes [start, end) of a file (end npos: to its end); absent when it cannot be read.
std::optional<std::string> read_slice(const fs::path& path, std::size_t start, std::size_t end) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    file.seekg(static_cast<std::streamoff>(start));
    std::string out;
    if (end == std::string::npos) {
        out.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } else {
        // The file may have become shorter since its offsets were recorded, so the buffer is
        // trimmed to what arrived: asking for [100, 400) of a 250-byte file yields 150 bytes.
        out.resize(end - start);
        file.read(out.data(), static_cast<std::streamsize>(out.size()));
        out.resize(static_cast<std::size_t>(file.gcount()));
    }
    if (file.bad())
        return std::nullopt;
    return out;
}

// The note's section on the chapter, as the section pattern finds it in the whole note.
std::optional<std::string> chapter_section(const fs::path& path, std::string_view book, int chapter) {
    // Filled by commentary_facts only when the facts had to be made. In that case the slice path
    // is skipped, as the whole note is already in memory and can be searched directly.
    std::optional<std::string> text;
    const auto facts = commentary_facts(path, book, &text);
    if (!facts)
        return std::nullopt;
    const std::string wanted = std::to_string(chapter);
    if (facts->sliceable && !text) {
        const auto& h = facts->headings;
        // With headings for chapters 1, 2 and 3 at bytes 0, 500 and 900, chapter 2 reads [500,
        // 900) and chapter 3 reads from 900 to the end. The first bounded heading of the chapter
        // is taken, as a search from the top would.
        for (std::size_t i = 0; i < h.size(); ++i) {
            if (h[i].digits != wanted || !h[i].bounded)
                continue;
            // The section ends where the next heading of the book starts, or with the note.
            const std::size_t end = i + 1 < h.size() ? h[i + 1].start : std::string::npos;
            if (auto slice = read_slice(path, h[i].start, end)) {
                // The slice stops just before the next heading, so here the pattern ends at the
                // end of the text instead of at its lookahead. The pattern is still applied, so a
                // slice that does not fit it gives no section.
                if (const auto m = chapter_section_re(book, chapter).match(*slice))
                    return std::string(m->view());
                return std::nullopt;
            }
            break; // unreadable now: the whole note decides below
        }
        // Every section starts at a heading of the book.
        if (std::none_of(h.begin(), h.end(), [&](const auto& x) { return x.digits == wanted && x.bounded; }))
            return std::nullopt;
    }
    // Needed for notes whose offsets cannot be used and for a slice that could not be opened or
    // read.
    if (!text)
        text = _read_note(path);
    if (!text)
        return std::nullopt;
    if (const auto m = chapter_section_re(book, chapter).search(*text))
        return std::string(m->view());
    return std::nullopt;
}

} // namespace

// Gathers the chapter's section from each note of the book's folder, then ranks them. An
// unreadable note throws OrvantError out of this method, unlike in the citation lookups, which
// pass over it.
std::vector<CommentaryEntry> Library::commentary_on(std::string_view book, int chapter, std::size_t cap,
                                                    std::optional<std::size_t> limit) const {
    const fs::path folder = m_paths.VAULT_COMMENTARIES / std::string(book);
    if (!detail::is_folder(folder))
        return {};
    std::vector<CommentaryEntry> entries;
    for (const auto& path : sorted_md_notes(folder)) {
        const auto section = chapter_section(path, book, chapter);
        if (!section)
            continue;
        // Links are stripped before the cut, so the cap is spent on visible text and cannot split
        // a link in two.
        entries.push_back({commentary_facts(path, book)->commentator, text::cut(_strip_links(*section), cap)});
    }
    // Preferred commentators come first, then names in order. The stable sort keeps several notes
    // of one commentator in file name order.
    std::stable_sort(entries.begin(), entries.end(), [](const CommentaryEntry& a, const CommentaryEntry& b) {
        const int ra = _comm_rank(a.commentator), rb = _comm_rank(b.commentator);
        return ra != rb ? ra < rb : a.commentator < b.commentator;
    });
    // The limit is applied after sorting, so it drops the least preferred entries and not simply
    // the last files.
    if (limit && entries.size() > *limit)
        entries.resize(*limit);
    return entries;
}

namespace {

// Turns an unreadable note into null, the same as an absent one, so that one bad file does not
// cost the caller the citations of the others.
std::shared_ptr<const CommentaryFacts> facts_or_skip(const fs::path& path, std::string_view book) {
    try {
        return commentary_facts(path, book);
    } catch (const OrvantError&) {
        return nullptr;
    }
}

} // namespace

// The name must equal the stored one exactly, case included, so pass the name that commentary_on
// returned. The first note with that name ends the search even if its citation is empty.
std::string Library::commentary_citation(std::string_view book, std::string_view commentator) const {
    const fs::path folder = m_paths.VAULT_COMMENTARIES / std::string(book);
    if (!detail::is_folder(folder))
        return {};
    for (const auto& path : sorted_md_notes(folder)) {
        const auto facts = facts_or_skip(path, book);
        if (facts && facts->commentator == commentator)
            return facts->citation;
    }
    return {};
}

std::map<std::string, std::string, std::less<>> Library::commentary_citations(std::string_view book) const {
    std::map<std::string, std::string, std::less<>> citations;
    const fs::path folder = m_paths.VAULT_COMMENTARIES / std::string(book);
    if (!detail::is_folder(folder))
        return citations;
    for (const auto& path : sorted_md_notes(folder))
        if (const auto facts = facts_or_skip(path, book))
            citations.emplace(facts->commentator, facts->citation); // the first note of a name decides
    return citations;
}

namespace {

// crossrefs_for spells the same heading in its pattern. Both must change together, or
// holds_crossrefs would disagree with what that method finds.
constexpr std::string_view CROSSREFS_HEADING = "## Cross-references";

// Chapter 3 of John gives "John/John 3.md" below the KJV folder. is_chapter_note_name accepts
// names of this form and has to follow any change to it.
fs::path chapter_note_path(const fs::path& kjv, std::string_view book, int chapter) {
    const std::string b(book);
    return kjv / b / (b + " " + std::to_string(chapter) + ".md");
}

// "John 3.md" in the folder "John": a name chapter_note_path gives.
bool is_chapter_note_name(std::string_view name, std::string_view book) {
    if (!name.starts_with(book) || !name.ends_with(".md"))
        return false;
    // "John 3.md" shrinks to " 3.md", then " 3", then "3". A leading zero is refused because
    // std::to_string writes none, so crossrefs_for would not open such a file.
    name.remove_prefix(book.size());
    name.remove_suffix(3);
    if (!name.starts_with(' '))
        return false;
    name.remove_prefix(1);
    return !name.empty() && name.front() != '0' &&
           std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::string Library::crossrefs_for(std::string_view book, int chapter, std::size_t cap) const {
    // The section runs from its heading to the next line that starts with "---", or to the end of
    // the note.
    static const Regex section_re(R"((?ms)^## Cross-references.*?(?=^---|\Z))");
    const auto note = _read_note(chapter_note_path(m_paths.VAULT_KJV, book, chapter));
    if (!note)
        return {};
    const auto m = section_re.search(*note);
    if (!m)
        return {};
    return text::cut(_strip_links(m->view()), cap);
}

bool Library::holds_crossrefs() const {
    for (const auto& book : detail::list_folder(m_paths.VAULT_KJV).folders) {
        const std::string name = book.filename().string();
        for (const auto& file : detail::list_folder(book).files) {
            if (!is_chapter_note_name(file.filename().string(), name))
                continue;
            // The heading at the start of a line, as crossrefs_for's section begins.
            const auto note = files::read_bytes(file);
            // The first test covers a heading at the very start of the file, which has no newline
            // before it. Raw bytes will do, as the heading is plain ASCII; a file that cannot be
            // read is passed over.
            if (note && (note->starts_with(CROSSREFS_HEADING) ||
                         note->find("\n" + std::string(CROSSREFS_HEADING)) != std::string::npos))
                return true;
        }
    }
    return false;
}

// ---- reference sermons -------------------------------------------------------------------------------

namespace {

// Both sides are sets, so a repeated word counts once: {faith, grace} and {faith, hope} share 1.
std::size_t shared_count(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::size_t n = 0;
    for (const auto& w : a)
        n += b.count(w);
    return n;
}

// The rest after the last of at most `n` separators (Python's split(sep, n)[-1]).
std::string_view after_nth(std::string_view s, std::string_view sep, int n) {
    // Stops early when fewer separators exist, keeping the rest after the last one found. With no
    // separator the text comes back whole.
    for (int i = 0; i < n; ++i) {
        const auto pos = s.find(sep);
        if (pos == std::string_view::npos)
            break;
        s.remove_prefix(pos + sep.size());
    }
    return s;
}

// Drops the front matter by skipping two "---", then keeps what lies between the first and the
// last rule line of the rest. "A\n---\nB\n---\nC" gives "B"; with a single rule everything after
// it stays, and with none the whole rest does.
std::string sermon_body(std::string_view note) {
    std::string_view a = after_nth(note, "---", 2);
    std::string_view b = after_nth(a, "\n---\n", 1);
    const auto last = b.rfind("\n---\n");
    return std::string(last == std::string_view::npos ? b : b.substr(0, last));
}

bool names_any(std::string_view text, const std::vector<Passage>& wanted) {
    for (const auto& p : parse_passages(text))
        if (std::find(wanted.begin(), wanted.end(), p) != wanted.end())
            return true;
    return false;
}

} // namespace

// Scores every sermon note against the task, drops those with too little in common, ranks the
// others and makes excerpts for the first max_notes only.
std::vector<SermonSource> Library::sermon_sources(std::string_view task, std::size_t cap_each,
                                                  std::size_t max_notes) const {
    if (!detail::is_folder(m_paths.VAULT_SERMON_SOURCES))
        return {};
    const auto wanted = parse_passages(task);
    const auto task_words = theme_words(text::lower(task));

    struct Candidate {
        bool passage = false;
        std::size_t score = 0;
        SermonSource source;
        // Held until the ranking is done, so links are stripped only from the notes that are
        // returned.
        std::string body;
    };
    std::vector<Candidate> kept;
    detail::walk_files(m_paths.VAULT_SERMON_SOURCES, nullptr, [&](const fs::path& path) {
        const std::string name = path.filename().string();
        // The length test must come before the compare: for a shorter name the subtraction would
        // wrap around and compare would throw.
        if (name == "Sermons.md" || name.size() < 3 || name.compare(name.size() - 3, 3, ".md") != 0)
            return;
        std::optional<std::string> note;
        try {
            note = _read_note(path);
        } catch (const OrvantError&) {
            return;
        }
        if (!note)
            return;
        Candidate c;
        c.source.title = _field(*note, "title");
        c.passage = names_any(_field(*note, "key_text"), wanted) || names_any(c.source.title, wanted);
        const std::size_t title_score = shared_count(task_words, theme_words(text::lower(c.source.title)));
        c.body = sermon_body(*note);
        // Only the opening of the body is scored, so a long sermon does not gain words merely by
        // its length.
        const std::size_t body_score = shared_count(task_words, theme_words(text::lower(text::cut(c.body, 2500))));
        // A shared passage or one title word is enough to stay; without either, the body must
        // share at least four theme words.
        if (!(c.passage || title_score >= 1 || body_score >= 4))
            return;
        // Title words weigh three each and the body adds six at most: two title words and nine
        // body words give 6 + 6 = 12.
        c.score = 3 * title_score + std::min<std::size_t>(body_score, 6);
        c.source.author = _field(*note, "author");
        c.source.denomination = _field(*note, "denomination");
        c.source.tier = _field(*note, "tags").find("tier-1") != std::string::npos ? 1 : 2;
        kept.push_back(std::move(c));
    });
    // A passage match outranks any score. Equal scores are settled by the lower tier number, then
    // by title.
    std::stable_sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) {
        if (a.passage != b.passage)
            return a.passage;
        if (a.score != b.score)
            return a.score > b.score;
        if (a.source.tier != b.source.tier)
            return a.source.tier < b.source.tier;
        return a.source.title < b.source.title;
    });
    std::vector<SermonSource> out;
    for (auto& c : kept) {
        if (out.size() >= max_notes)
            break;
        c.source.excerpt = text::cut(text::strip(_strip_links(c.body)), cap_each);
        out.push_back(std::move(c.source));
    }
    return out;
}

// ---- study index -------------------------------------------------------------------------------------

std::string Library::v2_findings(std::string_view scope, int k, double timeout, std::size_t cap) const {
    // The order matters twice: findings are written in it, and once the cap is exceeded the
    // remaining lenses are left out.
    static const std::vector<std::string> lenses = {"exegesis",   "commentary", "cross_refs",
                                                    "word_study", "background", "illustrations"};
    try {
        std::string passage;
        const auto passages = parse_passages(scope);
        // Only the first passage named in the scope is sent, as book and chapter. A scope without
        // one is sent as its first twelve words.
        if (!passages.empty()) {
            passage = passages.front().book + " " + std::to_string(passages.front().chapter);
        } else {
            auto words = text::split_ws(scope);
            if (words.size() > 12)
                words.resize(12);
            passage = text::join(words, " ");
        }
        Json body = Json::object();
        body["passage"] = passage;
        body["topic"] = text::cut(scope, 200);
        body["k"] = k;

        std::string url = m_v2_url;
        // Trailing slashes go first, so that the path added below follows exactly one slash.
        while (!url.empty() && url.back() == '/')
            url.pop_back();
        http::Request request;
        request.method = "POST";
        request.url = url + "/api/research";
        request.headers = {{"Content-Type", "application/json"}};
        request.body = json_text::compact(body);
        request.timeout = timeout;
        request.connect_timeout = timeout;
        const auto response = http::fetch(request);
        if (response.status < 200 || response.status >= 300)
            return {};
        const auto reply = json_text::parse(response.body);
        if (!reply || !reply->is_object())
            return {};
        Json research = Json::object();
        // A missing or null "research" leaves an empty object, which ends in an empty text.
        if (auto it = reply->find("research"); it != reply->end() && !it->is_null())
            research = *it;
        if (!research.is_object())
            return {};

        std::vector<std::string> parts;
        std::size_t total = 0;
        std::set<std::string> seen;
        for (const auto& lens : lenses) {
            auto it = research.find(lens);
            if (it != research.end() && !it->is_null()) {
                if (!it->is_array())
                    return {};
                std::size_t taken = 0;
                for (const auto& finding : *it) {
                    // Counted before the checks below, so an empty or repeated finding uses up one
                    // of the lens's two places.
                    if (taken++ >= 2)
                        break;
                    // A finding of the wrong type discards the whole reply, including the parts
                    // already gathered.
                    if (!finding.is_object())
                        return {};
                    const std::string text = text::collapse_ws(json_text::get_string(finding, "text"));
                    const std::string citation = json_text::get_string(finding, "citation");
                    if (text.empty())
                        continue;
                    // The set spans all lenses, so a finding with the same citation and opening
                    // text appears once, under the earliest lens that has it.
                    if (!seen.insert(citation + text::cut(text, 80)).second)
                        continue;
                    parts.push_back("(" + text::replace_all(lens, "_", " ") + ") " + citation + "\n" +
                                    text::cut(text, 700));
                    total += text::length(parts.back());
                }
            }
            // Checked between lenses, so the total may run past the cap; the final cut brings the
            // text back to it.
            if (total > cap)
                break;
        }
        return text::cut(text::join(parts, "\n\n"), cap);
    } catch (...) {
        return {};
    }
}

} // namespace orvant::study_library
