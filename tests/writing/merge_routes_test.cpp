// Point merging, every row of its table, and the critique without its component.

#include "desk/tools.h"
#include "writing/writing_test_support.h"

namespace orvant::writing_test {
namespace {

// Checks how two outline points become one, through desk::_dedupe and /api/merge-points. The same
// padded, repeated and mistyped sub-points go through the plain merge, the local model and the
// provider, so the answers can be compared. A usable model reply wins; otherwise the plain merge
// fills in what is missing. The last test builds its own service, in which the critique route has
// no component to call.
const std::string BUSY = models::DESK_BUSY_MSG;

TEST(DedupeTest, FirstOccurrenceCaseFoldedBlanksDropped) {
    // "grace" and "GRACE" fold to the key of "Grace" and are dropped, while the first spelling is
    // kept. "mercy " stays because its trailing space is part of the key. Folding reaches past
    // ASCII, so the small accented letter matches the capital one.
    EXPECT_EQ(desk::_dedupe({"Grace", "", "grace", "Mercy", "GRACE", "mercy ", "\u00c9lan", "\u00e9lan"}),
              (std::vector<std::string>{"Grace", "Mercy", "mercy ", "\u00c9lan"}));
    EXPECT_EQ(desk::_dedupe({}), std::vector<std::string>{});
}

Json point(const std::string& text, const Json& subs = Json::array()) {
    return {{"text", text}, {"subs", subs}};
}

// The topic is padded on purpose: the expected prompts say "Romans 8", so the model cases also
// cover trimming.
Json merge_body(const Json& a, const Json& b, const std::string& kind = "main") {
    return {{"a", a}, {"b", b}, {"kind", kind}, {"topic", " Romans 8 "}};
}

// Taking a vector means that {} becomes an empty JSON array and not null.
Json answer(const std::string& text, const std::vector<std::string>& subs) {
    return {{"text", text}, {"subs", subs}};
}

// Holds a padded entry, a blank and a number. The blank is dropped and 5 becomes the text "5",
// which leaves five sub-points.
const Json EIGHT_A = {"One", " two ", "", "Three", "four", 5};
// "TWO" repeats "two" from the first list and null is dropped, so this list adds four more.
const Json EIGHT_B = {"TWO", "six", "Seven", "eight", nullptr, "Nine"};
// The five from A followed by the four new ones from B, in order of first appearance.
const std::vector<std::string> ALL_PLAIN = {"One", "two", "Three", "four", "5", "six", "Seven", "eight", "Nine"};
// The plain merge's cap of six: A's five and then one from B.
const std::vector<std::string> FIRST_SIX = {"One", "two", "Three", "four", "5", "six"};

TEST_F(WritingTest, MergeWithoutAProviderIsAPlainMerge) {
    struct Case {
        const char* name;
        Json body;
        Json answer;
    };
    // The kind is compared without regard to case. The longer trimmed text wins and a tie goes to
    // A, so "Grace" beats "Mercy". Main points with two texts keep six sub-points; with one empty
    // text the cap is off, and the sub-points of both still count, giving all nine. When both
    // texts are empty the sub-points are dropped too.
    const Case cases[] = {
        {"sub-points: the longer text", merge_body(point("Grace"), point("grace that saves"), "sub"),
         answer("grace that saves", {})},
        {"sub-points of equal length: the first", merge_body(point("Grace"), point("Mercy"), "SUB"),
         answer("Grace", {})},
        {"sub-points, A empty", merge_body(point("  "), point(" Mercy "), "Sub"), answer("Mercy", {})},
        {"sub-points, both empty", merge_body(point(""), Json::object(), "sub"), answer("", {})},
        {"main points, both empty", merge_body(point("", EIGHT_A), point("", EIGHT_B)), answer("", {})},
        {"main points, B empty: every sub-point, no cap", merge_body(point(" Kept ", EIGHT_A), point("", EIGHT_B)),
         answer("Kept", ALL_PLAIN)},
        {"main points, A missing", merge_body(nullptr, point("Held", {"x", "X"})), answer("Held", {"x"})},
        {"main points: the longer text and the first six",
         merge_body(point("Kept", EIGHT_A), point("Held fast", EIGHT_B)), answer("Held fast", FIRST_SIX)},
        {"any other kind merges main points", merge_body(point("Kept", {"a"}), point("Held", {"A", "b"}), "other"),
         answer("Kept", {"a", "b"})},
        {"a body that is not an object", Json::array({1}), answer("", {})},
        {"points that are not objects", Json{{"a", "Kept"}, {"b", 3}}, answer("", {})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Answer a = run(service, post("/api/merge-points", c.body));
        EXPECT_FALSE(a.streamed);
        EXPECT_EQ(a.status, 200);
        // Comparing the whole object also proves that no "error" member was added.
        EXPECT_EQ(a.json, c.answer);
    }
    EXPECT_EQ(model.request_count(), 0u);
}

// The "on" part brings its own leading space, so an empty one gives "a sermon." with no stray gap.
std::string sub_prompt(const std::string& a, const std::string& b, const std::string& on = " on Romans 8") {
    return "You are refining the outline of a sermon" + on +
           ".\nCombine these TWO sub-points into ONE concise sub-point that captures what matters in both. Keep it "
           "short — an outline phrase in the preacher's own style, not two sentences joined.\n\nSUB-POINT A: " +
           a + "\nSUB-POINT B: " + b +
           "\n\nReturn ONLY raw JSON, no markdown, no prose: {\"text\": str}. Do not invent anything beyond the two "
           "sub-points.";
}

// The points block must end with its own newline, because the text after it adds just one more to
// make the blank line.
std::string main_prompt(const std::string& points) {
    return "You are refining the outline of a sermon on Romans 8.\nCombine these TWO main points into ONE single, "
           "coherent main point that keeps what matters in both (merge overlapping ideas; if they pull in different "
           "directions, find the larger point that holds them together).\n\n" +
           points +
           "\nProduce a single merged main-point title — a short action or noun phrase that ARISES FROM THE TEXT (not "
           "a run-on, not 'A and B') — and a merged, de-duplicated set of sub-points that preserves the distinct "
           "ideas from both and drops redundancy (aim for 2-5, in a sensible preaching order). Do NOT invent material "
           "that isn't implied by the two points.\nReturn ONLY raw JSON, no markdown, no prose: {\"text\": str, "
           "\"subs\": [str, ...]}.";
}

TEST_F(WritingTest, MergeOnTheModelPath) {
    configure_provider(); // configured, but Deep Think is off per request: the local model merges
    // Each point lists its own cleaned sub-points, and repeats across the two are left for the
    // model: "two" stands under A and "TWO" under B.
    const std::string two_points =
        "POINT A: Kept\n  - One\n  - two\n  - Three\n  - four\n  - 5\n\nPOINT B: Held fast\n  - TWO\n  - six\n  - "
        "Seven\n  - eight\n  - Nine\n";
    const Json body = merge_body(point("Kept", EIGHT_A), point("Held fast", EIGHT_B));
    struct Case {
        const char* name;
        Json body;
        std::string reply;
        std::string prompt;
        Json answer;
    };
    // The reply's sub-points are cleaned before the cut: a, b, B, c, blank, d, e, f, g, h loses B
    // and the blank, leaving eight, and the cap of seven drops h. Text and sub-points fall back
    // separately, an empty text to the longer one and an empty list to the first six. A sub-point
    // merge ignores "subs" in the reply.
    const Case cases[] = {
        {"sub-points: the model's text, trimmed", merge_body(point("Grace"), point("Mercy"), "sub"),
         R"({"text": "  Grace and mercy  ", "subs": ["ignored"]})", sub_prompt("Grace", "Mercy"),
         answer("Grace and mercy", {})},
        {"sub-points, a reply without text: the longer one", merge_body(point("Grace"), point("Mercy now"), "sub"),
         "Grace and mercy, I think.", sub_prompt("Grace", "Mercy now"), answer("Mercy now", {})},
        {"sub-points without a topic", Json{{"a", point("Grace")}, {"b", point("Mercy")}, {"kind", "sub"}},
         R"({"text": ""})", sub_prompt("Grace", "Mercy", ""), answer("Grace", {})},
        {"eight distinct sub-points are cut to seven", body,
         R"({"text": "Held and kept", "subs": ["a", "b", "B", "c", " ", "d", "e", "f", "g", "h"]})",
         main_prompt(two_points), answer("Held and kept", {"a", "b", "c", "d", "e", "f", "g"})},
        {"no sub-points in the reply: the first six plain-merged", body, R"({"text": "", "subs": ["", "  "]})",
         main_prompt(two_points), answer("Held fast", FIRST_SIX)},
        {"a reply of plain prose: no error", body, "Merge them into one about being held.", main_prompt(two_points),
         answer("Held fast", FIRST_SIX)},
        {"points without sub-points", merge_body(point("Kept"), point("Held")), R"({"text": "Kept and held"})",
         main_prompt("POINT A: Kept\n\nPOINT B: Held\n"), answer("Kept and held", {})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Old requests are cleared so that local_messages() reads the one made by this case.
        model.clear_requests();
        script({c.reply});
        Answer a = run(service, post("/api/merge-points", c.body));
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.json, c.answer);
        EXPECT_EQ(local_messages(), conversation({{"system", models::JSON_SYSTEM}, {"user", c.prompt}}));
    }

    SCOPED_TRACE("failures fall back to the plain merge with the friendly sentence");
    ::testing::internal::CaptureStderr();
    // One failure is queued for each request, so each of the two merges meets its own.
    failing_call();
    Answer main_failed = run(service, post("/api/merge-points", body));
    failing_call();
    Answer sub_failed = run(service, post("/api/merge-points", merge_body(point("Grace"), point("Mercy"), "sub")));
    const std::string log = ::testing::internal::GetCapturedStderr();
    // After a failure the plain merge keeps all nine sub-points, unlike the cap of six used when
    // the reply merely lacks them.
    EXPECT_EQ(main_failed.json, (Json{{"text", "Held fast"}, {"subs", ALL_PLAIN}, {"error", BUSY}}));
    EXPECT_EQ(sub_failed.json, (Json{{"text", "Grace"}, {"subs", Json::array()}, {"error", BUSY}}));
    EXPECT_NE(log.find("model call failed: "), std::string::npos);

    SCOPED_TRACE("Deep Think: the provider, in the voice of the piece");
    provider.push(fakes::ProviderReply::reply(R"({"text": "Held", "subs": ["x"]})"));
    // The provider was configured at the start of the test; DEEP on the request is what moves this
    // merge to it. The user prompt is the same as on the local path, and only the system message
    // differs.
    Answer deep = run(service, post("/api/merge-points", body, DEEP));
    EXPECT_EQ(deep.json, answer("Held", {"x"}));
    EXPECT_EQ(provider_messages(), conversation({{"system", craft()}, {"user", main_prompt(two_points)}}));
}

TEST_F(WritingTest, CritiqueIsUnavailableWithoutItsComponent) {
    // This local service hides the fixture's own, so the run() calls below go to the one without
    // the critique component.
    const service::App service{apps::system(), service::Options{{}, {"critique"}, {}}};
    const Json unavailable = {{"error", "critique module unavailable"},
                              {"overall", 0},
                              {"criteria", Json::array()},
                              {"topFixes", Json::array()}};
    // The bodies are raw strings so that an empty one can be sent. The blank draft gets the
    // unavailable answer and not the request to write a draft, so the component is looked for
    // before the length is checked.
    for (const std::string& body :
         {std::string(), std::string("{\"text\": \"\"}"),
          Json{{"type", "lesson"}, {"title", "T"}, {"text", std::string(500, 'w')}}.dump(), std::string("[1, 2]")}) {
        SCOPED_TRACE(body);
        Answer a = run(service, post("/api/critique", body, DEEP));
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.events, (std::vector<Event>{{"result", unavailable}, done(false)}));
    }
    // Neither model is asked, even though the requests carry DEEP and one draft is long enough to
    // score.
    EXPECT_EQ(model.request_count() + provider.request_count(), 0u);
}

} // namespace
} // namespace orvant::writing_test
