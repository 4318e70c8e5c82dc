/*
 * Checks how a sermon's slides are cut into pages and how those pages are packed as a .pptx. A
 * test hands deck_pages a title and a list of slides, then compares the pages it gets with
 * expected ones or measures them against page_room, which gives the number of rows and the row
 * width for a kind of page. The last test passes such pages on to pptx_presentation, unzips the
 * bytes and follows the links from part to part. One long passage, shared by the tests, forces the
 * page breaks.
 */
#include "core/text.h"
#include "export/docx_reader.h"
#include "export/presentation.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace orvant::exports {
namespace {

Slide slide(std::string type, std::string heading = "", std::vector<std::string> lines = {}, std::string ref = "") {
    return {std::move(type), std::move(heading), std::move(lines), std::move(ref)};
}

// John 3:16-20, 122 words.
const std::string PASSAGE =
    "For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him should not "
    "perish, but have everlasting life. For God sent not his Son into the world to condemn the world; but that the "
    "world through him might be saved. He that believeth on him is not condemned: but he that believeth not is "
    "condemned already, because he hath not believed in the name of the only begotten Son of God. And this is the "
    "condemnation, that light is come into the world, and men loved darkness rather than light, because their "
    "deeds were evil. For every one that doeth evil hateth the light, neither cometh to the light, lest his deeds "
    "should be reproved.";

// Every page keeps within the room of its kind, and the pages together hold the slide's words in order.
void expect_fits_and_keeps_words(const std::vector<DeckPage>& pages, const std::string& words) {
    std::vector<std::string> all;
    for (const auto& page : pages) {
        // The room depends on the kind of page and on whether it has a heading, so it is looked up
        // afresh for each page.
        const PageRoom room = page_room(page.type, !page.heading.empty());
        std::size_t lines = 0;
        for (const auto& line : page.lines) {
            // One stored line can take several rows on the slide, so rows are counted after
            // wrapping at this page's width, not by the number of entries.
            lines += wrap_words(line, room.line_chars).size();
            all.push_back(line);
        }
        EXPECT_LE(lines, room.lines) << page.heading << page.ref;
    }
    // A dropped, repeated or moved word shows up here. The lines are joined with one space, so the
    // expected words must be single-spaced too.
    EXPECT_EQ(text::join(all, " "), words);
}

TEST(DeckPagesTest, LongSlidesGoOnWithCont) {
    // Guards the test data: a shorter passage might fit on one page, and the checks on continued
    // pages would then prove nothing.
    ASSERT_GE(text::split_ws(PASSAGE).size(), 120u);
    const auto pages = deck_pages("Born Again", {slide("scripture", "", wrap_words(PASSAGE), "John 3:16-20")});
    ASSERT_GE(pages.size(), 3u); // the title slide, then the passage over two or more
    EXPECT_EQ(pages[0], (DeckPage{"title", "Born Again", {}, "", false}));
    EXPECT_EQ(pages[1].ref, "John 3:16-20");
    EXPECT_FALSE(pages[1].continued);
    for (std::size_t i = 2; i < pages.size(); ++i) {
        EXPECT_EQ(pages[i].ref, "John 3:16-20 (cont.)");
        EXPECT_TRUE(pages[i].continued);
    }
    // a slide ends after a phrase where one ends late enough
    EXPECT_TRUE(std::string_view(".;:,!?").find(text::rstrip(pages[1].lines.back()).back()) != std::string::npos)
        << pages[1].lines.back();
    // The title page is left out because its heading is not part of the passage.
    expect_fits_and_keeps_words({pages.begin() + 1, pages.end()}, PASSAGE);

    // points: bullets move whole to the next slide, whose heading says it goes on
    const std::vector<std::string> bullets(9, "He loved a world that did not love him back at all");
    const auto points = deck_pages("T", {slide("point", "The Father Gave", bullets)});
    ASSERT_GE(points.size(), 3u);
    EXPECT_EQ(points[1].heading, "The Father Gave");
    EXPECT_EQ(points[2].heading, "The Father Gave (cont.)");
    // All nine bullets are the same text, so a bullet cut in two at a page break would show as a
    // line unlike the first one.
    for (std::size_t i = 1; i < points.size(); ++i)
        for (const auto& line : points[i].lines)
            EXPECT_EQ(line, bullets[0]);
    expect_fits_and_keeps_words({points.begin() + 1, points.end()}, text::join(bullets, " "));

    // a passage over three slides is spread evenly: no slide with a line or two alone
    const std::string longer = PASSAGE + " But he that doeth truth cometh to the light, that his deeds may be made "
                                         "manifest, that they are wrought in God.";
    // Here the passage arrives as a single unwrapped line. Four pages means the title and three of
    // scripture, which the loop below relies on when it skips the first page.
    const auto spread = deck_pages("T", {slide("scripture", "", {longer}, "John 3:16-21")});
    ASSERT_EQ(spread.size(), 4u);
    std::vector<std::size_t> counts;
    for (std::size_t i = 1; i < spread.size(); ++i)
        counts.push_back(wrap_words(spread[i].lines.at(0), page_room("scripture", false).line_chars).size());
    // The shortest page needs at least half the rows of the longest: 5, 5 and 3 rows would pass
    // since 6 >= 5, while 6, 6 and 1 would fail since 2 < 6.
    EXPECT_GE(*std::min_element(counts.begin(), counts.end()) * 2, *std::max_element(counts.begin(), counts.end()))
        << testing::PrintToString(counts);
    expect_fits_and_keeps_words({spread.begin() + 1, spread.end()}, longer);

    // nothing to put "(cont.)" after: it stands as the heading
    const auto bare = deck_pages("T", {slide("quote", "", {PASSAGE})});
    ASSERT_GE(bare.size(), 3u);
    EXPECT_EQ(bare[2].heading, "(cont.)");
}

TEST(DeckPagesTest, TitleFirstAndShortSlidesAlone) {
    struct Case {
        const char* name;
        std::vector<Slide> slides;
        std::vector<DeckPage> want;
    };
    // Each case pairs the slides given with the full list of pages wanted. Together they also pin
    // the clean-up: a heading of one space counts as none, a blank line is dropped, and a
    // reference loses its outer spaces.
    const std::vector<Case> cases = {
        {"the model's title slide comes first",
         {slide("point", "God Gave", {"His only Son"}), slide("blank"), slide("title", "Born Again", {}, "John 3")},
         {{"title", "Born Again", {}, "John 3", false},
          {"point", "God Gave", {"His only Son"}, "", false},
          {"blank", "", {}, "", false}}},
        {"no title slide: one from the title",
         {slide("scripture", "", {"Jesus wept."}, " John 11:35 ")},
         {{"title", "Sermon", {}, "", false}, {"scripture", "", {"Jesus wept."}, "John 11:35", false}}},
        {"a title slide without a heading takes the title",
         {slide("title", " ", {"Evening service", " "}, "John 3")},
         {{"title", "Sermon", {"Evening service"}, "John 3", false}}},
        {"a second title slide stays where it is",
         {slide("title", "One"), slide("point", "P"), slide("title", "Two")},
         {{"title", "One", {}, "", false}, {"point", "P", {}, "", false}, {"title", "Two", {}, "", false}}},
        {"lines are joined white space and all",
         {slide("scripture", "", {"In the  beginning", "was the Word."}, "John 1:1")},
         {{"title", "Sermon", {}, "", false},
          {"scripture", "", {"In the beginning was the Word."}, "John 1:1", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(deck_pages("Sermon", c.slides), c.want);
    }
    EXPECT_EQ(to_json(std::vector<DeckPage>{{"point", "H", {"a"}, "R", true}}),
              Json::parse(R"([{"type":"point","heading":"H","lines":["a"],"ref":"R","continued":true}])"));
}

// "../slideLayouts/x.xml" seen from "ppt/slides/" is "ppt/slideLayouts/x.xml".
std::string resolve(std::string folder, std::string target) {
    // Each "../" drops one folder. For "ppt/slides/" the search starts before the closing slash
    // and finds the one after "ppt", leaving "ppt/". For "ppt/" it finds none, and npos + 1 wraps
    // to 0, which leaves the empty root folder.
    while (target.starts_with("../")) {
        target = target.substr(3);
        folder = folder.substr(0, folder.rfind('/', folder.size() - 2) + 1);
    }
    return folder + target;
}

TEST(PresentationPackageTest, WellFormedPartsThatPointAtEachOther) {
    const auto pages = deck_pages("Born Again & <More>", {slide("scripture", "", wrap_words(PASSAGE), "John 3:16-20"),
                                                          slide("point", "God Gave", {"His only Son"}),
                                                          slide("quote", "", {"Love gives."}), slide("blank")});
    const auto entries = testing_support::unzip_all(pptx_presentation("Born Again & <More>", pages));
    for (const auto& [name, data] : entries) {
        SCOPED_TRACE(name);
        EXPECT_EQ(testing_support::xml_problem(data), "");
    }
    // Part names here start with a slash and archive entries do not, hence the substr(1) below.
    const auto overrides = testing_support::attribute_values(entries.at("[Content_Types].xml"), "Override", "PartName");
    for (const auto& part : overrides)
        EXPECT_TRUE(entries.contains(part.substr(1))) << part;
    std::size_t rels = 0;
    for (const auto& [name, data] : entries) {
        if (!name.ends_with(".rels"))
            continue;
        ++rels;
        // the folder of the part the relationships belong to
        const std::string owner_folder = name.substr(0, name.find("_rels/"));
        // For "ppt/slides/_rels/slide1.xml.rels" the owner folder is "ppt/slides/"; for the
        // package's own "_rels/.rels" it is empty, so its targets count from the root.
        for (const auto& target : testing_support::attribute_values(data, "Relationship", "Target"))
            EXPECT_TRUE(entries.contains(resolve(owner_folder, target))) << name << " -> " << target;
    }
    // The 1 is [Content_Types].xml itself. With the .rels entries added, the sum leaves no room
    // for a part that was packed but never declared.
    EXPECT_EQ(overrides.size() + 1 + rels, entries.size());

    const std::string& presentation = entries.at("ppt/presentation.xml");
    EXPECT_EQ(testing_support::attribute_values(presentation, "sldId", "id").size(), pages.size());
    // Sizes are in EMU, 914400 to the inch: 12192000 is 13.333 inches and 6858000 is 7.5.
    EXPECT_EQ(testing_support::attribute_values(presentation, "sldSz", "cx"), std::vector<std::string>{"12192000"});
    EXPECT_EQ(testing_support::attribute_values(presentation, "sldSz", "cy"), std::vector<std::string>{"6858000"});
    // never shrunk to fit: the type size stays what the slide was paged for
    for (std::size_t i = 1; i <= pages.size(); ++i) {
        const std::string& xml = entries.at("ppt/slides/slide" + std::to_string(i) + ".xml");
        EXPECT_EQ(xml.find("normAutofit"), std::string::npos);
        if (pages[i - 1].type == "scripture") {
            // The angle brackets make the reference the whole text of its element, so "John
            // 3:16-20 (cont.)" cannot pass for "John 3:16-20".
            EXPECT_NE(xml.find(">" + pages[i - 1].ref + "<"), std::string::npos) << i;
        }
    }
    EXPECT_NE(entries.at("ppt/slides/slide1.xml").find("Born Again &amp; &lt;More&gt;"), std::string::npos);
    EXPECT_NE(entries.at("docProps/core.xml").find("<dc:title>Born Again &amp; &lt;More&gt;</dc:title>"),
              std::string::npos);
}

} // namespace
} // namespace orvant::exports
