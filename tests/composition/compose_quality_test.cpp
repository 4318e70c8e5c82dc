/*
 * Checks what happens to a finished draft, from choosing a word band and spotting a refusal to the
 * events that close the run. The early tests call one function at a time, with tables of cases set
 * on both sides of each limit. The last test runs _compose_quality_events, where the parts meet: a
 * leading note is stripped, a lost main point is spliced in, and the story's span is counted in
 * the corrected text. The tests share no state and can run in any order.
 */
#include "composition/compose_quality.h"
#include "core/text.h"

#include <gtest/gtest.h>

using namespace orvant;
using namespace orvant::composition;

namespace {

// Builds a text of exactly n words, so that a case can sit right on a word limit. The word must be
// made of letters, since the counter ignores digits.
std::string words(std::size_t n, const std::string& word = "grace") {
    std::vector<std::string> parts(n, word);
    return text::join(parts, " ");
}

} // namespace

// A recognised length decides the band by itself; the area is consulted when the length is empty
// or unknown. Both are matched without regard to case or surrounding blanks.
TEST(ComposeQualityBudget, BandsByLengthThenArea) {
    struct Case {
        std::string length, area;
        Band band;
    };
    // Short (Devotional) with the area sermon gives 600-900, so the length wins, while an epic
    // matches no length and takes 1400-2000 from Lesson. When neither is known, as with an epic
    // and handout, 2400-3200 is the fallback.
    const std::vector<Case> cases = {
        {"full manuscript", "lesson", {2400, 3200}},
        {"  Full MANUSCRIPT \t", "devotional", {2400, 3200}},
        {"Short (Devotional)", "sermon", {600, 900}},
        {"outline only", "", {350, 700}},
        {"", "lesson", {1400, 2000}},
        {"an epic", " Lesson ", {1400, 2000}},
        {"an epic", "devotional", {600, 900}},
        {"an epic", "handout", {2400, 3200}},
        {"", "", {2400, 3200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length + " / " + c.area);
        EXPECT_EQ(word_budget(c.length, c.area), c.band);
    }
    EXPECT_EQ(word_budget("nothing listed"), (Band{2400, 3200}));
}

TEST(ComposeQualityBudget, KeepWritingFloor) {
    struct Case {
        std::size_t words;
        Band band;
        bool short_draft;
    };
    // The floor is 60 percent of the band's low end: 1440 for 2400, 840 for 1400, 360 for 600 and
    // 210 for 350. A draft exactly on the floor passes, so 1439 words are too few and 1440 are
    // enough.
    const std::vector<Case> cases = {
        {1439, {2400, 3200}, true}, {1440, {2400, 3200}, false}, {839, {1400, 2000}, true}, {840, {1400, 2000}, false},
        {359, {600, 900}, true},    {210, {350, 700}, false},    {0, {350, 700}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.words) + " words, low " + std::to_string(c.band.first));
        EXPECT_EQ(needs_more(words(c.words), c.band), c.short_draft);
    }
    // Digits and curly apostrophes are not words; a straight apostrophe is inside one.
    EXPECT_EQ(word_count("It's 3 o\u2019clock, Peter's hour"), 5u);
}

