#include "verify/gestalt.h"

#include "core/text.h"
#include "verify/orvant_verify.h"

#include <algorithm>
#include <array>
#include <bit>
#include <functional>

namespace orvant::verify {

using namespace detail;

namespace gestalt {

namespace {

// Below this many cell pairs the position-list search is cheaper than building an automaton.
constexpr std::size_t AUTOMATON_MIN_CELLS = 4096;
// Automaton transitions are a dense table; wider alphabets use the position lists.
constexpr std::size_t AUTOMATON_MAX_SIGMA = 64;

// Dense character ids: ASCII in a table, the rest in a map.
using AsciiIds = std::int32_t[128];
using WideIds = std::unordered_map<char32_t, std::int32_t>;

// The id of c, given the next free one when c has none yet.
std::int32_t intern(AsciiIds& ascii, WideIds& wide, std::size_t& sigma, char32_t c) {
    std::int32_t* slot = c < 128 ? &ascii[c] : &wide.try_emplace(c, -1).first->second;
    if (*slot < 0)
        *slot = static_cast<std::int32_t>(sigma++);
    return *slot;
}

// The id of c, -1 when it has none.
std::int32_t id_of(const AsciiIds& ascii, const WideIds& wide, char32_t c) {
    if (c < 128)
        return ascii[c];
    auto it = wide.find(c);
    return it == wide.end() ? -1 : it->second;
}

// A suffix automaton in arrays its owner keeps (and sizes: 2n + 1 states, `sigma` transitions each).
struct Automaton {
    std::int32_t* next; // -1 where there is no transition
    std::int32_t* link;
    std::uint32_t* len;
    std::uint32_t* firstpos; // a position in ids, not in the range built from
    std::size_t sigma;
};

// Builds the automaton of ids[from, to).
void build_automaton(const Automaton& sa, const std::int32_t* ids, std::size_t from, std::size_t to) {
    const std::size_t sigma = sa.sigma;
    std::int32_t* next = sa.next;
    std::fill(next, next + sigma, -1);
    sa.link[0] = -1;
    sa.len[0] = 0;
    sa.firstpos[0] = 0;
    std::int32_t size = 1;
    std::int32_t last = 0;
    for (std::size_t p = from; p < to; ++p) {
        const std::size_t c = static_cast<std::size_t>(ids[p]);
        const std::int32_t cur = size++;
        sa.len[cur] = sa.len[last] + 1;
        sa.firstpos[cur] = static_cast<std::uint32_t>(p);
        std::fill(next + cur * sigma, next + (cur + 1) * sigma, -1);
        std::int32_t x = last;
        while (x != -1 && next[x * sigma + c] == -1) {
            next[x * sigma + c] = cur;
            x = sa.link[x];
        }
        if (x == -1) {
            sa.link[cur] = 0;
        } else {
            const std::int32_t q = next[x * sigma + c];
            if (sa.len[x] + 1 == sa.len[q]) {
                sa.link[cur] = q;
            } else {
                const std::int32_t clone = size++;
                sa.len[clone] = sa.len[x] + 1;
                std::copy(next + q * sigma, next + (q + 1) * sigma, next + clone * sigma);
                sa.link[clone] = sa.link[q];
                sa.firstpos[clone] = sa.firstpos[q];
                while (x != -1 && next[x * sigma + c] == q) {
                    next[x * sigma + c] = clone;
                    x = sa.link[x];
                }
                sa.link[q] = clone;
                sa.link[cur] = clone;
            }
        }
        last = cur;
    }
}

// One character c of a walk (-1: a character the automaton lacks): v and len become the state and
// length of the longest match ending at it.
template <typename Length> void walk_step(const Automaton& sa, std::int32_t c, std::int32_t& v, Length& len) {
    if (c < 0) {
        v = 0;
        len = 0;
        return;
    }
    const std::size_t sigma = sa.sigma;
    const std::size_t cs = static_cast<std::size_t>(c);
    while (v != 0 && sa.next[v * sigma + cs] == -1) {
        v = sa.link[v];
        len = sa.len[v];
    }
    if (sa.next[v * sigma + cs] != -1) {
        v = sa.next[v * sigma + cs];
        ++len;
    } else {
        v = 0;
        len = 0;
    }
}

} // namespace

void Matcher::prepare(std::u32string_view a, std::u32string_view b) {
    std::fill(std::begin(m_ascii), std::end(m_ascii), -1);
    m_wide.clear();
    m_sigma = 0;
    m_b.resize(b.size());
    for (std::size_t j = 0; j < b.size(); ++j)
        m_b[j] = intern(m_ascii, m_wide, m_sigma, b[j]);
    m_a.resize(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        m_a[i] = id_of(m_ascii, m_wide, a[i]);
    m_offsets.assign(m_sigma + 1, 0);
    for (std::int32_t id : m_b)
        ++m_offsets[static_cast<std::size_t>(id) + 1];
    for (std::size_t s = 0; s < m_sigma; ++s)
        m_offsets[s + 1] += m_offsets[s];
    m_positions.resize(b.size());
    std::vector<std::uint32_t> fill(m_offsets.begin(), m_offsets.end() - 1);
    for (std::size_t j = 0; j < b.size(); ++j)
        m_positions[fill[static_cast<std::size_t>(m_b[j])]++] = static_cast<std::uint32_t>(j);
    for (auto& row : m_len)
        if (row.size() < b.size())
            row.resize(b.size());
    for (auto& row : m_stamp)
        if (row.size() < b.size())
            row.resize(b.size(), 0);
}

// difflib's find_longest_match without junk: the longest block, on ties the earliest in a, then in b.
// (With no junk its extension loops never extend, so they are left out.)
Block Matcher::longest_table(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) {
    Block best{alo, blo, 0};
    // Stamps of this call lie above every stamp written before, so stale rows read as empty.
    const std::uint64_t base = m_epoch;
    m_epoch += (ahi - alo) + 2;
    for (std::size_t i = alo; i < ahi; ++i) {
        const std::int32_t c = m_a[i];
        if (c < 0)
            continue;
        std::uint32_t* cur_len = m_len[i & 1].data();
        std::uint64_t* cur_stamp = m_stamp[i & 1].data();
        const std::uint32_t* prev_len = m_len[(i + 1) & 1].data();
        const std::uint64_t* prev_stamp = m_stamp[(i + 1) & 1].data();
        const std::uint64_t stamp = base + (i - alo) + 1;
        const std::uint32_t* p = m_positions.data() + m_offsets[static_cast<std::size_t>(c)];
        const std::uint32_t* e = m_positions.data() + m_offsets[static_cast<std::size_t>(c) + 1];
        p = std::lower_bound(p, e, static_cast<std::uint32_t>(blo));
        for (; p != e && *p < bhi; ++p) {
            const std::size_t j = *p;
            const std::size_t k = (j > blo && prev_stamp[j - 1] == stamp - 1) ? prev_len[j - 1] + 1 : 1;
            cur_len[j] = static_cast<std::uint32_t>(k);
            cur_stamp[j] = stamp;
            if (k > best.k)
                best = Block{i + 1 - k, j + 1 - k, k};
        }
    }
    return best;
}

// The same block by a suffix automaton of b[blo, bhi): walking a gives, at each i, the longest block
// ending there; the first i reaching the maximum is difflib's earliest i, and the state's first end
// position in b gives the earliest j.
Block Matcher::longest_automaton(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) {
    const std::size_t n = bhi - blo;
    const std::size_t sigma = m_sigma;
    const std::size_t cap = 2 * n + 1;
    if (m_link.size() < cap) {
        m_link.resize(cap);
        m_state_len.resize(cap);
        m_firstpos.resize(cap);
    }
    if (m_next.size() < cap * sigma)
        m_next.resize(cap * sigma);
    const Automaton sa{m_next.data(), m_link.data(), m_state_len.data(), m_firstpos.data(), sigma};
    build_automaton(sa, m_b.data(), blo, bhi);

    Block best{alo, blo, 0};
    std::int32_t v = 0;
    std::size_t len = 0;
    for (std::size_t i = alo; i < ahi; ++i) {
        walk_step(sa, m_a[i], v, len);
        if (len > best.k)
            best = Block{i + 1 - len, m_firstpos[v] + 1 - len, len};
    }
    return best;
}

Block Matcher::longest(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi, Search search) {
    if (search == Search::Auto)
        search = (ahi - alo) * (bhi - blo) >= AUTOMATON_MIN_CELLS && m_sigma <= AUTOMATON_MAX_SIGMA ? Search::Automaton
                                                                                                    : Search::Table;
    return search == Search::Automaton ? longest_automaton(alo, ahi, blo, bhi) : longest_table(alo, ahi, blo, bhi);
}

// The matched total of get_matching_blocks. Bounded: gives up once the blocks found plus the most that
// the open ranges could still add cannot lift the ratio above `floor`. The ranges are independent, so
// the order they are taken in does not change the total.
std::optional<std::size_t> Matcher::run(std::u32string_view a, std::u32string_view b, double floor, bool bounded,
                                        Search search, const Block* first) {
    const std::size_t total = a.size() + b.size();
    auto could_beat = [&](std::size_t m) { return 2.0 * static_cast<double>(m) / static_cast<double>(total) > floor; };
    std::size_t open = std::min(a.size(), b.size());
    if (total == 0)
        return 0;
    if (bounded && !could_beat(open))
        return std::nullopt;
    bool prepared = false;
    std::size_t matched = 0;
    // With a fixed first sequence, a range's room is its longest common subsequence, far tighter than
    // the shorter side's length, so hopeless comparisons stop after a few blocks.
    const bool subsequence_room = bounded && first;
    auto room = [&](std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) {
        return subsequence_room ? common_subsequence(alo, ahi, blo, bhi) : std::min(ahi - alo, bhi - blo);
    };
    m_stack.clear();
    m_stack.push_back(Range{0, a.size(), 0, b.size(), open});
    while (!m_stack.empty()) {
        const Range r = m_stack.back();
        m_stack.pop_back();
        open -= r.room;
        Block x;
        if (first) {
            x = *first; // the whole-range block, found already
            first = nullptr;
        } else {
            if (!prepared) {
                prepare(a, b);
                prepared = true;
            }
            x = longest(r.alo, r.ahi, r.blo, r.bhi, search);
        }
        if (x.k) {
            matched += x.k;
            if (r.alo < x.i && r.blo < x.j) {
                const std::size_t left = room(r.alo, x.i, r.blo, x.j);
                m_stack.push_back(Range{r.alo, x.i, r.blo, x.j, left});
                open += left;
            }
            if (x.i + x.k < r.ahi && x.j + x.k < r.bhi) {
                const std::size_t right = room(x.i + x.k, r.ahi, x.j + x.k, r.bhi);
                m_stack.push_back(Range{x.i + x.k, r.ahi, x.j + x.k, r.bhi, right});
                open += right;
            }
        }
        if (bounded && !could_beat(matched + open))
            return std::nullopt;
    }
    return matched;
}

namespace {

double ratio_of(std::size_t matched, std::size_t total) {
    // difflib's _calculate_ratio: 2.0 * matches / length, 1.0 for two empty sequences.
    return total ? 2.0 * static_cast<double>(matched) / static_cast<double>(total) : 1.0;
}

} // namespace

double Matcher::ratio(std::u32string_view a, std::u32string_view b) {
    return ratio_of(*run(a, b, 0.0, false, Search::Auto), a.size() + b.size());
}

std::optional<double> Matcher::ratio_above(std::u32string_view a, std::u32string_view b, double floor) {
    auto matched = run(a, b, floor, true, Search::Auto);
    if (!matched)
        return std::nullopt;
    return ratio_of(*matched, a.size() + b.size());
}

void Matcher::fix_first(std::u32string_view a) {
    m_fixed.assign(a);
    std::fill(std::begin(m_fixed_ascii), std::end(m_fixed_ascii), -1);
    m_fixed_wide.clear();
    m_fixed_sigma = 0;
    std::vector<std::int32_t>& ids = m_fixed_ids;
    ids.resize(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        ids[i] = intern(m_fixed_ascii, m_fixed_wide, m_fixed_sigma, a[i]);
    const std::size_t sigma = m_fixed_sigma;
    m_fixed_words = (a.size() + 63) / 64;
    m_fixed_masks.assign(sigma * m_fixed_words, 0);
    for (std::size_t i = 0; i < a.size(); ++i)
        m_fixed_masks[static_cast<std::size_t>(ids[i]) * m_fixed_words + i / 64] |= std::uint64_t{1} << (i % 64);
    m_fixed_built = false;
    m_walked = {};
}

// The automaton of the fixed sequence, built at its first use: comparisons that the subsequence bound
// rules out never need it.
void Matcher::build_fixed() {
    if (m_fixed_built)
        return;
    m_fixed_built = true;
    const std::size_t sigma = m_fixed_sigma;
    const std::size_t cap = 2 * m_fixed.size() + 1;
    m_fixed_next.assign(cap * sigma, -1);
    m_fixed_link.assign(cap, -1);
    m_fixed_len.assign(cap, 0);
    m_fixed_firstpos.assign(cap, 0);
    build_automaton(
        Automaton{m_fixed_next.data(), m_fixed_link.data(), m_fixed_len.data(), m_fixed_firstpos.data(), sigma},
        m_fixed_ids.data(), 0, m_fixed.size());
}

// The whole-range longest match of the fixed a against b. Walking b through a's automaton gives, at each
// j, the longest block ending there. Of the blocks of the greatest length L, difflib takes the earliest
// in a, then the earliest in b: the first occurrence in a of the length-L block ending at j is read
// from the automaton state that holds it.
Block Matcher::longest_fixed(std::u32string_view b) {
    build_fixed();
    m_walked = {};
    const Automaton sa{m_fixed_next.data(), m_fixed_link.data(), m_fixed_len.data(), m_fixed_firstpos.data(),
                       m_fixed_sigma};
    m_walk_state.resize(b.size());
    m_walk_len.resize(b.size());
    m_walk_ids.resize(b.size());
    m_walk_from = 0;
    std::int32_t v = 0;
    std::uint32_t len = 0;
    std::uint32_t longest = 0;
    for (std::size_t j = 0; j < b.size(); ++j) {
        const std::int32_t c = id_of(m_fixed_ascii, m_fixed_wide, b[j]);
        m_walk_ids[j] = c;
        walk_step(sa, c, v, len);
        m_walk_state[j] = v;
        m_walk_len[j] = len;
        longest = std::max(longest, len);
    }
    return earliest_block(0, b.size(), longest);
}

// Of the blocks of `longest` characters that end within [from, to) of the walk, the one that starts
// earliest in the fixed sequence (then earliest in the text), placed relative to `from`.
Block Matcher::earliest_block(std::size_t from, std::size_t to, std::uint32_t longest) const {
    Block best{0, 0, 0};
    if (longest == 0)
        return best;
    std::size_t best_i = m_fixed.size();
    for (std::size_t j = from + longest - 1; j < to; ++j) {
        if (m_walk_len[j] < longest)
            continue;
        std::int32_t u = m_walk_state[j];
        while (m_fixed_len[m_fixed_link[u]] >= longest)
            u = m_fixed_link[u];
        const std::size_t i = m_fixed_firstpos[u] + 1 - longest;
        if (i < best_i) {
            best_i = i;
            best = Block{i, j - from + 1 - longest, longest};
        }
    }
    return best;
}

void Matcher::walk_text(std::u32string_view text) {
    m_walked = text;
    m_walk_done = false;
    m_pass = Pass{};
    m_walk_ids.resize(text.size());
    for (std::size_t j = 0; j < text.size(); ++j)
        m_walk_ids[j] = id_of(m_fixed_ascii, m_fixed_wide, text[j]);
}

// The walk itself, at the first slice that needs a block.
void Matcher::walk_walked() {
    if (m_walk_done)
        return;
    m_walk_done = true;
    build_fixed();
    const Automaton sa{m_fixed_next.data(), m_fixed_link.data(), m_fixed_len.data(), m_fixed_firstpos.data(),
                       m_fixed_sigma};
    m_walk_state.resize(m_walked.size());
    m_walk_len.resize(m_walked.size());
    std::int32_t v = 0;
    std::uint32_t len = 0;
    for (std::size_t j = 0; j < m_walked.size(); ++j) {
        walk_step(sa, m_walk_ids[j], v, len);
        m_walk_state[j] = v;
        m_walk_len[j] = len;
    }
}

// longest_fixed of text[from, to) from the walk of the whole text: the longest block ending at j within
// the slice is the whole text's, cut at the slice's start, and the state that holds it lies on the
// suffix links of the whole text's state at j.
Block Matcher::longest_walked(std::size_t from, std::size_t to) {
    walk_walked();
    m_walk_from = from;
    std::uint32_t longest = 0;
    for (std::size_t j = from; j < to; ++j)
        longest = std::max(longest, std::min(m_walk_len[j], static_cast<std::uint32_t>(j - from + 1)));
    return earliest_block(from, to, longest);
}

// Length of the longest common subsequence of a[alo, ahi) (the fixed sequence) and b[blo, bhi) (as walked
// by longest_fixed), bit-parallel after Hyyro. Matching blocks never cross, so they form a common
// subsequence: this bounds what a range can still add.
std::size_t Matcher::common_subsequence(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) {
    if (alo >= ahi || blo >= bhi)
        return 0;
    const std::size_t w0 = alo / 64;
    const std::size_t w1 = (ahi + 63) / 64;
    const std::size_t words = w1 - w0;
    // Bits of a outside [alo, ahi) never match.
    auto range_bits = [&](std::size_t w) {
        std::uint64_t bits = ~std::uint64_t{0};
        const std::size_t first_bit = w * 64;
        if (alo > first_bit)
            bits &= ~std::uint64_t{0} << (alo - first_bit);
        if (ahi < first_bit + 64)
            bits &= (std::uint64_t{1} << (ahi - first_bit)) - 1;
        return bits;
    };
    m_row.assign(words, ~std::uint64_t{0});
    std::uint64_t* v = m_row.data();
    const std::uint64_t first_bits = range_bits(w0);
    const std::uint64_t last_bits = range_bits(w1 - 1);
    for (std::size_t j = blo; j < bhi; ++j) {
        const std::int32_t c = m_walk_ids[m_walk_from + j];
        if (c < 0)
            continue;
        const std::uint64_t* m = m_fixed_masks.data() + static_cast<std::size_t>(c) * m_fixed_words + w0;
        std::uint64_t carry = 0;
        for (std::size_t w = 0; w < words; ++w) {
            std::uint64_t mw = m[w];
            if (w == 0)
                mw &= first_bits;
            if (w + 1 == words)
                mw &= last_bits;
            const std::uint64_t x = v[w];
            const std::uint64_t t = x + (x & mw);
            const std::uint64_t sum = t + carry;
            carry = static_cast<std::uint64_t>(t < x) | static_cast<std::uint64_t>(sum < t);
            v[w] = sum | (x & ~mw);
        }
    }
    std::size_t matched = 0;
    for (std::size_t w = 0; w < words; ++w) {
        std::uint64_t zeros = ~v[w];
        if (w == 0)
            zeros &= first_bits;
        if (w + 1 == words)
            zeros &= last_bits;
        matched += static_cast<std::size_t>(__builtin_popcountll(zeros));
    }
    return matched;
}

std::optional<double> Matcher::ratio_above_fixed(std::u32string_view b, double floor) {
    const std::size_t total = m_fixed.size() + b.size();
    if (total == 0)
        return 1.0;
    if (!(2.0 * static_cast<double>(std::min(m_fixed.size(), b.size())) / static_cast<double>(total) > floor))
        return std::nullopt;
    return finish_fixed(b, longest_fixed(b), floor);
}

// The longest common subsequence of the fixed sequence and m_walked[pass from, to), bit-parallel as in
// common_subsequence: the pass runs on from where it stopped, and is begun afresh at `from` when asked
// or when it cannot run on to this slice.
std::size_t Matcher::subsequence_pass(std::size_t from, std::size_t to, bool afresh) {
    const std::size_t words = m_fixed_words;
    if (afresh || !m_pass.active || m_pass.from > from || m_pass.to > to) {
        m_pass_row.assign(words, ~std::uint64_t{0});
        m_pass = Pass{true, from, from};
    }
    std::uint64_t* v = m_pass_row.data();
    for (std::size_t j = m_pass.to; j < to; ++j) {
        const std::int32_t c = m_walk_ids[j];
        if (c < 0)
            continue;
        const std::uint64_t* m = m_fixed_masks.data() + static_cast<std::size_t>(c) * words;
        std::uint64_t carry = 0;
        for (std::size_t w = 0; w < words; ++w) {
            const std::uint64_t x = v[w];
            const std::uint64_t t = x + (x & m[w]);
            const std::uint64_t sum = t + carry;
            carry = static_cast<std::uint64_t>(t < x) | static_cast<std::uint64_t>(sum < t);
            v[w] = sum | (x & ~m[w]);
        }
    }
    m_pass.to = to;
    const std::size_t tail = m_fixed.size() % 64;
    const std::uint64_t last_bits = tail ? (std::uint64_t{1} << tail) - 1 : ~std::uint64_t{0};
    std::size_t matched = 0;
    for (std::size_t w = 0; w < words; ++w)
        matched += static_cast<std::size_t>(__builtin_popcountll(~v[w] & (w + 1 == words ? last_bits : ~0ull)));
    return matched;
}

std::optional<double> Matcher::ratio_above_slice(std::size_t from, std::size_t to, double floor, bool bound_first) {
    const std::u32string_view b = m_walked.substr(from, to - from);
    const std::size_t total = m_fixed.size() + b.size();
    if (total == 0)
        return 1.0;
    auto could_beat = [&](std::size_t m) { return 2.0 * static_cast<double>(m) / static_cast<double>(total) > floor; };
    if (!could_beat(std::min(m_fixed.size(), b.size())))
        return std::nullopt;
    // Matching blocks are a common subsequence. Slices of a scan overlap: a pass begun at an earlier
    // slice's start bounds this one too, so while it keeps ruling slices out each character is read
    // once; only when it fails is the slice's own subsequence found.
    if (bound_first) {
        if (!could_beat(subsequence_pass(from, to, false)))
            return std::nullopt;
        if (m_pass.from < from && !could_beat(subsequence_pass(from, to, true)))
            return std::nullopt;
    }
    return finish_fixed(b, longest_walked(from, to), floor);
}

std::optional<double> Matcher::finish_fixed(std::u32string_view b, const Block& first, double floor) {
    // The view must outlive run(): m_fixed is not touched there.
    const std::u32string_view a(m_fixed);
    auto matched = run(a, b, floor, true, Search::Auto, &first);
    if (!matched)
        return std::nullopt;
    return ratio_of(*matched, m_fixed.size() + b.size());
}

std::size_t Matcher::matched(std::u32string_view a, std::u32string_view b, Search search) {
    return *run(a, b, 0.0, false, search);
}

} // namespace gestalt

double detail::_ratio(std::u32string_view a, std::u32string_view b) {
    gestalt::Matcher matcher;
    return matcher.ratio(a, b);
}

double detail::_ratio(std::string_view a, std::string_view b) {
    return _ratio(text::to_u32(a), text::to_u32(b));
}

namespace {

struct Words {
    std::vector<std::size_t> starts;
    std::vector<std::size_t> ends;
};

// text::is_space, with ASCII decided here.
bool is_space(char32_t c) {
    if (c < 0x80)
        return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
    return text::is_space(c);
}

Words split_words(std::u32string_view s) {
    Words words;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_space(s[i]))
            ++i;
        if (i == s.size())
            break;
        words.starts.push_back(i);
        while (i < s.size() && !is_space(s[i]))
            ++i;
        words.ends.push_back(i);
    }
    return words;
}

std::size_t count_words(std::u32string_view s) {
    std::size_t count = 0;
    bool in_word = false;
    for (char32_t c : s) {
        const bool space = is_space(c);
        count += !space && !in_word;
        in_word = !space;
    }
    return count;
}

} // namespace

WindowText::WindowText(std::u32string_view k) : original(k) {
    const Words kw = split_words(k);
    words = kw.starts.size();
    joined.reserve(k.size());
    for (std::size_t n = 0; n < kw.starts.size(); ++n) {
        if (n)
            joined.push_back(U' ');
        starts.push_back(joined.size());
        joined.append(k.substr(kw.starts[n], kw.ends[n] - kw.starts[n]));
        ends.push_back(joined.size());
    }
    std::unordered_map<char32_t, std::int32_t> seen;
    ids.resize(joined.size());
    for (std::size_t n = 0; n < joined.size(); ++n)
        ids[n] = seen.try_emplace(joined[n], static_cast<std::int32_t>(seen.size())).first->second;
    alphabet.resize(seen.size());
    for (const auto& [c, id] : seen)
        alphabet[static_cast<std::size_t>(id)] = c;
}

std::size_t WindowText::phrase_hash(std::u32string_view text, std::size_t first, std::size_t last) const {
    return std::hash<std::u32string_view>{}(text.substr(first, last - first));
}

void WindowText::index_phrases() {
    phrases.clear();
    for (std::size_t n = 0; n + 3 <= words; ++n)
        phrases.emplace_back(phrase_hash(joined, starts[n], ends[n + 2]), n);
    std::sort(phrases.begin(), phrases.end());
}

WindowScan detail::_window_scan(std::u32string_view q, std::u32string_view k, std::size_t step) {
    return _window_scan(q, WindowText(k), step);
}

WindowScan detail::_window_scan(std::u32string_view q, const WindowText& kt, std::size_t step, double at_least) {
    const std::size_t w = count_words(q);
    // One matcher per thread, its buffers kept from scan to scan: a manuscript's check runs thousands
    // of short scans, and fix_first starts each afresh.
    thread_local gestalt::Matcher matcher;
    if (w == 0 && kt.words > 0) {
        // Windows of no words are empty texts.
        return q.empty() ? WindowScan{1.0, 0} : WindowScan{0.0, std::nullopt};
    }
    if (kt.words <= w) {
        if (at_least > 0) {
            matcher.fix_first(q);
            matcher.walk_text(kt.original);
            const auto r = matcher.ratio_above_slice(0, kt.original.size(), at_least - 1e-9, true);
            return WindowScan{r.value_or(0.0), std::nullopt};
        }
        return WindowScan{matcher.ratio(q, kt.original), std::nullopt};
    }

    // Character counts of q and of the current window, for difflib's quick_ratio bound, kept up to date
    // as the window slides. Ids are the joined text's; a character of q it lacks counts nowhere, and a
    // character of the window that q lacks never counts as common.
    // Held to at_least, windows meet the subsequence bound instead, which is never looser.
    const bool count_common = !(at_least > 0);
    std::vector<std::int32_t> have_q(count_common ? kt.alphabet.size() : 0, 0);
    for (char32_t c : count_common ? q : std::u32string_view()) {
        auto at = std::find(kt.alphabet.begin(), kt.alphabet.end(), c);
        if (at != kt.alphabet.end())
            ++have_q[static_cast<std::size_t>(at - kt.alphabet.begin())];
    }
    const std::vector<std::int32_t>& jid = kt.ids;
    std::vector<std::int32_t> have_w(have_q.size(), 0);
    std::size_t common = 0;
    auto add = [&](std::size_t from, std::size_t to) {
        for (std::size_t n = from; n < to; ++n)
            if (const std::size_t c = static_cast<std::size_t>(jid[n]); have_w[c]++ < have_q[c])
                ++common;
    };
    auto remove = [&](std::size_t from, std::size_t to) {
        for (std::size_t n = from; n < to; ++n)
            if (const std::size_t c = static_cast<std::size_t>(jid[n]); --have_w[c] < have_q[c])
                --common;
    };

    const std::size_t count = kt.words;
    const std::vector<std::size_t>& ws = kt.starts;
    const std::vector<std::size_t>& we = kt.ends;
    const std::u32string_view all(kt.joined);
    matcher.fix_first(q);
    matcher.walk_text(all);
    WindowScan best;
    // Windows below at_least are never scored (a little below it, so that a ratio equal to it is).
    const double low_floor = at_least > 0 ? at_least - 1e-9 : 0.0;
    std::size_t lo = ws[0];
    std::size_t hi = ws[0];
    for (std::size_t i = 0; i + w <= count; i += step) {
        const std::size_t from = ws[i];
        const std::size_t to = we[i + w - 1];
        // Slide the counted range [lo, hi) onto [from, to).
        if (count_common) {
            if (from >= hi) {
                remove(lo, hi);
                add(from, to);
            } else {
                remove(lo, from);
                add(hi, to);
            }
            lo = from;
            hi = to;
        }
        const double floor = std::max(best.score, low_floor);
        const double total = static_cast<double>(q.size() + (to - from));
        // difflib's real_quick_ratio and quick_ratio: a window they rule out cannot beat the floor.
        if (!(2.0 * static_cast<double>(std::min(q.size(), to - from)) / total > floor))
            continue;
        if (count_common && !(2.0 * static_cast<double>(common) / total > floor))
            continue;
        const auto r = matcher.ratio_above_slice(from, to, floor, at_least > 0);
        if (r && *r > best.score) {
            best.score = *r;
            best.window = i;
        }
        if (best.score > 0.985)
            break;
    }
    return best;
}

namespace {

// The longest common subsequence of q and a stretch of text that grows one character at a time, kept
// bit-parallel over q: the zero bits of the row are q's characters matched so far. Row is a fixed array
// of lanes for the usual short quotation, a vector for longer ones.
template <typename Row> class Subsequence {
public:
    Subsequence(const std::uint64_t* masks, std::size_t q_size, Row row)
        : m_masks(masks), m_q_size(q_size), m_row(std::move(row)),
          m_last(q_size % 64 == 0 ? ~std::uint64_t{0} : (std::uint64_t{1} << (q_size % 64)) - 1) {
        reset();
    }
    void reset() { std::fill(m_row.begin(), m_row.end(), ~std::uint64_t{0}); }
    void push(std::int32_t id) {
        const std::uint64_t* m = m_masks + static_cast<std::size_t>(id) * m_row.size();
        std::uint64_t carry = 0;
        for (std::size_t l = 0; l < m_row.size(); ++l) {
            const std::uint64_t v = m_row[l];
            const std::uint64_t partial = v + (v & m[l]);
            const std::uint64_t sum = partial + carry;
            carry = static_cast<std::uint64_t>(partial < v) | static_cast<std::uint64_t>(sum < partial);
            m_row[l] = sum | (v & ~m[l]);
        }
    }
    std::size_t length() const {
        std::size_t ones = 0;
        for (std::size_t l = 0; l + 1 < m_row.size(); ++l)
            ones += static_cast<std::size_t>(std::popcount(m_row[l]));
        ones += static_cast<std::size_t>(std::popcount(m_row.back() & m_last));
        return m_q_size - ones;
    }

private:
    const std::uint64_t* m_masks;
    std::size_t m_q_size;
    Row m_row;
    std::uint64_t m_last;
};

// What every window of one scan is held to: q, its characters as masks over the text's alphabet, and
// the matcher with q fixed.
struct ReachScan {
    std::u32string_view q;
    const WindowText& kt;
    std::size_t w;
    double floor; // a little below the reach, so that a ratio equal to it is never ruled out
    double reach;
    std::vector<std::uint64_t> masks;
    gestalt::Matcher matcher;

