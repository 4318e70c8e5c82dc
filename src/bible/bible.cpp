/*
 * Turns written Scripture references into passages and reads their verses for two translations. A
 * typed reference must fit one anchored pattern, while a free text is scanned with a pattern built
 * from the study library's names; both hand their number groups to ref_of, which settles what each
 * number means. A lookup then checks the translation, the reference and the chapters in that
 * order, collects the verses through the translation's chapter store and writes the reference line
 * last, from what was found. The shared state is one store and one remembered folder check for
 * each translation, held in Impl.
 */
#include "bible/bible.h"

#include "core/files.h"
#include "core/regex.h"
#include "core/settings.h"
#include "core/text.h"
#include "study_library/books.h"
#include "verify/orvant_verify.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <system_error>

namespace orvant::bible {

namespace {

// ref_of asks this to decide whether a lone number is a chapter or a verse.
bool single_chapter(std::string_view book) {
    return study_library::SINGLE_CHAP.count(book) > 0;
}

// Lower-case name or abbreviation → canonical name: the study library's names, then verification's
// (which adds the roman-numeral forms and a few more).
const std::map<std::string, std::string, std::less<>>& typed_names() {
    static const std::map<std::string, std::string, std::less<>> names = [] {
        std::map<std::string, std::string, std::less<>> out;
        // emplace leaves an existing key alone, so where both tables hold a name the study
        // library's canonical form wins. Swapping the two loops would reverse that.
        for (const auto& [name, canonical] : study_library::NAMEMAP)
            out.emplace(text::lower(name), canonical);
        for (const auto& [name, canonical] : verify::CANON)
            out.emplace(name, canonical);
        return out;
    }();
    return names;
}

// Tries the name as cleaned, then with a blank put after a leading 1, 2 or 3. One final full stop
// is dropped; those inside the name stay and must match a table key.
std::optional<std::string> book_of_typed(std::string_view written) {
    std::string name = text::collapse_ws(text::lower(text::strip(written)));
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    const auto& names = typed_names();
    if (auto it = names.find(name); it != names.end())
        return it->second;
    // "1john" is "1 john"
    if (name.size() > 1 && name[0] >= '1' && name[0] <= '3' && name[1] != ' ')
        if (auto it = names.find(name.substr(0, 1) + " " + name.substr(1)); it != names.end())
            return it->second;
    return std::nullopt;
}

// An unmatched group gives an absent value rather than 0, which lets ref_of tell a missing verse
// from a written one.
std::optional<int> number(const Match& m, int group) {
    if (!m.matched(group))
        return std::nullopt;
    return text::decimal_number(m.view(group));
}

// Groups from `first` on: chapter, verse, then a range's end (a number, and a verse after a colon).
std::optional<PassageRef> ref_of(std::string book, const Match& m, int first) {
    PassageRef ref;
    ref.book = std::move(book);
    const auto chapter = number(m, first);
    const auto verse = number(m, first + 1);
    const auto to = number(m, first + 2);
    const auto to_verse = number(m, first + 3);
    if (!chapter)
        return std::nullopt;
    ref.chapter = *chapter;
    ref.last_chapter = *chapter;
    // "Jude 3-5" arrives as chapter 3 and range end 5 and leaves as chapter 1, verses 3 to 5.
    // "Jude 1" is left out of this case and stays the whole chapter.
    if (single_chapter(ref.book) && !verse && *chapter != 1) {
        // "Jude 3", "Jude 3-5": the numbers are verses of the only chapter.
        ref.chapter = ref.last_chapter = 1;
        ref.first_verse = *chapter;
        ref.last_verse = to && !to_verse ? *to : *chapter;
        return ref;
    }
    if (!verse) {
        if (to && !to_verse)
            ref.last_chapter = *to; // whole chapters
        else if (to && to_verse) {
            // "John 3-4:2" names no first verse but ends at one, so it starts at 3:1 and runs to
            // 4:2.
            ref.first_verse = 1;
            ref.last_chapter = *to;
            ref.last_verse = *to_verse;
        }
        return ref;
    }
    ref.first_verse = *verse;
    if (to && to_verse) {
        ref.last_chapter = *to;
        ref.last_verse = *to_verse;
    } else {
        // With no colon in the range end, the number is a verse of the same chapter: "John
        // 3:16-17" ends at 17, and "John 3:16" ends where it starts.
        ref.last_verse = to.value_or(*verse);
    }
    return ref;
}

constexpr std::string_view NUMBERS =
    R"((\d{1,3})(?:\s*:\s*(\d{1,3}))?(?:\s*[-\x{2013}\x{2014}]\s*(\d{1,3})(?:\s*:\s*(\d{1,3}))?)?)";

const Regex& TYPED_RE() {
    // The name group is lazy, so a closing full stop and blanks fall outside it: "1 Cor. 13:4-7"
    // gives "1 Cor", 13, 4 and 7. The anchors refuse a reference with other words around it.
    static const Regex re("^\\s*((?:[1-3]|i{1,3})?\\s*[a-z][a-z .]*?)\\.?\\s*" + std::string(NUMBERS) + "\\s*$",
                          Regex::IgnoreCase);
    return re;
}

// The study library's names, longest first, as its passage recognition writes them, with the verses.
const Regex& TEXT_RE() {
    static const Regex re = [] {
        std::vector<std::string> names;
        for (const auto& [name, canonical] : study_library::NAMEMAP)
            names.push_back(name);
        // Alternatives are tried in the order written, so a long name comes before a shorter one
        // that begins it.
        std::stable_sort(names.begin(), names.end(),
                         [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        std::string pattern = "\\b(";
        for (std::size_t i = 0; i < names.size(); ++i)
            pattern += (i ? "|" : "") + study_library::_regex_escape(names[i]);
        // A range needs a verse before it here, so "John 3-4" in a text is read as "John 3". The
        // closing word boundary keeps a longer number from being cut to three digits: "John 1611"
        // is no reference.
        pattern += ")\\.?\\s+(\\d{1,3})(?::(\\d{1,3})(?:\\s*[-\\x{2013}]\\s*(\\d{1,3})(?::(\\d{1,3}))?)?)?\\b";
        return Regex(pattern);
    }();
    return re;
}

// Whether a Bible folder holds at least one chapter note ("<Book>/<Book> <n>.md").
bool holds_chapters(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator books(folder, ec), end; !ec && books != end; books.increment(ec)) {
        if (!books->is_directory(ec))
            continue;
        for (fs::directory_iterator notes(books->path(), ec), stop; !ec && notes != stop; notes.increment(ec))
            if (notes->path().extension() == ".md")
                return true;
        // An error inside one book's folder ends the scan of that folder alone; the walk goes on
        // to the next book.
        ec.clear();
    }
    return false;
}

// A folder's answer, asked of the disk until it is yes.
class Presence {
public:
    explicit Presence(fs::path folder) : m_folder(std::move(folder)) {}
    // Only a yes is kept, so a folder filled while the process runs is noticed at the next call,
    // and one emptied later still counts as present. The flag is atomic because const callers may
    // share it; two scans at once would store the same answer.
    bool operator()() const {
        if (m_known.load())
            return true;
        const bool found = holds_chapters(m_folder);
        if (found)
            m_known.store(true);
        return found;
    }

private:
    fs::path m_folder;
    mutable std::atomic<bool> m_known{false};
};

// Verse numbers start again in each chapter, so a passage over several chapters carries the
// chapter on every line.
std::string verse_label(const PassageRef& ref, const Verse& v) {
    return ref.last_chapter != ref.chapter ? std::to_string(v.chapter) + ":" + std::to_string(v.number)
                                           : std::to_string(v.number);
}

} // namespace

std::string reference_text(const PassageRef& ref) {
    std::string out = ref.book + " " + std::to_string(ref.chapter);
    if (!ref.first_verse) {
        // A last_chapter below chapter, such as the default 0, prints the first chapter alone.
        if (ref.last_chapter > ref.chapter)
            out += "-" + std::to_string(ref.last_chapter);
        return out;
    }
    out += ":" + std::to_string(*ref.first_verse);
    const int last_verse = ref.last_verse.value_or(*ref.first_verse);
    if (ref.last_chapter != ref.chapter)
        out += "-" + std::to_string(ref.last_chapter) + ":" + std::to_string(last_verse);
    else if (last_verse != *ref.first_verse)
        out += "-" + std::to_string(last_verse);
    return out;
}

std::optional<PassageRef> parse_reference(std::string_view typed) {
    const auto m = TYPED_RE().match(typed);
    if (!m)
        return std::nullopt;
    auto book = book_of_typed(m->view(1));
    if (!book)
        return std::nullopt;
    return ref_of(std::move(*book), *m, 2);
}

std::vector<PassageRef> find_references(std::string_view text) {
    std::vector<PassageRef> out;
    for (const auto& m : TEXT_RE().find_all(text)) {
        const std::string* book = study_library::NAMEMAP.find(m.view(1));
        if (!book)
            continue;
        auto ref = ref_of(*book, m, 2);
        // Comparison is on the parsed passage, not the spelling, so two abbreviations of one book
        // with the same numbers count once.
        if (ref && std::find(out.begin(), out.end(), *ref) == out.end())
            out.push_back(std::move(*ref));
    }
    return out;
}

// ---- the component -------------------------------------------------------------------------------

struct Bible::Impl {
    explicit Impl(Folders f)
        : folders(std::move(f)), kjv_store(verify::Locations{folders.kjv, folders.program_kjv}),
          web_store(verify::Locations{folders.web, folders.web}), kjv_present(folders.kjv), web_present(folders.web) {}

