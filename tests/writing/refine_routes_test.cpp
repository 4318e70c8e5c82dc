// Refine: the checks in their order, structured and prose prompts, the caps and the stream.

#include "composition/socratic.h"
#include "core/text.h"
#include "writing/writing_test_support.h"

namespace orvant::writing_test {
namespace {

// Posts to the refine route and checks which requests are turned away, which prompt each kind
// produces and how the stream ends. refine_body builds a request that passes every check, and each
// case overrides or removes the fields it is about. The checks run as area, then study gate, then
// missing text or feedback; only after them is a model called. Whether the kind is structured
// decides if the gate applies, which prompt is used and where the current text is cut.
const std::string BUSY = models::DESK_BUSY_MSG;

// Answers complete enough to open the gate. Each call returns a fresh value, so a test can spoil
// its own copy without affecting the others.
Json study() {
    return Json::parse(*files::read_text(fs::path(ORVANT_TEST_DATA_DIR) / "writing" / "study.json"));
}

// Starts from a valid request and lays fields over it. A null value means "leave this key out":
// {"current", nullptr} yields a body with no current at all, which differs from an empty text.
Json refine_body(Json fields, const Json& answers = study()) {
    Json body = {{"socratic", {{"answers", answers}}},
                 {"current", "The old text."},
                 {"feedback", "Make it warmer."},
                 {"topic", "Romans 8"}};
    for (auto& [k, v] : fields.items())
        body[k] = v;
    // Erasing invalidates the iterator, so the loop continues from the one erase returns and steps
    // forward only past entries it keeps.
    for (auto it = body.begin(); it != body.end();)
        it = it.value().is_null() ? body.erase(it) : std::next(it);
    return body;
}

// Missing input is reported inside a stream with status 200, as a token followed by done(false),
// and not as an HTTP error.
const Event NEED_BOTH = token("[need both the current text and your feedback]");
const Event REVISING = step("refine", "Revising from your feedback");

// Several rows break two rules at once, and the answer shows which check comes first.
TEST_F(WritingTest, RefineChecksRunInOrder) {
    Json closed = study();
    closed["my_story"] = "Too short.";
    // The expected blockers come from can_compose itself, so the test follows its wording. The
    // area is "sermon" because the cases that expect this refusal send no type.
    const auto blockers = composition::can_compose(Json{{"area", "sermon"}, {"answers", closed}}).second;
    // Makes sure the shortened answer really closes the gate; otherwise the 403 rows would have
    // nothing to show.
    ASSERT_FALSE(blockers.empty());
    const Json refused = {{"error", "socratic_incomplete"}, {"blockers", blockers}};
    const Json unknown = {{"error", "unknown area"}};
    // A row fills either answer or events. An empty events list is what marks a row as not
    // streamed.
    struct Case {
        const char* name;
        Json body;
        int status;
        Json answer;               // when not streamed
        std::vector<Event> events; // when streamed
    };
    // "notes" with a closed gate gives 400, so the area is checked before the gate. Empty feedback
    // with a closed gate gives 403, so the gate comes before the input check. "Outline" with the
    // same closed study reaches the input check, because structured kinds skip the gate. The type
    // must match exactly ("Sermon" is refused), while the kind is recognized in other letter
    // cases.
    const Case cases[] = {
        {"a handout is not an area", refine_body({{"type", "handout"}}), 400, unknown, {}},
        {"an empty type", refine_body({{"type", ""}}), 400, unknown, {}},
        {"a type that is not text", refine_body({{"type", 3}}), 400, unknown, {}},
        {"a type in other letters", refine_body({{"type", "Sermon"}}), 400, unknown, {}},
        {"an unknown area before the gate", refine_body({{"type", "notes"}}, closed), 400, unknown, {}},
        {"a strategy with a closed gate", refine_body({{"kind", "strategy"}}, closed), 403, refused, {}},
        {"the default kind is prose", refine_body({}, closed), 403, refused, {}},
        {"blockers before the missing feedback", refine_body({{"feedback", ""}}, closed), 403, refused, {}},
        {"a structured kind skips the gate",
         refine_body({{"kind", "Outline"}, {"feedback", "  "}}, closed),
         200,
         nullptr,
         {NEED_BOTH, done(false)}},
        {"no current text", refine_body({{"current", nullptr}}), 200, nullptr, {NEED_BOTH, done(false)}},
        {"a body that is not an object has no study",
         Json::array(),
         403,
         {{"error", "socratic_incomplete"},
          {"blockers", composition::can_compose(Json{{"area", "sermon"}, {"answers", Json::object()}}).second}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Answer a = run(service, post("/api/refine", c.body));
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.streamed, !c.events.empty());
        if (a.streamed)
            EXPECT_EQ(a.events, c.events);
        else
            EXPECT_EQ(a.json, c.answer);
    }
    // The count is taken over all rows, including the streamed ones, so a request without text or
    // feedback ends before any model call.
    EXPECT_EQ(model.request_count(), 0u);
}

// Topic and feedback are fixed to the defaults of refine_body, so cases that use this must not
// override them. The same holds for prose_prompt.
std::string structured_prompt(const std::string& kind, const std::string& typ, const std::string& current) {
    return "You previously produced this " + kind + " (JSON) for a " + typ + " on Romans 8:\n\n" + current +
           "\n\nThe preacher asks for this change: Make it warmer.\n\nReturn the FULL revised " + kind +
           " as the SAME JSON shape. Return ONLY the JSON.";
}

std::string prose_prompt(const std::string& kind, const std::string& typ, const std::string& current) {
    return "You previously produced the following " + kind + " for a " + typ + " on Romans 8:\n\n---\n" + current +
           "\n---\n\nThe preacher now asks for this change:\nMake it warmer.\n\nRewrite and return the FULL revised " +
           kind + ", incorporating that change while keeping everything else that was good. Output ONLY the revised " +
           kind + " - no preamble.";
}

TEST_F(WritingTest, RefinePromptsByKind) {
    // Character 16000 is the é, which takes two bytes in UTF-8. A cut counted in bytes would split
    // it; counted in characters it keeps 15999 x and the whole é, and drops the y tail.
    const std::string long_text = std::string(15999, 'x') + "\u00e9" + std::string(100, 'y');
    struct Case {
        const char* name;
        Json fields;
        std::string prompt;
        std::string system;
    };
    // The kind is trimmed and compared without regard to case, but goes into the prompt as
    // written: " Outline " becomes "Outline", and THOUGHT GRAPH stays in capitals. On the local
    // model the system message follows the kind and not the type, so a devotional manuscript and a
    // sermon strategy share LOCAL_WRITE_SYSTEM. A missing kind is called "piece" and treated as
    // prose.
    const Case cases[] = {
        {"an outline, the kind as sent",
         {{"kind", " Outline "}, {"current", R"( {"points": []} )"}},
         structured_prompt("Outline", "sermon", R"({"points": []})"),
         models::JSON_SYSTEM},
        {"a thought graph in capitals",
         {{"kind", "THOUGHT GRAPH"}, {"type", "lesson"}},
         structured_prompt("THOUGHT GRAPH", "lesson", "The old text."),
         models::JSON_SYSTEM},
        {"topics", {{"kind", "topics"}}, structured_prompt("topics", "sermon", "The old text."), models::JSON_SYSTEM},
        {"a structured text is cut to 12000 characters",
         {{"kind", "thought-graph"}, {"current", long_text}},
         structured_prompt("thought-graph", "sermon", std::string(12000, 'x')),
         models::JSON_SYSTEM},
        {"the manuscript",
         {{"kind", "manuscript"}, {"type", "devotional"}},
         prose_prompt("manuscript", "devotional", "The old text."),
         models::LOCAL_WRITE_SYSTEM},
        {"no kind: a piece", {}, prose_prompt("piece", "sermon", "The old text."), models::LOCAL_WRITE_SYSTEM},
        {"a prose text is cut to 16000 characters",
         {{"kind", "strategy"}, {"current", long_text}},
         prose_prompt("strategy", "sermon", std::string(15999, 'x') + "\u00e9"),
         models::LOCAL_WRITE_SYSTEM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model.clear_requests();
        script({"Warmer ", "**text**."});
        Answer a = run(service, post("/api/refine", refine_body(c.fields)));
        EXPECT_EQ(a.status, 200);
        // The asterisks of the second piece are gone from its token: emphasis marks are removed
        // before the text is sent on, for structured kinds as well.
        EXPECT_EQ(a.events, (std::vector<Event>{REVISING, token("Warmer "), token("text."), done(true)}));
        EXPECT_EQ(local_messages(), conversation({{"system", c.system}, {"user", c.prompt}}));
    }
}

TEST_F(WritingTest, RefineOnDeepThinkAndOnFailure) {
    failing_call();
    Answer failed = run(service, post("/api/refine", refine_body({})));
    // The step is announced before the call, so it precedes the failure events. No token appears,
    // as nothing was received.
    EXPECT_EQ(failed.events, (std::vector<Event>{REVISING, stepfail("refine"), error(BUSY), done(false)}));

    configure_provider();
    struct Case {
        const char* name;
        Json fields;
        std::string prompt;
        std::string system;
    };
    // On the provider the system message follows the type instead of the kind: a lesson gets
    // TEACH_SYSTEM, and an outline for a sermon gets craft() where the local model would get
    // JSON_SYSTEM. The user prompts stay the same as on the local path.
    const Case cases[] = {
        {"a lesson in the teaching voice",
         {{"type", "lesson"}, {"kind", "lesson"}},
         prose_prompt("lesson", "lesson", "The old text."),
         models::TEACH_SYSTEM},
        {"a structured kind in the voice of the piece",
         {{"kind", "outline"}},
         structured_prompt("outline", "sermon", "The old text."),
         craft()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        provider.clear_requests();
        provider.push(fakes::ProviderReply::reply("Revised."));
        Answer a = run(service, post("/api/refine", refine_body(c.fields), DEEP));
        EXPECT_EQ(a.events, (std::vector<Event>{REVISING, token("Revised."), done(true)}));
        EXPECT_EQ(provider_messages(), conversation({{"system", c.system}, {"user", c.prompt}}));
    }
}

} // namespace
} // namespace orvant::writing_test
