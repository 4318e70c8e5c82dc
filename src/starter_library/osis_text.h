#pragma once
// Plain text out of the markup that the SWORD modules store (OSIS for Bibles and commentaries, TEI for
// the dictionaries). Only what a reader of the library needs survives: words, punctuation, paragraphs.

#include <string>
#include <string_view>
#include <vector>

namespace orvant::starter_library {

class LinkIndex;

struct VerseText {
    std::string text;                          // the verse alone: no Strong's tags, notes, pilcrows or headings
    std::string emphasised;                    // the same with the translators' supplied words as *emphasis*
    std::string superscription;                // a psalm title
    std::string subscription;                  // the closing line of an epistle
    std::vector<std::string> cross_references; // the targets of each cross-reference note, as written
};

VerseText verse_text(std::string_view markup);

struct CommentText {
    std::vector<std::string> introduction; // the book's introduction, where the entry opens the book
    std::vector<std::string> before;       // paragraphs ahead of the verse (introductions, outlines)
    std::vector<std::string> body;         // paragraphs of the entry itself
};

// Drop: an entry that opens with a "Verses 1-7" line starts its verse text there; the line itself and
// anything ahead of it go to `before`.
enum class VerseMarker { Keep, Drop };

// With `links`, the module's own references become wiki links around their words.
CommentText comment_text(std::string_view markup, VerseMarker marker = VerseMarker::Keep,
                         const LinkIndex* links = nullptr);

struct StrongsText {
    std::string lemma, translit, def, kjv;
    std::string pron; // the pronunciation (the notes carry it; the JSON lexicon keeps its four fields)
};

// `hebrew` selects the Hebrew dictionary's conventions ({word} for a word the KJV uses, " - " ahead of
// the renderings); cross-references lose their leading zeros in both.
StrongsText strongs_text(std::string_view markup, bool hebrew);

// The entry's paragraphs ("→ ..."), one per line break of the entry; a list is one paragraph of
// "- " lines.
std::vector<std::string> topic_lines(std::string_view markup, const LinkIndex* links = nullptr);

} // namespace orvant::starter_library