    bool window_reaches(std::size_t from, std::size_t to) {
        const auto r = matcher.ratio_above_fixed(std::u32string_view(kt.joined).substr(from, to - from), floor);
        return r && *r >= reach;
    }
};

// Whether some window reaches, every window in order.
//
// Most windows of a long text are far from q, so each is first held to bounds that cost less than its
// ratio: its length, then the longest common subsequence of q and a stretch of text that holds it (the
// matching blocks are one common subsequence, in order on both sides). That subsequence comes from one
// pass that runs on from some earlier window's start: a stretch holding the window bounds it as well, so
// while the pass keeps ruling windows out each character of the text is read once. Only when that
// looser bound fails is the pass begun afresh at the window's own start.
template <typename Row> bool any_window_reaches(ReachScan& scan, Row row) {
    const WindowText& kt = scan.kt;
    Subsequence<Row> pass(scan.masks.data(), scan.q.size(), std::move(row));
    const double q_size = static_cast<double>(scan.q.size());
    std::size_t pass_from = 0;
    std::size_t pass_to = 0;
    bool passing = false;
    auto run_to = [&](std::size_t to) {
        for (; pass_to < to; ++pass_to)
            pass.push(kt.ids[pass_to]);
        return static_cast<double>(pass.length());
    };
    for (std::size_t i = 0; i + scan.w <= kt.words; ++i) {
        const std::size_t from = kt.starts[i];
        const std::size_t to = kt.ends[i + scan.w - 1];
        const double length = static_cast<double>(to - from);
        const double bar = scan.floor * (q_size + length);
        if (!(2.0 * std::min(q_size, length) > bar))
            continue;
        if (!passing) {
            pass.reset();
            pass_from = pass_to = from;
            passing = true;
        }
        if (!(2.0 * run_to(to) > bar))
            continue;
        if (pass_from < from) {
            pass.reset();
            pass_from = pass_to = from;
            if (!(2.0 * run_to(to) > bar))
                continue;
        }
        if (scan.window_reaches(from, to))
            return true;
    }
    return false;
}

// A quotation that reaches some window usually shares a phrase with it, in the same place: the windows
// that line up with a phrase of q found in the text are tried before all the others. Only a faster yes;
// a no still needs every window.
bool a_phrase_window_reaches(ReachScan& scan) {
    const WindowText& kt = scan.kt;
    const Words qw = split_words(scan.q);
    const std::size_t last_start = kt.words - scan.w;
    // A phrase found in many places says little about where q is; a few tries are enough.
    constexpr std::size_t MOST_PLACES = 4;
    constexpr std::size_t MOST_TRIES = 12;
    std::vector<std::size_t> tried;
    for (std::size_t j = 0; j + 3 <= qw.starts.size() && tried.size() < MOST_TRIES; ++j) {
        const std::size_t hash = kt.phrase_hash(scan.q, qw.starts[j], qw.ends[j + 2]);
        const auto [lo, hi] = std::equal_range(kt.phrases.begin(), kt.phrases.end(), std::pair{hash, std::size_t{0}},
                                               [](const auto& a, const auto& b) { return a.first < b.first; });
        if (lo == hi || hi - lo > static_cast<std::ptrdiff_t>(MOST_PLACES))
            continue;
        for (auto at = lo; at != hi && tried.size() < MOST_TRIES; ++at) {
            const std::size_t start = std::min(at->second >= j ? at->second - j : 0, last_start);
            if (std::find(tried.begin(), tried.end(), start) != tried.end())
                continue;
            tried.push_back(start);
            if (scan.window_reaches(kt.starts[start], kt.ends[start + scan.w - 1]))
                return true;
        }
    }
    return false;
}

// Whether some window of kt (as many words as q) has a ratio of at least `reach` with q.
bool reaches_window(std::u32string_view q, const WindowText& kt, double reach) {
    const std::size_t w = split_words(q).starts.size();
    if (w == 0 && kt.words > 0)
        return q.empty(); // windows of no words are empty texts
    if (kt.words <= w) {
        gestalt::Matcher matcher;
        return matcher.ratio(q, kt.original) >= reach;
    }
    ReachScan scan{q, kt, w, reach - 1e-9, reach, {}, {}};
    const std::size_t lanes = (q.size() + 63) / 64;
    scan.masks.assign(kt.alphabet.size() * lanes, 0);
    for (std::size_t n = 0; n < q.size(); ++n) {
        auto at = std::find(kt.alphabet.begin(), kt.alphabet.end(), q[n]);
        if (at != kt.alphabet.end())
            scan.masks[static_cast<std::size_t>(at - kt.alphabet.begin()) * lanes + n / 64] |= std::uint64_t{1}
                                                                                               << (n % 64);
    }
    scan.matcher.fix_first(q);
    if (!kt.phrases.empty() && a_phrase_window_reaches(scan))
        return true;
    switch (lanes) {
    case 1:
        return any_window_reaches(scan, std::array<std::uint64_t, 1>{});
    case 2:
        return any_window_reaches(scan, std::array<std::uint64_t, 2>{});
    case 3:
        return any_window_reaches(scan, std::array<std::uint64_t, 3>{});
    default:
        return any_window_reaches(scan, std::vector<std::uint64_t>(lanes));
    }
}

} // namespace

bool detail::_reaches(std::string_view q, std::string_view k, const WindowText& kt, double reach) {
    if (q.empty() || k.empty())
        return false;
    // k is long and read once per quotation: a skipping search rather than find's character by character.
    if (std::search(k.begin(), k.end(), std::boyer_moore_horspool_searcher(q.begin(), q.end())) != k.end() ||
        q.find(k) != std::string_view::npos)
        return true;
    return reaches_window(text::to_u32(q), kt, reach);
}

namespace {

constexpr double OK_SCORE = 0.92;
constexpr double MISMATCH_SCORE = 0.55;

WindowMatch verdict_of(double score) {
    if (score >= OK_SCORE)
        return WindowMatch{Verdict::Ok, score};
    if (score >= MISMATCH_SCORE)
        return WindowMatch{Verdict::Mismatch, score};
    return WindowMatch{Verdict::No, score};
}

} // namespace

WindowMatch detail::_best_window_match(std::string_view q, std::string_view k) {
    if (q.empty() || k.empty())
        return WindowMatch{Verdict::No, 0.0};
    if (k.find(q) != std::string_view::npos || q.find(k) != std::string_view::npos)
        return WindowMatch{Verdict::Ok, 1.0};
    return verdict_of(_window_scan(text::to_u32(q), text::to_u32(k)).score);
}

WindowMatch window_verdict(std::string_view q, std::u32string_view q32, std::string_view k, const WindowText& kt) {
    if (q.empty() || k.empty())
        return WindowMatch{Verdict::No, 0.0};
    if (k.find(q) != std::string_view::npos || q.find(k) != std::string_view::npos)
        return WindowMatch{Verdict::Ok, 1.0};
    return verdict_of(_window_scan(q32, kt, 1, MISMATCH_SCORE).score);
}

} // namespace orvant::verify
