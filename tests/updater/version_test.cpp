// Version texts: what parses, and what counts as newer.

#include "updater/version.h"

#include <gtest/gtest.h>

using namespace orvant;

// The number is written out on purpose. Raising the build version means changing this line, and
// also the route test that expects the build to report 0.3.4 as current.
TEST(Version, TheBuildVersionIsTheProjectVersion) {
    EXPECT_EQ(updater::BUILD_VERSION, "0.3.4");
}

TEST(Version, Parse) {
    struct Case {
        // An absent text is different from an empty one, though both parse to nothing.
        std::optional<std::string_view> text;
        std::optional<updater::Triple> triple;
    };
    // White space is dropped around the whole text but not inside it. Leading zeros are plain
    // decimal, so "010.002.000" gives 10, 2, 0. Signs, empty parts and a fourth part are refused,
    // and a part too large for its number type gives nothing instead of wrapping round.
    const Case cases[] = {
        {"0.3.4", updater::Triple{0, 3, 4}},
        {" 1.2.3\n", updater::Triple{1, 2, 3}},
        {"010.002.000", updater::Triple{10, 2, 0}},
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"1.0", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"0.3.0-beta", std::nullopt},
        {"0.3.5-beta", std::nullopt},
        {"1..3", std::nullopt},
        {"1.2.", std::nullopt},
        {".1.2", std::nullopt},
        {"1.+2.3", std::nullopt},
        {"1.-2.3", std::nullopt},
        {"1. 2.3", std::nullopt},
        {"1.2.3a", std::nullopt},
        {"v1.2.3", std::nullopt},
        {"1.2.\xd9\xa3", std::nullopt}, // an Arabic-Indic digit is not a decimal digit here
        {"1.2.99999999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text.value_or("<absent>")));
        EXPECT_EQ(updater::parse(c.text), c.triple);
    }
}

TEST(Version, Newer) {
    struct Case {
        std::optional<std::string_view> candidate;
        std::optional<std::string_view> current;
        bool newer;
    };
    // The first part that differs decides, compared as a number: 0.10.0 beats 0.9.9 because 10 is
    // more than 9. 0.3.04 equals 0.3.4 and so is not newer. If either side does not parse, the
    // answer is false, so a malformed current version blocks updates too.
    const Case cases[] = {
        {"0.3.5", "0.3.4", true},  {"0.4.0", "0.3.9", true},       {"1.0.0", "0.99.99", true},
        {"0.10.0", "0.9.9", true}, {"0.3.4", "0.3.4", false},      {"0.3.3", "0.3.4", false},
        {"0.2.9", "0.3.0", false}, {"1.0", "0.3.4", false},        {"0.3.5-beta", "0.3.4", false},
        {"0.3.5", "1.0", false},   {std::nullopt, "0.3.4", false}, {"0.3.5", std::nullopt, false},
        {"00.3.5", "0.3.4", true}, {"0.3.04", "0.3.4", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.candidate.value_or("<absent>")) + " against " +
                     std::string(c.current.value_or("<absent>")));
        EXPECT_EQ(updater::newer(c.candidate, c.current), c.newer);
    }
}
