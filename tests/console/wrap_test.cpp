/*
 * Runs the word wrapper and the item wrapper on sample text and compares the complete list of
 * rows, so a stray blank, a lost indent or an extra row fails. The text cases go from a table
 * through one loop, whose trace names the failing case. The item wrapper is called directly, at
 * widths that force a break or allow a single row.
 */
#include "console/wrap.h"
#include "core/text.h"

#include <gtest/gtest.h>

using namespace orvant::console;

TEST(Wrap, WordsBreakOnlyAtBlanks) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t width;
        std::string indent;
        std::optional<std::string> hang;
        std::vector<std::string> rows;
    };
    // In the hang case `  one two` takes 9 of 11 columns and ` three` would make 15, so the row
    // ends. The next row takes the hang: `    three` is 9, and ` four` would make 14.
    const std::vector<Case> cases = {
        {"fits", "grace and peace", 20, "", std::nullopt, {"grace and peace"}},
        {"breaks before the word that does not fit", "grace and peace", 10, "", std::nullopt, {"grace and", "peace"}},
        {"a row may be exactly the width", "grace and peace", 9, "", std::nullopt, {"grace and", "peace"}},
        {"runs of blanks inside a row stay, at a break they go",
         "a ·  b ·  c",
         6,
         "",
         std::nullopt,
         {"a ·  b", "·  c"}},
        {"a word wider than the width stands alone",
         "in Ἰάκωβος1234567890 we",
         8,
         "",
         std::nullopt,
         {"in", "Ἰάκωβος1234567890", "we"}},
        {"indent and hang count in the width",
         "one two three four",
         11,
         "  ",
         std::string("    "),
         {"  one two", "    three", "    four"}},
        {"columns, not bytes: Greek is one column a letter", "ἀγάπη ἀγάπη", 11, "", std::nullopt, {"ἀγάπη ἀγάπη"}},
        {"wide characters take two columns", "恩典 恩典", 8, "", std::nullopt, {"恩典", "恩典"}},
        {"line breaks stay", "first\nsecond line", 80, "  ", std::nullopt, {"  first", "  second line"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An absent `hang` is passed on as absent, not as an empty string. When present, the view
        // points into `cases`, which outlives the call.
        std::optional<std::string_view> hang;
        if (c.hang)
            hang = *c.hang;
        EXPECT_EQ(wrap_words(c.text, c.width, c.indent, hang), c.rows);
    }
}

TEST(Wrap, ItemsStayWholeUnlessWiderThanARow) {
    const std::vector<std::string> commands = {"/library", "/vault <search>", "/commentary <Book Ch>", "/exit"};
    EXPECT_EQ(wrap_items(commands, 40),
              (std::vector<std::string>{"/library  /vault <search>", "/commentary <Book Ch>  /exit"}));
    EXPECT_EQ(wrap_items(commands, 200),
              (std::vector<std::string>{"/library  /vault <search>  /commentary <Book Ch>  /exit"}));
    // `  short ·  a` fills the 12 columns exactly: 2 + 5 + 4 + 1. The long item starts in that row
    // and goes on under the hang, where `    much longer` would need 15.
    EXPECT_EQ(wrap_items({"short", "a much longer item here"}, 12, "  ", " ·  ", "    "),
              (std::vector<std::string>{"  short ·  a", "    much", "    longer", "    item", "    here"}));
}
