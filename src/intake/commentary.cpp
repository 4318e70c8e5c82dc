/*
 * Turns the name and text of an uploaded work into a commentary note, and finds and records the
 * names of authors. _commentary_doc leads the main path: it settles the Bible book from the file
 * name or from counted references, cuts the text into chapter and verse sections in two rival
 * ways, keeps the better one and picks a commentator. The note functions then put front matter
 * around that result and return it as a string. Book names and patterns come from one vocabulary,
 * built at first use and only read afterwards. Apart from this, detect_author looks in a file's
 * own metadata, and _register_authors adds new names to a JSON registry under a lock.
 */
#include "intake/commentary.h"

#include "core/clock.h"
#include "core/files.h"
#include "core/json_text.h"
#include "core/paths.h"
#include "core/regex.h"
#include "core/text.h"
#include "core/zip_archive.h"
#include "intake/extract.h"
#include "intake/markup.h"
#include "study_library/books.h"

#ifdef ORVANT_HAS_MUPDF
#include "intake/pdf_text.h"
#endif

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace orvant::intake {

namespace sl = study_library;

// Added after the names of NAMEMAP, which win when the spelling is the same. The right-hand names
// must equal those in sl::BOOKS, because each book's aliases are gathered by comparing them. The
// list is read when vocabulary() first runs, so that must not happen during static initialization.
const std::vector<std::pair<std::string, std::string>> EXTRA_ABBR = {{"Gen", "Genesis"},
                                                                     {"Exo", "Exodus"},
                                                                     {"Lev", "Leviticus"},
                                                                     {"Num", "Numbers"},
                                                                     {"Deu", "Deuteronomy"},
                                                                     {"Jos", "Joshua"},
                                                                     {"Jdg", "Judges"},
                                                                     {"Rut", "Ruth"},
                                                                     {"1Sa", "1 Samuel"},
                                                                     {"2Sa", "2 Samuel"},
                                                                     {"1Ki", "1 Kings"},
                                                                     {"2Ki", "2 Kings"},
                                                                     {"1Ch", "1 Chronicles"},
                                                                     {"2Ch", "2 Chronicles"},
                                                                     {"Ezr", "Ezra"},
                                                                     {"Neh", "Nehemiah"},
                                                                     {"Est", "Esther"},
                                                                     {"Psa", "Psalms"},
                                                                     {"Pss", "Psalms"},
                                                                     {"Pro", "Proverbs"},
                                                                     {"Ecc", "Ecclesiastes"},
                                                                     {"Sng", "Song of Solomon"},
                                                                     {"Sol", "Song of Solomon"},
                                                                     {"Isa", "Isaiah"},
                                                                     {"Jer", "Jeremiah"},
                                                                     {"Lam", "Lamentations"},
                                                                     {"Eze", "Ezekiel"},
                                                                     {"Dan", "Daniel"},
                                                                     {"Hos", "Hosea"},
                                                                     {"Joe", "Joel"},
                                                                     {"Amo", "Amos"},
                                                                     {"Oba", "Obadiah"},
                                                                     {"Mic", "Micah"},
                                                                     {"Nah", "Nahum"},
                                                                     {"Hab", "Habakkuk"},
                                                                     {"Zep", "Zephaniah"},
                                                                     {"Zec", "Zechariah"},
                                                                     {"Mal", "Malachi"},
                                                                     {"Mat", "Matthew"},
                                                                     {"Mar", "Mark"},
                                                                     {"Mrk", "Mark"},
                                                                     {"Luk", "Luke"},
                                                                     {"Act", "Acts"},
                                                                     {"1Co", "1 Corinthians"},
                                                                     {"2Co", "2 Corinthians"},
                                                                     {"Gal", "Galatians"},
                                                                     {"Eph", "Ephesians"},
                                                                     {"Php", "Philippians"},
                                                                     {"Col", "Colossians"},
                                                                     {"1Th", "1 Thessalonians"},
                                                                     {"2Th", "2 Thessalonians"},
                                                                     {"1Ti", "1 Timothy"},
                                                                     {"2Ti", "2 Timothy"},
                                                                     {"Tit", "Titus"},
                                                                     {"Heb", "Hebrews"},
                                                                     {"Jas", "James"},
                                                                     {"1Pe", "1 Peter"},
                                                                     {"2Pe", "2 Peter"},
                                                                     {"1Jo", "1 John"},
                                                                     {"2Jo", "2 John"},
                                                                     {"3Jo", "3 John"},
                                                                     {"Rev", "Revelation"}};

namespace {

// These books can never show references spread over several chapters, so _detect_book accepts them
// on the count alone.
const std::set<std::string, std::less<>> SINGLE_CHAPTER = {"Jude", "Obadiah", "Philemon", "2 John", "3 John"};

// The name tables and compiled patterns, filled once by vocabulary(). References and pointers into
// it stay valid for the life of the process because nothing changes it after that.
struct Vocabulary {
    // Spellings as given, in the order they were added; the other tables are derived from this one
    // or from sl::BOOKS.
    std::vector<std::pair<std::string, std::string>> entries;
    // Holds names of every length, so book_for also knows the short ones that the text patterns
    // leave out.
    std::unordered_map<std::string, std::string> lower; // lower-cased name → book
    std::vector<std::string> long_names;                // names of 3 or more characters, longest first
    std::vector<std::string> canonical_longest;         // the 66 names, longest first
    std::unique_ptr<Regex> verse_ref;
    std::vector<std::pair<std::unique_ptr<Regex>, std::string>> numbered_name; // "41 Mark"
    std::vector<std::pair<std::unique_ptr<Regex>, std::string>> bare_name;
    std::vector<std::pair<std::unique_ptr<Regex>, std::string>> canonical_word; // for hints
    std::unique_ptr<Regex> book_only;
    std::vector<std::unique_ptr<Regex>> trailing_book;                       // canonical order
    std::map<std::string, std::unique_ptr<Regex>, std::less<>> verse_anchor; // per book
};

// Puts "1 John" ahead of "John", so that a loop stopping at its first hit does not take the
// shorter name inside the longer one. Length is in characters, and names of equal length keep
// their order.
std::vector<std::string> longest_first(std::vector<std::string> names) {
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return text::length(a) > text::length(b); });
    return names;
}

