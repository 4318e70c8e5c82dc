#include "study_library/search.h"

#include "core/regex.h"
#include "core/text.h"
#include "study_library/notes.h"
#include "study_library/walk.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvant::study_library::detail {

namespace {

bool continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Full lower case of `s` into `out`, in one pass that also checks the text is UTF-8: false when it is
// not (then `out` is unspecified). ASCII and the common characters of English text (Latin-1, general
// punctuation) are mapped directly; other runs go through the Unicode tables.
bool lower_checked(std::string_view s, std::string& out) {
    // Capital sigma is the one letter whose lower case depends on its neighbours, ASCII ones included
    // ("ΛΟΓΟΣ's"): a text that holds one is lowered as one string.
    if (s.find("\xCE\xA3") != std::string_view::npos) {
        if (!text::valid_utf8(s))
            return false;
        out = text::lower(s);
        return true;
    }
    out.resize(s.size());
    std::size_t n = 0;
    auto room = [&](std::size_t more) {
        if (n + more > out.size())
            out.resize(std::max(out.size() * 2, n + more));
    };
    const std::size_t size = s.size();
    std::size_t i = 0;
    while (i < size) {
        // ASCII eight bytes at a time: capitals are the bytes from 'A' to 'Z', and get 0x20 added.
        room(size - i);
        char* o = out.data() + n;
        std::size_t j = i;
        constexpr std::uint64_t HIGH = 0x8080808080808080ull;
        for (; j + 8 <= size; j += 8) {
            std::uint64_t w;
            std::memcpy(&w, s.data() + j, 8);
            if (w & HIGH)
                break;
            const std::uint64_t upper = (w + 0x3F3F3F3F3F3F3F3Full) & ~(w + 0x2525252525252525ull) & HIGH;
            w |= upper >> 2;
            std::memcpy(o + (j - i), &w, 8);
        }
        for (; j < size && static_cast<unsigned char>(s[j]) < 0x80; ++j) {
            const char c = s[j];
            o[j - i] = static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26u ? 32 : 0));
        }
        n += j - i;
        i = j;
        if (i == size)
            break;
        const auto c0 = static_cast<unsigned char>(s[i]);
        if ((c0 == 0xC2 || c0 == 0xC3) && i + 1 < size && continuation(s[i + 1])) {
            // U+0080-U+00FF: only the capitals U+00C0-U+00DE (less the sign U+00D7) have a lower case.
            auto c1 = static_cast<unsigned char>(s[i + 1]);
            if (c0 == 0xC3 && c1 <= 0x9E && c1 != 0x97)
                c1 = static_cast<unsigned char>(c1 + 0x20);
            room(2);
            out[n++] = static_cast<char>(c0);
            out[n++] = static_cast<char>(c1);
            i += 2;
            continue;
        }
        if (c0 == 0xE2 && i + 2 < size && (s[i + 1] == '\x80' || s[i + 1] == '\x81') && continuation(s[i + 2])) {
            // U+2000-U+207F (dashes, quotes, ellipsis, super- and subscripts): no case.
            room(3);
            out.replace(n, 3, s.substr(i, 3));
            n += 3;
            i += 3;
            continue;
        }
        std::size_t k = i + 1;
        while (k < size && static_cast<unsigned char>(s[k]) >= 0x80)
            ++k;
        const std::string_view run = s.substr(i, k - i);
        if (!text::valid_utf8(run))
            return false;
        const std::string lowered = text::lower(run);
        room(lowered.size());
        out.replace(n, lowered.size(), lowered);
        n += lowered.size();
        i = k;
    }
    out.resize(n);
    return true;
}

char ascii_lower(char c) {
    return static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26u ? 32 : 0));
}

