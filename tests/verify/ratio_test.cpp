// The gestalt ratio against a table computed once with Python's difflib (make_ratio_table.py beside it).

#include "core/files.h"
#include "core/json_text.h"
#include "core/text.h"
#include "verify/gestalt.h"
#include "verify/orvant_verify.h"

#include <gtest/gtest.h>
#include <random>

namespace orvant::verify {

using namespace detail;
namespace {

const Json& table() {
    static const Json t = [] {
        auto raw = files::read_text(std::string(ORVANT_TEST_DATA_DIR) + "/verify/ratio_table.json");
        if (!raw)
            throw std::runtime_error("ratio_table.json is missing");
        return Json::parse(*raw);
    }();
    return t;
}

std::string shown(const std::string& s) {
    return s.size() > 60 ? s.substr(0, 60) + "..." : s;
}

TEST(Ratio, EqualsDifflibOnTheTable) {
    const Json& rows = table().at("ratio");
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        const std::string a = row.at("a"), b = row.at("b");
        SCOPED_TRACE("a=\"" + shown(a) + "\" b=\"" + shown(b) + "\"");
        // Exact equality: the same matched total gives the same double.
        EXPECT_EQ(_ratio(a, b), row.at("ratio").get<double>());
    }
}

TEST(Ratio, BothLongestMatchSearchesFindTheSameBlocks) {
    // The automaton takes over from the position lists on large ranges, and the fixed first sequence's
    // automaton finds the first block of a scan (walking each window, or the whole text once); on every
    // table pair and on random texts with many ties all must give difflib's total.
    gestalt::Matcher matcher, fixed;
    for (const auto& row : table().at("ratio")) {
        const auto a = text::to_u32(row.at("a").get<std::string>());
        const auto b = text::to_u32(row.at("b").get<std::string>());
        SCOPED_TRACE("a=\"" + shown(row.at("a")) + "\"");
        EXPECT_EQ(matcher.matched(a, b, gestalt::Search::Table), matcher.matched(a, b, gestalt::Search::Automaton));
    }
    std::mt19937 rng(7);
    for (int n = 0; n < 300; ++n) {
        const std::u32string alphabet = n % 3 == 0 ? U"ab" : n % 3 == 1 ? U"abc d" : U"é中 x";
        std::uniform_int_distribution<std::size_t> len(0, 200), pick(0, alphabet.size() - 1);
        std::u32string a, b;
        for (std::size_t i = len(rng); i > 0; --i)
            a.push_back(alphabet[pick(rng)]);
        for (std::size_t i = len(rng); i > 0; --i)
            b.push_back(alphabet[pick(rng)]);
        SCOPED_TRACE("random case " + std::to_string(n));
        const std::size_t table = matcher.matched(a, b, gestalt::Search::Table);
        EXPECT_EQ(table, matcher.matched(a, b, gestalt::Search::Automaton));
        fixed.fix_first(a);
        EXPECT_EQ(fixed.ratio_above_fixed(b, -1.0), matcher.ratio(a, b));
        // b as a slice of a longer text walked once, after a piece of a: blocks that run on across the
        // slice's start must be cut there.
        const std::u32string text = a.substr(a.size() / 2) + b + a.substr(0, a.size() / 3);
        const std::size_t from = a.size() - a.size() / 2;
        fixed.walk_text(text);
        EXPECT_EQ(fixed.ratio_above_slice(from, from + b.size(), -1.0, true), matcher.ratio(a, b));
    }
}

TEST(Ratio, BoundedRatioGivesUpOnlyWhenItCannotBeatTheFloor) {
    gestalt::Matcher matcher, fixed;
    for (const auto& row : table().at("ratio")) {
        const auto a = text::to_u32(row.at("a").get<std::string>());
        const auto b = text::to_u32(row.at("b").get<std::string>());
        const double exact = row.at("ratio");
        for (double floor : {-1.0, 0.0, 0.3, 0.5, exact, 0.9, 0.99}) {
            SCOPED_TRACE("a=\"" + shown(row.at("a")) + "\" floor " + std::to_string(floor));
            const auto r = matcher.ratio_above(a, b, floor);
            if (r)
                EXPECT_EQ(*r, exact);
            else
                EXPECT_LE(exact, floor);
            // The same through the automaton of a fixed first sequence.
            fixed.fix_first(a);
            const auto f = fixed.ratio_above_fixed(b, floor);
            if (f)
                EXPECT_EQ(*f, exact);
            else
                EXPECT_LE(exact, floor);
        }
    }
}

// Slices compared in the order of a scan reuse what was learnt about the ones before: a slice is given
// up only when it cannot beat the floor, and otherwise scores exactly.
TEST(Ratio, BoundedSlicesOfOneWalkedText) {
    gestalt::Matcher matcher, fixed;
    std::mt19937 rng(11);
    for (int n = 0; n < 60; ++n) {
        const std::u32string alphabet = n % 2 ? U"abcdefgh " : U"ab c";
        std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
        std::u32string a, text;
        for (std::size_t i = 30 + static_cast<std::size_t>(n); i > 0; --i)
            a.push_back(alphabet[pick(rng)]);
        for (std::size_t i = 400; i > 0; --i)
            text.push_back(alphabet[pick(rng)]);
        fixed.fix_first(a);
        fixed.walk_text(text);
        const double floor = 0.3 + 0.01 * static_cast<double>(n % 40);
        const bool bound_first = n % 3 != 0;
        auto check = [&](std::size_t from, std::size_t to) {
            SCOPED_TRACE("case " + std::to_string(n) + " slice " + std::to_string(from) + ".." + std::to_string(to));
            const double exact = matcher.ratio(a, std::u32string_view(text).substr(from, to - from));
            const auto r = fixed.ratio_above_slice(from, to, floor, bound_first);
            if (r)
                EXPECT_EQ(*r, exact);
            else
                EXPECT_LE(exact, floor);
        };
        for (std::size_t from = 0; from + a.size() <= text.size(); from += 1 + from % 3)
            check(from, from + a.size() - from % 5);
        // Out of a scan's order, too: back, and a slice holding the one before.
        for (std::size_t from = text.size() - a.size(); from > 20; from -= 20) {
            check(from, from + a.size() - from % 7);
            check(from - 9, std::min(text.size(), from + a.size() - from % 7 + 1));
        }
    }
}

TEST(WindowScan, SameScoreAndWinningWindowAsAPlainScan) {
    const Json& rows = table().at("window");
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        const std::string q = row.at("q"), k = row.at("k");
        SCOPED_TRACE("q=\"" + shown(q) + "\" k=\"" + shown(k) + "\"");
        const WindowScan scan = _window_scan(text::to_u32(q), text::to_u32(k));
        EXPECT_EQ(scan.score, row.at("score").get<double>());
        if (row.at("window").is_null())
            EXPECT_FALSE(scan.window.has_value());
        else
            EXPECT_EQ(scan.window, row.at("window").get<std::size_t>());
    }
}