// Names are escaped, so a dot in one matches only a dot; the order given is the order in which the
// alternatives are tried.
std::string alternation(const std::vector<std::string>& names) {
    std::vector<std::string> escaped;
    for (const auto& n : names)
        escaped.push_back(sl::_regex_escape(n));
    return text::join(escaped, "|");
}

const Vocabulary& vocabulary() {
    // The language runs this initializer once even when several threads arrive together; the
    // others wait until the tables are complete.
    static const Vocabulary v = [] {
        Vocabulary v;
        std::set<std::string, std::less<>> keys;
        for (const auto& [name, book] : sl::NAMEMAP) {
            v.entries.emplace_back(name, book);
            keys.insert(name);
        }
        static const Regex numbered("^[123]\\s\\S");
        // A copy, because the loop appends to v.entries, and that could invalidate iterators still
        // walking it.
        const auto original = v.entries;
        for (const auto& [name, book] : original) {
            if (!numbered.match(name))
                continue;
            // Byte length of the white-space character after the digit, which may be more than one
            // byte long. For "1 John" the third character starts at byte 2, so the length is 1 and
            // the joined name is "1John".
            const std::size_t space_len = text::cp_to_byte(name, 2) - 1;
            std::string joined = name.substr(0, 1) + name.substr(1 + space_len);
            // The insert doubles as the test for a new spelling, so an existing entry is not added
            // again.
            if (keys.insert(joined).second)
                v.entries.emplace_back(joined, book);
        }
        for (const auto& [name, book] : EXTRA_ABBR)
            if (keys.insert(name).second)
                v.entries.emplace_back(name, book);
        std::vector<std::string> names;
        for (const auto& [name, book] : v.entries) {
            // When two names differ only in case, the one added later decides the book.
            v.lower[text::lower(name)] = book;
            if (text::length(name) >= 3)
                names.push_back(name);
        }
        v.long_names = longest_first(names);
        // Groups are name, chapter and verse, and _detect_book relies on that order. One dot may
        // follow the name, so "Gen. 1:3" matches as well as "Gen 1:3".
        v.verse_ref = std::make_unique<Regex>("\\b(" + alternation(v.long_names) + ")\\.?\\s+(\\d+):(\\d+)\\b",
                                              Regex::IgnoreCase);
        for (const auto& name : v.long_names) {
            const std::string& book = v.lower.at(text::lower(name));
            // The name with a one to three digit number before it, as in files numbered by their
            // place in the canon. Both lists keep the longest-first order of long_names.
            v.numbered_name.emplace_back(
                std::make_unique<Regex>("\\b\\d{1,3}\\s+" + sl::_regex_escape(name) + "\\b", Regex::IgnoreCase), book);
            v.bare_name.emplace_back(
                std::make_unique<Regex>("\\b" + sl::_regex_escape(name) + "\\b", Regex::IgnoreCase), book);
        }
        v.canonical_longest = longest_first(sl::BOOKS);
        for (const auto& name : v.canonical_longest)
            v.canonical_word.emplace_back(
                std::make_unique<Regex>("\\b" + sl::_regex_escape(name) + "\\b", Regex::IgnoreCase), name);
        // Used with a full match, so it accepts a string that is one canonical name and nothing
        // else; abbreviations do not count.
        v.book_only =
            std::make_unique<Regex>("\\s*(?:" + alternation(v.canonical_longest) + ")\\s*", Regex::IgnoreCase);
        // Takes the spaces, hyphens and underscores before the name along with it, so no separator
        // is left hanging.
        for (const auto& name : sl::BOOKS)
            v.trailing_book.push_back(
                std::make_unique<Regex>("[ \\-_]*" + sl::_regex_escape(name) + "\\s*$", Regex::IgnoreCase));
        for (const auto& book : sl::BOOKS) {
            std::vector<std::string> aliases;
            for (const auto& [name, target] : v.entries)
                if (target == book)
                    aliases.push_back(name);
            // A reference counts as an anchor only near the start of a line, after at most 40
            // characters. Those may hold no digit, which keeps "1 John 3:16" from being an anchor
            // of John: the match would have to cross the 1. They may hold no colon either.
            v.verse_anchor.emplace(
                book, std::make_unique<Regex>("(?im)^[^\\n\\d:]{0,40}?\\b(?:" + alternation(longest_first(aliases)) +
                                              ")\\.?\\s+(\\d{1,3}):(\\d{1,3})\\b"));
        }
        return v;
    }();
    return v;
}

// "1John" → "1 John".
std::string space_digits(std::string_view s) {
    // A word boundary does not exist between a digit and a letter, so without the space "41Mark"
    // would hide the name from the patterns.
    static const Regex digit_letter("(\\d)(\\p{L})");
    return digit_letter.replace(s, "\\1 \\2");
}

// Chapter and verse numbers of the anchors: one to three digits of any script, by their value.
int to_int(std::string_view digits) {
    // Digits that give no number become 0 instead of failing.
    return text::decimal_number(digits).value_or(0);
}

// A number of any length and script as a comparable key (the same value gives the same key).
std::string number_key(std::string_view digits) {
    // Leading zeros are dropped, so "003" and "3" count as one chapter. The key is text, so a long
    // run of digits cannot overflow.
    std::string ascii;
    for (char32_t c : text::to_u32(digits)) {
        const int d = text::digit_value(c);
        if (d >= 0 && !(ascii.empty() && d == 0))
            ascii += static_cast<char>('0' + d);
    }
    return ascii.empty() ? std::string("0") : ascii;
}

