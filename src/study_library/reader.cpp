/*
 * Turns request paths, note text and link targets into what a person browsing the library sees. A
 * request path passes through plain_relative, which judges its spelling, then resolved_inside,
 * which judges where it really leads; the two public look-ups then test for a file or a folder.
 * Paths go back out as root-relative strings made by library_relative, and NoteNames stores those
 * same strings, so a resolved link can be handed straight to note_in_library. The title, link and
 * Strong's readers work on note text already in memory, with patterns compiled once on first use.
 */
#include "study_library/reader.h"

#include "core/regex.h"
#include "core/text.h"
#include "study_library/books.h"
#include "study_library/notes.h"
#include "study_library/walk.h"

#include <algorithm>
#include <system_error>

namespace orvant::study_library {

namespace {

// A request's path names something below the root only through plain steps: no root, no "..", no
// backslash (a separator elsewhere), no NUL.
std::optional<fs::path> plain_relative(std::string_view relative) {
    // A NUL would end the name early wherever the system reads it as a C string, so the path
    // checked and the path opened could differ.
    if (relative.find('\\') != std::string_view::npos || relative.find('\0') != std::string_view::npos)
        return std::nullopt;
    const fs::path rel{std::string(relative)};
    // Joining an absolute path with operator/ throws the left side away, so such a path must be
    // refused before resolved_inside builds root / rel.
    if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory())
        return std::nullopt;
    // The test is by whole step: "a/../b" is refused, "a..b/c" passes. An empty path has no steps
    // and passes too; the callers decide what it means.
    for (const auto& part : rel)
        if (part == "..")
            return std::nullopt;
    return rel;
}

// Compares step by step rather than as text, so "/lib" does not count as holding "/library/x".
// Both paths must already be canonical. When root_itself is false, the path needs at least one
// step beyond the root.
bool inside(const fs::path& root, const fs::path& path, bool root_itself) {
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (p == path.end() || *p != *r)
            return false;
    }
    return root_itself || p != path.end();
}

// Resolves the root as well as the target, since a root reached through a link would otherwise
// never match the target's real path. canonical fails on a missing path, so absence and a link
// leading outside give the same empty result.
std::optional<fs::path> resolved_inside(const fs::path& root, const fs::path& rel, bool root_itself) {
    std::error_code ec;
    const fs::path canon_root = fs::canonical(root, ec);
    if (ec)
        return std::nullopt;
    const fs::path canon = fs::canonical(root / rel, ec);
    if (ec || !inside(canon_root, canon, root_itself))
        return std::nullopt;
    return canon;
}

std::string lower_name(std::string_view s) {
    return text::lower(s);
}

// Expects a plain name or path string and cuts one ending only: "Grace.MD" gives "Grace",
// "a.md.md" gives "a.md".
std::string without_md(std::string name) {
    if (name.size() >= 3 && lower_name(name.substr(name.size() - 3)) == ".md")
        name.resize(name.size() - 3);
    return name;
}

// Natural order: runs of digits compare by value, everything else by lower-case character.
bool natural_less(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && digit(a[ei]))
                ++ei;
            while (ej < b.size() && digit(b[ej]))
                ++ej;
            const std::string_view na = std::string_view(a).substr(i, ei - i);
            const std::string_view nb = std::string_view(b).substr(j, ej - j);
            // Values are compared as text, by length and then digit by digit, so a run of any
            // length cannot overflow. Leading zeros go first, or "010" would count as longer than
            // "10"; the last digit stays, so "000" becomes "0".
            const auto trim = [](std::string_view n) {
                while (n.size() > 1 && n[0] == '0')
                    n.remove_prefix(1);
                return n;
            };
            const auto ta = trim(na), tb = trim(nb);
            if (ta.size() != tb.size())
                return ta.size() < tb.size();
            if (ta != tb)
                return ta < tb;
            i = ei;
            j = ej;
            continue;
        }
        const char ca = static_cast<char>(a[i] >= 'A' && a[i] <= 'Z' ? a[i] + 32 : a[i]);
        const char cb = static_cast<char>(b[j] >= 'A' && b[j] <= 'Z' ? b[j] + 32 : b[j]);
        if (ca != cb)
            return ca < cb;
        ++i;
        ++j;
    }
    // One name has run out here. For "John" and "John 2" the remainders are 0 and 2, so "John"
    // comes first.
    if ((a.size() - i) != (b.size() - j))
        return a.size() - i < b.size() - j;
    // Names equal so far may still differ in case or leading zeros, as "7" and "007" do. The plain
    // comparison gives them a fixed order, so only identical names count as equivalent.
    return a < b;
}

std::ptrdiff_t book_index(const std::string& name) {
    const auto it = std::find(BOOKS.begin(), BOOKS.end(), name);
    return it == BOOKS.end() ? -1 : it - BOOKS.begin();
}