// A reply counts as a refusal when it is short and its wording has a known shape; neither sign is
// enough alone. The limit is 150 words, so a long draft that happens to hold such a sentence is
// not taken for one.
TEST(ComposeQualityRefusal, ShortRepliesShapedLikeRefusals) {
    // Ten words by the counter's rules, so 20, 140 and 141 more give the totals named in the first
    // three cases.
    const std::string refusal = "I don't have the preceding text you are referring to.";
    const std::string filler_29 = words(20, "well") + " " + words(9, "so");
    struct Case {
        std::string name, text;
        bool refusal;
    };
    // The phrase as an ai counts at the start of a reply, after any blanks, but not further in,
    // even as whole words. In the can't continue row twelve words stand before without, and that
    // gap is too wide to match. The ordinary prose row has 41 words, so it comes out false for its
    // wording and not for its length.
    const std::vector<Case> cases = {
        {"30 words with the claim", refusal + " " + words(20, "please"), true},
        {"150 words with the claim", refusal + " " + words(140, "please"), true},
        {"151 words with the claim", refusal + " " + words(141, "please"), false},
        {"empty", "", false},
        {"blank", " \n\t ", false},
        {"as an ai at the start, any case", "As An AI language model, I would be glad to help.", true},
        {"as an ai after blanks", "\n   as an ai I must say this.", true},
        {"as an ai later on", "The prodigal came home, as an aide to his father would tell you.", false},
        {"as an ai later on, word bounded", "Speaking plainly, as an ai I must decline.", false},
        {"do not have prior", "I do not have the prior text.", true},
        {"dont have previous", "I dont have previous text to work from.", true},
        {"please provide the passage", "Please provide the passage that you want continued.", true},
        {"please provide the notes to", "Could you please provide the notes to continue?", true},
        {"research notes", "I would need research notes containing the verses.", true},
        {"cannot continue without", "I cannot continue this sermon without the preceding context.", true},
        {"unable to continue without", "I am unable to continue without any material.", true},
        {"can't continue, too far", "I can't continue " + words(12, "really") + " without the text.", false},
        {"no prior content", "No prior content was provided, so here is a fresh start.", true},
        {"ordinary prose", "He ran to him, and fell on his neck, and kissed him. " + filler_29, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_refusal(c.text), c.refusal);
    }
}

