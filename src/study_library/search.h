#pragma once

// The keyword search's work: scoring one note's bytes, and a walk that lists folders and scores notes
// on several threads at once while giving the results in the order of a serial walk.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvant::study_library::detail {

namespace fs = std::filesystem;

// A note is searched in its first this many characters.
inline constexpr std::size_t SEARCH_READ_CHARS = 600000;
// Bytes read of a note: enough for SEARCH_READ_CHARS characters of any script.
inline constexpr std::size_t SEARCH_READ_BYTES = SEARCH_READ_CHARS * 4;

struct NoteScore {
    std::size_t score = 0; // non-overlapping occurrences of the words, summed over the words
    std::string snippet;
    bool operator==(const NoteScore&) const = default;
};

enum class Lowering {
    // Search the raw bytes with ASCII case folding where that is known to give the same answer as
    // lowering the whole note, and lower the note otherwise.
    WhereNeeded,
    // Always lower the whole note first: the plain way, kept for comparison.
    Always,
};

enum class Snippet {
    Make, // the text around the earliest occurrence
    Skip, // the score alone: a search ranks every note but shows only a few
};

// The score and snippet of a note from its first bytes (at most SEARCH_READ_BYTES of the file): the
// words (lower case, non-empty) are counted in the lower-cased text of its first SEARCH_READ_CHARS
// characters (undecodable bytes replaced); absent when none occurs.
std::optional<NoteScore> score_note(std::string_view bytes, const std::vector<std::string>& words,
                                    Lowering lowering = Lowering::WhereNeeded, Snippet snippet = Snippet::Make);

// score_note of every file under root that take() accepts, walked as walk_files walks (enter() asked
// of every folder, links to folders not followed), on up to max_threads threads. The files with a
// score, in walk order.
std::vector<std::pair<fs::path, NoteScore>> score_notes(const fs::path& root,
                                                        const std::function<bool(const fs::path&)>& enter,
                                                        const std::function<bool(const fs::path&)>& take,
                                                        const std::vector<std::string>& words, std::size_t max_threads,
                                                        Snippet snippet = Snippet::Make);

struct RankedNote {
    fs::path path;
    std::string snippet; // empty unless asked for
    std::size_t score = 0;
};

// The keyword search of a library root: the query split into its words of three characters or more
// (lower case), every note scored (King James chapters and editor settings left out), the best
// max_hits returned by score, ties in walk order. Only the notes returned get a snippet: each is read
// again for it (a few notes, already in the page cache).
std::vector<RankedNote> keyword_search(const fs::path& root, std::string_view query, std::size_t max_hits,
                                       Snippet snippets);

} // namespace orvant::study_library::detail
