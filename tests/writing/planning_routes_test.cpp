// Outline, deep think and angles: whole event sequences and the whole prompts the fakes received.

#include "core/text.h"
#include "writing/writing_test_support.h"

namespace orvant::writing_test {
namespace {

// Drives the outline, deep think and angles routes through the service with scripted model
// replies, then compares the complete event list and the complete message list with expected
// values. A table row supplies the request fields and the scripted outcome. Helpers such as
// fixed_points_prompt and angles_prompt spell out the expected wording independently, so a change
// to a prompt in the service has to be repeated here. Requests go to the local model unless DEEP
// is passed and a provider is configured; the two paths differ in system message, research and
// caps. Replies must be scripted before the request runs, and recorded requests are cleared
// between rows.
const std::string BUSY = models::DESK_BUSY_MSG;
// A shape description for the model to read, not JSON: str and ... would not parse. Both outline
// prompts below embed it unchanged.
const std::string SCHEMA = R"({"title": str, "points": [{"text": str, "subs": [str, ...]}]})";

// The caller passes points already rendered as one "- text" line each, with a newline after the
// last one. title_line is either empty or ends in a space, because "Return ONLY" follows it
// directly.
std::string fixed_points_prompt(const std::string& typ, const std::string& topic, const std::string& points,
                                const std::string& title_line) {
    return "Build a thought-map outline for a " + typ + " on: " + topic +
           "\n\nUse EXACTLY these main points, in this order. Under each, add the sub-points that point actually "
           "needs — usually about 2-3, but anywhere from 1 to 7 if the point calls for it (do NOT pad every point "
           "to the same number; let the content decide):\n" +
           points + "\n" + title_line + "Return ONLY raw JSON (no markdown, no prose): " + SCHEMA +
           ". Keep these exact main points.";
}

// Used when no usable points were sent. The wording differs from the fixed version even where it
// looks alike ("no markdown fences" here, "no markdown" there), so the two cannot share a tail.
std::string free_prompt(const std::string& typ, const std::string& topic, const std::string& title_line) {
    return "Build a thought-map outline for a " + typ + " on: " + topic + "\n\n" + title_line +
           "Return ONLY raw JSON (no markdown fences, no prose): " + SCHEMA +
           ". Use the number of main points the piece actually needs — usually 3-4, but anywhere from 2 to 5 as the "
           "text demands — and under each, 1 to 7 sub-points as that point requires (about 2-3 is typical). 3 main "
           "points with 3 sub-points each is a fine default, but it is NOT a rule: vary both freely so the outline "
           "genuinely fits the sermon. Do not force a uniform shape.";
}

// Payload of the event that opens an outline stream. The number is settled before the model
// answers, so it can differ from the number of points in the result.
Json start(int expected) {
    return Json{{"expected", expected}};
}

TEST_F(WritingTest, OutlineEventsAndPrompts) {
    // The title and points differ from those sent in the first case. The expected result therefore
    // shows that the model's outline is returned as it came, without the requested title or points
    // being written over it.
    const std::string three = R"({"title": "Kept", "points": [{"text": "A", "subs": []}, {"text": "B", "subs": ["b"]},)"
                              R"( {"text": "C", "subs": []}]})";
    const Json three_parsed = Json::parse(three);
    // reply holds the pieces the model streams, and each piece is expected as its own token event.
    // expected is the count in the start event, prompt the whole user message and result the
    // payload of the last event.
    struct Case {
        const char* name;
        Json body;
        std::vector<std::string> reply;
        int expected;
        std::string prompt;
        Json result;
    };
    // In the first case five points go in: the empty one and the number 7 are dropped and the rest
    // trimmed, which leaves three lines and a start count of 3. Without a usable list, including
    // the text "not a list", the count is 4. The fenced case puts {really} after the JSON, so
    // taking everything from the first brace to the last would not parse. With no topic the prompt
    // keeps an empty topic, while the title of the default outline becomes "Outline".
    const Case cases[] = {
        {"three fixed points, a title and an idea",
         {{"topic", " Romans 8 "},
          {"points", {" No condemnation ", "Adopted", "", 7, "Kept"}},
          {"title", "More Than Conquerors"},
          {"idea", "Nothing can separate us"}},
         {three},
         3,
         fixed_points_prompt("sermon", "Romans 8", "- No condemnation\n- Adopted\n- Kept\n",
                             "The title is \"More Than Conquerors\". The big idea is: \"Nothing can separate us\". "),
         three_parsed},
        {"no points: four announced although the model returns three",
         {{"topic", "Romans 8"}, {"type", "lesson"}},
         {three.substr(0, 20), three.substr(20)},
         4,
         free_prompt("lesson", "Romans 8", ""),
         three_parsed},
        {"only an idea: the line is just the big-idea sentence",
         {{"topic", "grace"}, {"idea", " Grace reigns "}},
         {three},
         4,
         free_prompt("sermon", "grace", "The big idea is: \"Grace reigns\". "),
         three_parsed},
        {"only a title",
         {{"topic", "grace"}, {"title", "Amazing"}, {"points", "not a list"}},
         {three},
         4,
         free_prompt("sermon", "grace", "The title is \"Amazing\". "),
         three_parsed},
        {"a fenced reply with prose after it still parses",
         {{"topic", "grace"}},
         {"Here you go:\n```json\n" + three + "\n```\nHope it helps {really}."},
         4,
         free_prompt("sermon", "grace", ""),
         three_parsed},
        {"a reply without an object gives the default outline",
         {{"topic", "grace"}},
         {"I cannot make an outline."},
         4,
         free_prompt("sermon", "grace", ""),
         {{"title", "grace"}, {"points", Json::array()}}},
        {"no topic: the default outline is titled Outline",
         Json::object(),
         {"nothing"},
         4,
         free_prompt("sermon", "", ""),
         {{"title", "Outline"}, {"points", Json::array()}}},
        {"an object with other keys is passed on unchanged",
         {{"topic", "grace"}},
         {R"({"outline": [1, 2]})"},
         4,
         free_prompt("sermon", "grace", ""),
         {{"outline", {1, 2}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Forgets the calls of earlier rows, so the message check below concerns this row's
        // request.
        model.clear_requests();
        script(c.reply);
        Answer a = run(service, post("/api/outline", c.body));
        // A fatal check: on another status the remaining rows are not run, since their events
        // would say little.
        ASSERT_EQ(a.status, 200);
        // The stream is start, then the pieces, then result, with no done event, unlike deep think
        // and angles. The second case gives start 4, two tokens and the parsed outline.
        EXPECT_EQ(a.events, concat(concat({{"start", start(c.expected)}}, tokens(c.reply)), {{"result", c.result}}));
        EXPECT_EQ(local_messages(), conversation({{"system", models::JSON_SYSTEM}, {"user", c.prompt}}));
    }
}

// Covers a model call that fails before any piece and one that breaks off after a piece. In both
// the stream still ends with a result event holding the default outline plus an error field.
TEST_F(WritingTest, OutlineFailuresEndWithTheFailureResult) {
    ::testing::internal::CaptureStderr();
    failing_call();
    Answer failed = run(service, post("/api/outline", Json{{"topic", "Romans 8"}, {"points", {"A", "B"}}}));
    // Ends the capture begun above, so log holds what was written to stderr while the request ran.
    const std::string log = ::testing::internal::GetCapturedStderr();
    // The count is 2 because the points A and B were counted before the call failed. The default
    // outline does not take them over: its points stay empty and only the topic survives, as the
    // title.
    EXPECT_EQ(failed.events,
              (std::vector<Event>{{"start", start(2)},
                                  {"result", {{"title", "Romans 8"}, {"points", Json::array()}, {"error", BUSY}}}}));
    // The cause of the failure goes to the log, while the client gets the general BUSY text.
    EXPECT_NE(log.find("model call failed: "), std::string::npos) << log;
    // Searches the whole serialized payload, so the digits 500 may not turn up in the title, the
    // points or the error.
    EXPECT_EQ(failed.events.back().data.dump().find("500"), std::string::npos);

    // a failure after some pieces: the pieces were shown, the result is still the failure result
    failing_after({"{\"title\": "});
    // A body that is a list has no fields to read. It behaves like an empty object: four points
    // announced and the title "Outline".
    Answer cut = run(service, post("/api/outline", Json::array({1, 2})));
    EXPECT_EQ(cut.events,
              (std::vector<Event>{{"start", start(4)},
                                  token("{\"title\": "),
                                  {"result", {{"title", "Outline"}, {"points", Json::array()}, {"error", BUSY}}}}));
}

// With DEEP and a configured provider, the system message is craft() instead of JSON_SYSTEM, while
// the user prompt is the same one the local model gets.
TEST_F(WritingTest, OutlineOnDeepThinkUsesTheVoiceAndTheProvidersSentence) {
    configure_provider();
    provider.push(fakes::ProviderReply::reply(R"({"title": "T", "points": []})"));
    Answer a = run(service, post("/api/outline", Json{{"topic", "grace"}}, DEEP));
    EXPECT_EQ(a.events, (std::vector<Event>{{"start", start(4)},
                                            token(R"({"title": "T", "points": []})"),
                                            {"result", {{"title", "T"}, {"points", Json::array()}}}}));
    EXPECT_EQ(provider_messages(), conversation({{"system", craft()}, {"user", free_prompt("sermon", "grace", "")}}));

    provider.push(fakes::ProviderReply::error(401, "bad key"));
    Answer refused = run(service, post("/api/outline", Json{{"topic", "grace"}}, DEEP));
    // Start and result only, with no token between them. The size has to be certain before
    // events[1] is read.
    ASSERT_EQ(refused.events.size(), 2u);
    // The conversion throws if the field is absent or not text, which also fails the test.
    const std::string sentence = refused.events[1].data["error"];
    // rfind with position 0 can match only at the very start, so this is a prefix test; the
    // sentence may go on after it.
    EXPECT_EQ(sentence.rfind("Your AI provider replied 401. Check your key and model.", 0), 0u) << sentence;
    // Neither the answered nor the refused request reached the local model, so a provider error
    // does not cause a fallback to it.
    EXPECT_EQ(model.chat_count(), 0u);
}

// ---- deep think -----------------------------------------------------------------------------------

const std::string STANDARD_HEAD =
    "You are planning a sermon on Romans 8. Write a SHORT preaching strategy (NOT the sermon itself): one governing "
    "image for the message; the main points with the key move of each; and where it lands (the gospel invitation); "
    "and one key Hebrew or Greek word from the passage worth featuring.";

// Type and topic are written into this text, so it fits only the lesson cases on Romans 8. The
// sermon check further down compares just the end of its prompt for that reason.
const std::string DEEP_HEAD_LESSON =
    "You are preparing a lesson on Romans 8. Do your deep thinking now and produce a tight PREACHING/WRITING "
    "STRATEGY (NOT the manuscript). Decide and state: the single central idea; one fresh governing image anchored in "
    "the text; the sharpened main points (refine the outline, keep its order); the key move and best application of "
    "each point; the strongest cross-references and any Greek/Hebrew word worth featuring; and where it lands (the "
    "gospel / Christ connection). 400-650 words, crisp, no preamble.";

// Speaks of "the research below", so it has to stand before the research block. The standard path
// sends no research and leaves this paragraph out.
const std::string FOOTNOTE_PARAGRAPH =
    "FOOTNOTES — IMPORTANT: whenever an insight in your strategy draws on one of the COMMENTARIES in the research "
    "below (the blocks headed '## Commentary — <Author> on <Book> <Chapter>'), mark it inline with a numbered footnote "
    "like [1], [2] right where you use it (reuse the same number if you cite the same commentary again). Then, at the "
    "very end, under a line reading exactly 'Footnotes:', list each number with the commentator and reference and a "
    "few words on what it contributed — e.g. '[1] Matthew Henry on Romans 8 — the Spirit's witness as the ground of "
    "assurance.' When a commentary shows a '*Title; Series; Publisher; ISBN ...*' citation line, include that book "
    "title and ISBN in its footnote; add a page number only if the source actually shows one, and never invent an "
    "ISBN or page. Only footnote actual commentaries from the research, NOT your own reasoning, Scripture, "
    "cross-references, or the lexicon. If you used no commentaries, write 'Footnotes: none.'";

// Added only when quotes is true, and placed after the footnote paragraph because it extends the
// 'Footnotes:' list introduced there.
const std::string QUOTES =
    "QUOTES ALLOWED (the preacher turned on 'Prioritize Quotes'): you MAY sharpen the strategy with direct quotations "
    "— either from the vault research below OR from a reputable OUTSIDE source you are confident is accurate (a "
    "theologian, a book, a well-known sermon). Whenever you quote, put the exact words in quotation marks, name the "
    "source in-line IMMEDIATELY after the closing quotation mark, AND add that source to the 'Footnotes:' list at the "
    "end. Be scrupulously accurate — never fabricate, approximate, or misattribute a quotation. An outside-source "
    "footnote reads e.g. '[2] Charles Spurgeon, All of Grace — grace as the sinner's only hope.'";

// The three events expected before any strategy text, whichever model answers and even when the
// call fails. The resources event is present also when used is empty.
std::vector<Event> deepthink_opening(const std::vector<std::string>& used) {
    return {step("research", "Re-reading the library research"), resources(used),
            step("deepthink", "Deep Think — refining the strategy")};
}

// Without a provider the stream still announces the research and lists its sources, but the prompt
// carries none of it. Comparing the whole user message proves the absence.
TEST_F(WritingTest, DeepThinkOnTheStandardPathSendsNoResearch) {
    const auto research = brief("Romans 8");
    // These two checks keep the test meaningful: with an empty library, a prompt without research
    // would prove nothing.
    ASSERT_FALSE(research.used.empty());
    ASSERT_NE(research.text.find("golden chain"), std::string::npos);
    // The spaces at both ends are deliberate. The outline must reach the prompt untouched, whereas
    // the extra fields are trimmed.
    const std::string outline = "  1. No condemnation\n  2. Kept  ";
    // extra is merged into the request body; lines is the text those fields should add between the
    // head and the outline.
    struct Case {
        const char* name;
        Json extra;
        std::string lines;
    };
    // The second case sends notes, tone, idea and takeaway, yet the prompt order is idea,
    // takeaway, tone, notes, so the order is fixed by the service and not by the request. " Kept
    // by love " loses its outer spaces.
    const Case cases[] = {
        {"no extra fields", Json::object(), ""},
        {"every extra field, trimmed, in order",
         {{"notes", " Mention the farm "}, {"tone", "warm"}, {"idea", " Kept by love "}, {"takeaway", "Rest"}},
         "\nThe big idea you're working toward: Kept by love\nWhere it should land (the takeaway): Rest\nTONE to "
         "shape the strategy and applications around: warm.\nThe preacher's OWN NOTES — treat these as direction and "
         "build them into the strategy: Mention the farm"},
        {"only the tone, and quotes are ignored off Deep Think",
         {{"tone", "hopeful"}, {"quotes", true}},
         "\nTONE to shape the strategy and applications around: hopeful."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model.clear_requests();
        script({"Central idea: ", "kept."});
        Json body = {{"topic", "Romans 8"}, {"outline", outline}};
        body.update(c.extra);
        Answer a = run(service, post("/api/deepthink", body, DEEP)); // header set, no provider: standard path
        EXPECT_EQ(a.events,
                  concat(deepthink_opening(research.used), {token("Central idea: "), token("kept."), done(true)}));
        // Each added line brings its own leading newline. With no extra fields the head is
        // therefore followed directly by the blank line before the outline.
        const std::string prompt = STANDARD_HEAD + c.lines + "\n\nThe outline so far:\n" + outline +
                                   "\n\nWrite ONLY the strategy, in a few crisp paragraphs. No analysis of sources, "
                                   "no preamble.";
        EXPECT_EQ(local_messages(), conversation({{"system", models::LOCAL_STRATEGY_SYSTEM}, {"user", prompt}}));
    }
}

// On the provider path the research goes into the prompt together with the footnote rules. The
// table checks whole lesson prompts; the part after it checks the cap on long research.
TEST_F(WritingTest, DeepThinkOnTheProviderFootnotesTheResearch) {
    configure_provider();
    const auto psalm = brief("Psalm 23");
    // The cut at 13000 can be observed only if the text is longer than that. A shorter fixture
    // would let the last check pass without any cutting.
    ASSERT_GT(text::length(psalm.text), 13000u);
    struct Case {
        const char* name;
        std::string typ;
        bool quotes;
        std::string system;
    };
    const Case cases[] = {
        {"a lesson without quotes", "lesson", false, models::TEACH_SYSTEM},
        {"a lesson with quotes", "lesson", true, models::TEACH_SYSTEM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        provider.clear_requests();
        provider.push(fakes::ProviderReply::reply("The strategy [1].\n\nFootnotes:\n[1] Gill"));
        Answer a =
            run(service,
                post("/api/deepthink",
                     Json{{"topic", "Romans 8"}, {"type", c.typ}, {"outline", "1. Kept"}, {"quotes", c.quotes}}, DEEP));
        const auto research = brief("Romans 8");
        EXPECT_EQ(a.events, concat(deepthink_opening(research.used),
                                   {token("The strategy [1].\n\nFootnotes:\n[1] Gill"), done(true)}));
        // Order of the parts: head, footnote rules, optional quote rules, outline, research. The
        // Romans 8 research is expected uncut, so this comparison relies on that text staying
        // within the 13000 cap.
        const std::string prompt = DEEP_HEAD_LESSON + "\n\n" + FOOTNOTE_PARAGRAPH + (c.quotes ? "\n\n" + QUOTES : "") +
                                   "\n\nOUTLINE SO FAR:\n1. Kept\n\n[RESEARCH FROM THE RESOURCE LIBRARY:]\n" +
                                   research.text;
        EXPECT_EQ(provider_messages(), conversation({{"system", c.system}, {"user", prompt}}));
    }

    SCOPED_TRACE("a sermon: the craft voice, the research cut to 13000 characters");
    provider.clear_requests();
    provider.push(fakes::ProviderReply::reply("ok"));
    // Neither type nor outline is sent. The missing type is treated as a sermon, which selects
    // craft() instead of TEACH_SYSTEM.
    Answer a = run(service, post("/api/deepthink", Json{{"topic", "Psalm 23"}}, DEEP));
    EXPECT_EQ(a.events, concat(deepthink_opening(psalm.used), {token("ok"), done(true)}));
    const nlohmann::json sent = provider_messages();
    // Fatal, because the two messages are read by index below.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["content"], craft());
    const std::string prompt = sent[1]["content"];
    // The missing outline leaves its heading followed by three newlines: one that ends the heading
    // and two that separate the research block.
    const std::string tail =
        "\n\nOUTLINE SO FAR:\n\n\n[RESEARCH FROM THE RESOURCE LIBRARY:]\n" + text::cut(psalm.text, 13000);
    // Guards the subtraction below. With a shorter prompt the unsigned difference would wrap round
    // to a huge position and substr would throw.
    ASSERT_GE(prompt.size(), tail.size());
    EXPECT_EQ(prompt.substr(prompt.size() - tail.size()), tail);
}

// Checks how the stream closes when the model fails, and that a topic without research is no
// failure.
TEST_F(WritingTest, DeepThinkFailuresAndAnEmptyLibrary) {
    ::testing::internal::CaptureStderr();
    failing_call();
    Answer failed = run(service, post("/api/deepthink", Json{{"topic", "Romans 8"}}));
    const std::string log = ::testing::internal::GetCapturedStderr();
    // The opening events are sent before the model call, so they remain. Then come the failed
    // step, the error text and done(false), in that order.
    EXPECT_EQ(failed.events,
              concat(deepthink_opening(brief("Romans 8").used), {stepfail("deepthink"), error(BUSY), done(false)}));
    EXPECT_NE(log.find("model call failed: "), std::string::npos);

    // a topic the library knows nothing about: empty research, empty used list
    script({"plan"});
    // The outline is a number here, and the request still runs to a successful end.
    Answer unknown = run(service, post("/api/deepthink", Json{{"topic", "zzyzx"}, {"outline", 5}}));
    EXPECT_EQ(unknown.events, concat(deepthink_opening({}), {token("plan"), done(true)}));
}

// ---- angles -------------------------------------------------------------------------------------

std::string angles_prompt(const std::string& typ, const std::string& topic, const std::string& research) {
    // The research comes last with nothing after it, so a smaller cap shortens only the end of the
    // prompt and leaves the instructions and the JSON shape whole.
    return "You are helping prepare a " + typ + " on " + topic +
           ". Using ONLY the research below, propose 5 DISTINCT, sermon-worthy directions a faithful Baptist preacher "
           "could take this text. For EACH give: a strong memorable title; a one-sentence big idea; and the main "
           "points the text actually needs — usually about 3, but use anywhere from 2 to 5 if that is what makes the "
           "sermon land (do NOT force a fixed number; let the passage decide). Short imperative/declarative phrases, "
           "in preaching order. Make the directions genuinely different from each other (different angle, emphasis, "
           "or movement of the text) — not 5 versions of the same outline.\n\nReturn ONLY raw JSON, no markdown, no "
           "prose: {\"options\":[{\"title\":str,\"bigIdea\":str,\"points\":[str, ...]}]}\n\n[RESEARCH FROM THE "
           "RESOURCE LIBRARY:]\n" +
           research;
}

// Sent before the model is called, and therefore expected in the failing cases too.
std::vector<Event> angles_opening(const std::vector<std::string>& used) {
    return {step("research", "Researching the passage"), resources(used),
            step("angles", "Drafting possible directions")};
}

// The pieces of the reply are not shown as tokens. They are gathered and parsed, and a single
// options event follows, then done.
TEST_F(WritingTest, AnglesAreCollectedWhole) {
    const auto psalm = brief("Psalm 23");
    const Json option = {{"title", "The Shepherd"}, {"bigIdea", "He leads"}, {"points", {"Rest", "Walk"}}};
    const std::string reply = Json{{"options", {option}}}.dump();
    // ok is the flag in the done event and with_error says whether the payload carries BUSY. Both
    // are kept apart from fail_after because a broken call can still count as a success.
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        bool fail_after;
        Json options;
        bool ok;
        bool with_error;
    };
    // What could be parsed decides the outcome of a broken call. With the full object received,
    // the options are shown and done is true. With only the first nine characters, {"options,
    // nothing parses, so the error is added and done is false. A call that ends normally with
    // unusable text gives an empty list, no error and done true.
    const Case cases[] = {
        {"a reply in pieces", {reply.substr(0, 9), reply.substr(9)}, false, Json::array({option}), true, false},
        {"a failure after a complete object still shows the options",
         {reply},
         true,
         Json::array({option}),
         true,
         false},
        {"a failure midway with nothing parsed", {reply.substr(0, 9)}, true, Json::array(), false, true},
        {"an unparseable reply: empty options, no failure",
         {"Five ideas, sorry no JSON"},
         false,
         Json::array(),
         true,
         false},
        {"options that are not a list", {R"({"options": "many"})"}, false, Json::array(), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model.clear_requests();
        if (c.fail_after)
            failing_after(c.pieces);
        else
            script(c.pieces);
        Answer a = run(service, post("/api/angles", Json{{"topic", "Psalm 23"}, {"type", "devotional"}}));
        // The topic is echoed beside the options in successful and failed answers alike.
        Json data = {{"options", c.options}, {"topic", "Psalm 23"}};
        if (c.with_error)
            data["error"] = BUSY;
        EXPECT_EQ(a.events, concat(angles_opening(psalm.used), {{"options", data}, done(c.ok)}));
        // The local model gets at most 2500 characters of research, against 12000 for the provider
        // in the next test.
        EXPECT_EQ(local_messages(),
                  conversation({{"system", models::JSON_SYSTEM},
                                {"user", angles_prompt("devotional", "Psalm 23", text::cut(psalm.text, 2500))}}));
    }

    SCOPED_TRACE("a failure before any piece");
    failing_call();
    Answer failed = run(service, post("/api/angles", Json{{"topic", "zzyzx"}}));
    // Unlike deep think, there is no failed step and no separate error event: the error travels
    // inside the options payload.
    EXPECT_EQ(failed.events,
              concat(angles_opening({}),
                     {{"options", {{"options", Json::array()}, {"topic", "zzyzx"}, {"error", BUSY}}}, done(false)}));
}

// The provider path keeps the same events and user wording but takes a longer stretch of research,
// and the "notes" type selects TEACH_SYSTEM instead of JSON_SYSTEM.
TEST_F(WritingTest, AnglesOnDeepThinkTakeMoreResearch) {
    configure_provider();
    const auto psalm = brief("Psalm 23");
    // The reply is fenced and its list is empty. The fence must be stripped, and an empty list
    // from a completed call counts as success.
    provider.push(fakes::ProviderReply::reply("```json\n{\"options\": []}\n```"));
    Answer a = run(service, post("/api/angles", Json{{"topic", "Psalm 23"}, {"type", "notes"}}, DEEP));
    EXPECT_EQ(a.events, concat(angles_opening(psalm.used),
                               {{"options", {{"options", Json::array()}, {"topic", "Psalm 23"}}}, done(true)}));
    EXPECT_EQ(provider_messages(),
              conversation({{"system", models::TEACH_SYSTEM},
                            {"user", angles_prompt("notes", "Psalm 23", text::cut(psalm.text, 12000))}}));
}

} // namespace
} // namespace orvant::writing_test
