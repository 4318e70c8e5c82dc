#pragma once

// The Bible-book vocabulary of the study library and the recognition of "Book Chapter" references in
// free text. The verification module keeps a book map of its own; the two are deliberately separate.

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvant {
class Regex;
}

namespace orvant::study_library {

// The 66 canonical book names in canonical order.
extern const std::vector<std::string> BOOKS;
// Abbreviation → canonical name, in canonical order (107 entries).
extern const std::vector<std::pair<std::string, std::string>> ALIASES;

// A name → canonical book map that keeps insertion order (every canonical name, then every abbreviation).
class BookNameMap {
public:
    using Entry = std::pair<std::string, std::string>;
    explicit BookNameMap(std::vector<Entry> entries);
    // The canonical name for a name as written, or nullptr.
    const std::string* find(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    std::size_t size() const { return m_entries.size(); }
    std::vector<Entry>::const_iterator begin() const { return m_entries.begin(); }
    std::vector<Entry>::const_iterator end() const { return m_entries.end(); }

private:
    std::vector<Entry> m_entries;
    std::vector<std::size_t> m_sorted; // indexes ordered by name, for lookups
};

extern const BookNameMap NAMEMAP;
// Books of one chapter: a number after their name is a verse.
extern const std::set<std::string, std::less<>> SINGLE_CHAP;
// Words that theme matching ignores.
extern const std::set<std::string, std::less<>> SS_STOP;
// The words of four or more letters in an already lowered text, less those theme matching ignores.
std::set<std::string> theme_words(std::string_view lowered);

struct Passage {
    std::string book;
    int chapter = 0;
    bool operator==(const Passage&) const = default;
};

// The passages named in a text: distinct (book, chapter) pairs in order of first appearance.
std::vector<Passage> parse_passages(std::string_view text);

// A text's characters matched literally inside a pattern.
std::string _regex_escape(std::string_view text);

} // namespace orvant::study_library