TEST(WindowMatch, Verdicts) {
    const std::string verse = _norm("For God so loved the world, that he gave his only begotten Son, that whosoever "
                                    "believeth in him should not perish, but have everlasting life.");
    struct Case {
        const char* quote;
        Verdict verdict;
        double low, high;
    } cases[] = {
        {"For God so loved the world, that he gave his only begotten Son.", Verdict::Ok, 1.0, 1.0},
        {"For God so loved the planet, that he gave his one and only child.", Verdict::Mismatch, 0.70, 0.72},
        {"Blessed are the poor in spirit: for theirs is the kingdom of heaven.", Verdict::No, 0.0, 0.55},
        {"", Verdict::No, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quote);
        const WindowMatch m = _best_window_match(_norm(c.quote), verse);
        EXPECT_EQ(m.verdict, c.verdict);
        EXPECT_GE(m.score, c.low);
        EXPECT_LE(m.score, c.high);
    }
    // The whole verse inside a longer quotation is also a match.
    EXPECT_EQ(_best_window_match(verse + " amen", verse).verdict, Verdict::Ok);
}

// The Scripture check's verdict leaves windows that cannot reach a mismatch unscored: the verdict is
// always the full scan's, and so is the score of every verdict but "no".
TEST(WindowMatch, VerdictWithoutHopelessWindowsAgreesWithTheFullScan) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& row : table().at("window"))
        pairs.emplace_back(row.at("q"), row.at("k"));
    const std::string verse = _norm("For God so loved the world, that he gave his only begotten Son, that whosoever "
                                    "believeth in him should not perish, but have everlasting life.");
    for (const char* quote : {"For God so loved the planet, that he gave his one and only child.",
                              "Blessed are the poor in spirit: for theirs is the kingdom of heaven.",
                              "that whosoever believeth in him should not perish but have life everlasting",
                              "For God so loved the world, that he gave his only begotten Son, that whosoever "
                              "believeth in him should not perish, but have everlasting life, amen and amen."})
        pairs.emplace_back(_norm(quote), verse);
    // Exactly at the mismatch threshold (2 * 11 / 40), and just under it, compared whole and in windows.
    for (const char* k : {"abcdefghijkyyyyyyyyy", "zzz abcdefghijkyyyyyyyyy qqq", "abcdefghijyyyyyyyyyy",
                          "zzz abcdefghijyyyyyyyyyy qqq"})
        pairs.emplace_back("abcdefghijkxxxxxxxxx", k);
    for (const auto& [q, k] : pairs) {
        SCOPED_TRACE("q=\"" + shown(q) + "\" k=\"" + shown(k) + "\"");
        const WindowMatch full = _best_window_match(q, k);
        const WindowMatch fast = window_verdict(q, text::to_u32(q), k, WindowText(text::to_u32(k)));
        EXPECT_EQ(fast.verdict, full.verdict);
        if (full.verdict != Verdict::No) {
            EXPECT_EQ(fast.score, full.score);
        }
    }
    EXPECT_EQ(_best_window_match("abcdefghijkxxxxxxxxx", "zzz abcdefghijkyyyyyyyyy qqq").verdict, Verdict::Mismatch);
    EXPECT_EQ(_best_window_match("abcdefghijkxxxxxxxxx", "zzz abcdefghijyyyyyyyyyy qqq").verdict, Verdict::No);
}

TEST(Norm, KeepsOnlyLettersDigitsAndSingleBlanks) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  For God so LOVED the world;\n\tthat he…  ", "for god so loved the world that he"},
        {"mother’s womb — “born again”", "mother s womb born again"},
        {"Café, naïve 3:16!", "caf na ve 3 16"},
        // Case mappings outside ASCII that give ASCII letters, between plain letters.
        {"\u212aing OF \u212aINGS", "king of kings"},
        {"\u0130saiah", "i saiah"},
        {"\u03a3\u039f\u03a6\u0399\u0391\u03a3 wisdom", "wisdom"},
        {"ALL\u00a0CAPS\u2019S", "all caps s"},
        {"", ""},
        {"?!", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(_norm(c.in), c.out);
    }
}

} // namespace
} // namespace orvant::verify