// Non-overlapping occurrences of needle (non-empty) in hay, left to right, and the offset of the first.
// Folded: ASCII capitals of hay count as their lower case (needle is lower case).
template <bool Folded>
std::size_t count_occurrences(std::string_view hay, std::string_view needle, std::size_t* first) {
    const std::size_t m = needle.size();
    const std::size_t n = hay.size();
    if (m == 0 || m > n)
        return 0;
    const char* h = hay.data();
    auto matches_at = [&](std::size_t pos) {
        if constexpr (Folded) {
            for (std::size_t k = 0; k < m; ++k)
                if (ascii_lower(h[pos + k]) != needle[k])
                    return false;
            return true;
        } else {
            return std::memcmp(h + pos, needle.data(), m) == 0;
        }
    };
    std::size_t count = 0;
    auto found = [&](std::size_t pos) {
        if (count++ == 0)
            *first = pos;
    };
    std::size_t i = 0;
#if defined(__SSE2__)
    // Candidates are the places where the first and the last byte of the needle both fit, sixteen
    // places at a time; with folding, setting bit 0x20 on both sides lets either case of a letter through
    // (and a few other bytes, which the check turns away).
    const char fold = Folded ? 0x20 : 0;
    const __m128i bit = _mm_set1_epi8(fold);
    const __m128i head = _mm_set1_epi8(static_cast<char>(needle[0] | fold));
    const __m128i tail = _mm_set1_epi8(static_cast<char>(needle[m - 1] | fold));
    while (i + m + 15 <= n) {
        const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i)), bit);
        const __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + m - 1)), bit);
        auto mask =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, head), _mm_cmpeq_epi8(b, tail))));
        std::size_t next = i + 16;
        while (mask) {
            const std::size_t pos = i + static_cast<std::size_t>(__builtin_ctz(mask));
            if (matches_at(pos)) {
                found(pos);
                next = pos + m; // the next occurrence starts after this one
                break;
            }
            mask &= mask - 1;
        }
        i = next;
    }
#endif
    while (i + m <= n) {
        if (matches_at(i)) {
            found(i);
            i += m;
        } else {
            ++i;
        }
    }
    return count;
}

// Whether lowering the text could make an ASCII letter of something else: U+0130 (lowers to "i" and a
// combining dot, two characters) and U+212A KELVIN SIGN (lowers to "k") are the only characters that do.
// Their lead bytes are rare in most text, so memchr (vectorised by the C library) finds the few places
// to look at.
bool lowers_to_ascii(std::string_view s) {
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    for (const unsigned char* p = b; (p = static_cast<const unsigned char*>(std::memchr(p, 0xC4, n - (p - b))));) {
        if (p + 1 < b + n && p[1] == 0xB0)
            return true;
        if (++p == b + n)
            break;
    }
    // U+212A is E2 84 AA; its middle byte is rarer in English text than E2 (which opens curly quotes).
    for (const unsigned char* p = b; (p = static_cast<const unsigned char*>(std::memchr(p, 0x84, n - (p - b))));) {
        if (p > b && p[-1] == 0xE2 && p + 1 < b + n && p[1] == 0xAA)
            return true;
        if (++p == b + n)
            break;
    }
    return false;
}