// Line count of lines beginning "### ".
int verse_headings(std::string_view body) {
    // The first line has no newline before it and is tested apart. The space after the third mark
    // keeps deeper headings out of the count.
    int n = body.starts_with("### ") ? 1 : 0;
    for (std::size_t at = body.find("\n### "); at != std::string_view::npos; at = body.find("\n### ", at + 1))
        ++n;
    return n;
}

} // namespace

// The table itself, not a copy, in the order the names were added.
const std::vector<std::pair<std::string, std::string>>& book_name_map() {
    return vocabulary().entries;
}

const Regex& verse_reference_pattern() {
    return *vocabulary().verse_ref;
}

std::vector<Match> verse_references(std::string_view text) {
    const Vocabulary& v = vocabulary();
    // In bytes, not characters, because the window below is measured in bytes.
    static const std::size_t longest_name = [&] {
        std::size_t n = 0;
        for (const auto& name : v.long_names)
            n = std::max(n, name.size());
        return n;
    }();
    // Every match holds one "digits:digits"; the pattern runs only in a window around each such colon,
    // from where a name could begin to just past the verse digits. Non-ASCII bytes count as possible
    // digits and white space, so a window is never too small; the matches are those of a scan of the
    // whole text.
    const auto digit_like = [](unsigned char c) { return (c >= '0' && c <= '9') || c >= 0x80; };
    const auto space_like = [](unsigned char c) {
        return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c >= 0x80;
    };
    std::vector<Match> out;
    // End of the last match. Colons before it are skipped and no later search starts before it, so
    // matches never overlap.
    std::size_t done = 0;
    for (std::size_t colon = text.find(':'); colon != std::string_view::npos; colon = text.find(':', colon + 1)) {
        // A colon at either end of the text lacks a digit on one side.
        if (colon == 0 || colon + 1 >= text.size() || colon < done)
            continue;
        if (!digit_like(static_cast<unsigned char>(text[colon - 1])) ||
            !digit_like(static_cast<unsigned char>(text[colon + 1])))
            continue;
        // Walks back over the chapter digits, then over the white space before them.
        std::size_t begin = colon;
        while (begin > 0 && digit_like(static_cast<unsigned char>(text[begin - 1])))
            --begin;
        while (begin > 0 && space_like(static_cast<unsigned char>(text[begin - 1])))
            --begin;
        // Goes back by the longest name and one byte more for the optional dot. Starting too early
        // costs only time; starting too late would lose a match.
        begin = begin > longest_name + 1 ? begin - longest_name - 1 : 0;
        // Runs over the verse digits. In "see Gen 1:3, then" the colon is at 9, the digits end at
        // 11, and the comma is taken in as well, making 12.
        std::size_t end = colon + 1;
        while (end < text.size() && digit_like(static_cast<unsigned char>(text[end])))
            ++end;
        // One more character, whole, so the closing word boundary sees what follows.
        if (end < text.size())
            ++end;
        // Continuation bytes are taken in too, so the window does not end in the middle of a UTF-8
        // character.
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end;
        // The subject begins at the start of the text and only the search begins later, so the
        // opening word boundary can still see the character before the window.
        auto m = v.verse_ref->search(text.substr(0, end), std::max(begin, done));
        if (!m)
            continue;
        done = m->end();
        out.push_back(std::move(*m));
    }
    return out;
}

// Compares the whole name without regard to case, and does not trim it. The pointer is null for an
// unknown name and otherwise leads into the vocabulary, so the caller must not free it.
const std::string* book_for(std::string_view name) {
    const auto& lower = vocabulary().lower;
    auto it = lower.find(text::lower(name));
    return it == lower.end() ? nullptr : &it->second;
}

std::vector<std::string> _book_aliases(std::string_view book) {
    std::vector<std::string> aliases;
    for (const auto& [name, target] : vocabulary().entries)
        if (target == book)
            aliases.push_back(name);
    return longest_first(aliases);
}

// Counts the references to each book, takes the leading one, and returns it only when its share
// and its spread suggest that the text is about that book and does not merely quote it.
std::optional<std::string> _detect_book(std::string_view text, std::string_view hint) {
    const Vocabulary& v = vocabulary();
    struct Tally {
        int count = 0;
        std::set<std::string> chapters;
        std::size_t first = 0;
    };
    std::map<std::string, Tally> tally;
    std::size_t order = 0, total = 0;
    for (const auto& m : verse_references(text)) {
        auto it = v.lower.find(text::lower(m.view(1)));
        if (it == v.lower.end())
            continue;
        auto [entry, fresh] = tally.try_emplace(it->second);
        // Records the order in which books first appear, for use as the last tie-break.
        if (fresh)
            entry->second.first = order++;
        entry->second.count += 1;
        // Chapters are compared by value, so the same number in another script or with leading
        // zeros is not counted twice.
        entry->second.chapters.insert(number_key(m.view(2)));
        ++total;
    }
    if (tally.empty())
        return std::nullopt;
    const std::pair<const std::string, Tally>* best = nullptr;
    // The order is count, then distinct chapters, then first appearance. The map runs
    // alphabetically, so without the last rule a full tie would go to the alphabet.
    for (const auto& entry : tally) {
        if (!best)
            best = &entry;
        const Tally& a = entry.second;
        const Tally& b = best->second;
        if (a.count > b.count || (a.count == b.count && a.chapters.size() > b.chapters.size()) ||
            (a.count == b.count && a.chapters.size() == b.chapters.size() && a.first < b.first))
            best = &entry;
    }
    const int count = best->second.count;
    const int chapters = static_cast<int>(best->second.chapters.size());
    // The leader needs a fifth of all references: of 100, 20 pass and 19 do not.
    if (count < 0.2 * static_cast<double>(total))
        return std::nullopt;
    std::optional<std::string> hint_book;
    const std::string spaced = space_digits(hint);
    // Longest names come first, so a hint of "1 John" is not taken for John.
    for (const auto& [re, name] : v.canonical_word) {
        if (re->test(spaced)) {
            hint_book = name;
            break;
        }
    }
    const std::string& book = best->first;
    // The fewer the references, the more other evidence is needed. Six over four chapters pass, as
    // do 20 over two, while five over five chapters fail unless the hint names the same book, when
    // three are enough. Six references to Jude pass although all lie in one chapter.
    if ((count >= 6 && chapters >= 4) || chapters >= 6 || (count >= 20 && chapters >= 2) ||
        (hint_book == book && count >= 3) || (SINGLE_CHAPTER.contains(book) && count >= 6))
        return book;
    return std::nullopt;
}

