/*
 * Holds two fixed tables, the works of the starter library and the 66 books with their OSIS codes,
 * and looks up rows by name. Each table is built on first use and never changes afterwards, so the
 * pointers the lookups return stay valid for the rest of the run. A lookup that matches nothing
 * returns null, which callers must check.
 */
#include "core/text.h"
#include "starter_library/starter_library.h"

namespace orvant::starter_library {

const std::vector<Work>& starter_works() {
    // Initialised once even if several threads call at the same moment, as the language guarantees
    // for local statics. The rows are filled by position, so a change to the field order of Work
    // has to be carried through all of them.
    static const std::vector<Work> works = [] {
        std::vector<Work> w;
        // The id and the module names are separate fields because they can differ: a lookup for
        // "engKJV2006eb" and one for "KJV" both end at this row.
        w.push_back(
            {"KJV", {"engKJV2006eb", "KJV"}, "sword-text-kjv", WorkKind::Bible, "Bible/KJV", "", "", "", false, false});
        w.push_back(
            {"WEB", {"engWEB2015eb", "WEB"}, "sword-text-web", WorkKind::Bible, "Bible/WEB", "", "", "", false, false});
        // The three commentaries share one path, so that field alone does not tell them apart; the
        // id does.
        w.push_back({"MHCC",
                     {"MHCC"},
                     "sword-comm-mhcc",
                     WorkKind::Commentary,
                     "Resources/Commentaries",
                     "Matthew Henry",
                     "Concise Commentary on the Whole Bible",
                     "Matthew Henry's Concise Commentary",
                     false,
                     false});
        w.push_back({"Scofield",
                     {"Scofield"},
                     "sword-comm-scofield",
                     WorkKind::Commentary,
                     "Resources/Commentaries",
                     "C. I. Scofield",
                     "Scofield Reference Notes (1917)",
                     "Scofield Reference Bible",
                     false,
                     false});
        // The only row that sets the first of the two closing flags.
        w.push_back({"TDavid",
                     {"TDavid"},
                     "sword-comm-tdavid",
                     WorkKind::Commentary,
                     "Resources/Commentaries",
                     "C. H. Spurgeon",
                     "The Treasury of David",
                     "Spurgeon's Treasury of David",
                     true,
                     false});
        // Both lexicon rows give a path to a single .json file, where the other rows give a path
        // without an extension.
        w.push_back({"StrongsGreek",
                     {"StrongsGreek"},
                     "sword-dict-strongs-greek",
                     WorkKind::Lexicon,
                     "Resources/Lexicon/strongs_greek.json",
                     "",
                     "",
                     "",
                     false,
                     false});
        // The only row that sets the second closing flag.
        w.push_back({"StrongsHebrew",
                     {"StrongsHebrew"},
                     "sword-dict-strongs-hebrew",
                     WorkKind::Lexicon,
                     "Resources/Lexicon/strongs_hebrew.json",
                     "",
                     "",
                     "",
                     false,
                     true});
        // Lists a second module name, so "Naves" is found as well as the id "Nave".
        w.push_back({"Nave",
                     {"Nave", "Naves"},
                     "sword-dict-naves",
                     WorkKind::Topical,
                     "Resources/Topical/Nave's Topical Bible",
                     "",
                     "Nave's Topical Bible",
                     "",
                     false,
                     false});
        return w;
    }();
    return works;
}

const std::vector<BookName>& canonical_books() {
    // Runs in the usual Protestant order, Genesis to Revelation. The codes need exact OSIS
    // spelling and case, such as "Phlm" or "1Kgs", because the SWORD reader compares book codes
    // letter for letter.
    static const std::vector<BookName> books = {
        {"Genesis", "Gen"},
        {"Exodus", "Exod"},
        {"Leviticus", "Lev"},
        {"Numbers", "Num"},
        {"Deuteronomy", "Deut"},
        {"Joshua", "Josh"},
        {"Judges", "Judg"},
        {"Ruth", "Ruth"},
        {"1 Samuel", "1Sam"},
        {"2 Samuel", "2Sam"},
        {"1 Kings", "1Kgs"},
        {"2 Kings", "2Kgs"},
        {"1 Chronicles", "1Chr"},
        {"2 Chronicles", "2Chr"},
        {"Ezra", "Ezra"},
        {"Nehemiah", "Neh"},
        {"Esther", "Esth"},
        {"Job", "Job"},
        {"Psalms", "Ps"},
        {"Proverbs", "Prov"},
        {"Ecclesiastes", "Eccl"},
        {"Song of Solomon", "Song"},
        {"Isaiah", "Isa"},
        {"Jeremiah", "Jer"},
        {"Lamentations", "Lam"},
        {"Ezekiel", "Ezek"},
        {"Daniel", "Dan"},
        {"Hosea", "Hos"},
        {"Joel", "Joel"},
        {"Amos", "Amos"},
        {"Obadiah", "Obad"},
        {"Jonah", "Jonah"},
        {"Micah", "Mic"},
        {"Nahum", "Nah"},
        {"Habakkuk", "Hab"},
        {"Zephaniah", "Zeph"},
        {"Haggai", "Hag"},
        {"Zechariah", "Zech"},
        {"Malachi", "Mal"},
        {"Matthew", "Matt"},
        {"Mark", "Mark"},
        {"Luke", "Luke"},
        {"John", "John"},
        {"Acts", "Acts"},
        {"Romans", "Rom"},
        {"1 Corinthians", "1Cor"},
        {"2 Corinthians", "2Cor"},
        {"Galatians", "Gal"},
        {"Ephesians", "Eph"},
        {"Philippians", "Phil"},
        {"Colossians", "Col"},
        {"1 Thessalonians", "1Thess"},
        {"2 Thessalonians", "2Thess"},
        {"1 Timothy", "1Tim"},
        {"2 Timothy", "2Tim"},
        {"Titus", "Titus"},
        {"Philemon", "Phlm"},
        {"Hebrews", "Heb"},
        {"James", "Jas"},
        {"1 Peter", "1Pet"},
        {"2 Peter", "2Pet"},
        {"1 John", "1John"},
        {"2 John", "2John"},
        {"3 John", "3John"},
        {"Jude", "Jude"},
        {"Revelation", "Rev"},
    };
    return books;
}

// Ignores case and outer blanks, and tries a row's id before its module names. " naves " becomes
// "naves", fails against the id "nave", then matches the second module name of that row. An empty
// name matches nothing, since no row has an empty id or module name.
const Work* find_work(std::string_view name) {
    const std::string wanted = text::lower(text::strip(name));
    for (const auto& work : starter_works()) {
        if (text::lower(work.id) == wanted)
            return &work;
        for (const auto& module : work.module_names)
            if (text::lower(module) == wanted)
                return &work;
    }
    return nullptr;
}

// Compares full names only, not the OSIS codes: "genesis" is found, "Gen" is not, and neither is
// "Psalm", as the table says "Psalms".
const BookName* find_book(std::string_view name) {
    const std::string wanted = text::lower(text::collapse_ws(name));
    for (const auto& book : canonical_books())
        if (text::lower(book.name) == wanted)
            return &book;
    return nullptr;
}

} // namespace orvant::starter_library
