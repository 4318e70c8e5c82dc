#include "core/text.h"
#include "models/deep.h"

#include <gtest/gtest.h>

namespace orvant {
namespace {

TEST(PromptsTest, CraftPromptShapeAndItsBlockList) {
    auto lines = text::split(deep::CRAFT, "\n");
    EXPECT_EQ(lines.size(), 66u);
    EXPECT_FALSE(deep::CRAFT.ends_with("\n"));
    EXPECT_EQ(lines[39], "   [*** VERIFY EXACT NKJV WORDING BEFORE PREACHING ***]");
    EXPECT_EQ(lines[53].find("   theologians ("), 0u);

    const Json& blocks = deep::build_system();
    EXPECT_EQ(blocks, Json::array({Json{{"type", "text"}, {"text", deep::CRAFT}}}));
    EXPECT_EQ(&blocks, &deep::build_system()); // made once
    EXPECT_EQ(deep::_system_text(blocks), deep::CRAFT);
}

TEST(PromptsTest, TeachingPromptHasFiveParagraphs) {
    EXPECT_EQ(text::split(deep::TEACH_SYSTEM, "\n\n").size(), 5u);
    EXPECT_EQ(deep::TEACH_SYSTEM.find("\n\n\n"), std::string::npos);
    EXPECT_EQ(deep::RESEARCH_SYSTEM.find('\n'), std::string::npos);
}

} // namespace
} // namespace orvant