// Looks for a book in a file name, first without a closing " - author" part, since authors can
// bear the names of books. In "Job - Daniel X" the longer name Daniel would be tried first if the
// whole were scanned.
std::optional<std::string> _find_book(std::string_view name) {
    const Vocabulary& v = vocabulary();
    static const Regex author_tail("\\s+-\\s+[^-]*$");
    std::string head = author_tail.replace(name, "", 1);
    // A name that is nothing but such a tail leaves a blank head, so the whole name is used again.
    if (text::strip(head).empty())
        head = std::string(name);
    auto scan = [&](std::string_view s) -> std::optional<std::string> {
        const std::string spaced = space_digits(s);
        // All numbered names are tried before any bare one: "41 Mark and Genesis" gives Mark,
        // although Genesis is longer and would win among the bare names.
        for (const auto& [re, book] : v.numbered_name)
            if (re->test(spaced))
                return book;
        for (const auto& [re, book] : v.bare_name)
            if (re->test(spaced))
                return book;
        return std::nullopt;
    };
    if (auto book = scan(head))
        return book;
    // The removed tail gets its chance only when the head held no book, and an unchanged name is
    // not scanned twice.
    if (head != name)
        return scan(name);
    return std::nullopt;
}

// Cuts a text at its chapter headings and at the lines opening with a reference to this book. Each
// piece runs from the end of its anchor to the start of the next, and the anchor's own words are
// replaced by a Markdown heading. The book must be a canonical name, or there is no pattern and no
// result.
std::optional<Structured> _chapterize(std::string_view text, const std::string& book) {
    const Vocabulary& v = vocabulary();
    auto verse_re = v.verse_anchor.find(book);
    if (verse_re == v.verse_anchor.end())
        return std::nullopt;
    // Allows a few Markdown marks or blanks ahead, so "## Chapter 3" and "> chap. 3" both count.
    static const Regex chapter_re("(?im)^[ \\t>#*\\-]{0,8}(?:chapter|chap\\.?)\\s+(\\d{1,3})\\b");
    struct Anchor {
        std::size_t start, end;
        int chapter;
        std::optional<int> verse;
    };
    std::vector<Anchor> anchors;
    for (const auto& m : verse_re->second->find_all(text))
        anchors.push_back({m.start(), m.end(), to_int(m.view(1)), to_int(m.view(2))});
    for (const auto& m : chapter_re.find_all(text))
        anchors.push_back({m.start(), m.end(), to_int(m.view(1)), std::nullopt});
    if (anchors.size() < 3)
        return std::nullopt;
    // The two lists were gathered one after the other and must be put in text order. Where both
    // patterns match at one place the chapter heading sorts first, and the next loop keeps only
    // that one.
    std::stable_sort(anchors.begin(), anchors.end(), [](const Anchor& a, const Anchor& b) {
        if (a.start != b.start)
            return a.start < b.start;
        return !a.verse.has_value() && b.verse.has_value();
    });
    std::vector<Anchor> kept;
    for (const auto& a : anchors)
        if (kept.empty() || kept.back().start != a.start)
            kept.push_back(a);
    // Text before the first anchor is kept, and goes under the first chapter's heading.
    const std::string preface = text::strip(text.substr(0, kept.front().start));
    std::string out;
    std::set<int> seen;
    int verses = 0;
    std::optional<int> previous;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const Anchor& a = kept[i];
        const std::size_t stop = i + 1 < kept.size() ? kept[i + 1].start : text.size();
        // The patterns match independently, so an anchor may end beyond the start of the next. The
        // test then gives an empty piece instead of letting the unsigned subtraction wrap round.
        const std::string segment = text::strip(text.substr(a.end, stop > a.end ? stop - a.end : 0));
        // A heading is written at each change of chapter. Chapters 1, 2, 1 give three headings,
        // but the set counts two chapters.
        if (previous != a.chapter) {
            out += "\n## " + book + " " + std::to_string(a.chapter) + "\n";
            seen.insert(a.chapter);
            if (i == 0 && !preface.empty())
                out += preface + "\n";
        }
        previous = a.chapter;
        if (!a.verse) {
            if (!segment.empty())
                out += "\n" + segment + "\n";
        } else {
            // "Gen 1:3 Let there be" becomes a "### Genesis 1:3" heading with "Let there be" under
            // it.
            out += "\n### " + book + " " + std::to_string(a.chapter) + ":" + std::to_string(*a.verse) + "\n" + segment +
                   "\n";
            ++verses;
        }
    }
    // One chapter alone needs five verse sections; otherwise a few stray references would pass for
    // a commentary.
    if (seen.size() >= 2 || (seen.size() == 1 && verses >= 5))
        return Structured{text::strip(out), static_cast<int>(seen.size())};
    return std::nullopt;
}

