/*
 * Builds the complete text of Bible chapter, commentary and topical notes as strings in memory.
 * Verses and topics arrive already converted, while the commentary builder turns raw markup into
 * paragraphs itself through comment_text. Everything comes out in the order given, so callers must
 * pass verses and entries in reading order.
 */
#include "starter_library/notes.h"

#include "core/text.h"

namespace orvant::starter_library {

std::string quoted_field(std::string_view value) {
    return "\"" + text::collapse_ws(value) + "\"";
}

std::string chapter_note(const std::string& book, int chapter, const std::vector<std::pair<int, VerseText>>& verses) {
    std::string superscription, subscription;
    // The first psalm title found in the chapter wins, but a later subscription replaces an
    // earlier one, because a title heads the chapter and a subscription closes it.
    for (const auto& [number, verse] : verses) {
        if (superscription.empty())
            superscription = verse.superscription;
        if (!verse.subscription.empty())
            subscription = verse.subscription;
    }
    std::string note;
    if (!superscription.empty() || !subscription.empty()) {
        note += "---\n";
        if (!superscription.empty())
            note += "superscription: " + quoted_field(superscription) + "\n";
        if (!subscription.empty())
            note += "subscription: " + quoted_field(subscription) + "\n";
        note += "---\n";
    }
    const std::string name = book + " " + std::to_string(chapter);
    note += "# " + name + "\n\n";
    // References are gathered apart from the verses so that they land in one section below the
    // text. Verse 3 of John 1 with the target "Gen 1:1" gives "- John 1:3: Gen 1:1". A verse
    // without text still adds its references.
    std::string references;
    for (const auto& [number, verse] : verses) {
        if (!verse.text.empty())
            note += "**" + std::to_string(number) + "** " + verse.text + "\n";
        for (const auto& target : verse.cross_references)
            references += "- " + name + ":" + std::to_string(number) + ": " + target + "\n";
    }
    if (!references.empty())
        note += "\n## Cross-references\n\n" + references;
    return note;
}

namespace {

void add_paragraphs(std::string& out, const std::vector<std::string>& paragraphs) {
    for (const auto& p : paragraphs)
        out += "\n" + p + "\n";
}

} // namespace

CommentaryNote commentary_note(const Work& work, const std::string& module, const std::string& book,
                               const std::vector<RawVerse>& entries) {
    CommentaryNote note;
    std::string& out = note.text;
    out += "---\n";
    out += "commentator: " + work.commentator + "\n";
    out += "title: " + work.title + "\n";
    out += "series: " + work.series + "\n";
    out += "publisher: Public domain (SWORD module " + module + ")\n";
    out += "book: " + book + "\n";
    out += "---\n\n";
    out += "# " + work.commentator + ": " + book + "\n";
    int open_chapter = 0;
    for (const auto& entry : entries) {
        CommentText comment = comment_text(entry.markup, work.chapter_anchored ? VerseMarker::Keep : VerseMarker::Drop);
        if (comment.before.empty() && comment.body.empty())
            continue;
        // An entry with chapter 0 gets no chapter heading. The test for blank comments comes
        // first, so a chapter whose entries are all blank is neither headed nor counted.
        if (entry.chapter > 0 && entry.chapter != open_chapter) {
            out += "\n## " + book + " " + std::to_string(entry.chapter) + "\n";
            open_chapter = entry.chapter;
            note.chapters++;
        }
        add_paragraphs(out, comment.before);
        // These entries get no verse heading and do not add to the entry count; their paragraphs
        // run on under whatever heading is open.
        if (entry.verse == 0 || work.chapter_anchored || comment.body.empty()) {
            add_paragraphs(out, comment.body);
            continue;
        }
        out += "\n### " + book + " " + std::to_string(entry.chapter) + ":" + std::to_string(entry.verse);
        if (entry.last > entry.verse)
            out += "-" + std::to_string(entry.last);
        out += "\n";
        add_paragraphs(out, comment.body);
        note.entries++;
    }
    return note;
}

std::string topical_note(const std::string& title, const std::string& letter, const std::vector<Topic>& topics) {
    std::string out = "# " + title + ": " + letter + "\n";
    for (const auto& topic : topics) {
        out += "\n### " + topic.heading + "\n";
        add_paragraphs(out, topic.lines);
    }
    return out;
}

} // namespace orvant::starter_library
