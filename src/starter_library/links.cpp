/*
 * Builds the targets of wiki links to Bible chapters, verses and Strong's entries, and turns
 * references found in prose into such links. A LinkIndex is filled first through add_verse and
 * add_strongs; link, link_references and link_strongs then consult it and hand back the plain
 * words where the chapter or number is not recorded. Verses must be added under the names
 * canonical_books uses, because lookups go by the name of the BookName that was found. Both text
 * passes skip links already present, so one can run on the other's output.
 */
#include "starter_library/links.h"

#include "core/regex.h"
#include "core/text.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace orvant::starter_library {

std::string verse_anchor(int verse) {
    return "^v" + std::to_string(verse);
}

std::string chapter_target(std::string_view folder, std::string_view book, int chapter) {
    const std::string name = std::string(book) + " " + std::to_string(chapter);
    return std::string(folder) + "/" + std::string(book) + "/" + name;
}

std::string strongs_target(bool hebrew, long number) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04ld", number);
    return std::string(STRONGS_FOLDER) + (hebrew ? "/Hebrew/H" : "/Greek/G") + digits;
}

namespace {

// "1 Kgs." and "1Kgs" both become "1kgs"; book_of_token compares tokens and book names in this
// form.
std::string squeezed_lower(std::string_view s) {
    std::string out;
    for (char c : text::lower(s))
        if (c != ' ' && c != '.')
            out += c;
    return out;
}

// Abbreviations that are no prefix of their book's name, or whose prefix fits more than one book.
const std::map<std::string, std::string>& odd_abbreviations() {
    // Keys are in squeezed_lower's form, since they are looked up after squeezing. "phil" starts
    // both Philippians and Philemon, so the prefix search alone would give null for it.
    static const std::map<std::string, std::string> odd = {
        {"jg", "Judges"},
        {"jdg", "Judges"},
        {"jud", "Judges"},
        {"judg", "Judges"},
        {"mt", "Matthew"},
        {"mr", "Mark"},
        {"mk", "Mark"},
        {"jn", "John"},
        {"php", "Philippians"},
        {"phil", "Philippians"},
        {"phm", "Philemon"},
        {"phlm", "Philemon"},
        {"jas", "James"},
        {"so", "Song of Solomon"},
        {"song", "Song of Solomon"},
        {"ca", "Song of Solomon"},
        {"jon", "Jonah"},
        {"ps", "Psalms"},
        {"psa", "Psalms"},
        {"1jn", "1 John"},
        {"2jn", "2 John"},
        {"3jn", "3 John"},
        {"eze", "Ezekiel"},
        {"ezk", "Ezekiel"},
        {"re", "Revelation"},
        {"rev", "Revelation"},
        {"nah", "Nahum"},
        {"ne", "Nehemiah"},
        {"joh", "John"},
        {"ga", "Galatians"},
        {"ro", "Romans"},
        {"ec", "Ecclesiastes"},
        {"es", "Esther"},
        {"ex", "Exodus"},
        {"ge", "Genesis"},
    };
    return odd;
}

} // namespace

// Tries the odd abbreviations, then an exact OSIS or full name, then a prefix that fits exactly
// one book. The OSIS pass is what resolves "1Kgs", which is no prefix of "1kings".
const BookName* book_of_token(std::string_view token) {
    std::string wanted = squeezed_lower(token);
    // "II Kin." is "2 Kings".
    for (const auto& [roman, digit] : {std::pair{"iii", "3"}, std::pair{"ii", "2"}, std::pair{"i", "1"}})
        if (wanted.starts_with(roman) && token.size() > std::string_view(roman).size() &&
            token[std::string_view(roman).size()] == ' ') {
            // The blank is looked for in the raw token, right after the numeral, so "Isaiah" is
            // not cut to "1saiah". For "II Kin." the squeezed "iikin" becomes "2kin", which the
            // prefix search below matches to "2kings".
            wanted = digit + wanted.substr(std::string_view(roman).size());
            break;
        }
    if (wanted.empty())
        return nullptr;
    if (auto it = odd_abbreviations().find(wanted); it != odd_abbreviations().end())
        return find_book(it->second);
    for (const auto& book : canonical_books())
        if (squeezed_lower(book.osis) == wanted || squeezed_lower(book.name) == wanted)
            return &book;
    const BookName* found = nullptr;
    for (const auto& book : canonical_books()) {
        if (squeezed_lower(book.name).starts_with(wanted)) {
            // A second match makes the word ambiguous: "ma" starts Malachi, Matthew and Mark, so
            // the result is null, not the first of them.
            if (found)
                return nullptr;
            found = &book;
        }
    }
    return found;
}

