/*
 * Answers lookups in the Strong's lexicons and in the vault's reference notes. The lexicon JSON is
 * loaded on first use and then kept in the Library, where a mutex or a once-flag guards the
 * loading, while the notes are read again for each lookup. Strong's queries go through `_lex()`,
 * by key or by scanning the normalised word forms and King James renderings. Dictionary and topic
 * queries go through `section_in`, which finds a heading in the notes filed under the term's first
 * letter. The text scanners `_proper_nouns` and `auto_topic` run many such queries over one shared
 * `ReferenceNotes`.
 */
#include "core/error.h"
#include "core/regex.h"
#include "core/text.h"
#include "study_library/library.h"
#include "study_library/settings.h"
#include "study_library/walk.h"

#include <algorithm>
#include <map>
#include <set>

namespace orvant::study_library {

// Entries in file order (Greek, then Hebrew), with their word forms normalised once for the word search.
struct Library::StrongsMap {
    struct Item {
        std::string key;
        StrongsEntry entry;
        std::string norm_translit;
        std::string norm_lemma;
    };
    std::vector<Item> items;
    // Maps a key such as "G26" to its position in `items`. Positions stay right while the vector
    // grows, but reordering or erasing items would break them.
    std::unordered_map<std::string, std::size_t> index;
};

Library::Library(fs::path root, std::string v2_url, std::shared_ptr<const ScriptureComponent> scripture)
    : m_paths(std::move(root)), m_v2_url(std::move(v2_url)), m_scripture(std::move(scripture)) {}

// Defined here because `StrongsMap` is complete only in this file, and the member that owns the
// map has to be able to delete it.
Library::~Library() = default;

namespace {

// Lower case, compatibility decomposition, combining marks (accents, breathings, vowel points) removed.
std::string normalise_word(std::string_view s) {
    return text::fold_accents(text::lower(s));
}

// A file that gives no text yields nullopt, which callers treat as an absent lexicon. Text that is
// not JSON throws, so a damaged file is reported rather than passed over.
std::optional<Json> read_json_file(const fs::path& path) {
    const auto raw = _read_note(path);
    if (!raw)
        return std::nullopt;
    auto json = json_text::parse(*raw);
    if (!json)
        throw OrvantError("could not read \"" + path.string() + "\": not valid JSON");
    return json;
}

// A missing or non-text member becomes an empty string, so an incomplete entry is still loaded
// with the fields it has.
std::string member_text(const Json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

const Library::StrongsMap* Library::_lex() const {
    // Once the map is published, lookups take this path without locking. The acquire pairs with
    // the release store below, so a thread that sees the pointer also sees the finished map.
    if (const auto* lex = m_lex.load(std::memory_order_acquire))
        return lex;
    std::lock_guard lock(m_lex_mutex);
    // Another thread may have built the map while this one waited for the lock. The mutex already
    // orders the two threads, so a relaxed load is enough.
    if (const auto* lex = m_lex.load(std::memory_order_relaxed))
        return lex;
    auto map = std::make_unique<StrongsMap>();
    for (const char* file : {"strongs_greek.json", "strongs_hebrew.json"}) {
        const auto json = read_json_file(m_paths.VAULT_LEXICON / file);
        if (!json || !json->is_object())
            continue;
        for (const auto& [key, value] : json->items()) {
            // The first entry for a key wins, so an entry in the Greek file is not replaced by one
            // with the same key in the Hebrew file.
            if (!value.is_object() || map->index.count(key))
                continue;
            StrongsMap::Item item;
            item.key = key;
            item.entry = {member_text(value, "lemma"), member_text(value, "translit"), member_text(value, "def"),
                          member_text(value, "kjv")};
            item.norm_translit = normalise_word(item.entry.translit);
            item.norm_lemma = normalise_word(item.entry.lemma);
            // Recorded before the push, when the current size is exactly the position the new item
            // will take.
            map->index.emplace(key, map->items.size());
            map->items.push_back(std::move(item));
        }
    }
    // An empty map is not kept: the files are looked for again on the next lookup.
    if (map->items.empty())
        return nullptr;
    // The owner is set before the pointer is published, and the map is not changed afterwards, so
    // readers can use it without the lock.
    m_lex_owner = std::move(map);
    m_lex.store(m_lex_owner.get(), std::memory_order_release);
    return m_lex_owner.get();
}

const std::map<std::string, std::string, std::less<>>& Library::hebrew_lexicon() const {
    // If the file is not valid JSON the exception leaves the flag unset and the next call tries
    // again. A file that cannot be read counts as done, and the map then stays empty for the life
    // of this Library, unlike in `_lex()`.
    std::call_once(m_hebrew_once, [&] {
        const auto json = read_json_file(m_paths.VAULT_LEXICON / std::string(HEBREW_LEXICON_FILE));
        if (!json || !json->is_object())
            return;
        for (const auto& [key, value] : json->items())
            if (value.is_string())
                m_hebrew.emplace(key, value.get<std::string>());
    });
    return m_hebrew;
}

// Loaded like the Hebrew lexicon, but each value here is an object of which only "def" is kept. An
// entry without one is stored as an empty string, which `_fmt_strongs` leaves out.
const std::map<std::string, std::string, std::less<>>& Library::greek_lexicon() const {
    std::call_once(m_greek_once, [&] {
        const auto json = read_json_file(m_paths.VAULT_LEXICON / std::string(GREEK_LEXICON_FILE));
        if (!json || !json->is_object())
            return;
        for (const auto& [key, value] : json->items())
            if (value.is_object())
                m_greek.emplace(key, member_text(value, "def"));
    });
    return m_greek;
}

std::vector<std::pair<std::string, StrongsEntry>> Library::strongs_lookup(std::string_view query) const {
    const StrongsMap* lex = _lex();
    if (!lex)
        return {};
    const std::string q = text::strip(query);
    // Spaces are dropped and case raised only for the number test, so "g 26" becomes "G26". The
    // word search below works from `q`, with its inner spaces kept.
    const std::string compact = text::replace_all(text::upper(q), " ", "");
    // Digits of any script count by their value ("G２６" is G26).
    const auto number = compact.size() >= 2 && (compact[0] == 'G' || compact[0] == 'H')
                            ? text::decimal_number(std::string_view(compact).substr(1))
                            : std::nullopt;
    if (number) {
        // The key is rebuilt from the parsed value, so it has the plain form used in the index. A
        // number that is not on file returns nothing and does not fall through to the word search.
        const auto it = lex->index.find(compact.substr(0, 1) + std::to_string(*number));
        if (it == lex->index.end())
            return {};
        const auto& item = lex->items[it->second];
        return {{item.key, item.entry}};
    }
    const std::string norm = normalise_word(q);
    // An empty form would equal that of every entry lacking a lemma or a transliteration.
    if (norm.empty())
        return {};
    std::vector<std::pair<std::string, StrongsEntry>> out;
    for (const auto& item : lex->items) {
        // Whole forms are compared, not parts of them. At most eight entries are returned, in
        // lexicon order, so Greek ones come before Hebrew.
        if (item.norm_translit == norm || item.norm_lemma == norm) {
            out.emplace_back(item.key, item.entry);
            if (out.size() == 8)
                break;
        }
    }
    return out;
}

// Finds entries whose King James renderings contain the English word or a near form of it. Words
// under three letters, or with anything but a to z after lowering, give no result.
std::vector<std::pair<std::string, StrongsEntry>> Library::strongs_by_rendering(std::string_view word, char preferred,
                                                                                std::size_t max_entries) const {
    static const Regex letters(R"([a-z]+)");
    const StrongsMap* lex = _lex();
    const std::string w = text::lower(text::strip(word));
    if (!lex || w.size() < 3 || !letters.fullmatch(w))
        return {};
    // The forms looked for: the word, and its stem less one of the King James endings.
    std::vector<std::string> forms{w};
    // At most one ending is removed, and at least three letters must remain: "loveth" adds "lov",
    // while "red" stays as it is. "es" stands before "s", so "loves" also gives "lov", which
    // reaches "loved" and "loving".
    for (const std::string_view ending : {"eth", "est", "ed", "ing", "es", "s", "d"}) {
        if (w.size() > ending.size() + 2 && w.ends_with(ending)) {
            forms.push_back(w.substr(0, w.size() - ending.size()));
            break;
        }
    }
    // A rendering matches when it begins with a form and is at most three letters longer. "love"
    // accepts "loved" and "lovely", but neither "beloved" nor "lovingkindness".
    auto renders = [&](const std::string& kjv) {
        const std::string low = text::lower(kjv);
        for (const auto& m : letters.find_all(low))
            for (const auto& form : forms)
                if (m.view().starts_with(form) && m.view().size() <= form.size() + 3)
                    return true;
        return false;
    };
    std::vector<std::pair<std::string, StrongsEntry>> first, rest;
    for (const auto& item : lex->items) {
        if (first.size() >= max_entries)
            break;
        if (!renders(item.entry.kjv))
            continue;
        // With no preference everything goes into `first`. Otherwise the other testament's entries
        // wait in `rest` and only fill the places left over, so the scan may stop as soon as
        // `first` is full.
        auto& bucket = preferred == 0 || item.key[0] == preferred ? first : rest;
        if (bucket.size() < max_entries)
            bucket.emplace_back(item.key, item.entry);
    }
    for (auto& e : rest)
        if (first.size() < max_entries)
            first.push_back(std::move(e));
    return first;
}

// Builds a text block with a heading line such as "[STRONG'S G26 lemma (translit)]", then a line
// for each part that has text. The key's first letter decides which further lexicon is consulted,
// and that lexicon is loaded only when first needed.
std::string Library::_fmt_strongs(std::string_view key, const StrongsEntry& entry) const {
    std::vector<std::string> lines;
    lines.push_back("[STRONG'S " + text::strip(std::string(key) + " " + entry.lemma + " (" + entry.translit + ")") +
                    "]");
    if (!entry.def.empty())
        lines.push_back("Definition: " + entry.def);
    if (!entry.kjv.empty())
        lines.push_back("KJV: " + entry.kjv);
    if (!key.empty() && key[0] == 'H') {
        const auto& hebrew = hebrew_lexicon();
        if (auto it = hebrew.find(key); it != hebrew.end())
            lines.push_back(std::string(HEBREW_LEXICON_LABEL) + ": " + text::cut(it->second, 900));
    } else if (!key.empty() && key[0] == 'G') {
        const auto& greek = greek_lexicon();
        if (auto it = greek.find(key); it != greek.end() && !it->second.empty())
            lines.push_back(std::string(GREEK_LEXICON_LABEL) + ": " + text::cut(it->second, 900));
    }
    return text::join(lines, "\n");
}

namespace {

// The per-letter notes of the reference works, each listed and read at most once during one lookup: the
// strict and the loose pass, and every word that a caller tries, share them.
class ReferenceNotes {
public:
    // References returned by this and by `note` stay valid as later entries are added, because
    // inserting into a `std::map` does not move its elements.
    const std::vector<fs::path>& files(const fs::path& folder) {
        auto it = m_listings.find(folder);
        if (it == m_listings.end())
            it = m_listings.emplace(folder, detail::list_folder(folder).files).first;
        return it->second;
    }
    // A failed read is remembered as well, so a note that cannot be read is not tried again during
    // the same lookup.
    const std::optional<std::string>& note(const fs::path& path) {
        auto it = m_notes.find(path);
        if (it == m_notes.end())
            it = m_notes.emplace(path, _read_note(path)).first;
        return it->second;
    }

private:
    std::map<fs::path, std::vector<fs::path>> m_listings;
    std::map<fs::path, std::optional<std::string>> m_notes;
};

// Returns the first section whose "###" heading is the term, ignoring case, or begins with it when
// `loose`. The heading comes back as the note writes it, and the body is cut to `cap`.
std::optional<TopicEntry> section_in(ReferenceNotes& notes, const fs::path& folder, std::string_view term,
                                     std::size_t cap, bool loose) {
    if (term.empty())
        return std::nullopt;
    // Only notes filed under the term's first letter are searched: "abraham" gives "A", so the
    // file name must end in " A.md".
    const std::string letter = text::upper(text::slice(term, 0, 1));
    const std::string ending = " " + letter + ".md";
    // A term that is not UTF-8, or too long to stand in a pattern, names no heading.
    std::optional<Regex> heading;
    try {
        // Group 1 is the heading and group 2 the body, which runs to the next "###" line or the
        // end of the note; "####" headings stay inside it. The loose form uses `[^\n]*` because a
        // dot also matches line breaks here and would run past the heading line.
        heading.emplace("(?ms)^###\\s+(" + _regex_escape(term) + (loose ? "[^\\n]*" : "") +
                            ")\\s*$\\n(.*?)(?=^###\\s|\\Z)",
                        Regex::IgnoreCase);
    } catch (const OrvantError&) {
        return std::nullopt;
    }
    const Regex& re = *heading;
    for (const auto& path : notes.files(folder)) {
        const std::string name = path.filename().string();
        if (name.size() < ending.size() || name.compare(name.size() - ending.size(), ending.size(), ending) != 0)
            continue;
        const auto& note = notes.note(path);
        if (!note)
            continue;
        if (const auto m = re.search(*note))
            return TopicEntry{text::strip(m->view(1)), text::cut(text::strip(_strip_links(m->view(2))), cap)};
    }
    return std::nullopt;
}

// Each dictionary is tried strictly and then loosely before the next one, so a loose hit in an
// earlier dictionary wins over an exact heading in a later one.
std::optional<DictEntry> dict_in(ReferenceNotes& notes, const fs::path& dictionaries, std::string_view term) {
    for (const auto dictionary : DICTIONARIES) {
        const fs::path folder = dictionaries / std::string(dictionary);
        for (const bool loose : {false, true})
            if (auto hit = section_in(notes, folder, term, 1800, loose))
                return DictEntry{std::string(dictionary), std::move(hit->heading), std::move(hit->body)};
    }
    return std::nullopt;
}

std::optional<TopicEntry> topic_in(ReferenceNotes& notes, const fs::path& topical, std::string_view theme) {
    const fs::path folder = topical / std::string(TOPICAL_FOLDER);
    for (const bool loose : {false, true})
        if (auto hit = section_in(notes, folder, theme, 2600, loose))
            return hit;
    return std::nullopt;
}

} // namespace

// This and the two lookups below start with an empty `ReferenceNotes`, so a change to a note is
// seen by the next call.
std::optional<TopicEntry> Library::_section(const fs::path& folder, std::string_view term, std::size_t cap,
                                            bool loose) const {
    ReferenceNotes notes;
    return section_in(notes, folder, term, cap, loose);
}

std::optional<DictEntry> Library::dict_lookup(std::string_view term) const {
    ReferenceNotes notes;
    return dict_in(notes, m_paths.VAULT_DICT, term);
}

std::optional<TopicEntry> Library::topic_lookup(std::string_view theme) const {
    ReferenceNotes notes;
    return topic_in(notes, m_paths.VAULT_TOPICAL, theme);
}

namespace {

const std::set<std::string, std::less<>> COMMON_CAPS = {
    "I",   "O",   "He",   "So",   "We",   "And",  "But",  "For",   "God",    "Him",    "His",    "Now",    "Son",
    "The", "You", "Holy", "Lord", "Then", "They", "When", "Jesus", "Behold", "Christ", "Father", "Spirit", "Verily"};

// Compared with lowered words, so entries must be in lower case. `COMMON_CAPS` is compared with
// the word as written.
const std::set<std::string, std::less<>> TOPIC_STOP = {"and",  "god",  "the",   "from",   "have",
                                                       "holy", "lord", "that",  "this",   "will",
                                                       "with", "your", "jesus", "christ", "spirit"};

} // namespace

// Returns capitalised words of four or more letters that a dictionary has a heading for, in order
// of first appearance. A loose heading match is enough.
std::vector<std::string> Library::_proper_nouns(std::string_view text, std::size_t limit) const {
    static const Regex noun_re(R"(\b([A-Z][a-z]{3,})\b)");
    std::vector<std::string> out;
    std::set<std::string> tried;
    if (limit == 0)
        return out;
    ReferenceNotes notes;
    for (const auto& m : noun_re.find_all(text)) {
        std::string word = m.str(1);
        // The insert also remembers words that turn out to have no entry, so a repeated name is
        // looked up only once.
        if (COMMON_CAPS.count(word) || !tried.insert(word).second)
            continue;
        if (dict_in(notes, m_paths.VAULT_DICT, word)) {
            out.push_back(std::move(word));
            if (out.size() >= limit)
                break;
        }
    }
    return out;
}

// Returns the topic of the first word in the text that has one, not the best match among them.
std::optional<TopicEntry> Library::auto_topic(std::string_view text) const {
    static const Regex word_re(R"(\b([A-Za-z]{4,})\b)");
    // A passage's book name is no topic: looked up loosely, "Jude" would find JUDEA.
    static const std::set<std::string, std::less<>> book_names = [] {
        std::set<std::string, std::less<>> names;
        for (const auto& [name, book] : NAMEMAP)
            names.insert(text::lower(name));
        return names;
    }();
    std::set<std::string> seen;
    ReferenceNotes notes;
    for (const auto& m : word_re.find_all(text)) {
        const std::string word = m.str(1);
        const std::string low = text::lower(word);
        if (TOPIC_STOP.count(low) || book_names.count(low) || seen.count(low))
            continue;
        seen.insert(low);
        // Stop words and book names do not count towards the limit. The thirteenth distinct word
        // ends the search before its lookup, so at most twelve are tried.
        if (seen.size() > 12)
            break;
        if (auto hit = topic_in(notes, m_paths.VAULT_TOPICAL, word))
            return hit;
    }
    return std::nullopt;
}

// The note is found by its exact file name, `book` plus ".md"; if it cannot be read the result is
// an empty string.
std::string Library::book_intro_for(std::string_view book, std::size_t cap) const {
    const auto note = _read_note(m_paths.VAULT_BOOK_INTRO / (std::string(book) + ".md"));
    if (!note)
        return {};
    return text::cut(text::strip(_strip_links(_strip_front_matter(*note))), cap);
}

// Picks the note whose file name shares the most theme words with the text. Note bodies play no
// part in the choice, and only the winner is read.
std::optional<TopicEntry> Library::_theme_best(const fs::path& folder, std::string_view text, std::size_t cap,
                                               int min_score) const {
    static const Regex heading_re(R"((?m)\A\s*#[^\n]*\n)");
    const auto words = theme_words(text::lower(text));
    if (words.empty() || !detail::is_folder(folder))
        return std::nullopt;
    std::optional<fs::path> best;
    std::size_t best_score = 0;
    for (const auto& path : detail::glob_recursive(folder, ".md")) {
        fs::path index_folder = path;
        index_folder.replace_extension();
        // A note with a folder of the same name beside it, such as "Salvation.md" next to
        // "Salvation", is taken as that folder's index and skipped.
        if (detail::is_folder(index_folder))
            continue;
        const std::string stem = index_folder.filename().string();
        std::size_t score = 0;
        for (const auto& w : theme_words(text::lower(stem)))
            score += words.count(w);
        // Only a strictly higher score replaces the best, so on a tie the note listed first is
        // kept.
        if (score > best_score) {
            best_score = score;
            best = path;
        }
    }
    // A `min_score` below 1 is treated as 1, so a note sharing no word with the text is never
    // returned.
    if (!best || best_score < static_cast<std::size_t>(std::max(min_score, 1)))
        return std::nullopt;
    const auto note = _read_note(*best);
    if (!note)
        return std::nullopt;
    // The front matter has to go first, since the pattern matches a heading only at the very start
    // of the text. The title is returned separately, taken from the file name.
    std::string body = heading_re.replace(_strip_front_matter(*note), "", 1);
    std::string stem = best->filename().string();
    stem.resize(stem.size() - 3);
    return TopicEntry{std::move(stem), text::cut(text::strip(_strip_links(body)), cap)};
}

std::optional<TopicEntry> Library::systematic_for(std::string_view text, std::size_t cap) const {
    return _theme_best(m_paths.VAULT_SYSTEMATIC, text, cap, 1);
}

std::vector<std::string> Library::_tradition_works() const {
    std::vector<fs::path> notes;
    for (auto& file : detail::list_folder(m_paths.VAULT_BAPTIST).files) {
        const std::string name = file.filename().string();
        // The length test comes first because `size() - 3` would wrap around for a shorter name.
        if (name.size() >= 3 && name.compare(name.size() - 3, 3, ".md") == 0 && name != "Baptist Library.md")
            notes.push_back(std::move(file));
    }
    // Sorting makes the result independent of the order in which the folder was listed.
    std::sort(notes.begin(), notes.end());
    std::vector<std::string> names;
    for (const auto& path : notes) {
        std::string name = path.filename().string();
        name.resize(name.size() - 3);
        names.push_back(std::move(name));
    }
    return names;
}

} // namespace orvant::study_library
