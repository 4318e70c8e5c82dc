#include "core/files.h"
#include "core/regex.h"
#include "core/settings.h"
#include "core/text.h"
#include "verify/orvant_verify.h"
#include "verify/positions.h"

#include <algorithm>

namespace orvant::verify {

using namespace detail;

const std::vector<std::string> BOOKS = {
    "Genesis",      "Exodus",       "Leviticus",   "Numbers",      "Deuteronomy",     "Joshua",
    "Judges",       "Ruth",         "1 Samuel",    "2 Samuel",     "1 Kings",         "2 Kings",
    "1 Chronicles", "2 Chronicles", "Ezra",        "Nehemiah",     "Esther",          "Job",
    "Psalms",       "Psalm",        "Proverbs",    "Ecclesiastes", "Song of Solomon", "Isaiah",
    "Jeremiah",     "Lamentations", "Ezekiel",     "Daniel",       "Hosea",           "Joel",
    "Amos",         "Obadiah",      "Jonah",       "Micah",        "Nahum",           "Habakkuk",
    "Zephaniah",    "Haggai",       "Zechariah",   "Malachi",      "Matthew",         "Mark",
    "Luke",         "John",         "Acts",        "Romans",       "1 Corinthians",   "2 Corinthians",
    "Galatians",    "Ephesians",    "Philippians", "Colossians",   "1 Thessalonians", "2 Thessalonians",
    "1 Timothy",    "2 Timothy",    "Titus",       "Philemon",     "Hebrews",         "James",
    "1 Peter",      "2 Peter",      "1 John",      "2 John",       "3 John",          "Jude",
    "Revelation"};

const std::vector<std::pair<std::string, std::string>> ALIASES = {
    {"Song of Songs", "Song of Solomon"}, {"Canticles", "Song of Solomon"}, {"Revelations", "Revelation"}};

const std::vector<std::string> SINGLE_CHAP = {"Jude", "Obadiah", "Philemon", "2 John", "3 John"};

namespace {

// "1 John" → "I John": the numbered books' roman-numeral forms, in book order.
std::vector<std::pair<std::string, std::string>> roman_forms() {
    static const char* const ROMAN[] = {"I", "II", "III"};
    std::vector<std::pair<std::string, std::string>> forms;
    for (const auto& book : BOOKS)
        if (book.size() > 2 && book[0] >= '1' && book[0] <= '3' && book[1] == ' ')
            forms.emplace_back(ROMAN[book[0] - '1'] + book.substr(1), book);
    return forms;
}

std::map<std::string, std::string> build_canon() {
    std::map<std::string, std::string> canon;
    for (const auto& book : BOOKS)
        canon.emplace(text::lower(book), book == "Psalm" ? std::string("Psalms") : book);
    for (const auto& [alias, book] : ALIASES)
        canon.emplace(text::lower(alias), book);
    for (const auto& [form, book] : roman_forms())
        canon.emplace(text::lower(form), book);
    return canon;
}

std::string escape_literal(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (std::string_view("\\^$.|?*+()[]{}-#").find(c) != std::string_view::npos)
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// References are at most three digits a number, so a run of digits always fits.
int to_number(std::string_view digits) {
    return text::decimal_number(digits).value_or(0);
}

bool is_single_chapter(std::string_view book) {
    return std::find(SINGLE_CHAP.begin(), SINGLE_CHAP.end(), book) != SINGLE_CHAP.end();
}

} // namespace

const std::map<std::string, std::string> CANON = build_canon();

namespace {

// Book, chapter and optional verse or verse range; matched ignoring case. Groups: 1 book as written,
// 2 chapter, 3 first verse, 4 last verse.
const Regex& REF_RE() {
    static const Regex re = [] {
        std::vector<std::string> names = BOOKS;
        for (const auto& [alias, book] : ALIASES)
            names.push_back(alias);
        for (const auto& [form, book] : roman_forms())
            names.push_back(form);
        std::stable_sort(names.begin(), names.end(),
                         [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        std::string alternatives;
        for (const auto& name : names) {
            if (!alternatives.empty())
                alternatives += '|';
            alternatives += escape_literal(name);
        }
        return Regex("\\b(" + alternatives + ")\\.?\\s+(\\d{1,3})(?::(\\d{1,3})(?:\\s*[-\u2013]\\s*(\\d{1,3}))?)?\\b",
                     Regex::IgnoreCase);
    }();
    return re;
}

} // namespace

std::optional<std::string> detail::_canon_book(std::string_view name) {
    std::string s = text::strip(name);
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    auto it = CANON.find(text::lower(s));
    if (it == CANON.end())
        return std::nullopt;
    return it->second;
}

namespace {

// A one-chapter book written without a verse: the number was the verse (Jude 3 is Jude 1:3).
Reference _single_chap_fix(std::string book, int chapter, std::optional<int> first_verse,
                           std::optional<int> last_verse) {
    if (is_single_chapter(book) && !first_verse)
        return Reference{std::move(book), 1, chapter, chapter};
    return Reference{std::move(book), chapter, first_verse, last_verse};
}

std::optional<Reference> reference_of(const Match& m) {
    auto book = _canon_book(m.view(1));
    if (!book)
        return std::nullopt;
    const int chapter = to_number(m.view(2));
    std::optional<int> first;
    std::optional<int> last;
    if (m.matched(3)) {
        first = to_number(m.view(3));
        last = m.matched(4) ? to_number(m.view(4)) : *first;
    }
    return _single_chap_fix(std::move(*book), chapter, first, last);
}

} // namespace

std::optional<Reference> parse_ref(std::string_view text) {
    // The first match whose book is known; every name the pattern can match is in the map, so this is
    // the first match.
    std::size_t from = 0;
    while (auto m = REF_RE().search(text, from)) {
        if (auto ref = reference_of(*m))
            return ref;
        from = m->end();
    }
    return std::nullopt;
}

namespace {

// Byte offsets where a match of the reference pattern may start, a superset of the real ones, so that
// trying the pattern only there (in order) finds the same matches as searching the whole text. Every
// match has a chapter number whose first digit follows white space; going back over that white space
// (and anything else that is not plain ASCII) leads to the book name's end, and the name begins at
// most 49 bytes before it (16 characters of up to 3 bytes, and a full stop), at a word boundary.
// Outside ASCII every character counts as a possible digit, white space or word boundary.
std::vector<std::size_t> possible_reference_starts(std::string_view text) {
    constexpr std::size_t NAME_BYTES = 50;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    auto maybe_space = [&](std::size_t i) { return byte(i) <= 0x20 || byte(i) >= 0x80; };
    auto maybe_digit = [&](std::size_t i) { return (byte(i) >= '0' && byte(i) <= '9') || byte(i) >= 0x80; };
    auto ascii_word = [&](std::size_t i) {
        const unsigned char c = byte(i);
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    std::vector<std::size_t> starts;
    std::size_t marked = 0; // every start below this is listed already
    for (std::size_t d = 1; d < text.size(); ++d) {
        if (!maybe_digit(d) || !maybe_space(d - 1) || (byte(d) & 0xC0) == 0x80)
            continue;
        std::size_t run = d - 1;
        while (run > 0 && maybe_space(run - 1))
            --run;
        const std::size_t from = std::max(marked, run > NAME_BYTES ? run - NAME_BYTES : 0);
        for (std::size_t s = from; s < run; ++s)
            if ((byte(s) & 0xC0) != 0x80 && (s == 0 || !ascii_word(s - 1)))
                starts.push_back(s);
        marked = std::max(marked, run);
    }
    return starts;
}

} // namespace

std::vector<ReferenceOccurrence> reference_occurrences(std::string_view text) {
    std::vector<ReferenceOccurrence> out;
    CodePointCounter cp(text);
    std::size_t next = 0; // matches do not overlap
    for (std::size_t s : possible_reference_starts(text)) {
        if (s < next)
            continue;
        auto m = REF_RE().match(text, s);
        if (!m)
            continue;
        next = m->end();
        auto ref = reference_of(*m);
        if (!ref)
            continue;
        const std::size_t start = cp.at(m->start());
        out.push_back(ReferenceOccurrence{m->str(), std::move(*ref), start, cp.at(m->end())});
    }
    return out;
}

std::string canonical_reference_text(const Reference& reference) {
    std::string out = reference.book + " " + std::to_string(reference.chapter);
    if (reference.first_verse) {
        out += ":" + std::to_string(*reference.first_verse);
        if (reference.last_verse && *reference.last_verse != *reference.first_verse)
            out += "-" + std::to_string(*reference.last_verse);
    }
    return out;
}

// ---- chapter notes ------------------------------------------------------------------------------

namespace {

// A verse as the checks compare it: a note may set the translators' supplied words as emphasis
// ("*my prayer*"), keep poetry lines apart ("<br>") and carry wiki links; the words alone count. Verse
// text holds no asterisk or tag of its own.
std::string plain_verse(std::string_view verse) {
    static const Regex labelled(R"(\[\[[^\]|]*\|([^\]]*)\]\])");
    static const Regex bare(R"(\[\[([^\]]*)\]\])");
    std::string s(verse);
    if (s.find("[[") != std::string::npos)
        s = bare.replace(labelled.replace(s, "\\1"), "\\1");
    if (s.find('*') != std::string::npos)
        s.erase(std::remove(s.begin(), s.end(), '*'), s.end());
    // Lines of poetry inside a verse are kept apart by HTML line breaks.
    if (s.find("<br>") != std::string::npos)
        s = text::replace_all(s, "<br>", " ");
    return text::strip(s);
}

// The verse map of one chapter note; empty when the note is missing or unreadable.
VerseMap read_chapter_note(const fs::path& path) {
    static const Regex verse_line(R"(^\*\*(\d{1,3})\*\*\s+(.*?)\s*(?:\^[\w\-]+)?\s*$)");
    VerseMap verses;
    auto content = files::read_text(path);
    if (!content)
        return verses;
    for (const auto& raw : text::split_lines(*content)) {
        const std::string line = text::strip(raw);
        if (auto m = verse_line.match(line))
            verses[to_number(m->view(1))] = plain_verse(m->view(2));
    }
    return verses;
}

} // namespace

Locations locations_from(const settings::Settings& s) {
    Locations locations;
    locations.library_kjv = settings::vault_kjv(s);
    locations.program_kjv = files::executable_dir() / "kjv";
    return locations;
}

ChapterStore::ChapterStore(Locations locations) : m_locations(std::move(locations)) {}

const VerseMap& ChapterStore::load_chapter(const std::string& book, int chapter) {
    Entry* entry;
    {
        std::lock_guard lock(m_mutex);
        auto& slot = m_chapters[{book, chapter}];
        if (!slot)
            slot = std::make_unique<Entry>();
        entry = slot.get();
    }
    // Two threads asking for the same new chapter: one reads it, the other waits for that read.
    std::call_once(entry->filled, [&] {
        const std::string name = book + " " + std::to_string(chapter) + ".md";
        VerseMap library = read_chapter_note(m_locations.library_kjv / book / name);
        VerseMap program = read_chapter_note(m_locations.program_kjv / book / name);
        entry->verses = program.size() > library.size() ? std::move(program) : std::move(library);
    });
    return entry->verses;
}

std::string ChapterStore::kjv_text(const Reference& reference) {
    const VerseMap& verses = load_chapter(reference.book, reference.chapter);
    if (verses.empty())
        return {};
    std::string out;
    bool first_piece = true;
    auto append = [&](const std::string& verse) {
        if (!first_piece)
            out += ' ';
        first_piece = false;
        out += verse;
    };
    if (!reference.first_verse) {
        for (const auto& [number, verse] : verses)
            append(verse);
        return out;
    }
    const int first = *reference.first_verse;
    const int last = reference.last_verse.value_or(first);
    if (last < first)
        return {};
    for (auto it = verses.lower_bound(first); it != verses.end() && it->first <= last; ++it)
        append(it->second);
    return out;
}

std::string ChapterStore::kjv_text(std::string_view reference_text) {
    auto reference = parse_ref(reference_text);
    if (!reference)
        return {};
    return kjv_text(*reference);
}

} // namespace orvant::verify