void sort_entries(std::vector<FolderEntry>& entries) {
    // The rule is chosen once for the whole list: a single name that is not a book puts every
    // entry in natural order. Mixing both rules in one comparison could contradict itself, which
    // std::sort does not allow.
    const bool all_books = !entries.empty() && std::all_of(entries.begin(), entries.end(), [](const FolderEntry& e) {
        return book_index(e.name) >= 0;
    });
    std::sort(entries.begin(), entries.end(), [&](const FolderEntry& a, const FolderEntry& b) {
        if (all_books)
            return book_index(a.name) < book_index(b.name);
        return natural_less(a.name, b.name);
    });
}

} // namespace

// The cheap spelling and ending checks come before the disk is touched. The result is the resolved
// path, so it may differ from root / relative when links were followed.
std::optional<fs::path> note_in_library(const fs::path& root, std::string_view relative) {
    const auto rel = plain_relative(relative);
    if (!rel || !detail::ends_with_md_any_case(*rel))
        return std::nullopt;
    const auto canon = resolved_inside(root, *rel, false);
    std::error_code ec;
    if (!canon || !fs::is_regular_file(*canon, ec))
        return std::nullopt;
    return canon;
}

// Passes true for root_itself, which is what lets the empty path through as the root;
// note_in_library passes false.
std::optional<fs::path> folder_in_library(const fs::path& root, std::string_view relative) {
    const auto rel = plain_relative(relative);
    if (!rel)
        return std::nullopt;
    const auto canon = resolved_inside(root, *rel, true);
    std::error_code ec;
    if (!canon || !fs::is_directory(*canon, ec))
        return std::nullopt;
    return canon;
}

// Works on the spelling alone and never asks the disk, so both paths must be written in the same
// form: a canonical path against a root reached through a link would give "../" steps. The root
// itself comes out as "." and is turned into the empty string that folder_in_library accepts.
std::string library_relative(const fs::path& root, const fs::path& path) {
    std::string out = path.lexically_relative(root).generic_string();
    return out == "." ? std::string() : out;
}

std::string note_title(std::string_view note, const fs::path& path) {
    static const Regex front(R"(\A---[^\S\n]*\n(.*?)\n---[^\S\n]*(?:\n|\z))", Regex::DotAll);
    static const Regex title_field(R"re((?m)^title:\s*"?(.*?)"?\s*$)re");
    static const Regex heading(R"((?m)^#[^\S\n]+(.+?)[^\S\n]*#*[^\S\n]*$)");
    std::string_view body = note;
    // The heading is searched only after the front matter, so a "# comment" line inside it is not
    // taken for the title. An empty title value falls through to the heading.
    if (const auto fm = front.search(note)) {
        if (const auto t = title_field.search(fm->view(1))) {
            const std::string value = text::strip(t->view(1));
            if (!value.empty())
                return value;
        }
        body = note.substr(fm->end());
    }
    // The pattern needs a blank after the first "#", so "## Part" is no match, and it drops
    // closing marks: "# [[John 3|Born again]] ##" gives "Born again".
    if (const auto h = heading.search(body)) {
        const std::string value = text::strip(_strip_links(h->view(1)));
        if (!value.empty())
            return value;
    }
    return without_md(path.filename().string());
}

std::vector<WikiLink> wiki_links(std::string_view text) {
    static const Regex link(R"(\[\[([^\[\]\n]+?)\]\])");
    std::vector<WikiLink> out;
    for (const auto& m : link.find_all(text)) {
        WikiLink w;
        w.text = m.str(0);
        std::string inner = m.str(1);
        std::string label;
        // The label is cut off before the heading is looked for, so a "#" inside a label stays
        // there. "[[John 3#v16|the verse]]" gives the label "the verse", the heading "v16" and the
        // target "John 3".
        if (const auto bar = inner.find('|'); bar != std::string::npos) {
            label = text::strip(inner.substr(bar + 1));
            inner.resize(bar);
        }
        if (const auto hash = inner.find('#'); hash != std::string::npos) {
            w.heading = text::strip(inner.substr(hash + 1));
            inner.resize(hash);
        }
        w.target = text::strip(inner);
        // Reads the match again because inner has lost its heading by now: "[[John 3#v16]]" keeps
        // the label "John 3#v16". A blank label, as in "[[John 3|]]", also falls back to this.
        w.label = label.empty() ? text::strip(m.view(1).substr(0, m.view(1).find('|'))) : label;
        out.push_back(std::move(w));
    }
    return out;
}

NoteNames::NoteNames(fs::path root) : m_root(std::move(root)) {
    detail::walk_files(
        m_root, nullptr,
        [&](const fs::path& file) {
            if (!detail::ends_with_md_any_case(file))
                return;
            // Names need not be unique, so the multimap keeps every path under one key. The index
            // is filled only here; notes added later are found by a new NoteNames.
            m_by_name.emplace(lower_name(without_md(file.filename().string())), library_relative(m_root, file));
        },
        detail::HiddenNames::Skip);
}

