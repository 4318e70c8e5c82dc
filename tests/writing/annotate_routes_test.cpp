// Source annotation: the content scope, the reply parser, the exact-anchor rule and the route.

#include "core/text.h"
#include "desk/tools.h"
#include "writing/writing_test_support.h"

namespace orvant::writing_test {
namespace {

// The sentence expected in the error member by the tests that make the local model fail through
// failing_call.
const std::string BUSY = models::DESK_BUSY_MSG;

TEST(ScopeTest, ContentFieldsInOrderTrimmed) {
    struct Case {
        const char* name;
        Json body;
        std::string scope;
    };
    // The order of the result is fixed by _scope and not by the request: topic, title, idea,
    // takeaway, notes, outline, strategy, one to a line. An empty string or null takes no line,
    // while the number 23 becomes "23" and a list becomes its JSON text. A body that is not an
    // object gives an empty scope instead of an error.
    const Case cases[] = {
        {"every field, given out of order",
         {{"strategy", " S "},
          {"outline", "O"},
          {"notes", "N"},
          {"takeaway", "T"},
          {"idea", "I"},
          {"title", "Ti"},
          {"topic", " Romans 8 "},
          {"text", "the manuscript is not scope"},
          {"feedback", "nor instructions"}},
         "Romans 8\nTi\nI\nT\nN\nO\nS"},
        {"empty and absent fields are left out",
         {{"topic", "Romans 8"}, {"title", ""}, {"notes", nullptr}, {"idea", "I"}},
         "Romans 8\nI"},
        {"values that are not text are taken as text", {{"topic", 23}, {"outline", {"a"}}}, "23\n[\"a\"]"},
        {"not an object", Json::array({"Romans 8"}), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(desk::_scope(c.body), c.scope);
    }
}

// The parser takes the first JSON value in the reply that it can use, wherever it stands, and
// accepts three shapes: an object with an "annotations" list, a bare list, or a single annotation
// object. Replies without one give an empty list and no exception.
TEST(ParseAnnotationsTest, FencesFirstValueAndShapes) {
    const Json one = {{"resource", "Commentary: John Gill"}, {"anchor", "the golden chain"}};
    const Json two = {{"resource", "Commentary: Matthew Henry"}, {"anchor", "kept by love"}};
    struct Case {
        const char* name;
        std::string reply;
        std::vector<Json> annotations;
    };
    // Where two values are present the first wins, so the prose case yields two and not one. In
    // the broken case neither the opening bracket nor the first brace starts a valid value, and
    // the search must go on to the object after them. The unclosed list is rescued the same way,
    // through the complete object inside it. The string "a } b ] c" would end the value too early
    // if brackets were counted without regard to quotation marks.
    const Case cases[] = {
        {"an object with a list", Json{{"annotations", {one, two}}}.dump(), {one, two}},
        {"a fenced block marked JSON", "```JSON\n" + Json{{"annotations", {one}}}.dump() + "\n```\nDone.", {one}},
        {"a fenced block without a marker", "```\n[" + one.dump() + "]\n```", {one}},
        {"prose before the object, another after",
         "Here: " + Json{{"annotations", {two}}}.dump() + " and " + Json{{"annotations", {one}}}.dump(),
         {two}},
        {"a bare list, members that are not objects skipped",
         "[" + one.dump() + ", 3, \"x\", " + two.dump() + "]",
         {one, two}},
        {"a single annotation", "  " + one.dump() + "  ", {one}},
        {"a single annotation with only an anchor", R"({"anchor": "kept"})", {Json{{"anchor", "kept"}}}},
        {"an object that is no annotation", R"({"note": "nothing"})", {}},
        {"a broken value first, a good one after", "[1, {\"a\": } then " + one.dump(), {one}},
        {"braces inside strings",
         R"({"resource": "R", "anchor": "a } b ] c"})",
         {Json{{"resource", "R"}, {"anchor", "a } b ] c"}}}},
        {"no value at all", "I found no sources.", {}},
        {"an empty reply", "", {}},
        {"an unclosed list", "[" + one.dump(), {one}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = desk::_parse_annotations(c.reply);
        // Both sides become JSON arrays, so the comparison does not depend on the container the
        // parser returns, and a failure prints as JSON.
        EXPECT_EQ(Json(got), Json(c.annotations));
    }
}

// The manuscript the annotations point into; the curly apostrophe matters.
const std::string MANUSCRIPT =
    "Paul calls it the golden chain of salvation, from foreknowledge to glory. We are kept by a love that never "
    "lets go. God\u2019s purpose stands.";

// Builds the full prompt the model is expected to receive. The wording is written out here, so a
// change to the prompt in the service must be made here as well or the message checks fail.
// Manuscript and research go in as they are: a caller that expects trimming or a cut must pass the
// text already trimmed or cut.
std::string annotate_prompt(const std::string& manuscript, const study_library::ResearchResult& research) {
    std::string labels;
    // One line per label, such as - "Commentary: John Gill", with a line break before all but the
    // first. The std::string in the middle is needed because two plain character pointers cannot
    // be added.
    for (const auto& l : research.used)
        labels += (labels.empty() ? "" : "\n") + std::string("- \"") + l + "\"";
    return "MANUSCRIPT (the finished piece):\n\"\"\"\n" + manuscript +
           "\n\"\"\"\n\nAVAILABLE VAULT SOURCES — these are the ONLY things you may cite. Use each label EXACTLY as "
           "written:\n" +
           labels + "\n\nTHE SOURCE TEXT ITSELF (quote the original wording from here):\n" + research.text +
           "\n\nTASK: produce a JSON object {\"annotations\":[ ... ]}. Each annotation maps ONE spot in the manuscript "
           "to ONE source, with these fields:\n"
           "  - \"resource\": EXACTLY one of the source labels above, verbatim.\n"
           "  - \"anchor\": a SHORT phrase copied CHARACTER-FOR-CHARACTER from the MANUSCRIPT (6 to 14 words) at the "
           "spot that source influenced. It MUST appear in the manuscript exactly. Choose a distinctive phrase.\n"
           "  - \"quote\": the relevant ORIGINAL words from that source (<= 60 words, copied from the source text "
           "above) that shaped this spot.\n"
           "  - \"location\": the fullest PRECISE citation the source itself supports — the author and the exact "
           "work. When a '[CITATION — ...]' line is given for that commentary, INCLUDE its book title and its ISBN "
           "verbatim. Include a page number ONLY if the quoted source text actually shows one; never invent an ISBN "
           "or a page number (e.g. \"Leon Morris, The Epistle to the Romans (Pillar New Testament Commentary, "
           "Eerdmans); ISBN 9780802836366\" with a page only if shown, or simply \"John Gill on Romans 8:28\" when no "
           "ISBN/page is on file).\n"
           "  - \"note\": one short sentence on HOW the manuscript used it (drew the idea, paraphrased, quoted, "
           "defined the term, leaned on the cross-reference, etc.).\n"
           "Do NOT mark the preacher's own exposition or the Scripture being expounded. Return only the JSON.";
}

// Builds an annotation with filler values for quote, location and note. They are not empty, so a
// test can tell a value kept from the model's reply from one filled in by the service.
Json annotation(const std::string& resource, const std::string& anchor, const std::string& location = "L") {
    return {{"resource", resource}, {"anchor", anchor}, {"quote", "Q"}, {"location", location}, {"note", "N"}};
}

// The annotation run as the model alone does it: the source matcher left out.
class AnnotateTest : public WritingTest {
protected:
    // The options are given by position, so "gold" lands in the second member; a change to the
    // order of the members of Options would change what is left out. The fixture's own service
    // keeps the matcher and is used by the last two tests.
    service::App without_matcher{apps::system(), service::Options{{}, {"gold"}, {}}};
};

TEST_F(AnnotateTest, AnnotateNeedsAManuscriptAndAProvider) {
    // Compared whole, so these cases must not carry an error member either.
    const Json nothing = {{"annotations", Json::array()}, {"resources", Json::array()}};
    // This run has to come before configure_provider. The resources are empty too, although the
    // same topic gathers sources in the tests below.
    Answer no_provider = run(without_matcher, post("/api/annotate", Json{{"text", MANUSCRIPT}, {"topic", "Romans 8"}}));
    EXPECT_EQ(no_provider.json, nothing);
    configure_provider();
    // A blank manuscript, a number with no topic beside it, and a body that is not an object: none
    // of them may raise an error.
    for (const Json& body : {Json{{"text", "   "}, {"topic", "Romans 8"}}, Json{{"text", 5}}, Json::array()}) {
        SCOPED_TRACE(body.dump());
        EXPECT_EQ(run(without_matcher, post("/api/annotate", body, DEEP)).json, nothing);
    }
    // nothing gathered: the (empty) used list and no model call
    EXPECT_EQ(
        run(without_matcher, post("/api/annotate", Json{{"text", MANUSCRIPT}, {"topic", "zzyzx"}, {"scope", "all"}}))
            .json,
        nothing);
    // Both counters are added up because a call could go to the local model or to the provider.
    // The check stands at the end and so covers all the runs above.
    EXPECT_EQ(model.request_count() + provider.request_count(), 0u);
}

TEST_F(AnnotateTest, AnnotationsKeepOnlyExactAnchorsOncePerResource) {
    configure_provider();
    // The same research brief the route uses for scope "all", gathered here to supply the expected
    // resources and prompt.
    const auto all = brief("Romans 8");
    const std::string gill = "Commentary: John Gill";
    const std::string henry = "Commentary: Matthew Henry";
    // The reply below cites this label, so the test stops here if the fixture's library does not
    // supply it.
    ASSERT_NE(std::find(all.used.begin(), all.used.end(), gill), all.used.end());
    // Nine annotations, of which the first, third, fourth and last survive. A repeat is judged by
    // resource and anchor together after trimming, so the second is dropped while Henry may use
    // the same anchor as Gill. Without the matcher an anchor must be in the manuscript character
    // for character, so an apostrophe, a dash or a capital is enough to lose it.
    const std::vector<Json> reply = {
        annotation(gill, "  the golden chain of salvation  "),
        annotation(gill, "the golden chain of salvation", "again"), // same resource and anchor
        annotation(henry, "the golden chain of salvation"),         // same anchor, other resource
        annotation(henry, "kept by a love that never lets go", ""), // location falls back
        annotation("", "God\u2019s purpose stands"),                // no resource
        annotation(henry, "God's purpose stands"),                  // a straight apostrophe
        annotation(gill, "from foreknowledge \u2014 to glory"),     // a different dash
        annotation(gill, "Kept by a love"),                         // a different letter case
        Json{{"resource", gill}, {"anchor", "God\u2019s purpose"}}, // absent members
    };
    // The first of two repeats is kept, which is why the location is "L" and not "again". An empty
    // or absent location becomes the resource label, and an absent quote or note becomes an empty
    // string.
    const Json expected = {
        annotation(gill, "the golden chain of salvation"),
        annotation(henry, "the golden chain of salvation"),
        annotation(henry, "kept by a love that never lets go", henry),
        {{"resource", gill}, {"anchor", "God\u2019s purpose"}, {"quote", ""}, {"location", gill}, {"note", ""}},
    };
    script({"```json\n" + Json{{"annotations", reply}}.dump() + "\n```"});
    // The manuscript is sent with a blank before it and a line break after it, but the expected
    // prompt holds the bare text, so the route must trim it first.
    Answer a =
        run(without_matcher,
            post("/api/annotate",
                 Json{{"text", " " + MANUSCRIPT + "\n"}, {"topic", "Romans 8"}, {"scope", "all"}, {"type", "sermon"}}));
    // The resources are the whole list gathered for the topic, not just the sources that were
    // cited.
    EXPECT_EQ(a.json, (Json{{"annotations", expected}, {"resources", all.used}}));
    // Deep Think is off for this request: the local model answers, with the annotation prompt
    EXPECT_EQ(local_messages(),
              conversation({{"system", desk::ANNOTATE_SYSTEM}, {"user", annotate_prompt(MANUSCRIPT, all)}}));
    // Having a provider configured is not enough to send the request there; the runs with DEEP are
    // the ones that reach it.
    EXPECT_EQ(provider.request_count(), 0u);
}

TEST_F(AnnotateTest, AnnotationScopeAndCaps) {
    configure_provider();
    // the composition context of the content scope, with the chosen commentator
    const Json body = {{"text", MANUSCRIPT},          {"topic", "Romans 8"}, {"idea", "Kept"},
                       {"commentaries", {"Gill", 4}}, {"type", "lesson"},    {"feedback", "Psalm 23"}};
    // The scope is topic and idea joined by a line break, as ScopeTest shows. Of the commentaries
    // {"Gill", 4} the number is dropped, and the feedback "Psalm 23" must not bring in research of
    // its own.
    const auto context = study_library::gather(*service_library(), "Romans 8\nKept", {"Gill"}, false);
    // In the composition context the label names the passage as well, "Commentary: John Gill on
    // Romans 8", where the research brief has just "Commentary: John Gill". The annotation must
    // cite the longer form.
    ASSERT_NE(std::find(context.used.begin(), context.used.end(), "Commentary: John Gill on Romans 8"),
              context.used.end());
    // Replies are queued before the request is made. This one is a bare list after a line of
    // prose, so the parser's search is exercised through the route too.
    provider.push(fakes::ProviderReply::reply(
        "Sure, here they are:\n" +
        Json::array({annotation("Commentary: John Gill on Romans 8", "the golden chain of salvation")}).dump()));
    Answer a = run(without_matcher, post("/api/annotate", body, DEEP));
    EXPECT_EQ(a.json,
              (Json{{"annotations", {annotation("Commentary: John Gill on Romans 8", "the golden chain of salvation")}},
                    {"resources", context.used}}));
    EXPECT_EQ(provider_messages(),
              conversation({{"system", desk::ANNOTATE_SYSTEM}, {"user", annotate_prompt(MANUSCRIPT, context)}}));

    // a long manuscript: the prompt takes the first 24000 characters, anchors are found in all of it
    const std::string long_text = std::string(23999, 'w') + "\u00e9" + " tail words beyond the cap";
    const auto psalm = brief("Psalm 23");
    // With nothing gathered the model would not be called, and there would be no prompt to
    // compare.
    ASSERT_GT(text::length(psalm.text), 0u);
    // Forgets the first request, so that provider_messages below reads the one for the long
    // manuscript.
    provider.clear_requests();
    provider.push(fakes::ProviderReply::reply(annotation("Commentary: John Gill", "tail words beyond").dump()));
    Answer cut = run(without_matcher,
                     post("/api/annotate", Json{{"text", long_text}, {"topic", "Psalm 23"}, {"scope", "all"}}, DEEP));
    // The anchor starts after the cut, in text the prompt did not contain, and is kept because the
    // lookup uses the full manuscript.
    EXPECT_EQ(cut.json["annotations"], Json::array({annotation("Commentary: John Gill", "tail words beyond")}));
    EXPECT_EQ(provider_messages(),
              conversation({{"system", desk::ANNOTATE_SYSTEM},
                            {"user", annotate_prompt(std::string(23999, 'w') + "\u00e9", psalm)}}));
}

TEST_F(AnnotateTest, AnnotationModelFailureKeepsTheResources) {
    configure_provider();
    ::testing::internal::CaptureStderr();
    provider.push(fakes::ProviderReply::error(500, "upstream exploded"));
    Answer a = run(without_matcher,
                   post("/api/annotate", Json{{"text", MANUSCRIPT}, {"topic", "Romans 8"}, {"scope", "all"}}, DEEP));
    // Taken before the assertions, because a failed ASSERT leaves the test at once and would leave
    // stderr captured for the tests after it.
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Must hold before the error is read as a string: indexing an absent member would insert a
    // null, and get would then throw.
    ASSERT_TRUE(a.json.contains("error"));
    EXPECT_EQ(a.json["annotations"], Json::array());
    EXPECT_EQ(a.json["resources"], Json(brief("Romans 8").used));
    // the provider's own sentence, written for the user
    EXPECT_EQ(a.json["error"].get<std::string>().rfind("Your AI provider replied 500.", 0), 0u);
    // The exception's type goes to the log, where a maintainer can find it, while the answer
    // carries a sentence for the user.
    EXPECT_NE(log.find("model call failed: orvant::models::ProviderError"), std::string::npos) << log;

    // From here the requests are made without DEEP, so it is the local model that fails. They also
    // have no scope, so the expected resources come from gather and not from the research brief.
    failing_call();
    Answer local = run(without_matcher, post("/api/annotate", Json{{"text", MANUSCRIPT}, {"topic", "Romans 8"}}));
    EXPECT_EQ(local.json, (Json{{"annotations", Json::array()},
                                {"resources", study_library::gather(*service_library(), "Romans 8", {}, true).used},
                                {"error", BUSY}}));

    // an unparseable reply: no annotations and no error
    script({"No sources were used."});
    Answer prose = run(without_matcher, post("/api/annotate", Json{{"text", MANUSCRIPT}, {"topic", "Romans 8"}}));
    // The whole object is compared, so an error member would fail the test: a reply without JSON
    // counts as no annotations, not as a failed call.
    EXPECT_EQ(prose.json, (Json{{"annotations", Json::array()},
                                {"resources", study_library::gather(*service_library(), "Romans 8", {}, true).used}}));
}

// ---- with the source matcher ----------------------------------------------------------------

// Gill's research-brief sentence, paraphrased, and Henry's quoted; Romans 8 is the fixture's chapter.
const std::string USED_SOURCES =
    "Paul calls it the golden chain of salvation, from foreknowledge to glory. As Henry says, \"the called are "
    "kept by a love that never lets go.\" God\u2019s purpose stands.";

// An annotation as the matcher writes it for these sources: the location repeats the resource
// label.
Json found(const std::string& resource, const std::string& anchor, const std::string& quote, const char* note) {
    return {{"resource", resource}, {"anchor", anchor}, {"quote", quote}, {"location", resource}, {"note", note}};
}

// configure_provider is not called here, and annotations are still expected, whereas the service
// without the matcher returns nothing in that state.
TEST_F(WritingTest, TheSourceMatcherAnnotatesWithoutAModel) {
    const auto all = brief("Romans 8");
    const std::string gill = "Commentary: John Gill";
    const std::string henry = "Commentary: Matthew Henry";
    Answer a =
        run(service, post("/api/annotate", Json{{"text", USED_SOURCES}, {"topic", "Romans 8"}, {"scope", "all"}}));
    // The paraphrased sentence comes from the sentence pass and has the whole sentence as its
    // anchor. Henry's comes from the quotation pass, so its anchor is the quoted words without "As
    // Henry says". In both the quote is the full sentence of the source, not just the part that
    // matches.
    EXPECT_EQ(a.json,
              (Json{{"annotations",
                     {found(gill, "Paul calls it the golden chain of salvation, from foreknowledge to glory.",
                            "John Gill on the golden chain of salvation, from foreknowledge to glory.",
                            "Closely paraphrases the source."),
                      found(henry, "the called are kept by a love that never lets go.",
                            "Matthew Henry on the good purpose of God in all things: the called are kept by a love "
                            "that never lets go.",
                            "Quotes the source word for word.")}},
                    {"resources", all.used}}));
    EXPECT_EQ(model.request_count() + provider.request_count(), 0u);
    // nothing the matcher can use: nothing, and still no model
    EXPECT_EQ(run(service, post("/api/annotate", Json{{"text", "Grace upon grace, my friends, always and for ever."},
                                                      {"topic", "Romans 8"},
                                                      {"scope", "all"}}))
                  .json["annotations"],
              Json::array());
    EXPECT_EQ(model.request_count() + provider.request_count(), 0u);
}

// With the matcher in place the answer is joined in three parts: the sentence pass, the model's
// annotations, then the quotation pass. The model's anchors are looked up loosely and replaced by
// the manuscript's own text, where the service without the matcher demands an exact copy.
TEST_F(WritingTest, TheModelsAnnotationsComeBetweenTheMatchersPassesWithTheirAnchorsFound) {
    configure_provider();
    const std::string gill = "Commentary: John Gill";
    const std::string henry = "Commentary: Matthew Henry";
    // The second annotation repeats a resource and anchor the matcher has already found, so it
    // must appear once in the result and not twice.
    script({Json{{"annotations",
                  {annotation(gill, "from foreknowledge \u2014 to glory"), // a different dash: found
                   annotation(gill, "Paul calls it the golden chain of salvation, from foreknowledge to glory."),
                   annotation(henry, "GOD'S PURPOSE STANDS"),                          // case and apostrophe: found
                   annotation(henry, "a sentence the manuscript never says at all")}}} // not found: dropped
                .dump()});
    Answer a =
        run(service, post("/api/annotate", Json{{"text", USED_SOURCES}, {"topic", "Romans 8"}, {"scope", "all"}}));
    std::vector<std::string> got;
    for (const auto& n : a.json["annotations"])
        got.push_back(n["resource"].get<std::string>() + " | " + n["anchor"].get<std::string>());
    // Four entries: one from the sentence pass, two from the model, one from the quotation pass.
    // "GOD'S PURPOSE STANDS" comes back with the manuscript's capitals and curly apostrophe, and
    // the dash is gone from "from foreknowledge to glory".
    EXPECT_EQ(got, (std::vector<std::string>{
                       gill + " | Paul calls it the golden chain of salvation, from foreknowledge to glory.",
                       gill + " | from foreknowledge to glory",
                       henry + " | God\u2019s purpose stands",
                       henry + " | the called are kept by a love that never lets go.",
                   }));
    // Whatever the model wrote, the anchor handed back must be literal manuscript text that can be
    // found there again.
    for (const auto& n : a.json["annotations"])
        EXPECT_NE(USED_SOURCES.find(n["anchor"].get<std::string>()), std::string::npos) << n;
    EXPECT_EQ(model.request_count(), 1u);

    // a model that fails leaves what the matcher found, with the calm sentence
    ::testing::internal::CaptureStderr();
    failing_call();
    Answer failed =
        run(service, post("/api/annotate", Json{{"text", USED_SOURCES}, {"topic", "Romans 8"}, {"scope", "all"}}));
    ::testing::internal::GetCapturedStderr();
    // The two that remain are the matcher's own, one from each pass, so a failed model call does
    // not cost the user those results.
    EXPECT_EQ(failed.json["annotations"].size(), 2u);
    EXPECT_EQ(failed.json["error"], BUSY);
}

} // namespace
} // namespace orvant::writing_test