    // Must stay the first member: the stores and presence checks below are built from it, and
    // members are initialised in the order declared.
    Folders folders;
    mutable verify::ChapterStore kjv_store;
    mutable verify::ChapterStore web_store;
    Presence kjv_present;
    Presence web_present;

    // Takes the exact upper-case name; anything else gets null, as does a translation whose folder
    // has no chapters. KJV presence is asked of the library's folder alone, not the program's own.
    // The pointer belongs to Impl.
    verify::ChapterStore* store_for(std::string_view translation) const {
        if (translation == "KJV")
            return kjv_present() ? &kjv_store : nullptr;
        if (translation == "WEB")
            return web_present() ? &web_store : nullptr;
        return nullptr;
    }
};

Bible::Bible(Folders folders) : m_impl(std::make_unique<Impl>(std::move(folders))) {}
// Defined here because the unique_ptr needs the complete Impl to destroy it.
Bible::~Bible() = default;

std::shared_ptr<Bible> Bible::from_settings(const settings::Settings& s) {
    Folders folders;
    folders.kjv = settings::vault_kjv(s);
    folders.program_kjv = files::executable_dir() / "kjv";
    // The WEB sits beside the KJV folder, which is the library's Bible/KJV unless set apart.
    folders.web = folders.kjv.parent_path() / "WEB";
    // The choice is made once, at construction; later presence checks look only in the folder
    // chosen here.
    if (!holds_chapters(folders.web))
        folders.web = settings::library_root(s) / "Bible" / "WEB";
    return std::make_shared<Bible>(std::move(folders));
}

bool Bible::available() const {
    return m_impl->kjv_present();
}

std::vector<std::string> Bible::translations() const {
    std::vector<std::string> out;
    if (m_impl->kjv_present())
        out.push_back("KJV");
    if (m_impl->web_present())
        out.push_back("WEB");
    return out;
}

std::vector<std::string> Bible::references(std::string_view text) const {
    // A free text that names many passages would bury the request under them: the first few are quoted.
    constexpr std::size_t MOST = 6;
    std::vector<std::string> out;
    // Without the KJV no references are given, even when the WEB is there.
    if (!available())
        return out;
    for (const auto& ref : find_references(text)) {
        if (out.size() == MOST)
            break;
        out.push_back(reference_text(ref));
    }
    return out;
}

std::vector<Verse> Bible::chapter(std::string_view book, int chapter, std::string_view translation) const {
    std::vector<Verse> out;
    verify::ChapterStore* store = m_impl->store_for(translation);
    if (!store)
        return out;
    for (const auto& [n, t] : store->load_chapter(std::string(book), chapter))
        out.push_back(Verse{chapter, n, t});
    return out;
}

std::vector<Verse> Bible::verses(const PassageRef& ref, std::string_view translation) const {
    return collect(ref, translation, MAX_VERSES);
}

std::vector<Verse> Bible::collect(const PassageRef& ref, std::string_view translation, std::size_t limit) const {
    std::vector<Verse> out;
    // Each chapter is read in turn; the first verse bounds only the first chapter and the last
    // verse only the last. "John 3:35-4:2" skips to 35 in chapter 3 and stops after 2 in chapter
    // 4. A chapter not on file adds nothing, and the stop relies on verses coming in rising order.
    for (int c = ref.chapter; c <= std::max(ref.chapter, ref.last_chapter) && out.size() < limit; ++c) {
        for (auto& v : chapter(ref.book, c, translation)) {
            if (ref.first_verse) {
                if (c == ref.chapter && v.number < *ref.first_verse)
                    continue;
                if (c == ref.last_chapter && v.number > ref.last_verse.value_or(*ref.first_verse))
                    break;
            }
            out.push_back(std::move(v));
            if (out.size() == limit)
                break;
        }
    }
    return out;
}

study_library::ScriptureLookup Bible::lookup(std::string_view reference, std::string_view translation_asked) const {
    auto fail = [](std::string message) { return study_library::ScriptureLookup{{}, std::move(message)}; };
    const std::string translation = text::upper(text::strip(translation_asked));
    if (translation != "KJV" && translation != "WEB")
        return fail("unknown translation: " + std::string(translation_asked) + " (KJV or WEB)");
    if (!m_impl->store_for(translation))
        return fail(translation + " is not in your library");
    const std::string typed = text::strip(reference);
    if (typed.empty())
        return fail("give a reference, e.g. John 3:16");
    auto ref = parse_reference(typed);
    if (!ref)
        return fail("not a Scripture reference: " + typed);
    // Refuses ranges that run backwards, such as "John 4-3" or "John 3:17-16".
    if (ref->last_chapter < ref->chapter ||
        (ref->first_verse && ref->last_chapter == ref->chapter && *ref->last_verse < *ref->first_verse))
        return fail("not a Scripture reference: " + typed);

    // These checks give each failure its own message and also ensure that at least one verse is
    // collected, which the calls to found.back() below depend on.
    const auto first_chapter = chapter(ref->book, ref->chapter, translation);
    if (first_chapter.empty())
        return fail("no such chapter: " + ref->book + " " + std::to_string(ref->chapter));
    if (ref->first_verse && std::none_of(first_chapter.begin(), first_chapter.end(),
                                         [&](const Verse& v) { return v.number == *ref->first_verse; }))
        return fail("no such verse: " + ref->book + " " + std::to_string(ref->chapter) + ":" +
                    std::to_string(*ref->first_verse));
    if (ref->last_chapter != ref->chapter && chapter(ref->book, ref->last_chapter, translation).empty())
        return fail("no such chapter: " + ref->book + " " + std::to_string(ref->last_chapter));

    // One verse more than the limit is asked for, to tell a passage of exactly 60 from a longer
    // one: 61 found means cut, and the extra is dropped.
    auto found = collect(*ref, translation, MAX_VERSES + 1);
    const bool cut = found.size() > MAX_VERSES;
    if (cut)
        found.pop_back();
    // The reference line names what is given: a range past a chapter's end is given to that end.
    PassageRef given = *ref;
    // "John 3:16-99" is thus headed "John 3:16-36". A cut passage keeps the range asked for, and
    // its heading adds where the text stops.
    if (given.first_verse && !cut) {
        given.last_chapter = found.back().chapter;
        given.last_verse = found.back().number;
    }
    std::string head = reference_text(given) + " (" + translation + ")";
    if (cut)
        head += " \u2014 the first " + std::to_string(MAX_VERSES) + " verses, to " +
                std::to_string(found.back().chapter) + ":" + std::to_string(found.back().number);
    std::string out = head;
    for (const auto& v : found)
        out += "\n" + verse_label(*ref, v) + " " + v.text;
    return study_library::ScriptureLookup{std::move(out), std::nullopt};
}

Json Bible::lookup_json(std::string_view reference, std::string_view translation) const {
    const auto result = lookup(reference, translation);
    if (result.error)
        return Json{{"error", *result.error}};
    return Json{{"text", result.text}};
}

} // namespace orvant::bible
