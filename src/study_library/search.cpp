#include "study_library/search.h"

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
bool lowers_to_ascii(std::string_view s) {
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    auto at = [&](std::size_t i) {
        return (b[i] == 0xC4 && b[i + 1] == 0xB0) ||
               (b[i] == 0xE2 && b[i + 1] == 0x84 && i + 2 < n && b[i + 2] == 0xAA);
    };
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i c4 = _mm_set1_epi8(static_cast<char>(0xC4)), b0 = _mm_set1_epi8(static_cast<char>(0xB0));
    const __m128i e2 = _mm_set1_epi8(static_cast<char>(0xE2)), x84 = _mm_set1_epi8(static_cast<char>(0x84));
    for (; i + 17 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 1));
        const __m128i hit = _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(x, c4), _mm_cmpeq_epi8(y, b0)),
                                         _mm_and_si128(_mm_cmpeq_epi8(x, e2), _mm_cmpeq_epi8(y, x84)));
        for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask; mask &= mask - 1)
            if (at(i + static_cast<std::size_t>(__builtin_ctz(mask))))
                return true;
    }
#endif
    for (; i + 1 < n; ++i)
        if (at(i))
            return true;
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
std::optional<NoteScore> score_lowered(std::string_view bytes, const std::vector<std::string>& words) {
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

// The first max_bytes bytes of a file, in `buffer`; absent when it cannot be opened or read.
std::optional<std::string_view> read_head(const fs::path& path, std::size_t max_bytes, ReadBuffer& buffer) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    const bool sized = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    const std::size_t size = sized ? static_cast<std::size_t>(st.st_size) : 0;
    // One byte more than the size, so that a file that grew since is seen to go on.
    const std::size_t want = std::min(sized ? size + 1 : 65536, max_bytes);
    buffer.reserve(want, 0);
    std::size_t have = 0;
    bool ok = true;
    while (have < max_bytes) {
        if (have == buffer.capacity) // grown past what fstat said (a file being written, or no size)
            buffer.reserve(std::min(max_bytes, std::max<std::size_t>(have * 2, 65536)), have);
        const std::size_t room = std::min(buffer.capacity, max_bytes) - have;
        const ssize_t got = ::read(fd, buffer.data.get() + have, room);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            ok = false;
        if (got <= 0)
            break;
        have += static_cast<std::size_t>(got);
        if (sized && have == size && static_cast<std::size_t>(got) < room)
            break; // a short read up to the size is the end: no read to find it
    }
    ::close(fd);
    if (!ok)
        return std::nullopt;
    return std::string_view(buffer.data.get(), have);
}

} // namespace

std::optional<NoteScore> score_note(std::string_view bytes, const std::vector<std::string>& words, Lowering lowering) {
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
            if (auto snippet = snippet_in_bytes(*searched, earliest)) {
                result.snippet = std::move(*snippet);
                return result;
            }
        }
    }
    return score_lowered(bytes, words);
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
                 const std::vector<std::string>& words, std::size_t max_threads)
        : m_enter(enter), m_take(take), m_words(words), m_max_threads(std::max<std::size_t>(1, max_threads)) {}

    void run(const fs::path& root, Folder& top) {
        {
            std::lock_guard lock(m_mutex);
            push(Task{&top, root, 0, 0, true});
        }
        work();
        // Threads are added only while a task runs: when the work is done, every one has been started.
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
        // A thread for every sixteen notes found, up to the limit; the caller's thread is the first.
        m_found += folder->notes.size();
        while (m_threads.size() + 1 < m_max_threads && (m_threads.size() + 1) * 16 < m_found)
            m_threads.emplace_back([this] { work(); });
    }

    void score(Folder& folder, std::size_t begin, std::size_t end, ReadBuffer& buffer) {
        for (std::size_t i = begin; i < end; ++i)
            if (const auto bytes = read_head(folder.notes[i], SEARCH_READ_BYTES, buffer))
                folder.scores[i] = score_note(*bytes, m_words);
    }

    const std::function<bool(const fs::path&)>& m_enter;
    const std::function<bool(const fs::path&)>& m_take;
    const std::vector<std::string>& m_words;
    const std::size_t m_max_threads;

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Task> m_tasks;
    std::size_t m_pending = 0; // tasks queued or running
    std::size_t m_found = 0;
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
                                                        const std::vector<std::string>& words,
                                                        std::size_t max_threads) {
    Folder top;
    ParallelWalk(enter, take, words, max_threads).run(root, top);
    std::vector<std::pair<fs::path, NoteScore>> out;
    collect(top, out);
    return out;
}

} // namespace orvant::study_library::detail