// Handles works that mark verses as "Ver. 5." under a chapter heading, where the verse does not
// repeat the book or chapter. It does not check that the text belongs to the book; the caller has
// settled that.
std::optional<Structured> _chapterize_chapverse(std::string_view text, const std::string& book) {
    static const Regex chapter_re("(?im)^\\s{0,8}Chapter\\s+(\\d{1,3})");
    static const Regex verse_re("Ver\\.?\\s*(\\d{1,3})\\.");
    const auto anchors = chapter_re.find_all(text);
    if (anchors.empty())
        return std::nullopt;
    // The map puts chapters out in number order, whatever their order in the text. The pieces are
    // views into the text, which has to outlive them.
    std::map<int, std::string_view> longest;
    for (std::size_t i = 0; i < anchors.size(); ++i) {
        const std::size_t stop = i + 1 < anchors.size() ? anchors[i + 1].start() : text.size();
        std::string_view segment = text.substr(anchors[i].end(), stop - anchors[i].end());
        const int chapter = to_int(anchors[i].view(1));
        auto it = longest.find(chapter);
        // A chapter number can occur again, for example in a table of contents. The longest piece
        // is kept, and the earlier one when lengths are equal.
        if (it == longest.end() || text::length(segment) > text::length(it->second))
            longest[chapter] = segment;
    }
    std::string out;
    int retained = 0, verses = 0;
    for (const auto& [chapter, segment] : longest) {
        // Pieces this short are dropped and do not count towards the chapters retained.
        if (text::length(segment) < 200)
            continue;
        ++retained;
        out += "\n## " + book + " " + std::to_string(chapter) + "\n";
        const auto marks = verse_re.find_all(segment);
        // A single mark may be a passing mention, so that chapter stays one undivided block.
        if (marks.size() >= 2) {
            const std::string before = text::strip(segment.substr(0, marks.front().start()));
            if (!before.empty())
                out += before + "\n";
            for (std::size_t i = 0; i < marks.size(); ++i) {
                const std::size_t stop = i + 1 < marks.size() ? marks[i + 1].start() : segment.size();
                // The verse number is copied as written, not converted, so "Ver. 05." gives a
                // heading ending in ":05".
                out += "\n### " + book + " " + std::to_string(chapter) + ":" + marks[i].str(1) + "\n" +
                       text::strip(segment.substr(marks[i].end(), stop - marks[i].end())) + "\n";
                ++verses;
            }
        } else {
            out += "\n" + text::strip(segment) + "\n";
        }
    }
    if (retained == 0)
        return std::nullopt;
    // The same bar as in _chapterize, so the two results can be compared fairly.
    if (retained >= 2 || verses >= 5)
        return Structured{text::strip(out), retained};
    return std::nullopt;
}

std::optional<std::string> _author_from_filename(std::string_view stem) {
    // The last separator counts, so in "A - B - C" only "C" is considered.
    const std::size_t at = stem.rfind(" - ");
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string part = text::strip_chars(stem.substr(at + 3), " .");
    static const Regex latin("[A-Za-z]");
    const std::size_t n = text::length(part);
    // Requires 2 to 60 characters and a Latin letter, and refuses a part that is itself a book:
    // "Notes - Romans" names no author.
    if (n >= 2 && n <= 60 && latin.test(part) && !_book_in_name(part))
        return part;
    return std::nullopt;
}

bool _book_in_name(std::string_view s) {
    // The whole string must be the name, so "1John" qualifies and "John Smith" does not.
    return vocabulary().book_only->fullmatch(space_digits(s)).has_value();
}

// Reads the first six lines that are not blank and returns the first acceptable name. The forms
// are tried in a fixed order: "Name:" opening the line, "by Name" anywhere in it, then "Name's"
// opening it. A name is one to four capitalized words.
std::optional<std::string> _author_from_text(std::string_view text) {
    static const std::string NAME = "([A-Z][A-Za-z.'\\-]+(?:\\s+[A-Z][A-Za-z.'\\-]+){0,3})";
    static const Regex with_colon(NAME + "\\s*:");
    static const Regex by_name("\\bby\\s+" + NAME);
    static const Regex possessive(NAME + "['\\x{2019}]s\\b");
    // Section titles that fit the pattern of a name, as in "Preface:". They are compared in lower
    // case and as a whole.
    static const std::set<std::string, std::less<>> REFUSED = {"chapter", "commentary", "note",
                                                               "notes",   "preface",    "introduction"};
    // Lines are cut one by one: only the opening lines are read, however long the text.
    int taken = 0;
    std::size_t start = 0;
    while (start < text.size() && taken < 6) {
        // br holds the length of the break found and is 0 at the end of the text, so the next
        // start lands after the break or ends the loop.
        std::size_t end = start, br = 0;
        while (end < text.size() && (br = line_break_at(text, end)) == 0)
            ++end;
        const std::string line = text::strip(text.substr(start, end - start));
        start = end + br;
        if (line.empty())
            continue;
        // Counted even when the line yields no name, so the search stays within the opening.
        ++taken;
        std::optional<Match> m = with_colon.match(line);
        if (!m)
            m = by_name.search(line);
        if (!m)
            m = possessive.match(line);
        if (!m)
            continue;
        std::string name = text::collapse_ws(m->view(1));
        const std::size_t n = text::length(name);
        // A refused name ends the work on its line; the other forms are not tried on it.
        if (n < 2 || n > 40 || REFUSED.contains(text::lower(name)))
            continue;
        const bool has_upper = std::any_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
        const bool has_lower = std::any_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
        // A name wholly in capitals is recased word by word: "JANE DOE" becomes "Jane Doe". Only
        // ASCII letters decide this.
        if (has_upper && !has_lower) {
            std::vector<std::string> words;
            for (const auto& w : text::split_ws(name))
                words.push_back(text::capitalize(w));
            name = text::join(words, " ");
        }
        return name;
    }
    return std::nullopt;
}

// The last resort for a commentator: what is left of the file name without its label words and
// closing book name. "Doe Notes on Romans" loses "Notes on", then "Romans", and gives "Doe".
std::string _clean_commentator(std::string_view stem) {
    static const Regex label_words("(?i)\\b(commentary|notes?|exposition)\\b\\s*(on)?\\s*");
    std::string s = text::strip_chars(label_words.replace(stem, ""), " -_");
    for (const auto& re : vocabulary().trailing_book)
        s = text::strip_chars(re->replace(s, "", 1), " -_");
    // If nothing is left, the whole stem serves, and "Unknown" only when that is empty too, so the
    // result is never empty.
    if (!s.empty())
        return s;
    if (!stem.empty())
        return std::string(stem);
    return "Unknown";
}

