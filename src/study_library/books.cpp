/*
 * Derives the book vocabulary from one table and uses it to recognise references in free text. The
 * table's rows feed BOOKS, ALIASES and NAMEMAP, which are built at start-up; NAMEMAP then supplies
 * both the names in the reference pattern and the lookup from a matched name to its canonical
 * book. The pattern is built at the first call of parse_passages, which therefore must not run
 * before these globals exist. The word filter for theme matching stands beside this and does not
 * use the table.
 */
#include "study_library/books.h"

#include "core/regex.h"
#include "core/text.h"

#include <algorithm>
#include <charconv>

namespace orvant::study_library {

namespace {

struct BookRow {
    const char* name;
    std::vector<const char*> aliases;
};

// Kept inside a function so that the table exists as soon as an initialiser of the globals below
// asks for it. Row order sets the order of BOOKS and ALIASES. An abbreviation added here reaches
// NAMEMAP and the reference pattern by itself; the blank in "1 Sam" is matched literally, hence
// the separate "1Sam".
const std::vector<BookRow>& book_rows() {
    static const std::vector<BookRow> rows = {
        {"Genesis", {"Gen", "Ge", "Gn"}},
        {"Exodus", {"Exod", "Exo", "Ex"}},
        {"Leviticus", {"Lev", "Lv"}},
        {"Numbers", {"Num", "Nm"}},
        {"Deuteronomy", {"Deut", "Dt"}},
        {"Joshua", {"Josh", "Jos"}},
        {"Judges", {"Judg", "Jdg"}},
        {"Ruth", {}},
        {"1 Samuel", {"1 Sam", "1Sam"}},
        {"2 Samuel", {"2 Sam", "2Sam"}},
        {"1 Kings", {"1 Kgs", "1 Ki"}},
        {"2 Kings", {"2 Kgs", "2 Ki"}},
        {"1 Chronicles", {"1 Chr", "1 Chron"}},
        {"2 Chronicles", {"2 Chr", "2 Chron"}},
        {"Ezra", {}},
        {"Nehemiah", {"Neh"}},
        {"Esther", {"Esth", "Est"}},
        {"Job", {}},
        {"Psalms", {"Ps", "Psa", "Psalm", "Pss"}},
        {"Proverbs", {"Prov", "Prv"}},
        {"Ecclesiastes", {"Eccl", "Ecc"}},
        {"Song of Solomon", {"Song", "Song of Songs", "Cant"}},
        {"Isaiah", {"Isa"}},
        {"Jeremiah", {"Jer"}},
        {"Lamentations", {"Lam"}},
        {"Ezekiel", {"Ezek", "Ezk"}},
        {"Daniel", {"Dan"}},
        {"Hosea", {"Hos"}},
        {"Joel", {"Joe"}},
        {"Amos", {"Amo"}},
        {"Obadiah", {"Oba", "Obad"}},
        {"Jonah", {"Jon", "Jnh"}},
        {"Micah", {"Mic"}},
        {"Nahum", {"Nah"}},
        {"Habakkuk", {"Hab"}},
        {"Zephaniah", {"Zeph", "Zep"}},
        {"Haggai", {"Hag"}},
        {"Zechariah", {"Zech", "Zec"}},
        {"Malachi", {"Mal"}},
        {"Matthew", {"Matt", "Mt"}},
        {"Mark", {"Mk", "Mar"}},
        {"Luke", {"Lk", "Luk"}},
        {"John", {"Jn", "Jhn", "Joh"}},
        {"Acts", {"Act"}},
        {"Romans", {"Rom", "Rm"}},
        {"1 Corinthians", {"1 Cor", "1Cor"}},
        {"2 Corinthians", {"2 Cor", "2Cor"}},
        {"Galatians", {"Gal"}},
        {"Ephesians", {"Eph"}},
        {"Philippians", {"Phil", "Php"}},
        {"Colossians", {"Col"}},
        {"1 Thessalonians", {"1 Thess", "1 Thes"}},
        {"2 Thessalonians", {"2 Thess", "2 Thes"}},
        {"1 Timothy", {"1 Tim"}},
        {"2 Timothy", {"2 Tim"}},
        {"Titus", {"Tit"}},
        {"Philemon", {"Phlm", "Phm"}},
        {"Hebrews", {"Heb"}},
        {"James", {"Jas", "Jam"}},
        {"1 Peter", {"1 Pet", "1 Pt"}},
        {"2 Peter", {"2 Pet", "2 Pt"}},
        {"1 John", {"1 Jn"}},
        {"2 John", {"2 Jn"}},
        {"3 John", {"3 Jn"}},
        {"Jude", {"Jud"}},
        {"Revelation", {"Rev", "Rv"}},
    };
    return rows;
}

std::vector<std::string> make_books() {
    std::vector<std::string> books;
    for (const auto& row : book_rows())
        books.emplace_back(row.name);
    return books;
}

std::vector<std::pair<std::string, std::string>> make_aliases() {
    std::vector<std::pair<std::string, std::string>> aliases;
    for (const auto& row : book_rows())
        for (const char* alias : row.aliases)
            aliases.emplace_back(alias, row.name);
    return aliases;
}

// Canonical names go in first, in a pass of their own, so an abbreviation cannot displace one. A
// name already present is skipped, which keeps names unique for the binary search in find.
std::vector<BookNameMap::Entry> make_namemap_entries() {
    std::vector<BookNameMap::Entry> entries;
    for (const auto& row : book_rows())
        entries.emplace_back(row.name, row.name);
    for (const auto& row : book_rows())
        for (const char* alias : row.aliases)
            if (std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == alias; }) ==
                entries.end())
                entries.emplace_back(alias, row.name);
    return entries;
}

} // namespace

