#pragma once
// Wiki links between the starter library's notes. A verse is a block of its chapter note: every verse
// line ends in " ^v<n>", and a link names the note by its path from the library root, so the KJV and
// the WEB chapter of the same name never clash: [[Bible/KJV/Psalms/Psalms 5#^v3|Ps 5:3]]. A Strong's
// entry is a note of its own: [[Resources/Lexicon/Strong's/Greek/G0026|G26]]. A link is written only
// where its target will exist; elsewhere the words stay plain.

#include "starter_library/starter_library.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace orvant::starter_library {

inline constexpr const char* LINKED_BIBLE = "Bible/KJV";
inline constexpr const char* STRONGS_FOLDER = "Resources/Lexicon/Strong's";

// "^v16": the block identifier of a verse line.
std::string verse_anchor(int verse);
// "Bible/KJV/John/John 3" (no ".md"): the link target of a chapter note.
std::string chapter_target(std::string_view folder, std::string_view book, int chapter);
// "Resources/Lexicon/Strong's/Greek/G0026" (no ".md").
std::string strongs_target(bool hebrew, long number);

struct VerseRef {
    const BookName* book = nullptr;
    int chapter = 0;
    int verse = 0; // 0 = the whole chapter
};

// The book of a module's abbreviation or name, any case, with or without blanks: "1Kgs", "joh", "Ps",
// "1 Corinthians", "mr"; null when none or more than one book fits.
const BookName* book_of_token(std::string_view token);
// The first reference of an osisRef ("Ps.5.3", "1Kgs.18.24-1Kgs.18.39", "joh 3:3 joh 3:5",
// "Scofield:Mt 6:33"); absent when it names no verse or chapter of a known book.
std::optional<VerseRef> parse_osis_ref(std::string_view osis_ref);

// What the import will have written when it is done: the linked Bible's verses, the Strong's numbers.
class LinkIndex {
public:
    void add_verse(const std::string& book, int chapter, int verse);
    void add_strongs(bool hebrew, long number);
    bool has_chapter(const std::string& book, int chapter) const;
    bool has_verse(const std::string& book, int chapter, int verse) const;
    bool has_strongs(bool hebrew, long number) const;

    // The link for a reference with `label` as its words, or the label alone when the target will not
    // exist. A verse missing from its chapter links to the chapter.
    std::string link(const VerseRef& ref, std::string_view label) const;
    // Text with every "Book chapter:verse" and "Book chapter" written with a full book name, every
    // "Abbr. chapter:verse" and every "ch. chapter:verse" (of `current`, the book the text is about)
    // made a link; links already in the text are left as they are.
    std::string link_references(std::string_view text, const BookName* current = nullptr) const;
    // Text with every Strong's number ("G25", "H430") that has an entry made a link.
    std::string link_strongs(std::string_view text) const;

private:
    std::map<std::string, std::map<int, std::set<int>>, std::less<>> m_verses;
    std::set<long> m_greek, m_hebrew;
};

// Wiki links replaced by their visible words, as the library's readers see them.
std::string plain_words(std::string_view text);

} // namespace orvant::starter_library
