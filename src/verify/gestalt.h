#pragma once

// The gestalt matcher behind _ratio. Kept apart so tests and the benchmark can drive both longest-match
// searches directly.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvant::verify::gestalt {

struct Block {
    std::size_t i = 0;
    std::size_t j = 0;
    std::size_t k = 0;
};

enum class Search { Auto, Table, Automaton };

// Reusable workspace: one per thread of work, never shared.
class Matcher {
public:
    // The ratio of a against b.
    double ratio(std::u32string_view a, std::u32string_view b);
    // The ratio when it may exceed `floor`; absent as soon as the blocks found so far and the room left
    // prove it cannot.
    std::optional<double> ratio_above(std::u32string_view a, std::u32string_view b, double floor);
    // Many comparisons of one first sequence: fix it once, then compare it with each second sequence.
    // Its automaton finds the first, widest longest match of every comparison in one walk of b.
    void fix_first(std::u32string_view a);
    std::optional<double> ratio_above_fixed(std::u32string_view b, double floor);
    // Many second sequences that are slices of one text: walk the text through the fixed sequence's
    // automaton once, then compare the fixed sequence with text[from, to) for each slice. The slices
    // are those of the last walk_text until the next fix_first, walk_text or ratio_above_fixed.
    // With bound_first, each slice is first held to its longest common subsequence with the fixed
    // sequence: worth it when the floor is high enough to rule most slices out.
    void walk_text(std::u32string_view text);
    std::optional<double> ratio_above_slice(std::size_t from, std::size_t to, double floor, bool bound_first);
    // Every matching block's total length, with the given longest-match search (tests compare them).
    std::size_t matched(std::u32string_view a, std::u32string_view b, Search search);

private:
    std::optional<std::size_t> run(std::u32string_view a, std::u32string_view b, double floor, bool bounded,
                                   Search search, const Block* first = nullptr);
    Block longest_fixed(std::u32string_view b);
    Block longest_walked(std::size_t from, std::size_t to);
    Block earliest_block(std::size_t from, std::size_t to, std::uint32_t longest) const;
    void build_fixed();
    void walk_walked();
    std::optional<double> finish_fixed(std::u32string_view b, const Block& first, double floor);
    std::size_t common_subsequence(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi);
    void prepare(std::u32string_view a, std::u32string_view b);
    Block longest(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi, Search search);
    Block longest_table(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi);
    Block longest_automaton(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi);

    // Characters of b as dense ids; characters of a that b lacks are -1.
    std::vector<std::int32_t> m_a;
    std::vector<std::int32_t> m_b;
    std::size_t m_sigma = 0;
    std::int32_t m_ascii[128];
    std::unordered_map<char32_t, std::int32_t> m_wide;
    // Positions of each id in b, ascending (difflib's b2j).
    std::vector<std::uint32_t> m_offsets;
    std::vector<std::uint32_t> m_positions;
    // Two rows of run lengths, valid where the stamp says so (difflib's j2len dictionaries).
    std::vector<std::uint32_t> m_len[2];
    std::vector<std::uint64_t> m_stamp[2];
    std::uint64_t m_epoch = 1;
    // Suffix automaton of a b range.
    std::vector<std::int32_t> m_next;
    std::vector<std::int32_t> m_link;
    std::vector<std::uint32_t> m_state_len;
    std::vector<std::uint32_t> m_firstpos;
    // Suffix automaton of the fixed first sequence, over its own character ids.
    std::u32string m_fixed;
    std::size_t m_fixed_sigma = 0;
    std::int32_t m_fixed_ascii[128];
    std::unordered_map<char32_t, std::int32_t> m_fixed_wide;
    std::vector<std::int32_t> m_fixed_next;
    std::vector<std::int32_t> m_fixed_link;
    std::vector<std::uint32_t> m_fixed_len;
    std::vector<std::uint32_t> m_fixed_firstpos;
    std::vector<std::int32_t> m_fixed_ids;
    bool m_fixed_built = false;               // its automaton
    bool m_walk_done = false;                 // the walk of m_walked through it
    std::vector<std::uint64_t> m_fixed_masks; // per id: the positions of a holding it, as bits
    std::size_t m_fixed_words = 0;
    std::vector<std::int32_t> m_walk_ids; // b (or the walked text) as the fixed sequence's ids
    std::size_t m_walk_from = 0;          // where b starts in them
    std::vector<std::uint64_t> m_row;
    std::vector<std::int32_t> m_walk_state;
    std::vector<std::uint32_t> m_walk_len;
    std::u32string_view m_walked; // the text of walk_text
    // A pass of the longest common subsequence of the fixed sequence and m_walked from `from`, as far
    // as `to`: a bound for every slice inside that range.
    struct Pass {
        bool active = false;
        std::size_t from = 0, to = 0;
    } m_pass;
    std::vector<std::uint64_t> m_pass_row;
    std::size_t subsequence_pass(std::size_t from, std::size_t to, bool afresh);
    struct Range {
        std::size_t alo, ahi, blo, bhi;
        std::size_t room; // the most this range can still add
    };
    std::vector<Range> m_stack;
};

} // namespace orvant::verify::gestalt