std::optional<VerseRef> parse_osis_ref(std::string_view osis_ref) {
    // "Book.C.V", "Book.C", "book C:V", "book C"; only the first of a list or range counts.
    static const Regex first(R"(^\s*(?:[A-Za-z]+:)?\s*([1-3]?\s?[A-Za-z]+)[.\s]+(\d{1,3})(?:[.:](\d{1,3}))?)");
    // For "Scofield:Mt 6:33" the part up to the first colon is skipped, and groups 1 to 3 hold
    // "Mt", "6" and "33".
    const auto m = first.search(osis_ref);
    if (!m)
        return std::nullopt;
    const BookName* book = book_of_token(m->view(1));
    if (!book)
        return std::nullopt;
    // The pattern allows at most three digits, so std::stoi cannot overflow here.
    VerseRef ref{book, std::stoi(m->str(2)), m->matched(3) ? std::stoi(m->str(3)) : 0};
    if (ref.chapter <= 0)
        return std::nullopt;
    return ref;
}

void LinkIndex::add_verse(const std::string& book, int chapter, int verse) {
    // The first verse added creates its book and chapter, which is what makes has_chapter true;
    // adding a verse twice changes nothing.
    m_verses[book][chapter].insert(verse);
}

void LinkIndex::add_strongs(bool hebrew, long number) {
    (hebrew ? m_hebrew : m_greek).insert(number);
}

bool LinkIndex::has_chapter(const std::string& book, int chapter) const {
    auto b = m_verses.find(book);
    return b != m_verses.end() && b->second.count(chapter) != 0;
}

bool LinkIndex::has_verse(const std::string& book, int chapter, int verse) const {
    auto b = m_verses.find(book);
    if (b == m_verses.end())
        return false;
    auto c = b->second.find(chapter);
    return c != b->second.end() && c->second.count(verse) != 0;
}

bool LinkIndex::has_strongs(bool hebrew, long number) const {
    return (hebrew ? m_hebrew : m_greek).count(number) != 0;
}

namespace {

// Link labels may not hold "]" or "|"; none of the module's reference words do, but a label is checked.
bool fits_label(std::string_view label) {
    return !label.empty() && label.find_first_of("]|[\n") == std::string_view::npos;
}

} // namespace

std::string LinkIndex::link(const VerseRef& ref, std::string_view label) const {
    // The null test must come first, because the chapter test dereferences ref.book and
    // link_references passes lookup results on unchecked.
    if (!ref.book || !has_chapter(ref.book->name, ref.chapter) || !fits_label(label))
        return std::string(label);
    std::string target = chapter_target(LINKED_BIBLE, ref.book->name, ref.chapter);
    // With John 3 recorded up to verse 36, a reference to 3:99 still links to the chapter, without
    // "#^v99".
    if (ref.verse > 0 && has_verse(ref.book->name, ref.chapter, ref.verse))
        target += "#" + verse_anchor(ref.verse);
    return "[[" + target + "|" + std::string(label) + "]]";
}

namespace {

// Applies `fn` to the stretches of text outside wiki links.
template <typename Fn> std::string outside_links(std::string_view text, Fn fn) {
    // For "a [[x]] b", `fn` gets "a " and " b" and the link is copied as it is. An unclosed "[["
    // ends the loop, and the rest goes to `fn` as ordinary text.
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t open = text.find("[[", pos);
        if (open == std::string_view::npos)
            break;
        const std::size_t close = text.find("]]", open + 2);
        if (close == std::string_view::npos)
            break;
        out += fn(text.substr(pos, open - pos));
        out += text.substr(open, close + 2 - open);
        pos = close + 2;
    }
    out += fn(text.substr(pos));
    return out;
}

