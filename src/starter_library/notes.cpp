/*
 * Builds the Markdown text of library notes in memory and returns it; saving is left to the
 * caller. Each builder first writes a front-matter block that ends with the source and licence,
 * then appends headings and body to the same string. The commentary builder spells its block out
 * by hand, while the others chain calls on FrontMatter and finish with close(). It also converts
 * raw markup itself through comment_text, whereas the others receive text that is already
 * converted. Nothing is kept between calls, so a note depends only on its arguments.
 */
#include "starter_library/notes.h"

#include "core/text.h"

namespace orvant::starter_library {

// Collapsing whitespace first keeps a value with line breaks on one line. For example, The "Word"
// comes out as "The 'Word'".
std::string quoted_field(std::string_view value) {
    // A double quote inside would end the value early for every reader of the field.
    return "\"" + text::replace_all(text::collapse_ws(value), "\"", "'") + "\"";
}

namespace {

struct FrontMatter {
    std::string text = "---\n";
    // Writes the value bare, so it suits fixed words, numbers and ids; free text goes through
    // quoted().
    FrontMatter& field(std::string_view name, std::string_view value) {
        text += std::string(name) + ": " + std::string(value) + "\n";
        return *this;
    }
    FrontMatter& quoted(std::string_view name, std::string_view value) { return field(name, quoted_field(value)); }
    // Call it once and last: it appends the source and licence to the block before ending it, so a
    // second call would repeat both.
    std::string close(const Source& source) {
        quoted("source", source.work + " (SWORD module " + source.module + ")");
        quoted("licence", source.licence);
        return text + "---\n";
    }
};

// Each paragraph brings its own blank line ahead of it, so `out` must already end in a newline.
// The paragraphs A, "- x", "- y", B become "\nA\n\n- x\n- y\n\nB\n".
void add_paragraphs(std::string& out, const std::vector<std::string>& paragraphs) {
    bool list = false;
    for (const auto& p : paragraphs) {
        // The items of a list follow one another without blank lines between them.
        const bool item = p.starts_with("- ");
        out += (item && list) ? p + "\n" : "\n" + p + "\n";
        list = item;
    }
}

} // namespace

std::string chapter_note(const Source& source, const std::string& version, const std::string& book, int chapter,
                         const std::vector<std::pair<int, VerseText>>& verses) {
    std::string superscription, subscription;
    // Front matter comes ahead of the verses, so these are gathered in a pass of their own. The
    // first superscription found wins, but the last subscription does.
    for (const auto& [number, verse] : verses) {
        if (superscription.empty())
            superscription = verse.superscription;
        if (!verse.subscription.empty())
            subscription = verse.subscription;
    }
    const std::string name = book + " " + std::to_string(chapter);
    FrontMatter front;
    front.quoted("title", name).field("kind", "bible-chapter").field("version", version);
    front.quoted("book", book).field("chapter", std::to_string(chapter));
    if (!superscription.empty())
        front.quoted("superscription", superscription);
    if (!subscription.empty())
        front.quoted("subscription", subscription);
    std::string note = front.close(source);
    note += "\n# " + name + "\n\n";
    std::string references;
    for (const auto& [number, verse] : verses) {
        if (!verse.text.empty())
            note += "**" + std::to_string(number) + "** " + (verse.emphasised.empty() ? verse.text : verse.emphasised) +
                    " " + verse_anchor(number) + "\n";
        // Runs even for a verse without text, so its references are still listed although it has
        // no line of its own.
        for (const auto& target : verse.cross_references)
            references += "- " + name + ":" + std::to_string(number) + ": " + target + "\n";
    }
    if (!references.empty())
        note += "\n## Cross-references\n\n" + references;
    return note;
}

CommentaryNote commentary_note(const Work& work, const Source& source, const std::string& book,
                               const std::vector<RawVerse>& entries, const LinkIndex& links) {
    CommentaryNote note;
    std::string& out = note.text;
    out += "---\n";
    out += "commentator: " + work.commentator + "\n";
    out += "title: " + work.title + "\n";
    out += "series: " + work.series + "\n";
    out += "publisher: Public domain (SWORD module " + source.module + ")\n";
    out += "book: " + book + "\n";
    out += "kind: commentary\n";
    out += "source: " + quoted_field(source.work + " (SWORD module " + source.module + ")") + "\n";
    out += "licence: " + quoted_field(source.licence) + "\n";
    out += "---\n\n";
    out += "# " + work.commentator + ": " + book + "\n";
    // Works on a copy of the paragraphs. Headings that comment_text marked with "### " are passed
    // over, so they stay free of links.
    auto linked = [&](std::vector<std::string> paragraphs) {
        for (auto& p : paragraphs)
            if (!p.starts_with("### "))
                p = links.link_references(p, find_book(book));
        return paragraphs;
    };
    // Zero means that no chapter section has been started yet.
    int open_chapter = 0;
    for (const auto& entry : entries) {
        CommentText comment =
            comment_text(entry.markup, work.chapter_anchored ? VerseMarker::Keep : VerseMarker::Drop, &links);
        if (comment.introduction.empty() && comment.before.empty() && comment.body.empty())
            continue;
        // Once a chapter section is open, a later introduction is left out.
        if (!comment.introduction.empty() && open_chapter == 0) {
            out += "\n## Introduction\n";
            add_paragraphs(out, linked(comment.introduction));
        }
        // An entry holding only an introduction stops here, so it neither opens nor counts a
        // chapter.
        if (comment.before.empty() && comment.body.empty())
            continue;
        // Entries must come grouped by chapter: 1, 1, 2 gives two sections, but 1, 2, 1 would give
        // three and count three. Chapter 0 gets no heading.
        if (entry.chapter > 0 && entry.chapter != open_chapter) {
            out += "\n## " + book + " " + std::to_string(entry.chapter) + "\n";
            open_chapter = entry.chapter;
            note.chapters++;
        }
        // Goes in ahead of the verse heading, so that it reads as part of the chapter.
        add_paragraphs(out, linked(comment.before));
        // Without a verse number, with a chapter-anchored work or with no body, there is no verse
        // heading and `entries` does not grow.
        if (entry.verse == 0 || work.chapter_anchored || comment.body.empty()) {
            add_paragraphs(out, linked(comment.body));
            continue;
        }
        out += "\n### " + book + " " + std::to_string(entry.chapter) + ":" + std::to_string(entry.verse);
        // Verse 1 with last 7 gives "3:1-7" in chapter 3; a last verse equal to the first gives
        // just "3:1".
        if (entry.last > entry.verse)
            out += "-" + std::to_string(entry.last);
        out += "\n";
        add_paragraphs(out, linked(comment.body));
        note.entries++;
    }
    return note;
}

std::string topical_note(const Source& source, const std::string& title, const std::string& letter,
                         const std::vector<Topic>& topics) {
    FrontMatter front;
    front.quoted("title", title + ": " + letter).field("kind", "topical").quoted("work", title);
    front.quoted("letter", letter).field("topics", std::to_string(topics.size()));
    std::string out = front.close(source);
    out += "\n# " + title + ": " + letter + "\n";
    // A topic without lines still gets its heading, which keeps the sections in step with the
    // `topics` count above.
    for (const auto& topic : topics) {
        out += "\n### " + topic.heading + "\n";
        add_paragraphs(out, topic.lines);
    }
    return out;
}

std::string strongs_note(const Source& source, bool hebrew, long number, const StrongsText& entry,
                         const LinkIndex& links) {
    // The number is not padded, which matches the ids in definitions once strongs_text has dropped
    // their leading zeros: H7, not H0007.
    const std::string id = (hebrew ? "H" : "G") + std::to_string(number);
    FrontMatter front;
    front.quoted("title", "Strong's " + id).field("kind", "lexicon-entry").field("number", id);
    front.field("language", hebrew ? "Hebrew" : "Greek");
    front.quoted("lemma", entry.lemma).quoted("transliteration", entry.translit);
    front.quoted("pronunciation", entry.pron);
    std::string out = front.close(source);
    out += "\n# " + id;
    if (!entry.lemma.empty())
        out += " " + entry.lemma;
    out += "\n";
    if (!entry.translit.empty() || !entry.pron.empty()) {
        // The transliteration takes the italics and the pronunciation follows in brackets; when
        // only one is present, it takes the italics alone.
        out += "\n*" + (entry.translit.empty() ? entry.pron : entry.translit) + "*";
        if (!entry.translit.empty() && !entry.pron.empty())
            out += " (" + entry.pron + ")";
        out += "\n";
    }
    if (!entry.def.empty())
        out += "\n" + links.link_strongs(entry.def) + "\n";
    if (!entry.kjv.empty())
        out += "\nKJV: " + links.link_strongs(entry.kjv) + "\n";
    return out;
}

std::string series_note(const Work& work, const Source& source, const std::vector<std::string>& book_targets) {
    FrontMatter front;
    front.quoted("title", work.series).field("kind", "commentary-series").quoted("commentator", work.commentator);
    std::string out = front.close(source);
    out += "\n# " + work.series + "\n\n" + work.commentator + ", " + work.title + ".\n\n";
    for (const auto& target : book_targets) {
        // Targets must start with this folder, since only its length is used and the text is not
        // compared; a shorter target would make substr throw.
        // "Resources/Commentaries/Romans/X-Romans" yields the link label "Romans", and with no
        // further slash the label is the whole rest.
        const auto slash = target.find('/', std::string("Resources/Commentaries/").size());
        const std::string book = target.substr(std::string("Resources/Commentaries/").size(),
                                               slash - std::string("Resources/Commentaries/").size());
        out += "- [[" + target + "|" + book + "]]\n";
    }
    return out;
}

} // namespace orvant::starter_library