// The main point must be found when its quotes, dashes, dots, spacing or case have changed, but
// not when its words have. The same cases show that ensure_main_point adds the point exactly when
// main_point_present fails.
TEST(ComposeQualityMainPoint, PresentDespiteTypographyAndSpacing) {
    const std::string mp = "Grace doesn't wait - it runs to meet \"home\" first...";
    struct Case {
        std::string name, body;
        bool present;
    };
    // A dash and dots count as the same kind of break, and the closing dots may be gone, as in the
    // third and fourth rows. The last row writes does not for doesn't, which is a change of words.
    const std::vector<Case> cases = {
        {"verbatim", "Intro.\n\n" + mp + "\n\nEnd.", true},
        {"typographic quotes and em dash",
         "Intro. Grace doesn\u2019t wait \u2014 it runs to meet \u201chome\u201d first\u2026 End.", true},
        {"dash turned into dots", "Intro. Grace doesn't wait... it runs to meet \"home\" first End.", true},
        {"spacing and case", "GRACE   doesn't\nwait  -  it runs to meet \"home\"   first", true},
        {"reworded", "Grace does not wait; it runs to meet home first.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(main_point_present(mp, c.body), c.present);
        const auto [body, spliced] = ensure_main_point(c.body, mp);
        EXPECT_EQ(spliced, !c.present);
        // A draft that already holds the point must come back untouched, its own typography
        // included.
        if (c.present) {
            EXPECT_EQ(body, c.body);
        }
    }
    // A blank main point gives nothing to look for, so it counts as present and no empty paragraph
    // is added.
    EXPECT_TRUE(main_point_present("  ", "anything"));
    EXPECT_EQ(ensure_main_point("Body", "   "), (std::pair<std::string, bool>{"Body", false}));
}

// The point goes before a line that holds only Sources: and blanks, or else at the end of the
// draft, with one blank line between it and its neighbours.
TEST(ComposeQualityMainPoint, SplicedBeforeSourcesOrAppended) {
    struct Case {
        std::string name, body, expected;
    };
    // Expected texts are exact, so each line break counts. Before a heading only line breaks are
    // trimmed, and the two spaces after the body text survive; at the end of a draft all trailing
    // white space goes.
    const std::vector<Case> cases = {
        {"before a Sources heading", "Title\n\nBody text.\nSources:\n- Henry\n",
         "Title\n\nBody text.\n\nGrace runs first.\n\nSources:\n- Henry\n"},
        // The heading's match starts on the blank lines above it: one blank line stays before it.
        {"Sources heading after a blank line", "Title\n\nBody text.\n\n  Sources:  \n- Henry",
         "Title\n\nBody text.\n\nGrace runs first.\n\n  Sources:  \n- Henry"},
        {"Sources heading after blank lines with blanks", "Body.\n\n \n\nSources:\n- Henry",
         "Body.\n\nGrace runs first.\n\nSources:\n- Henry"},
        {"only line breaks go before the main point", "Body text.  \nSources:\n",
         "Body text.  \n\nGrace runs first.\n\nSources:\n"},
        {"a line that only begins with Sources: is no heading", "Body.\nSources: Henry\n\n",
         "Body.\nSources: Henry\n\nGrace runs first.\n"},
        {"appended", "Title\n\nBody text.  \n\n", "Title\n\nBody text.\n\nGrace runs first.\n"},
        {"empty draft", "", "\n\nGrace runs first.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [body, spliced] = ensure_main_point(c.body, "  Grace runs first.  ");
        EXPECT_TRUE(spliced);
        EXPECT_EQ(body, c.expected);
    }
}

// Facts are grouped by kind and not by position: spans of time, then other numbers, then
// capitalised words inside a sentence. In the first case 6 comes before Tuesday although the story
// names Tuesday earlier.
TEST(ComposeQualityStory, FactsInOrder) {
    struct Case {
        std::string story;
        std::vector<std::string> facts;
    };
    // A number inside a span of time is not listed again, so 40 and 3 appear only within their
    // phrases. Repeated names such as Jim are kept once. A capital that opens a sentence is no
    // fact, even behind a quotation mark, which leaves out Amazing and Who; God is left out too,
    // though it stands inside a sentence.
    const std::vector<Case> cases = {
        {"For two years our youth group met on Tuesday nights in a borrowed garage in Millbrook; by spring only 6 "
         "of them still came.",
         {"For two years", "6", "Tuesday", "Millbrook"}},
        {"We prayed for 40 days. Then 3 weeks later Pastor Jim baptized 12 people in Cedar Creek, and God was good. "
         "\"Amazing\" he said, and Jim wept in Cedar Creek.",
         {"for 40 days", "3 weeks", "12", "Pastor", "Jim", "Cedar", "Creek"}},
        {"  After nine months the church in Ashby gave 2,500 dollars. Church folk! 'Who' knew?",
         {"After nine months", "2,500", "Ashby"}},
        // Unicode blanks are passed over when looking back for a sentence end; an accented letter is no end.
        {"We waited.\u2003 Then\u00a0Maria came, and caf\u00e9 Lune opened.", {"Maria", "Lune"}},
        {"we sat together in the rain and waited for the bus that never came", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.story);
        EXPECT_EQ(story_facts(c.story), c.facts);
    }
}

// story_present asks for the story's own wording and forgives case and spacing. story_drift
// returns the facts a draft has lost, so a retelling can fail the first and still keep some facts.
TEST(ComposeQualityStory, PresenceAndDrift) {
    const std::string story = "For two years our youth group met on Tuesday nights in a borrowed garage in Millbrook.";
    EXPECT_TRUE(story_present(story, "Intro.\n\nfor  two years our youth group met on Tuesday nights in a borrowed "
                                     "garage in Millbrook. And more."));
    EXPECT_TRUE(story_present("   ", "anything"));

    // Tuesday and Millbrook survive here, but Two years ago does not contain the phrase For two
    // years.
    const std::string retold = "Two years ago our youth group gathered on Tuesday evenings in a garage in Millbrook.";
    EXPECT_FALSE(story_present(story, retold));
    EXPECT_EQ(story_drift(story, retold), (std::vector<std::string>{"For two years"}));
    EXPECT_EQ(story_drift(story, "Nothing like it."),
              (std::vector<std::string>{"For two years", "Tuesday", "Millbrook"}));
    EXPECT_TRUE(story_drift(" ", "Nothing like it.").empty());
}

// A paragraph echoes the story when it shares enough of the story's longer words. The best one is
// returned as a start and an exclusive end.
TEST(ComposeQualityStory, SpanOfTheEchoingParagraph) {
    const std::string story = "For two years our youth group met on Tuesday nights in a borrowed garage in Millbrook.";
    const std::string echo = "A youth group gathered in a garage every week.";
    // Accented letters and the em dash take several bytes; positions count code points.
    const std::string body = "T\u00edtulo \u2014 Grace\n\nIntro paragraph about grace.\n\n" + echo + "\n  \nClosing.";
    // The title has 14 code points, the intro 28 and each paragraph break two, so the echo starts
    // at 14 + 2 + 28 + 2 = 46; in bytes it would be 49. The line of two spaces after the echo ends
    // the paragraph as an empty line does.
    const auto span = find_story_span(body, story);
    ASSERT_TRUE(span.has_value());
    EXPECT_EQ(span->first, 46u);
    EXPECT_EQ(text::slice(body, span->first, span->second), echo);

    struct Case {
        std::string name, body;
        std::optional<std::string> paragraph;
    };
    // This story needs two shared words. The first row has only garage, as met is too short to
    // count. In the tie row both paragraphs share youth and garage, and in the next one Millbrook
    // lifts the second paragraph to three against two.
    const std::vector<Case> cases = {
        {"one shared token is not enough", "Intro.\n\nWe met in a garage.\n\nEnd.", std::nullopt},
        {"ties go to the earlier paragraph", "Our youth met in a garage.\n\nA garage youth night.",
         "Our youth met in a garage."},
        {"strictly higher wins", "Youth garage.\n\nYouth garage in Millbrook.", "Youth garage in Millbrook."},
        {"stop words and short words do not count", "We met on the in a.\n\nThe for and.", std::nullopt},
        {"no paragraphs", "   \n\n  ", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = find_story_span(c.body, story);
        ASSERT_EQ(found.has_value(), c.paragraph.has_value());
        if (found) {
            EXPECT_EQ(text::slice(c.body, found->first, found->second), *c.paragraph);
        }
    }
    EXPECT_FALSE(find_story_span(body, "We sat by it.").has_value()); // no story tokens

    // Eighteen story tokens: the bar rises to three shared tokens.
    const std::string long_story = "harvest lantern orchard meadow blanket cider wagon bridge river willow sparrow "
                                   "cabin ladder barrel kettle candle hammer pillow";
    // Lantern and orchard would be enough for the short story above but not here; meadow makes the
    // third.
    EXPECT_FALSE(find_story_span("A lantern in the orchard.", long_story).has_value());
    EXPECT_TRUE(find_story_span("A lantern in the orchard meadow.", long_story).has_value());
}

// The note is known by its first line with text, which must open with built from and reach study
// soon after. The bullets, labels and blank lines below it go too, up to the first line that is
// none of these.
TEST(ComposeQualityProvenance, LeadingBuiltFromBlockRemoved) {
    struct Case {
        std::string name, text, expected;
    };
    // In the first row removal stops at the title, so the later bullet stays. A text without the
    // note comes back as it was, leading blanks included.
    const std::vector<Case> cases = {
        {"heading, emphasis, colon, bullets and labels",
         "## **Built from your study:**\n- Passage: Luke 15\n* Audience: rural church\n\u2022 Occasion: revival\n"
         "Main point: grace runs\n\nWhat stands out: the running father\nThe Father Who Runs\n\nText.\n- a list stays",
         "The Father Who Runs\n\nText.\n- a list stays"},
        {"blank lines first, any case", "\n\n  BUILT FROM THE AUTHOR'S study notes\n\nPassage - Luke 15\nTitle\n",
         "Title\n"},
        {"only the note", "_Built from my study_\n- Passage: Luke 15\n", ""},
        {"bullet needs white space after it", "Built from your study\n-Passage\nTitle", "-Passage\nTitle"},
        {"label word must stand alone", "Built from your study\nPassages of hope\nTitle", "Passages of hope\nTitle"},
        {"study mentioned further in", "A sermon built from your study of Luke\n- Passage: Luke 15\n",
         "A sermon built from your study of Luke\n- Passage: Luke 15\n"},
        {"study too far along the line", "Built from your own careful and prayerful study\nTitle",
         "Built from your own careful and prayerful study\nTitle"},
        {"empty", "", ""},
        {"only blanks", "\n \n", "\n \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(strip_provenance(c.text), c.expected);
    }
}

TEST(ComposeQualityCoverage, AnswersWhoseWordsNeverArrived) {
    // An answer is covered once one of its longer words is in the draft: father covers the first
    // whatever its case, and mercy covers resistance even between dashes. Blank answers and those
    // with only short words, such as We do it, are passed over. The main point and the passage are
    // not reported here even when absent.
    const Json answers = {{"stands_out", "The prodigal's father running"},
                          {"meaning", "Grace restores sonship"},
                          {"context", "   "},
                          {"applies", "We do it"},
                          {"resistance", "Older brothers resent mercy"},
                          {"main_point", "Unmentioned entirely"},
                          {"passage", "Zechariah"}};
    const std::string body = "The FATHER ran. Mercy\u2014undeserved mercy\u2014was given.";
    EXPECT_EQ(uncovered_answers(answers, body),
              Json::parse(R"([{"id": "meaning", "label": "what the passage is saying"}])"));

    EXPECT_EQ(uncovered_answers(answers, "Nothing here."),
              Json::parse(R"([{"id": "stands_out", "label": "what stands out to you"},
                              {"id": "meaning", "label": "what the passage is saying"},
                              {"id": "resistance", "label": "where your people may struggle"}])"));
    EXPECT_EQ(uncovered_answers(Json::object(), "Nothing here."), Json::array());
}

TEST(ComposeQualityResources, LabelsFromBlockHeads) {
    // Tags must be in capitals, may be indented, and take a long dash, one hyphen or two. Runs of
    // blanks in a title collapse. Repeats are found without regard to case and the first spelling
    // stays, so the last heading adds nothing. The citation, the lower-case tag and the deeper
    // heading give no label.
    const std::string ctx = "[COMMENTARY \u2014 Matthew Henry on Luke 15]\ntext\n"
                            "  [CROSS-REFERENCES \u2014 Luke 15]\n"
                            "[CITATION \u2014 Henry, Commentary (Revell); ISBN 123]\n"
                            "[BOOK INTRODUCTION \u2014 Luke]\n"
                            "[TOPICAL - Grace   and   mercy ]\n"
                            "[WORD STUDY -- prodigal]\n"
                            "[commentary \u2014 lower case is no tag]\n"
                            "[COMMENTARY \u2014 matthew henry ON luke 15]\n"
                            "## Bible Dictionary: Prodigal\n"
                            "### Deeper heading\n"
                            "## Commentary: Matthew Henry on Luke 15\n"
                            "## Topical: Grace and Mercy\n";
    EXPECT_EQ(resource_labels(ctx),
              (std::vector<std::string>{"Commentary: Matthew Henry on Luke 15", "Cross-References: Luke 15",
                                        "Book Introduction: Luke", "Topical: Grace and mercy", "Word Study: prodigal",
                                        "Bible Dictionary: Prodigal"}));
    EXPECT_TRUE(resource_labels("").empty());

    std::string many;
    for (int i = 1; i <= 30; ++i)
        many += "[TOPICAL \u2014 Theme " + std::to_string(i) + "]\n";
    // Thirty distinct heads meet a default cap of 24, and the earliest are kept.
    const auto capped = resource_labels(many);
    ASSERT_EQ(capped.size(), 24u);
    EXPECT_EQ(capped.back(), "Topical: Theme 24");
    EXPECT_EQ(resource_labels(many, 2), (std::vector<std::string>{"Topical: Theme 1", "Topical: Theme 2"}));
}

// Events keep one order: fidelity when the draft was changed or the story drifted, coverage when
// an answer left no trace, then resources, which is sent even when empty.
TEST(ComposeQualityEvents, ClosingEventsOfADraft) {
    const std::string mp = "Grace runs to meet us before we can finish our speech.";
    const std::string story = "For two years our youth group met on Tuesday nights in a borrowed garage in Millbrook.";
    const Json answers = {{"stands_out", "The running father"},
                          {"meaning", "Restored sonship"},
                          {"main_point", "  " + mp + "  "},
                          {"my_story", story}};
    const std::string ctx = "[COMMENTARY \u2014 Henry on Luke 15]\nHe ran.";
    // Holds the point and the story word for word, and its middle line shares father with one
    // answer and sonship with the other, so only the resources are left to report.
    const std::string good = "The Running Father\n\nThe father ran; grace restores sonship.\n\n" + mp + "\n\n" + story;

    {
        SCOPED_TRACE("faithful draft");
        const auto events = _compose_quality_events(good, answers, ctx);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].first, "resources");
        EXPECT_EQ(events[0].second, Json::parse(R"(["Commentary: Henry on Luke 15"])"));
    }
    {
        SCOPED_TRACE("note removed, main point restored, story retold, answer uncovered");
        const std::string retold = "Two years ago our youth group gathered in a garage in Millbrook.";
        const std::string draft =
            "Built from your study:\n- Passage: Luke 15\n\nA Welcome Home\n\n" + retold + "\n\nSources:\n- Henry";
        const auto events = _compose_quality_events(draft, answers, "");
        ASSERT_EQ(events.size(), 3u);
        // The span below is counted in this text and not in the draft: A Welcome Home and a
        // paragraph break make 14 + 2 = 16.
        const std::string fixed = "A Welcome Home\n\n" + retold + "\n\n" + mp + "\n\nSources:\n- Henry";
        EXPECT_EQ(events[0].first, "fidelity");
        const Json expected = {{"main_point_restored", true},
                               {"body", fixed},
                               {"story_drift", true},
                               {"missing", {"For two years", "Tuesday"}},
                               {"story_span", {16, 16 + text::length(retold)}}};
        EXPECT_EQ(events[0].second, expected);
        EXPECT_EQ(events[0].second.dump(), expected.dump()); // member order is part of the event
        EXPECT_EQ(events[1], (Event{"coverage", Json::parse(R"({"missing": [
                      {"id": "stands_out", "label": "what stands out to you"},
                      {"id": "meaning", "label": "what the passage is saying"}]})")}));
        EXPECT_EQ(events[2], (Event{"resources", Json::array()}));
    }
    {
        SCOPED_TRACE("only the note removed");
        const auto events =
            _compose_quality_events("**Built from your study**\n- Passage: Luke 15\n" + good, answers, ctx);
        ASSERT_EQ(events.size(), 2u);
        // Only the new body is reported; the keys for the main point and the story are left out,
        // not set to false.
        EXPECT_EQ(events[0], (Event{"fidelity", {{"body", good}}}));
        EXPECT_EQ(events[1].first, "resources");
    }
    {
        SCOPED_TRACE("ordinary-word story paraphrased, no paragraph echoes it");
        const Json plain = {{"main_point", mp}, {"my_story", "we sat together in the rain and waited"}};
        const auto events = _compose_quality_events(mp + "\n\nWe waited.", plain, "");
        ASSERT_EQ(events.size(), 2u);
        // The story holds no numbers or names, so missing is empty, yet its lost wording alone is
        // drift. The draft was not changed and shares only waited with the story, so there is
        // neither a body nor a span.
        EXPECT_EQ(events[0], (Event{"fidelity", {{"story_drift", true}, {"missing", Json::array()}}}));
        EXPECT_EQ(events[1].first, "resources");
    }
    {
        SCOPED_TRACE("empty study and draft");
        const auto events = _compose_quality_events("", Json::object(), "");
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0], (Event{"resources", Json::array()}));
    }
}