bool ascii_only(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string snippet_at(std::string_view note, std::size_t pos) {
    const std::size_t start = pos > 150 ? pos - 150 : 0;
    return text::collapse_ws(_strip_links(text::slice(note, start, pos + 500)));
}

// How many of the eight bytes of w have their top bit set (w holds no other bits).
std::size_t top_bits(std::uint64_t w) {
    return static_cast<std::size_t>(((w >> 7) * 0x0101010101010101ull) >> 56);
}

// The bytes of the first SEARCH_READ_CHARS characters when they are known without decoding: all of
// them when there are no more bytes than that, else the first characters when they read as UTF-8 (then
// they are the first characters of the note with its undecodable bytes replaced too). Absent otherwise.
std::optional<std::string_view> searched_chars(std::string_view bytes) {
    if (bytes.size() <= SEARCH_READ_CHARS)
        return bytes;
    std::size_t end = 0, chars = 0, i = 0;
    // Eight bytes at a time while they cannot hold the last character wanted.
    for (std::uint64_t w; i + 8 <= bytes.size() && chars + 8 <= SEARCH_READ_CHARS; i += 8) {
        std::memcpy(&w, bytes.data() + i, 8);
        chars += 8 - top_bits(w & ~(w << 1) & 0x8080808080808080ull); // continuation bytes: 10xxxxxx
    }
    for (end = i; end < bytes.size(); ++end) {
        if (!continuation(bytes[end]) && chars++ == SEARCH_READ_CHARS)
            break;
    }
    const std::string_view head = bytes.substr(0, end);
    if (!text::valid_utf8(head))
        return std::nullopt;
    return head;
}

// The snippet around an occurrence that starts at byte `earliest` of the note's bytes, when its window
// (150 characters before, 500 from it) is UTF-8: the same characters surround the occurrence in the note
// with its undecodable bytes replaced, since decoding resumes at each lead byte. Absent otherwise.
std::optional<std::string> snippet_in_bytes(std::string_view bytes, std::size_t earliest) {
    std::size_t begin = earliest;
    for (int left = 150; left > 0 && begin > 0; --left) {
        --begin;
        while (begin > 0 && continuation(bytes[begin]))
            --begin;
    }
    std::size_t end = earliest;
    for (int left = 500; left > 0 && end < bytes.size(); --left) {
        ++end;
        while (end < bytes.size() && continuation(bytes[end]))
            ++end;
    }
    const std::string_view window = bytes.substr(begin, end - begin);
    if (!text::valid_utf8(window))
        return std::nullopt;
    return text::collapse_ws(_strip_links(window));
}

// The whole note lowered, then searched.
std::optional<NoteScore> score_lowered(std::string_view bytes, const std::vector<std::string>& words, Snippet snippet) {
    std::string low;
    std::string decoded;
    std::string_view note = bytes;
    if (note.size() > SEARCH_READ_CHARS || !lower_checked(note, low)) {
        if (!text::valid_utf8(note)) {
            decoded = text::decode_with_replacement(note);
            note = decoded;
        }
        if (note.size() > SEARCH_READ_CHARS) {
            decoded = text::cut(note, SEARCH_READ_CHARS);
            note = decoded;
        }
        if (!lower_checked(note, low))
            return std::nullopt;
    }
    NoteScore result;
    std::size_t earliest = std::string::npos;
    for (const auto& word : words) {
        std::size_t first = 0;
        if (const std::size_t n = count_occurrences<false>(low, word, &first)) {
            result.score += n;
            earliest = std::min(earliest, first);
        }
    }
    if (result.score == 0)
        return std::nullopt;
    // The position found in the lower-cased text is applied to the note's own text.
    if (snippet == Snippet::Make)
        result.snippet = snippet_at(note, text::byte_to_cp(low, earliest));
    return result;
}

// A reusable buffer that is not zeroed when it grows.
struct ReadBuffer {
    std::unique_ptr<char[]> data;
    std::size_t capacity = 0;
    void reserve(std::size_t want, std::size_t keep) {
        if (want <= capacity)
            return;
        want = std::max(want, std::min(capacity * 2, SEARCH_READ_BYTES));
        auto bigger = std::make_unique_for_overwrite<char[]>(want);
        std::memcpy(bigger.get(), data.get(), keep);
        data = std::move(bigger);
        capacity = want;
    }
};

// The first max_bytes bytes of a file, in `buffer`; absent when it cannot be opened or read. No fstat:
// a read of a regular file that comes back short has reached its end, so the buffer (kept from note to
// note) only grows when a read fills it.
std::optional<std::string_view> read_head(const fs::path& path, std::size_t max_bytes, ReadBuffer& buffer) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    buffer.reserve(std::min<std::size_t>(max_bytes, 256 * 1024), 0);
    std::size_t have = 0;
    bool ok = true;
    while (have < max_bytes) {
        if (have == buffer.capacity)
            buffer.reserve(std::min(max_bytes, have * 2), have);
        const std::size_t room = std::min(buffer.capacity, max_bytes) - have;
        const ssize_t got = ::read(fd, buffer.data.get() + have, room);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            ok = false;
        if (got <= 0)
            break;
        have += static_cast<std::size_t>(got);
        if (static_cast<std::size_t>(got) < room)
            break;
    }
    ::close(fd);
    if (!ok)
        return std::nullopt;
    return std::string_view(buffer.data.get(), have);
}

} // namespace

