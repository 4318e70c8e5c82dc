/*
 * Holds Regex to the results of Python's re module, from character classes and empty matches to
 * templates and flags, then checks broken UTF-8, very long texts and use from several threads.
 * Matches carry byte offsets, so spans converts them to code points before they are compared with
 * Python's numbers. Errors in a pattern or template are expected as OrvantError, while a failed
 * match is an empty optional or false.
 */
#include "core/error.h"
#include "core/regex.h"
#include "core/text.h"

#include <gtest/gtest.h>
#include <thread>

using orvant::Match;
using orvant::OrvantError;
using orvant::Regex;

namespace {

// Spans in code points, the way Python reports them.
std::vector<std::pair<std::size_t, std::size_t>> spans(const Regex& re, std::string_view subject) {
    // In "un café noir" the word ends at byte 8 but at code point 7, because é takes two bytes in
    // UTF-8.
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (const Match& m : re.find_all(subject))
        out.emplace_back(orvant::text::byte_to_cp(subject, m.start()), orvant::text::byte_to_cp(subject, m.end()));
    return out;
}

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

// Both \w and \d follow Unicode, not ASCII. In the combining-mark case e is code point 0, the mark
// 1, t 2 and é 3, so the mark splits the text into {0, 1} and {2, 4}.
TEST(Regex, UnicodeWordBoundariesAndWordCharacters) {
    struct Case {
        const char* pattern;
        const char* subject;
        Spans expected;
    };
    // Expected spans from Python's re.finditer.
    const Case cases[] = {
        {R"(\bgrace\b)", "saving grace.", {{7, 12}}},
        {R"(\bgrace\b)", "disgraceful", {}},
        {R"(\bχάρις\b)", "ἡ χάρις τοῦ", {{2, 7}}},
        {R"(\bcafé\b)", "un café noir", {{3, 7}}},
        {R"(\w+)", "naïve café", {{0, 5}, {6, 10}}},
        // A combining mark is not a word character.
        {R"(\w+)", "e\u0301t\u00e9", {{0, 1}, {2, 4}}},
        {R"(\d+)", "verse \u0663\u0664", {{6, 8}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern + std::string(" / ") + c.subject);
        EXPECT_EQ(spans(Regex(c.pattern), c.subject), c.expected);
    }
}

// An empty match may directly follow a non-empty one: in "abxd", x* takes the x at {2, 3} and then
// matches empty at 3. After an empty match a non-empty one may still start at the same place, so
// |a on "a" gives {0, 0} and then {0, 1}.
TEST(Regex, EmptyMatchesFollowPython) {
    struct Case {
        const char* pattern;
        const char* subject;
        Spans found;
        const char* replaced;
        std::vector<std::string> parts;
    };
    // Expected values from Python 3 finditer, sub(p, "-", s) and split.
    const Case cases[] = {
        {"x*", "abxd", {{0, 0}, {1, 1}, {2, 3}, {3, 3}, {4, 4}}, "-a-b--d-", {"", "a", "b", "", "d", ""}},
        {"", "abc", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, "-a-b-c-", {"", "a", "b", "c", ""}},
        {"|a", "a", {{0, 0}, {0, 1}, {1, 1}}, "---", {"", "", "", ""}},
        {"a|", "ba", {{0, 0}, {1, 2}, {2, 2}}, "-b--", {"", "b", "", ""}},
        {R"(\b)", "a b", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, "-a- -b-", {"", "a", " ", "b", ""}},
        // Advancing after an empty match steps over a whole character.
        {"x*", "é😀", {{0, 0}, {1, 1}, {2, 2}}, "-é-😀-", {"", "é", "😀", ""}},
        {R"(,\s*)", "a, b,c,", {{1, 3}, {4, 5}, {6, 7}}, "a-b-c-", {"a", "b", "c", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern + std::string(" / ") + c.subject);
        Regex re(c.pattern);
        EXPECT_EQ(spans(re, c.subject), c.found);
        // Replacing and splitting must agree with the matches found: each becomes one dash and one
        // cut, so the five matches in "abxd" give five dashes and six parts.
        EXPECT_EQ(re.replace(c.subject, "-"), c.replaced);
        EXPECT_EQ(re.split(c.subject), c.parts);
    }
}

TEST(Regex, ReplacementTemplates) {
    Regex pair(R"((?P<w>\w+) (\w+))");
    EXPECT_EQ(pair.replace("hello world", R"(\2 \g<w> \g<0>!\\)"), R"(world hello hello world!\)");
    EXPECT_EQ(pair.replace("a b c d e f", R"(\g<2>\g<1>)", 2), "ba dc e f");
    EXPECT_EQ(Regex("(a)|b").replace("ab", R"([\1])"), "[a][]");
    EXPECT_EQ(Regex("a").replace("xa", R"(\n\t)"), "x\n\t");
    EXPECT_EQ(Regex(R"(\d+)").replace("v1 v22", [](const Match& m) { return "<" + std::string(m.view()) + ">"; }),
              "v<1> v<22>");
    // The pattern has two groups, so \3 names none. The others are an unknown name, an unclosed
    // \g<, an unknown escape and a lone trailing backslash.
    for (const char* bad : {R"(\3)", R"(\g<nope>)", R"(\g<1)", R"(\q)", "\\"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(pair.replace("hello world", bad), OrvantError);
    }
}

TEST(Regex, AnchorsFlagsAndGroups) {
    // \Z is the very end of the text, not "before a final newline".
    EXPECT_FALSE(Regex(R"(end\Z)").test("the end\n"));
    EXPECT_TRUE(Regex(R"(end\Z)").test("the end"));
    EXPECT_TRUE(Regex(R"(end$)").test("the end\n"));
    // The class starts with an escaped backslash, so the Z after it is a plain letter and not the
    // anchor.
    EXPECT_TRUE(Regex(R"([\\Z]+)").fullmatch("\\Z").has_value());

    EXPECT_TRUE(Regex("GRACE", Regex::IgnoreCase).test("saving grace"));
    EXPECT_TRUE(Regex("(?i)χάρις").test("ΧΆΡΙΣ"));
    EXPECT_EQ(Regex("^b", Regex::Multiline).find_all("a\nb\nb").size(), 2u);
    // A multiline ^ also matches after the final newline.
    EXPECT_EQ(spans(Regex("(?m)^"), "a\n"), (Spans{{0, 0}, {2, 2}}));
    // As in Python, \x1c counts as whitespace, so it forms one run with the space after it and
    // gives a single underscore.
    EXPECT_EQ(Regex(R"(\s+)").replace("a\x1c b\u3000c", "_"), "a_b_c");
    EXPECT_EQ(Regex(R"([^\s]+)").find_all("a\x1c b").size(), 2u);
    EXPECT_TRUE(Regex("a.b", Regex::DotAll).test("a\nb"));
    EXPECT_FALSE(Regex("a.b").test("a\nb"));
    EXPECT_TRUE(Regex("a b  # comment", Regex::Verbose).fullmatch("ab").has_value());
    EXPECT_EQ(Regex("a{,2}").search("aaa")->view(), "aa");
    EXPECT_TRUE(Regex(R"([\u2018\u2019]q\U0001F600)").fullmatch("\u2019q😀"));
    EXPECT_TRUE(Regex(R"(\\u2019)").fullmatch("\\u2019"));

    Regex verse(R"((?P<book>\w+) (?P<ch>\d+)(?::(?P<v>\d+))?)");
    auto m = verse.search("see John 3 now");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->str("book"), "John");
    EXPECT_EQ(m->str("ch"), "3");
    // The verse group is optional and unset here: it has no position, yet group_count still
    // includes it. An unknown name gives empty text from str and -1 from group_index.
    EXPECT_FALSE(m->matched(verse.group_index("v")));
    EXPECT_EQ(m->start(3), std::string_view::npos);
    EXPECT_EQ(m->str("missing"), "");
    EXPECT_EQ(m->group_count(), 3);
    EXPECT_EQ(verse.group_index("nope"), -1);

    // match() is anchored at `from`; fullmatch backtracks into a longer alternative.
    Regex word(R"(\w+)");
    EXPECT_FALSE(word.match(" x").has_value());
    EXPECT_EQ(word.match(" xy", 1)->view(), "xy");
    EXPECT_EQ(word.search("ab cd", 2)->view(), "cd");
    EXPECT_TRUE(Regex("a|ab").fullmatch("ab").has_value());
    EXPECT_FALSE(Regex("a").fullmatch("ab").has_value());
    EXPECT_THROW(Regex("(unclosed"), OrvantError);
}

TEST(Regex, InvalidUtf8SubjectIsSafe) {
    Regex word(R"(\w+)");
    // The literal is split because c and d are hex digits and would be read as part of \xfe. Its
    // last two bytes begin a three-byte character that is cut short.
    const std::string bad = "ab\xff\xfe"
                            "cd\xe2\x82";
    std::vector<std::string> words;
    for (const Match& m : word.find_all(bad))
        words.emplace_back(m.view());
    EXPECT_EQ(words, (std::vector<std::string>{"ab", "cd"}));
    EXPECT_EQ(Regex("x*").find_all("\xff\xff").size(), 3u);
}

TEST(Regex, RepeatedGroupsOverLongTexts) {
    // Each repetition of a group keeps a backtracking frame: far more than the default JIT stack holds.
    std::string book;
    for (int i = 0; i < 200000; ++i)
        book += "line " + std::to_string(i) + " of the book\n";
    // With (?s) the dot takes newlines too, so the group repeats once per character, over four
    // million times.
    auto whole = Regex(R"((?s)(a|b|.)*)").match(book);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->end(), book.size());
    auto tail = Regex(R"(((?:\w|\s)+)\Z)").search(book);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->start(), 0u);
}

TEST(Regex, OneRegexServesManyThreads) {
    Regex re(R"((\w+)@(\w+))");
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                std::string s = "u" + std::to_string(t) + "@h" + std::to_string(i);
                // The anchored forms are built on first use, possibly by several threads at once.
                auto m = i % 3 == 0 ? re.search(s) : i % 3 == 1 ? re.match(s) : re.fullmatch(s);
                if (!m || m->str(2) != "h" + std::to_string(i))
                    ++wrong;
            }
        });
    // The joins must come before the check, and before re and wrong, which the threads hold by
    // reference, go out of scope.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
