#pragma once
// The text of each note the starter library writes, from converted module entries.

#include "starter_library/osis_text.h"
#include "starter_library/starter_library.h"
#include "starter_library/sword_source.h"

#include <string>
#include <utility>
#include <vector>

namespace orvant::starter_library {

// Bible/<version>/<Book>/<Book> <chapter>.md: a title line, one "**n** text" line per verse that has
// text, psalm titles and subscriptions as front-matter fields, and the cross-references when any.
std::string chapter_note(const std::string& book, int chapter, const std::vector<std::pair<int, VerseText>>& verses);

struct CommentaryNote {
    std::string text;
    std::size_t chapters = 0; // "## <Book> <chapter>" sections
    std::size_t entries = 0;  // verse entries
};

// Resources/Commentaries/<Book>/<Commentator>-<Book>.md.
CommentaryNote commentary_note(const Work& work, const std::string& module, const std::string& book,
                               const std::vector<RawVerse>& entries);

struct Topic {
    std::string heading;
    std::vector<std::string> lines;
};

// Resources/Topical/<work>/<work> <L>.md: one "### <TOPIC>" section per topic.
std::string topical_note(const std::string& title, const std::string& letter, const std::vector<Topic>& topics);

// A field value in double quotes, on one line.
std::string quoted_field(std::string_view value);

} // namespace orvant::starter_library