// Returns nothing when no book is found or when neither way of cutting gives enough structure, so
// a result always has a book and a sectioned body.
std::optional<CommentaryDoc> _commentary_doc(std::string_view stem, std::string_view text,
                                             const std::optional<std::string>& author) {
    // The author is part of the hint, so a book named there can also lower the bar in
    // _detect_book.
    const std::string hint = (author ? *author + " " : std::string()) + std::string(stem);
    // The file name is asked first; the references in the text are counted only when it names no
    // book.
    std::optional<std::string> book = _find_book(stem);
    if (!book)
        book = _detect_book(text, hint);
    if (!book)
        return std::nullopt;
    std::optional<Structured> by_verse = _chapterize(text, *book);
    std::optional<Structured> by_chapter = _chapterize_chapverse(text, *book);
    // Points into one of the two optionals above, which must stay alive until the result is built.
    const Structured* best = nullptr;
    if (by_verse)
        best = &*by_verse;
    if (by_chapter) {
        // Verse headings weigh first and chapters only break a tie: 12 headings in 3 chapters beat
        // 10 in 8. On equal scores the result of _chapterize stays.
        const auto score = [](const Structured& s) { return std::pair(verse_headings(s.body), s.chapters); };
        if (!best || score(*by_chapter) > score(*best))
            best = &*by_chapter;
    }
    if (!best)
        return std::nullopt;
    // Sources from surest to weakest: the author passed in, the file name, the opening lines, then
    // the cleaned stem. Each is asked only while the name is still empty.
    std::string who = author ? text::strip(*author) : std::string();
    if (who.empty())
        who = _author_from_filename(stem).value_or("");
    if (who.empty())
        who = _author_from_text(text).value_or("");
    if (who.empty())
        who = _clean_commentator(text::replace_all(stem, "_", " "));
    return CommentaryDoc{*book, who, best->body, best->chapters};
}

// ---- author detection ---------------------------------------------------------------------------

