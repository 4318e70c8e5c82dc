#pragma once

// Verification without a model: the King James chapter store, Scripture references, and the Scripture
// and citation checks of a finished manuscript. Positions are code points, as everywhere in the system.

#include "core/json_text.h"
#include "core/regex.h"
#include "core/settings.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvant::verify {

namespace fs = std::filesystem;

// ---- books and references -----------------------------------------------------------------------

// The 66 canonical names in order, with "Psalm" right after "Psalms".
extern const std::vector<std::string> BOOKS;
extern const std::vector<std::pair<std::string, std::string>> ALIASES;
// Lower-case name (canonical, alias or roman-numeral form) → canonical book name.
extern const std::map<std::string, std::string> CANON;
extern const std::vector<std::string> SINGLE_CHAP;

struct Reference {
    std::string book;
    int chapter = 0;
    std::optional<int> first_verse; // absent: the whole chapter
    std::optional<int> last_verse;  // equal to first_verse when no range was given
    bool operator==(const Reference&) const = default;
};

namespace detail {
std::optional<std::string> _canon_book(std::string_view name);
} // namespace detail
// The first reference anywhere in the text.
std::optional<Reference> parse_ref(std::string_view text);

// ---- chapter store ------------------------------------------------------------------------------

using VerseMap = std::map<int, std::string>;

struct Locations {
    fs::path library_kjv; // <library>/Bible/KJV, or ORVANT_VAULT_KJV
    fs::path program_kjv; // the program's own "kjv" folder
};

// Chapters are read once each and kept for the life of the store, empty ones included, so a chapter
// missing at its first request stays missing. Safe to use from several threads at once.
class ChapterStore {
public:
    explicit ChapterStore(Locations locations);
    ChapterStore(const ChapterStore&) = delete;
    ChapterStore& operator=(const ChapterStore&) = delete;

    // The larger of the library's and the program's copy; a tie goes to the library. The reference
    // stays valid for the life of the store.
    const VerseMap& load_chapter(const std::string& book, int chapter);
    // The exact text of a reference; empty when it cannot be read or the chapter is not on file.
    std::string kjv_text(std::string_view reference_text);
    std::string kjv_text(const Reference& reference);
    const Locations& locations() const { return m_locations; }

private:
    struct Entry {
        std::once_flag filled;
        VerseMap verses;
    };
    Locations m_locations;
    std::mutex m_mutex; // guards the map only; each entry is filled under its own once_flag
    std::map<std::pair<std::string, int>, std::unique_ptr<Entry>> m_chapters;
};

// The locations of the settings: ORVANT_VAULT_KJV, else Bible/KJV under the library root
// (ORVANT_LIBRARY_DIR, else "library" in the data directory); "kjv" beside the program.
Locations locations_from(const settings::Settings& s);

// ---- similarity ---------------------------------------------------------------------------------
// The underscore helpers here and above are shared by the verification files and their tests only:
// they live in `detail`.

// Lower case, every character other than a-z, 0-9 and white space made a blank, white space collapsed.
namespace detail {
std::string _norm(std::string_view text);
} // namespace detail

// Ratcliff/Obershelp gestalt ratio with no junk, compared by code point; the same number as
// difflib.SequenceMatcher(None, a, b, autojunk=False).ratio().
namespace detail {
double _ratio(std::u32string_view a, std::u32string_view b);
double _ratio(std::string_view a, std::string_view b);
} // namespace detail

struct WindowScan {
    double score = 0.0;
    // First word of the window that gave the score; absent when K was compared whole or no window
    // scored above 0.
    std::optional<std::size_t> window;
};

// Best ratio of q against windows of as many words as q has, sliding `step` words at a time over k and
// stopping once the best exceeds 0.985; k whole when it has no more words than q.
namespace detail {
WindowScan _window_scan(std::u32string_view q, std::u32string_view k, std::size_t step = 1);
} // namespace detail

// k made ready for many scans: its words joined by single blanks and its characters as ids.
struct WindowText {
    explicit WindowText(std::u32string_view k);
    std::u32string original;
    std::u32string joined;
    std::vector<std::size_t> starts, ends; // each word's place in joined
    std::size_t words = 0;
    std::vector<std::int32_t> ids; // joined's characters as indexes into alphabet
    std::u32string alphabet;

    // Every run of three words as (hash of its text, first word), sorted: lets _reaches look first at
    // the windows that share a phrase with the quotation. Built only on request, for a text scanned often.
    void index_phrases();
    std::vector<std::pair<std::size_t, std::size_t>> phrases;
    std::size_t phrase_hash(std::u32string_view text, std::size_t first, std::size_t last) const;
};

// The same scan over a prepared k. Windows that cannot score at least `at_least` are never scored: the
// best is exact when it reaches at_least, and otherwise only known to lie below.
namespace detail {
WindowScan _window_scan(std::u32string_view q, const WindowText& k, std::size_t step = 1, double at_least = 0.0);
} // namespace detail

enum class Verdict { Ok, Mismatch, No };

struct WindowMatch {
    Verdict verdict = Verdict::No;
    double score = 0.0;
};

namespace detail {
WindowMatch _best_window_match(std::string_view q, std::string_view k);
} // namespace detail
// The same verdict, and the same score unless the verdict is "no" (its score is then only known to lie
// below the "mismatch" threshold). q32 is q as code points; k (normalised text) is prepared once as kt.
WindowMatch window_verdict(std::string_view q, std::u32string_view q32, std::string_view k, const WindowText& kt);
// Whether _best_window_match(q, k) scores at least `reach`, k (normalised text) prepared once as kt.
namespace detail {
bool _reaches(std::string_view q, std::string_view k, const WindowText& kt, double reach);
} // namespace detail

// ---- the checks ---------------------------------------------------------------------------------

struct QuotedSpan {
    std::string inner;     // trimmed
    std::size_t start = 0; // code points, quotation marks included
    std::size_t end = 0;
};

struct ReferenceOccurrence {
    std::string matched;
    Reference reference;
    std::size_t start = 0; // code points
    std::size_t end = 0;
};

// The double-quoted spans of a text (straight or curly quotes, 8 to 400 characters, one line), in order.
std::vector<QuotedSpan> quoted_spans(std::string_view text);
std::vector<ReferenceOccurrence> reference_occurrences(std::string_view text);
// "John 3", "John 3:16", "Romans 5:1-8".
std::string canonical_reference_text(const Reference& reference);

Json verify_scripture(std::string_view text, std::string_view translation, ChapterStore& store);
Json verify_citations(std::string_view text, std::string_view source, ChapterStore& store);

} // namespace orvant::verify
