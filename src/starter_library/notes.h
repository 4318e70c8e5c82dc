#pragma once
// The text of each note the starter library writes, from converted module entries. Every note opens
// with front matter: its title, its kind, what it covers, the module it comes from and its licence.

#include "starter_library/links.h"
#include "starter_library/osis_text.h"
#include "starter_library/starter_library.h"
#include "starter_library/sword_source.h"

#include <string>
#include <utility>
#include <vector>

namespace orvant::starter_library {

// What every note's front matter says of its source.
struct Source {
    std::string work;   // "King James Version"
    std::string module; // the SWORD module read
    std::string licence;
};

// Bible/<version>/<Book>/<Book> <chapter>.md: a title line, one "**n** text ^vn" line per verse that has
// text (the translators' supplied words as emphasis), psalm titles and subscriptions as front-matter
// fields, and the cross-references when any.
std::string chapter_note(const Source& source, const std::string& version, const std::string& book, int chapter,
                         const std::vector<std::pair<int, VerseText>>& verses);

struct CommentaryNote {
    std::string text;
    std::size_t chapters = 0; // "## <Book> <chapter>" sections
    std::size_t entries = 0;  // verse entries
};

// Resources/Commentaries/<Book>/<Commentator>-<Book>.md; references become links through `links`.
CommentaryNote commentary_note(const Work& work, const Source& source, const std::string& book,
                               const std::vector<RawVerse>& entries, const LinkIndex& links);

struct Topic {
    std::string heading;
    std::vector<std::string> lines;
};

// Resources/Topical/<work>/<work> <L>.md: one "### <TOPIC>" section per topic.
std::string topical_note(const Source& source, const std::string& title, const std::string& letter,
                         const std::vector<Topic>& topics);

// Resources/Lexicon/Strong's/<Greek|Hebrew>/<G|H>nnnn.md: one entry of a Strong's dictionary.
std::string strongs_note(const Source& source, bool hebrew, long number, const StrongsText& entry,
                         const LinkIndex& links);

// Resources/Commentaries/<series>.md: the series and a link to each of its book notes.
std::string series_note(const Work& work, const Source& source, const std::vector<std::string>& book_targets);

// A field value in double quotes, on one line.
std::string quoted_field(std::string_view value);

} // namespace orvant::starter_library