std::optional<NoteScore> score_note(std::string_view bytes, const std::vector<std::string>& words, Lowering lowering,
                                    Snippet snippet) {
    // For ASCII words, an occurrence in the lowered text is a run of ASCII characters of the note that
    // folds to the word, since no other character lowers to ASCII (the two that do are ruled out);
    // replacing undecodable bytes creates no ASCII either. Lowering keeps every character one character,
    // so the earliest occurrence has the same character position in the note as in its lowered text.
    if (lowering == Lowering::WhereNeeded &&
        std::all_of(words.begin(), words.end(), [](const std::string& w) { return ascii_only(w); })) {
        if (const auto searched = searched_chars(bytes); searched && !lowers_to_ascii(*searched)) {
            NoteScore result;
            std::size_t earliest = std::string::npos;
            for (const auto& word : words) {
                std::size_t first = 0;
                if (const std::size_t n = count_occurrences<true>(*searched, word, &first)) {
                    result.score += n;
                    earliest = std::min(earliest, first);
                }
            }
            if (result.score == 0)
                return std::nullopt;
            if (snippet == Snippet::Skip)
                return result;
            if (auto made = snippet_in_bytes(*searched, earliest)) {
                result.snippet = std::move(*made);
                return result;
            }
        }
    }
    return score_lowered(bytes, words, snippet);
}

namespace {

// One folder of the walk: its notes, their scores, and its subfolders in listing order.
struct Folder {
    std::vector<fs::path> notes;
    std::vector<std::optional<NoteScore>> scores;
    std::vector<std::unique_ptr<Folder>> subfolders;
};

class ParallelWalk {
public:
    ParallelWalk(const std::function<bool(const fs::path&)>& enter, const std::function<bool(const fs::path&)>& take,
                 const std::vector<std::string>& words, std::size_t max_threads, Snippet snippet)
        : m_enter(enter), m_take(take), m_words(words), m_max_threads(std::max<std::size_t>(1, max_threads)),
          m_snippet(snippet) {}

    void run(const fs::path& root, Folder& top) {
        {
            std::lock_guard lock(m_mutex);
            push(Task{&top, root, 0, 0, true});
        }
        // Every thread is started once, up front; the caller's thread is the first. They wait for the
        // listing to find work rather than being started as notes are found.
        m_threads.reserve(m_max_threads - 1);
        for (std::size_t i = 1; i < m_max_threads; ++i)
            m_threads.emplace_back([this] { work(); });
        work();
        for (auto& t : m_threads)
            t.join();
    }

private:
    struct Task {
        Folder* folder;
        fs::path path;          // a folder to list
        std::size_t begin, end; // notes to score
        bool list;
    };

    // Called with the mutex held.
    void push(Task task) {
        ++m_pending;
        if (task.list)
            m_tasks.push_front(std::move(task)); // listing first, so that the work is known early
        else
            m_tasks.push_back(std::move(task));
        m_ready.notify_one();
    }

    void work() {
        ReadBuffer buffer; // one per thread and search, so that notes do not each allocate their own
        std::unique_lock lock(m_mutex);
        while (true) {
            m_ready.wait(lock, [&] { return !m_tasks.empty() || m_pending == 0; });
            if (m_tasks.empty())
                break;
            Task task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            if (task.list)
                list(task.folder, task.path);
            else
                score(*task.folder, task.begin, task.end, buffer);
            lock.lock();
            if (--m_pending == 0)
                m_ready.notify_all();
        }
    }