const Regex& reference_words() {
    // link_references reads the groups by number: 1 to 3 are full name, chapter and optional
    // verse, 4 to 6 the abbreviated form, 7 to 9 the "ch." form. Adding a group shifts them. The
    // closing lookahead makes "John 3:1234" no match at all, where it would otherwise be cut to
    // 3:123.
    static const Regex re = [] {
        std::vector<std::string> names;
        for (const auto& book : canonical_books())
            names.push_back(book.name);
        // The canonical name is "Psalms"; link_references turns the singular back into it before
        // calling find_book.
        names.push_back("Psalm");
        std::stable_sort(names.begin(), names.end(),
                         [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        std::string alternatives;
        for (const auto& name : names)
            alternatives += (alternatives.empty() ? "" : "|") + text::replace_all(name, " ", "\\s");
        // A full name with a chapter and maybe a verse; an abbreviation ("Eccl.", "1 Cor") with both; or
        // "ch." with both, for the book the text is about.
        return Regex("\\b(?:(" + alternatives + ")\\s+(\\d{1,3})(?::(\\d{1,3}))?" +
                     "|((?:(?:[1-3]|I{1,3})\\s?)?[A-Z][a-z]{1,7})\\.?\\s+(\\d{1,3}):(\\d{1,3})" +
                     "|(ch)\\.\\s+(\\d{1,3}):(\\d{1,3}))(?![\\d:])\\b");
    }();
    return re;
}

} // namespace

std::string LinkIndex::link_references(std::string_view text, const BookName* current) const {
    if (m_verses.empty())
        return std::string(text);
    return outside_links(text, [&](std::string_view part) {
        return reference_words().replace(part, [&](const Match& m) {
            VerseRef ref;
            if (m.matched(1)) {
                const std::string name = m.str(1);
                ref = {find_book(name == "Psalm" ? "Psalms" : name), std::stoi(m.str(2)),
                       m.matched(3) ? std::stoi(m.str(3)) : 0};
            } else if (m.matched(4)) {
                // Any short capitalised word before "n:n" arrives here, as in "At 3:16";
                // book_of_token gives null for it and link returns the words unchanged.
                ref = {book_of_token(m.view(4)), std::stoi(m.str(5)), std::stoi(m.str(6))};
            } else {
                ref = {current, std::stoi(m.str(8)), std::stoi(m.str(9))};
            }
            return link(ref, m.view());
        });
    });
}

std::string LinkIndex::link_strongs(std::string_view text) const {
    static const Regex number(R"(\b([GH])(\d{1,4})\b)");
    return outside_links(text, [&](std::string_view part) {
        return number.replace(part, [&](const Match& m) {
            const bool hebrew = m.view(1) == "H";
            // Leading zeros vanish here: "G26" and "G0026" both look up 26 and link to the note
            // G0026, each keeping its own spelling as the label.
            const long n = std::stol(m.str(2));
            // "[H2784]" would open the link with three brackets, which no Markdown tool reads as one.
            const bool bracketed = m.start() > 0 && part[m.start() - 1] == '[';
            if (!has_strongs(hebrew, n) || bracketed)
                return m.str();
            return "[[" + strongs_target(hebrew, n) + "|" + m.str() + "]]";
        });
    });
}

std::string plain_words(std::string_view text) {
    static const Regex labelled(R"(\[\[[^\]|]*\|([^\]]*)\]\])");
    static const Regex bare(R"(\[\[([^\]]*)\]\])");
    if (text.find("[[") == std::string_view::npos)
        return std::string(text);
    // Labelled links must go first: the bare pattern also fits "[[path|words]]" and would leave
    // the path and the bar in the text.
    return bare.replace(labelled.replace(text, "\\1"), "\\1");
}

} // namespace orvant::starter_library