const std::vector<std::string> BOOKS = make_books();
const std::vector<std::pair<std::string, std::string>> ALIASES = make_aliases();
const BookNameMap NAMEMAP{make_namemap_entries()};
// Holds canonical names, because parse_passages tests the book after an abbreviation has been
// resolved.
const std::set<std::string, std::less<>> SINGLE_CHAP = {"Jude", "Obadiah", "Philemon", "2 John", "3 John"};
// A word under four letters would have no effect on theme_words, which does not collect such
// words.
const std::set<std::string, std::less<>> SS_STOP = {
    "from",   "hath",   "have",    "into",    "ours",     "text",     "than",      "that",      "thee",
    "them",   "then",   "they",    "this",    "thou",     "unto",     "upon",      "were",      "what",
    "when",   "will",   "with",    "your",    "shall",    "their",    "there",     "thine",     "which",
    "preach", "sermon", "sermons", "subject", "preached", "subjects", "discourse", "important", "preaching"};

// The text must be lowered beforehand: "Grace" as written would yield "race", the capital being
// outside the pattern. Repeats collapse in the set, so a score built on it counts a word once.
std::set<std::string> theme_words(std::string_view lowered) {
    static const Regex word_re("[a-z]{4,}");
    std::set<std::string> words;
    for (const auto& m : word_re.find_all(lowered)) {
        std::string w = m.str();
        if (!SS_STOP.count(w))
            words.insert(std::move(w));
    }
    return words;
}

// Sorts positions instead of the entries, which leaves the insertion order for iteration.
// Positions also stay right when the map is copied, as pointers would not.
BookNameMap::BookNameMap(std::vector<Entry> entries) : m_entries(std::move(entries)) {
    m_sorted.resize(m_entries.size());
    for (std::size_t i = 0; i < m_sorted.size(); ++i)
        m_sorted[i] = i;
    std::sort(m_sorted.begin(), m_sorted.end(),
              [&](std::size_t a, std::size_t b) { return m_entries[a].first < m_entries[b].first; });
}

// The match is exact and case-sensitive. The pointer leads into the map's own entries and lasts as
// long as they do.
const std::string* BookNameMap::find(std::string_view name) const {
    auto it = std::lower_bound(m_sorted.begin(), m_sorted.end(), name,
                               [&](std::size_t i, std::string_view n) { return m_entries[i].first < n; });
    // The search stops at the first name not below the wanted one, which may be a different name.
    if (it == m_sorted.end() || m_entries[*it].first != name)
        return nullptr;
    return &m_entries[*it].second;
}

std::string _regex_escape(std::string_view text) {
    std::string out;
    // Room for the worst case, a backslash before every character.
    out.reserve(text.size() * 2);
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Letters, digits, the underscore, blanks and every byte of a multi-byte character stand for
        // themselves; everything else is escaped.
        if (!(u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == ' '))
            out += '\\';
        out += c;
    }
    return out;
}

namespace {

// Every name of the map, longest first, then the chapter digits: group 1 the name as written, group 2
// the chapter. Case-sensitive.
const Regex& BOOK_RE() {
    static const Regex re = [] {
        std::vector<std::string> names;
        for (const auto& [name, canonical] : NAMEMAP)
            names.push_back(name);
        std::stable_sort(names.begin(), names.end(),
                         [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        // The search takes the leftmost start, so "1 John 4" is read as 1 John and not as John.
        std::string pattern = "\\b(";
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i)
                pattern += '|';
            pattern += _regex_escape(names[i]);
        }
        // The optional dot sits outside group 1, so "Rom. 8:28" gives "Rom" and "8", and the verse
        // is left unread. The final word boundary turns down "Rom 8th".
        pattern += ")\\.?\\s+(\\d+)\\b";
        return Regex(pattern);
    }();
    return re;
}

} // namespace

// Books are resolved and chapters settled before the duplicate test, so "Rom. 8:28, Jude 3 and
// Romans 8" gives Romans 8 and Jude 1: the 3 is a verse of Jude's one chapter, and the second
// Romans 8 is a repeat.
std::vector<Passage> parse_passages(std::string_view text) {
    std::vector<Passage> out;
    for (const auto& m : BOOK_RE().find_all(text)) {
        const std::string* book = NAMEMAP.find(m.view(1));
        if (!book)
            continue;
        // \d is Unicode-aware: "John ３:16" is chapter 3.
        const auto number = text::decimal_number(m.view(2));
        if (!number)
            continue;
        int chapter = *number;
        if (SINGLE_CHAP.count(*book) && chapter != 1)
            chapter = 1;
        Passage p{*book, chapter};
        if (std::find(out.begin(), out.end(), p) == out.end())
            out.push_back(std::move(p));
    }
    return out;
}

} // namespace orvant::study_library