namespace {

// Only the text is folded, so the literal must be given in lower case. A literal running past the
// end is no match, which lets callers probe at any position.
bool ieq_at(std::string_view s, std::size_t at, std::string_view lit) {
    if (at + lit.size() > s.size())
        return false;
    for (std::size_t i = 0; i < lit.size(); ++i) {
        char c = s[at + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lit[i])
            return false;
    }
    return true;
}

bool is_quote(char c) {
    return c == '"' || c == '\'';
}

// name=Qauthor Q at `at` (either quote each side).
bool name_author_at(std::string_view s, std::size_t at) {
    // The offsets follow the layout: "name=" fills 0 to 4, a quote is at 5, "author" fills 6 to
    // 11, and the closing quote is at 12.
    return ieq_at(s, at, "name=") && at + 12 < s.size() && is_quote(s[at + 5]) && ieq_at(s, at + 6, "author") &&
           is_quote(s[at + 12]);
}
// 5 for "name=", 6 for "author" and 2 quotes; change it together with the offsets above.
constexpr std::size_t NAME_AUTHOR_LEN = 13;

// content=Q value Q at `at`: the value's span, when it is not empty and a quote closes it.
std::optional<std::pair<std::size_t, std::size_t>> content_at(std::string_view s, std::size_t at) {
    // "content=" fills 8 bytes, so the quote is at 8 and the value starts at 9. The returned span
    // leaves out both quotes.
    if (!ieq_at(s, at, "content=") || at + 8 >= s.size() || !is_quote(s[at + 8]))
        return std::nullopt;
    const std::size_t begin = at + 9;
    const std::size_t close = s.find_first_of("\"'", begin);
    if (close == std::string_view::npos || close == begin)
        return std::nullopt;
    return std::pair(begin, close);
}

// The meta author search without backtracking: the same answers as the two patterns
// <meta[^>]+name=Qauthor Q[^>]*content=Q([^"']+)Q and <meta[^>]+content=Q([^"']+)Q[^>]*name=Qauthor Q
// (case-insensitive), each tried over the whole document, leftmost tag first, greedy within the tag.
std::optional<std::string> meta_author(std::string_view s) {
    // Form 0 has the name before the content and form 1 the reverse. Form 0 is tried on the whole
    // document first, so a later tag of that form wins over an earlier one of the other.
    for (int form = 0; form < 2; ++form) {
        std::size_t from = 0;
        for (;;) {
            std::size_t tag = std::string_view::npos;
            for (std::size_t i = s.find('<', from); i != std::string_view::npos; i = s.find('<', i + 1))
                if (ieq_at(s, i + 1, "meta")) {
                    tag = i;
                    break;
                }
            if (tag == std::string_view::npos)
                break;
            const std::size_t body = tag + 5; // after "<meta"
            // A tag that is never closed extends to the end of the text.
            const std::size_t tag_end = std::min(s.find('>', body), s.size());
            if (form == 0) {
                std::size_t first_name = std::string_view::npos;
                // Starts one byte on because the pattern wants at least one character after
                // "<meta". The earliest name is enough, as it leaves the widest room for a content
                // after it.
                for (std::size_t i = body + 1; i + NAME_AUTHOR_LEN <= tag_end; ++i)
                    if (name_author_at(s, i)) {
                        first_name = i;
                        break;
                    }
                if (first_name != std::string_view::npos) {
                    // Runs backwards because the greedy pattern settles on the last content in the
                    // tag. The test comes before the decrement, so the first position tried is
                    // tag_end - 1.
                    for (std::size_t i = tag_end; i-- > first_name + NAME_AUTHOR_LEN;) {
                        if (auto value = content_at(s, i))
                            return std::string(s.substr(value->first, value->second - value->first));
                    }
                }
            } else {
                // The last name=author inside the tag, for values that close inside it.
                std::size_t last_name = std::string_view::npos;
                for (std::size_t i = body; i + NAME_AUTHOR_LEN <= tag_end; ++i)
                    if (name_author_at(s, i))
                        last_name = i;
                // Backwards again, for the same greedy choice.
                for (std::size_t i = tag_end; i-- > body + 1;) {
                    auto value = content_at(s, i);
                    if (!value)
                        continue;
                    const std::size_t after = value->second + 1;
                    if (after <= tag_end) {
                        // The last name in the tag is the only one to test: if it does not come
                        // after the value, no earlier one does.
                        if (last_name != std::string_view::npos && last_name >= after &&
                            last_name + NAME_AUTHOR_LEN <= tag_end)
                            return std::string(s.substr(value->first, value->second - value->first));
                        continue;
                    }
                    // The value runs past this tag's end: look up to the next ">".
                    const std::size_t next_end = std::min(s.find('>', after), s.size());
                    for (std::size_t j = after; j + NAME_AUTHOR_LEN <= next_end; ++j)
                        if (name_author_at(s, j))
                            return std::string(s.substr(value->first, value->second - value->first));
                }
            }
            // A "<meta" inside the part just searched would see only a piece of the same range, so
            // the next search can start at the tag's end.
            from = tag_end;
            if (from >= s.size())
                break;
        }
    }
    return std::nullopt;
}

// Makes a blank metadata value the same as a missing one.
std::optional<std::string> non_empty(std::string s) {
    s = text::strip(s);
    if (s.empty())
        return std::nullopt;
    return s;
}

std::optional<std::string> epub_creator(std::string_view data) {
    zip::Reader archive(data);
    auto package = epub_package(archive, "creator");
    if (!package)
        return std::nullopt;
    // The first creator decides; if it is blank, later ones are not consulted.
    for (const auto& item : package->elements)
        if (item.name == "creator")
            return item.first_text ? non_empty(*item.first_text) : std::nullopt;
    return std::nullopt;
}

std::optional<std::string> detect(std::string_view name, std::string_view data, int depth) {
    // Compressed files can hold further compressed files, so the depth limit ends the recursion.
    if (depth > MAX_NESTING)
        return std::nullopt;
    auto [stem, ext] = _strip_ext(name);
    if (ext == ".html.gz" || ext == ".json.gz" || ext == ".txt.gz" || ext == ".xhtml.gz")
        return detect(stem, _gunzip(data), depth + 1);
    if (ext == ".gz") {
        const std::string raw = _gunzip(data);
        // The name does not tell what a bare ".gz" holds, so an ending is worked out from the
        // unpacked bytes and put on the stem for the next round.
        return detect(stem + _sniff_ext(raw), raw, depth + 1);
    }
    if (ext == ".epub")
        return epub_creator(data);
    // Needs a build with MuPDF; without it a PDF has no detectable author. Metadata bytes need not
    // be valid UTF-8, hence the decoding with replacement here and for HTML.
    if (ext == ".pdf") {
#ifdef ORVANT_HAS_MUPDF
        auto author = pdf::author(data);
        return author ? non_empty(text::decode_with_replacement(*author)) : std::nullopt;
#else
        return std::nullopt;
#endif
    }
    if (ext == ".html" || ext == ".htm" || ext == ".xhtml") {
        auto value = meta_author(data);
        return value ? non_empty(text::decode_with_replacement(*value)) : std::nullopt;
    }
    return std::nullopt;
}

// Held by _register_authors from its first read to its write. It works within this process only,
// and registered_authors reads without it.
std::mutex& registry_mutex() {
    static std::mutex m;
    return m;
}

} // namespace

std::optional<std::string> detect_author(std::string_view file_name, std::string_view data) {
    // Finding an author is optional, so a damaged or unreadable file counts as one without an
    // author instead of failing the caller.
    try {
        return detect(file_name, data, 0);
    } catch (...) {
        return std::nullopt;
    }
}

// ---- existing commentators and the registry ------------------------------------------------------

std::set<std::string> _existing_commentator_names(const fs::path& commentaries_folder) {
    // Matches the "commentator:" line that the note heads below write, so the two must stay in
    // step. Notes are looked for exactly one folder down, one folder a book.
    static const Regex commentator_line("(?m)^commentator:\\s*(.+)$");
    std::set<std::string> names;
    std::error_code ec;
    // The error-code forms do not throw for a folder that is missing or cannot be opened; a
    // missing commentaries folder gives an empty set.
    for (fs::directory_iterator books(commentaries_folder, ec), end; !ec && books != end; books.increment(ec)) {
        // A separate code for each book folder, so trouble in one ends only its own loop and not
        // the walk over the others.
        std::error_code inner;
        if (!books->is_directory(inner))
            continue;
        for (fs::directory_iterator notes(books->path(), inner); !inner && notes != end; notes.increment(inner)) {
            const std::string file = notes->path().filename().string();
            if (!ends_with_ci(file, ".md"))
                continue;
            std::ifstream in(notes->path(), std::ios::binary);
            if (!in)
                continue;
            // A UTF-8 character takes at most 4 bytes, so 6000 bytes are enough for 1500
            // characters. A character split at the end is replaced in decoding.
            std::string head(1500 * 4, '\0');
            in.read(head.data(), static_cast<std::streamsize>(head.size()));
            // Cuts the buffer to what was read; a short note would otherwise be followed by zero
            // bytes.
            head.resize(static_cast<std::size_t>(in.gcount()));
            const std::string first = text::cut(text::decode_with_replacement(head), 1500);
            if (auto m = commentator_line.search(first)) {
                std::string name = text::strip(m->view(1));
                if (!name.empty())
                    names.insert(std::move(name));
            }
        }
    }
    return names;
}