    void list(Folder* folder, const fs::path& path) {
        if (m_enter && !m_enter(path))
            return;
        Listing listing = list_folder(path);
        for (auto& file : listing.files)
            if (m_take(file))
                folder->notes.push_back(std::move(file));
        folder->scores.resize(folder->notes.size());
        for (std::size_t i = 0; i < listing.folders.size(); ++i)
            if (!listing.folder_is_link[i])
                folder->subfolders.push_back(std::make_unique<Folder>());
        std::lock_guard lock(m_mutex);
        std::size_t k = 0;
        for (std::size_t i = 0; i < listing.folders.size(); ++i)
            if (!listing.folder_is_link[i])
                push(Task{folder->subfolders[k++].get(), std::move(listing.folders[i]), 0, 0, true});
        constexpr std::size_t CHUNK = 8;
        for (std::size_t b = 0; b < folder->notes.size(); b += CHUNK)
            push(Task{folder, {}, b, std::min(folder->notes.size(), b + CHUNK), false});
    }

    void score(Folder& folder, std::size_t begin, std::size_t end, ReadBuffer& buffer) {
        for (std::size_t i = begin; i < end; ++i)
            if (const auto bytes = read_head(folder.notes[i], SEARCH_READ_BYTES, buffer))
                folder.scores[i] = score_note(*bytes, m_words, Lowering::WhereNeeded, m_snippet);
    }

    const std::function<bool(const fs::path&)>& m_enter;
    const std::function<bool(const fs::path&)>& m_take;
    const std::vector<std::string>& m_words;
    const std::size_t m_max_threads;
    const Snippet m_snippet;

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Task> m_tasks;
    std::size_t m_pending = 0; // tasks queued or running
    std::vector<std::thread> m_threads;
};

void collect(Folder& folder, std::vector<std::pair<fs::path, NoteScore>>& out) {
    for (std::size_t i = 0; i < folder.notes.size(); ++i)
        if (folder.scores[i])
            out.emplace_back(std::move(folder.notes[i]), std::move(*folder.scores[i]));
    for (auto& sub : folder.subfolders)
        collect(*sub, out);
}

} // namespace

std::vector<std::pair<fs::path, NoteScore>> score_notes(const fs::path& root,
                                                        const std::function<bool(const fs::path&)>& enter,
                                                        const std::function<bool(const fs::path&)>& take,
                                                        const std::vector<std::string>& words, std::size_t max_threads,
                                                        Snippet snippet) {
    Folder top;
    ParallelWalk(enter, take, words, max_threads, snippet).run(root, top);
    std::vector<std::pair<fs::path, NoteScore>> out;
    collect(top, out);
    return out;
}

namespace {

bool searched_folder(const fs::path& folder) {
    const std::string path = folder.string();
    const std::string kjv =
        std::string(1, fs::path::preferred_separator) + "Bible" + std::string(1, fs::path::preferred_separator) + "KJV";
    return path.find(".obsidian") == std::string::npos && path.find(kjv) == std::string::npos;
}

} // namespace

std::vector<RankedNote> keyword_search(const fs::path& root, std::string_view query, std::size_t max_hits,
                                       Snippet snippets) {
    static const Regex non_word(R"(\W+)");
    std::vector<std::string> pieces;
    for (auto& piece : non_word.split(text::lower(query)))
        if (text::length(piece) > 2)
            pieces.push_back(std::move(piece));
    if (pieces.empty())
        return {};

    auto scored = score_notes(root, searched_folder, ends_with_md_any_case, pieces,
                              std::max(1u, std::thread::hardware_concurrency()), Snippet::Skip);
    std::vector<std::size_t> order(scored.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    const std::size_t kept = std::min(max_hits, order.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(),
                      [&](std::size_t a, std::size_t b) {
                          const auto sa = scored[a].second.score, sb = scored[b].second.score;
                          return sa != sb ? sa > sb : a < b; // ties in walk order, as a stable sort keeps them
                      });
    std::vector<RankedNote> hits;
    hits.reserve(kept);
    ReadBuffer buffer;
    for (std::size_t i = 0; i < kept; ++i) {
        auto& [path, found] = scored[order[i]];
        std::string snippet;
        if (snippets == Snippet::Make)
            if (auto bytes = read_head(path, SEARCH_READ_BYTES, buffer))
                if (auto again = score_note(*bytes, pieces))
                    snippet = std::move(again->snippet);
        hits.push_back({std::move(path), std::move(snippet), found.score});
    }
    return hits;
}

} // namespace orvant::study_library::detail