std::optional<std::string> NoteNames::resolve(std::string_view target, std::string_view from) const {
    std::string wanted = without_md(text::strip(target));
    while (!wanted.empty() && wanted.front() == '/')
        wanted.erase(0, 1);
    if (wanted.empty())
        return std::nullopt;
    // Only the last step is the key for the look-up; any folders in the target are checked
    // afterwards against each candidate's path.
    const auto slash = wanted.rfind('/');
    const std::string name = slash == std::string::npos ? wanted : wanted.substr(slash + 1);
    const std::string lowered_wanted = lower_name(wanted);
    // An empty from gives an empty folder, which equals that of notes directly in the root, so
    // those then count as being in the same folder.
    const std::string from_folder = fs::path(std::string(from)).parent_path().generic_string();
    struct Candidate {
        bool exact;
        bool same_folder;
        std::size_t depth;
        const std::string* path;
    };
    std::vector<Candidate> found;
    const auto [first, last] = m_by_name.equal_range(lower_name(name));
    for (auto it = first; it != last; ++it) {
        const std::string& path = it->second;
        const std::string stem = without_md(path);
        if (slash != std::string::npos) {
            const std::string low = lower_name(stem);
            // The added slash makes the match begin at a whole step: "Romans/Notes" fits
            // "NT/Romans/Notes" but not "NT/OldRomans/Notes".
            if (low != lowered_wanted && !low.ends_with("/" + lowered_wanted))
                continue;
        }
        const std::string own_name = fs::path(stem).filename().string();
        found.push_back({own_name == name, fs::path(path).parent_path().generic_string() == from_folder,
                         static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')), &path});
    }
    if (found.empty())
        return std::nullopt;
    // For the target "Grace", "C/Grace.md" beats "A/B/Grace.md" by depth, 1 against 2, unless the
    // link stands in a note in "A/B". Comparing the paths last makes the choice independent of the
    // order of the walk.
    const auto best = std::min_element(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
        if (a.exact != b.exact)
            return a.exact;
        if (a.same_folder != b.same_folder)
            return a.same_folder;
        if (a.depth != b.depth)
            return a.depth < b.depth;
        return *a.path < *b.path;
    });
    return *best->path;
}

// Looks at one level only. Folders and notes are sorted apart, so a stray note does not disturb
// the canonical order of book folders. The folder must be spelled below the given root, as
// library_relative requires.
FolderListing list_library_folder(const fs::path& folder, const fs::path& root) {
    FolderListing out;
    const auto listing = detail::list_folder(folder);
    for (const auto& sub : listing.folders) {
        const std::string name = sub.filename().string();
        if (!name.starts_with("."))
            out.folders.push_back({name, library_relative(root, sub)});
    }
    for (const auto& file : listing.files) {
        const std::string name = file.filename().string();
        if (!name.starts_with(".") && detail::ends_with_md_any_case(file))
            out.notes.push_back({without_md(name), library_relative(root, file)});
    }
    sort_entries(out.folders);
    sort_entries(out.notes);
    return out;
}

std::map<int, std::vector<TaggedWord>> strongs_verses(std::string_view note) {
    static const Regex section(R"((?ms)^## Strong's numbers[^\S\n]*$\n(.*?)(?=^## |^---|\z))");
    static const Regex line_re(R"(^(\d{1,3})\s+(.*?)\s*$)");
    // Zeros before a number stay outside the capture, so "{G0025}" is kept as "G25". A "{" that
    // opens no valid number falls to the last alternative and stays as text.
    static const Regex token_re(R"(\{([GH])0*(\d{1,5})\}|([\w'’]+)|([^\w'’{]+|\{))");
    std::map<int, std::vector<TaggedWord>> out;
    const auto found = section.search(note);
    if (!found)
        return out;
    for (const auto& raw : text::split_lines(found->view(1))) {
        const std::string stripped = text::strip(raw);
        const auto line = line_re.match(stripped);
        if (!line)
            continue;
        std::vector<TaggedWord> words;
        // An index rather than a pointer, because push_back may move the words. It stays on the
        // last word while separators are added, so "loved {G25}" still tags "loved"; a number
        // before any word is dropped.
        std::optional<std::size_t> last_word;
        for (const auto& token : token_re.find_all(line->view(2))) {
            if (token.matched(1)) {
                // A number belongs to the word just before it.
                if (last_word)
                    words[*last_word].strongs.push_back(token.str(1) + token.str(2));
            } else if (token.matched(3)) {
                last_word = words.size();
                words.push_back({token.str(3), {}});
            } else if (!words.empty() && words.size() - 1 != last_word) {
                // The last entry is already a separator, so the text joins it instead of starting
                // another entry.
                words.back().text += token.view(4);
            } else {
                // Text right after a word gets its own entry: "For{G1063} God{G2316}" becomes
                // "For", " " and "God", and joining the entries gives back the verse without its
                // numbers.
                words.push_back({token.str(4), {}});
            }
        }
        // A verse number that appears twice keeps the later line.
        out[std::stoi(line->str(1))] = std::move(words);
    }
    return out;
}

} // namespace orvant::study_library