fs::path registry_path() {
    return paths::data_dir() / "uploaded_authors.json";
}

namespace {

// The registry's entries; empty when the file is missing or anything but an array of objects.
Json read_registry(const fs::path& registry) {
    // All or nothing: one entry that is not an object makes the list count as empty, so callers
    // may treat every entry as an object.
    const auto raw = files::read_text(registry);
    if (!raw)
        return Json::array();
    auto json = json_text::parse(*raw);
    if (!json || !json->is_array())
        return Json::array();
    for (const auto& entry : *json)
        if (!entry.is_object())
            return Json::array();
    return *json;
}

} // namespace

std::vector<std::string> registered_authors() {
    return registered_authors(registry_path());
}

// Keeps the order of the registry and passes over entries without a name.
std::vector<std::string> registered_authors(const fs::path& registry) {
    std::vector<std::string> names;
    for (const auto& entry : read_registry(registry)) {
        std::string name = json_text::get_string(entry, "name");
        if (!name.empty())
            names.push_back(std::move(name));
    }
    return names;
}

// Adds the names that neither a note nor the registry has yet, and returns just those, trimmed and
// in the order given.
std::vector<std::string> _register_authors(const std::vector<std::string>& names, const fs::path& registry,
                                           const fs::path& commentaries_folder) {
    std::vector<std::string> wanted;
    for (const auto& n : names) {
        std::string s = text::strip(n);
        if (!s.empty())
            wanted.push_back(std::move(s));
    }
    // Leaves before taking the lock and walking the notes.
    if (wanted.empty())
        return {};
    // Covers the reads and the write, so two uploads at once cannot both add a name or overwrite
    // each other's entries.
    std::lock_guard lock(registry_mutex());
    std::set<std::string> known;
    for (const auto& n : _existing_commentator_names(commentaries_folder))
        known.insert(text::lower(n));
    Json entries = read_registry(registry);
    for (const auto& entry : entries)
        known.insert(text::lower(json_text::get_string(entry, "name")));
    std::vector<std::string> added;
    for (const auto& name : wanted) {
        // The insert tests and records in one step, so repeats within the request are caught too:
        // "Doe" and "doe" add only "Doe".
        if (!known.insert(text::lower(name)).second)
            continue;
        entries.push_back(Json{{"name", name}, {"added", clock::today_iso()}});
        added.push_back(name);
    }
    if (!added.empty()) {
        // A failed write is not reported: the names are still returned, and as they are not in the
        // registry a later call can return them again.
        try {
            files::write_atomic(registry, json_text::store(entries));
        } catch (...) {
            // The names still reach the window through the driver's answer.
        }
    }
    return added;
}

// ---- note formats -------------------------------------------------------------------------------

std::string note_label(std::string_view s) {
    // Keeps a name on one line and free of double quotes, because it goes both into a quoted title
    // and into plain front-matter lines.
    return text::strip(text::replace_all(text::replace_all(s, "\n", " "), "\"", "'"));
}

std::string commentary_note(const CommentaryDoc& doc, std::string_view source_file, std::string_view user,
                            std::string_view date) {
    // The body is stripped and one newline added, so the note ends the same way however the text
    // ended.
    return commentary_note_head(doc, source_file, user, date) + text::strip(doc.body) + "\n";
}

// Everything up to the body, ending with the rule that sets it off, so a caller can write the body
// separately. The source name, user and date go in as given and should each be a single line.
std::string commentary_note_head(const CommentaryDoc& doc, std::string_view source_file, std::string_view user,
                                 std::string_view date) {
    const std::string label = note_label(doc.who);
    const std::string source(source_file);
    std::string out;
    out += "---\n";
    out += "title: \"" + label + ": " + text::replace_all(doc.book, "\"", "'") + "\"\n";
    out += "book: " + doc.book + "\n";
    // Read back by _existing_commentator_names, which looks only at the first 1500 characters, so
    // this line has to stay near the top.
    out += "commentator: " + label + "\n";
    out += "author: " + label + "\n";
    out += "series: Uploaded via ORVANT\n";
    out += "source_file: \"" + source + "\"\n";
    out += "uploaded_by: " + std::string(user) + "\n";
    out += "created: " + std::string(date) + "\n";
    out += "tags: [commentary, research, upload]\n";
    out += "text_status: complete\n";
    out += "---\n";
    out += "\n";
    out += "# " + label + ": " + doc.book + "\n";
    out += "\n";
    out += "Commentary on [[" + doc.book + "]]. Added via ORVANT upload from `" + source + "`.\n";
    out += "\n";
    out += "---\n";
    return out;
}

std::string resource_note(std::string_view safe_stem, std::string_view body, std::string_view source_file,
                          std::string_view user, std::string_view date, const std::optional<std::string>& author) {
    return resource_note_head(safe_stem, source_file, user, date, author) + text::strip(body) + "\n";
}

std::string resource_note_head(std::string_view safe_stem, std::string_view source_file, std::string_view user,
                               std::string_view date, const std::optional<std::string>& author) {
    std::string out;
    out += "---\n";
    out += "type: uploaded-resource\n";
    // Double quotes are changed only here, where the stem stands inside quotes; the heading below
    // keeps them.
    out += "title: \"" + text::replace_all(safe_stem, "\"", "'") + "\"\n";
    out += "source_file: \"" + std::string(source_file) + "\"\n";
    out += "uploaded_by: " + std::string(user) + "\n";
    out += "created: " + std::string(date) + "\n";
    // Without an author both lines are left out, so the resource adds no name to the known
    // commentators.
    if (author) {
        const std::string label = note_label(*author);
        out += "commentator: " + label + "\n";
        out += "author: " + label + "\n";
    }
    out += "tags: [orvant, upload, resource]\n";
    out += "---\n";
    out += "\n";
    out += "# " + std::string(safe_stem) + "\n";
    out += "\n";
    return out;
}

} // namespace orvant::intake
