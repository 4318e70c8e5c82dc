#pragma once

// The library as the window browses it: the summary and the commentator list, the keyword search, one
// note, one folder, the note a source label names, and the passage pane (verses, Strong's entries).
// Each answer is the JSON the window reads.

#include "core/json_text.h"
#include "study_library/library.h"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvant::study_library {

// The library summary. `model` is the label shown for the model (the Deep Think model when `deep`,
// else the local one).
Json library_summary(const Library& library, const std::string& model, bool deep);
// The commentator list; `uploaded_authors` are the names recorded by intake, absent when intake is not
// there. A failure while reading them ends that step, keeping the names added before it.
Json commentator_list(const Library& library, const std::function<std::vector<std::string>()>& uploaded_authors);

// The keyword search as the window shows it: [{path (relative to the root), title, snippet, score}], the
// hits and order of the console's search, at most `limit`.
Json library_search(const Library& library, std::string_view query, std::size_t limit);
// One note: {path, title, text, links: [{target, heading, label, path (or null)}]}; absent when the path
// does not name a note inside the library.
std::optional<Json> library_note(const Library& library, std::string_view path);
// One folder: {path, folders: [{name, path}], notes: [{name, path}]}; absent when it is not a folder of
// the library.
std::optional<Json> library_folder(const Library& library, std::string_view path);

// The note a source label of the research, check and annotation screens names ("Commentary: John Gill
// on John 3", "Cross-references John 3", "Dictionary: Abraham", "Topical: Love", "Book intro: John",
// "Systematic theology: Salvation", "Sermon: The Gift (D. L. Moody)"): {path, heading}, or {strongs: key}
// for "Word study: G26"; absent when the library holds no such note.
std::optional<Json> source_note(const Library& library, std::string_view label);

// A passage to show: a book, a chapter and a verse range (none: the whole chapter).
struct PassageRef {
    std::string book;
    int chapter = 0;
    std::optional<int> first, last;
    std::string label; // the reference as shown, when it says more than the above ("John 3:35-4:2")
};
// What the Bible text component reads as the first reference of a text; absent when it finds none.
using ReferenceReader = std::function<std::optional<PassageRef>(std::string_view text)>;
// The passage named first in a text: what `reader` finds (when there is one), else a "Book Chapter"
// with the short names.
std::optional<PassageRef> passage_in(std::string_view text, const ReferenceReader& reader);
// One chapter's verses in a translation ("KJV", "WEB"), empty when it is not on file.
using ChapterVerses =
    std::function<std::map<int, std::string>(std::string_view translation, const std::string& book, int chapter)>;
// The passage pane: {reference, book, chapter, first, last, verses: [{n, kjv, web?, words?}], web, strongs,
// crossrefs, commentaries: [{commentator, section}], note}; {reference: null} without a passage.
Json passage_answer(const Library& library, const std::optional<PassageRef>& ref, const ChapterVerses& verses);

// 'H' for a book of the Old Testament, 'G' for one of the New, 0 for a name that is no book.
char testament_of(std::string_view book);
// Strong's entries for a number ("G25"), else for an English word (lexicon words first, then the King
// James renderings; `testament` 'G' or 'H' ranks that lexicon first): {entries: [{key, lemma, translit,
// def, kjv, lexicon}]}.
Json strongs_answer(const Library& library, std::string_view key, std::string_view word, char testament);

} // namespace orvant::study_library
