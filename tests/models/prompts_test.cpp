/*
 * Pins the layout of the fixed prompt texts: line and paragraph counts, a few marked lines, and
 * the system block list built from CRAFT.
 */
#include "core/text.h"
#include "models/deep.h"

#include <gtest/gtest.h>

namespace orvant {
namespace {

TEST(PromptsTest, CraftPromptShapeAndItsBlockList) {
    auto lines = text::split(models::CRAFT, "\n");
    EXPECT_EQ(lines.size(), 66u);
    EXPECT_FALSE(models::CRAFT.ends_with("\n"));
    // Indexes start at 0, so this is the fortieth line; adding or removing a line above it breaks
    // the check.
    EXPECT_EQ(lines[39], "   [*** VERIFY EXACT NKJV WORDING BEFORE PREACHING ***]");
    EXPECT_EQ(lines[53].find("   theologians ("), 0u);

    const Json& blocks = models::build_system();
    EXPECT_EQ(blocks, Json::array({Json{{"type", "text"}, {"text", models::CRAFT}}}));
    // Compares addresses, not contents.
    EXPECT_EQ(&blocks, &models::build_system()); // made once
    EXPECT_EQ(models::_system_text(blocks), models::CRAFT);
}

TEST(PromptsTest, TeachingPromptHasFiveParagraphs) {
    EXPECT_EQ(text::split(models::TEACH_SYSTEM, "\n\n").size(), 5u);
    EXPECT_EQ(models::TEACH_SYSTEM.find("\n\n\n"), std::string::npos);
    EXPECT_EQ(models::RESEARCH_SYSTEM.find('\n'), std::string::npos);
}

} // namespace
} // namespace orvant
