// The compose and continue streams, checked as whole event sequences against the model fakes and a
// small fixture library.

#include "apps/components.h"
#include "bible/bible.h"
#include "composition/compose_quality.h"
#include "composition/socratic.h"
#include "core/files.h"
#include "core/text.h"
#include "desk/failures.h"
#include "fakes/hosted_fake.h"
#include "fakes/keyring_session.h"
#include "fakes/model_server_fake.h"
#include "fakes/provider_fake.h"
#include "fakes/study_index_fake.h"
#include "models/deep.h"
#include "models/engine.h"
#include "models/keystore.h"
#include "models/prompts.h"
#include "models/providers.h"
#include "service/app.h"
#include "study_library/resources.h"
#include "study_library/scripture_fake.h"
#include "support/desk_streams.h"
#include "support/live_service.h"
#include "support/live_streams.h"
#include "support/own_system.h"
#include "support/scoped_settings.h"
#include "support/temp_dir.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <dirent.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace orvant {
namespace {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using namespace testing_support::desk;

const fs::path DATA = fs::path(ORVANT_TEST_DATA_DIR) / "compose";

// The library, the study index and the data folder are fixed for the process on first use.
class ComposeEnvironment : public ::testing::Environment {
public:
    // The index must be running before the settings are changed, because its address is known only
    // then. These settings hold for the whole test process, so tests that need others have to put
    // them back.
    void SetUp() override {
        m_index = std::make_unique<fakes::FakeStudyIndex>();
        testing_support::change_settings([this](settings::Settings& s) {
            s.library_dir = DATA / "library";
            s.v2_url = m_index->url();
        });
        ::setenv("ORVANT_PRO_DATA_DIR", m_data.path().c_str(), 1);
        // Variables left over in the caller's shell could switch on hosted mode or remote
        // resources; tests that want those set them through ScopedEnv for their own duration.
        for (const char* name : {"ORVANT_PRO_MODE", "ORVANT_PRO_RESOURCES", "ORVANT_PRO_SERVER"})
            ::unsetenv(name);
    }
    void TearDown() override { m_index.reset(); }

private:
    TempDir m_data;
    std::unique_ptr<fakes::FakeStudyIndex> m_index;
};
// Registered during static initialisation, so the test program needs no main of its own for it.
// GoogleTest takes ownership of the object, which is why nothing here deletes it; the pointer
// itself is not used.
[[maybe_unused]] ::testing::Environment* const s_environment =
    ::testing::AddGlobalTestEnvironment(new ComposeEnvironment);

// ---- events -------------------------------------------------------------------------------------

std::vector<std::string> names_of(const std::vector<Event>& events) {
    std::vector<std::string> names;
    for (const auto& e : events)
        names.push_back(e.name);
    return names;
}

// The number is the round, counted from 1; a round that fails reports the same name through
// stepfail.
Event deepen(int n) {
    return step("deepen" + std::to_string(n), "Going deeper \u2014 the manuscript is still short");
}
// Events are compared with their data, so a successful end must carry truncated and a failed one
// must not.
const Event DONE_OK{"done", Json{{"ok", true}, {"truncated", false}}};
const Event DONE_FAILED{"done", Json{{"ok", false}}};
const Event LIBRARY_STEP = step("library", "Resource Library unreachable - composing from your study and uploads only");

// Three steps come before the first token, which puts that token at index 3; the test with sixteen
// streams relies on this.
std::vector<Event> opening() {
    return {step("scripture", "Gathering Scripture"), step("commentary", "Searching the Resource Library"),
            step("compose", "Writing the manuscript")};
}
std::vector<Event> continue_opening() {
    return {step("continue", "Picking up where it left off"), step("compose", "Finishing the manuscript")};
}
// The research brief's heads for the fixture chapters.
// (The chapter notes' own "## Cross-references" and "## John 3" headings count as labels too.)
const std::vector<std::string> JOHN_LABELS = {"Cross-references \u2014 John 3", "Cross-references",
                                              "Commentary \u2014 John Gill on John 3", "John 3",
                                              "Commentary \u2014 Matthew Henry on John 3"};
// These differ from the John labels, so a stream that was given another stream's research can be
// told by its resources event.
const std::vector<std::string> ROMANS_LABELS = {"Cross-references \u2014 Romans 8", "Cross-references",
                                                "Commentary \u2014 Matthew Henry on Romans 8", "Romans 8"};

// ---- the study and manuscript texts ---------------------------------------------------------------

Json study() {
    return Json::parse(*files::read_text(DATA / "study.json"));
}

// Carries the main point and the story word for word and a word of every coverage answer, so that a
// manuscript holding it closes with "resources" alone.
std::string faithful_text() {
    const Json a = study();
    return a["main_point"].get<std::string>() + " " + a["my_story"].get<std::string>() +
           " Whosoever need not perish; Nicodemus learned to trust, and the respectable heard it too. ";
}

// n words, no white space at either end.
std::string words(std::size_t n, const std::string& word = "grace") {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += (i ? " " : "") + word;
    return out;
}

// A first pass of `total` words in two pieces: the faithful text, then filler.
std::vector<std::string> first_pass(std::size_t total, const std::string& tail = "") {
    // The total must not be below the faithful text's own count, since the unsigned subtraction
    // would wrap. That text ends in a blank, so the pieces do not fuse into one word and the sum
    // is exact; tail is not counted.
    const std::string head = faithful_text();
    return {head, words(total - composition::word_count(head)) + tail};
}

// Worded so that the service takes it for a refusal and not for sermon text; the failure test
// scripts a reply with the same opening and looks for it in the log.
const std::string REFUSAL =
    "I don't have the preceding text, so I cannot see where the sermon stopped. Please provide the text that you "
    "want me to continue.";

// The full text of the request for more writing, which has to agree with the service's wording to
// the letter because whole conversations are compared. The numbers are the ends of the target
// band, such as 2400-3200.
std::string keep_writing(int low, int high) {
    return "The piece above stopped well short of its target of " + std::to_string(low) + "-" + std::to_string(high) +
           " words. Continue it seamlessly from exactly where it stops: develop the remaining verses and movements "
           "with full exposition, illustration, and application until the piece is genuinely finished. Do NOT "
           "repeat, rewrite, or summarize anything already written, and do NOT add any preface or comment about "
           "continuing. Output only the additional spoken text (with the 'Sources:' list at the very end if the "
           "instructions called for one).";
}

// Sent as the last turn by the continue route. It names no length, since that route asks for the
// missing rest and not for a target.
const std::string RESUME =
    "Continue the piece EXACTLY from where the text above stopped. It breaks at a word boundary, so simply continue "
    "with the very next word. Do NOT repeat, rewrite, or summarize any of what is already written, and do NOT add any "
    "preface, heading restatement, or comment. Output only the remaining text until the piece is fully finished "
    "(include the 'Sources:' list at the end if the instructions called for it).";

// Turns keep their given order, and each message holds role and content alone, in the form that
// conversations() reduces received messages to.
Json conversation(std::initializer_list<std::pair<const char*, std::string>> turns) {
    Json messages = Json::array();
    for (const auto& [role, content] : turns)
        messages.push_back(Json{{"role", role}, {"content", content}});
    return messages;
}

// Uses compose_prompt itself, so the tests check which answers, research and word band reach it,
// not how the prompt is worded.
std::string instruction(const Json& answers, const std::string& research, std::pair<int, int> band,
                        const std::string& area = "sermon") {
    return composition::compose_prompt(Json{{"area", area}, {"answers", answers}}, research, band);
}

// ---- requests -----------------------------------------------------------------------------------

Json compose_body(const Json& answers, Json extra = Json::object()) {
    // Entries in extra are written last and replace the defaults, so passing a type of lesson
    // overrides sermon.
    Json body = {{"type", "sermon"}, {"socratic", {{"answers", answers}}}};
    for (auto& [k, v] : extra.items())
        body[k] = v;
    return body;
}

// The conversations the local model server received, without the system message.
std::vector<Json> conversations(const fakes::FakeModelServer& model) {
    // One entry for each chat call the fake recorded, repeated tries included. Other message
    // fields are left out, so the comparison is on role and content.
    std::vector<Json> out;
    for (const auto& body : model.chat_bodies()) {
        Json messages = Json::array();
        for (const auto& m : body["messages"])
            if (m["role"] != "system")
                messages.push_back(Json{{"role", m["role"]}, {"content", m["content"]}});
        out.push_back(messages);
    }
    return out;
}

class ComposeTest : public DeskTest {
protected:
    // These streams are checked as the system runs without its Bible text component; the test of the
    // exact-Scripture block has a service of its own.
    service::App service{testing_support::system_with_scripture(nullptr)};
};

// ---- the gate -----------------------------------------------------------------------------------

TEST_F(ComposeTest, RefusedBeforeAnyStream) {
    // Starts from a complete study and spoils two answers: a story far under the 120 characters
    // asked for and one blank question. Each must show up as its own blocker, in the order listed.
    Json unfinished = study();
    unfinished["my_story"] = "Too short.";
    unfinished["stands_out"] = "";
    const Json blockers = {"Observation: one question is still blank - what stands out to you.",
                           "Your Words: your story needs at least 120 characters of your own words."};
    struct Case {
        const char* name;
        Json body;
        int status;
        Json answer;
    };
    const Case cases[] = {
        {"an area outside the three", compose_body(study(), {{"type", "handout"}}), 400, {{"error", "unknown area"}}},
        {"an area that is not text", compose_body(study(), {{"type", 5}}), 400, {{"error", "unknown area"}}},
        {"a study with blockers",
         compose_body(unfinished),
         403,
         {{"error", "socratic_incomplete"}, {"blockers", blockers}}},
        {"no study at all",
         Json{{"type", "lesson"}},
         403,
         {{"error", "socratic_incomplete"},
          {"blockers", composition::can_compose(Json{{"area", "lesson"}, {"answers", Json::object()}}).second}}},
    };
    // Both routes have to apply the same gate. The partial text is there so that the continue
    // route cannot stop for want of it, and the compose route gets it too.
    for (const char* path : {"/api/generate", "/api/continue"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(path) + ": " + c.name);
            Json body = c.body;
            body["partial"] = "Some text that was cut";
            Answer a = run(service, post(path, body));
            EXPECT_FALSE(a.streamed);
            EXPECT_EQ(a.status, c.status);
            EXPECT_EQ(a.json, c.answer);
        }
    }
    // Counts every request to the model server, not only chats, so not even a readiness check was
    // made.
    EXPECT_EQ(model.request_count(), 0u);
}

// ---- the compose stream -------------------------------------------------------------------------

TEST_F(ComposeTest, TheModelReceivesTheComposeInstructionWithTheResearch) {
    const Json answers = study();
    // The service sets two line feeds before the gathered research, so the expected prompt needs
    // them as well.
    const std::string research = "\n\n" + study_library::gather(*service.context().library, "John 3:16");
    // Without this check a fixture library that was not found would give empty research on both
    // sides and the comparison could still pass.
    ASSERT_NE(research.find("Matthew Henry on the new birth"), std::string::npos);
    struct Case {
        const char* name;
        Json extra;
        std::string area;
        std::pair<int, int> band;
    };
    // An absent, null or empty type counts as a sermon of 2400 to 3200 words. The length option is
    // given with blanks and capitals and must still select 600 to 900.
    const Case cases[] = {
        {"type absent", Json::object(), "sermon", {2400, 3200}},
        {"type null", Json{{"type", nullptr}}, "sermon", {2400, 3200}},
        {"type empty", Json{{"type", ""}}, "sermon", {2400, 3200}},
        {"sermon with a length option", Json{{"length", " Short (Devotional) "}}, "sermon", {600, 900}},
        {"lesson", Json{{"type", "lesson"}}, "lesson", {1400, 2000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model.clear_requests();
        // At 2500 words the first pass is long enough for each band in the table, so one chat call
        // is expected.
        script(first_pass(2500));
        Json body = compose_body(answers, c.extra);
        // compose_body sets a type by default; it is removed here to test a body without one.
        if (c.extra.empty())
            body.erase("type");
        Answer a = run(service, post("/api/generate", body));
        ASSERT_EQ(a.status, 200);
        EXPECT_EQ(a.events, concat(concat(opening(), tokens(first_pass(2500))), {resources(JOHN_LABELS), DONE_OK}));
        auto bodies = model.chat_bodies();
        ASSERT_EQ(bodies.size(), 1u);
        EXPECT_EQ(bodies[0]["messages"], conversation({{"system", models::LOCAL_WRITE_SYSTEM},
                                                       {"user", instruction(answers, research, c.band, c.area)}}));
    }
}

TEST_F(ComposeTest, TheInstructionQuotesTheLibrarysOwnScripture) {
    const TempDir library;
    library.write(
        "Bible/KJV/John/John 3.md",
        "# John 3\n\n**16** For God so loved the world, that he gave his only begotten Son, that whosoever "
        "believeth in him should not perish, but have everlasting life. ^v16\n**17** For God sent not his Son "
        "into the world to condemn the world; but that the world through him might be saved.\n**18** He that "
        "believeth on him is not condemned.\n");
    // The fixture's own service runs without a Bible, so this test builds a second one. Its
    // library has a KJV folder and nothing at the other two paths, which is why the expected block
    // has no WEB text.
    service::App with_bible(testing_support::system_with_scripture(std::make_shared<bible::Bible>(
        bible::Bible::Folders{library.path() / "Bible/KJV", library.path() / "kjv", library.path() / "Bible/WEB"})));
    Json answers = study();
    // The library also holds verse 18, outside this range, so the last check can show that the
    // prompt stops at verse 17.
    answers["passage"] = "John 3:16-17";
    script(first_pass(2500));
    Answer a = run(with_bible, post("/api/generate", compose_body(answers)));
    ASSERT_EQ(a.status, 200);
    const auto bodies = model.chat_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    const std::string prompt = bodies[0]["messages"].back()["content"].get<std::string>();
    const std::string block =
        "[Exact Scripture text from the local Bible \u2014 quote from THIS, do not rely on memory. "
        "NKJV is preferred but not stored locally; use KJV as the quoting default and note where "
        "NKJV may differ if relevant:]\nJohn 3:16-17 (KJV)\n"
        "16 For God so loved the world, that he gave his only begotten Son, that whosoever "
        "believeth in him should not perish, but have everlasting life.\n"
        "17 For God sent not his Son into the world to condemn the world; but that the world "
        "through him might be saved.";
    EXPECT_NE(prompt.find(block), std::string::npos) << prompt;
    EXPECT_EQ(prompt.find("He that believeth on him"), std::string::npos);
}

TEST_F(ComposeTest, AShortManuscriptIsSentBackForMoreWriting) {
    const Json answers = study();
    // The same prompt opens each request; the rounds add the manuscript so far and the request for
    // more after it.
    const std::string prompt =
        instruction(answers, "\n\n" + study_library::gather(*service.context().library, "John 3:16"), {2400, 3200});
    const std::string kw = keep_writing(2400, 3200);
    struct Case {
        const char* name;
        std::vector<std::string> first;
        std::vector<std::string> rounds;
        std::vector<Event> after_first;
        std::vector<std::string> assistant_turns; // the manuscript sent back with each round
    };
    // The two first passes differ in their last character alone: "grace" against "grace" and a
    // blank. That decides whether a token of two line feeds comes before the next round's text.
    const auto short_mid_word = first_pass(1000);
    const auto short_with_blank = first_pass(1000, " ");
    const std::string r1 = words(300, "mercy") + " ", r2 = words(100, "truth");
    const std::string joined_mid = short_mid_word[0] + short_mid_word[1];
    const std::string joined_blank = short_with_blank[0] + short_with_blank[1];
    // The limit shows in the numbers: 1440 words, 0.6 of 2400, need no round. With 1000 words, a
    // round of 500 reaches 1500 and ends the writing, a round of 300 reaches 1300 and brings a
    // second. After two rounds the stream closes even at 1400.
    const Case cases[] = {
        {"still short after one round: a second one, then the stream ends",
         short_mid_word,
         {r1, r2},
         {deepen(1), token("\n\n"), token(r1), deepen(2), token(r2), resources(JOHN_LABELS), DONE_OK},
         {joined_mid + "\n\n", joined_mid + "\n\n" + r1}},
        {"ends with a blank, so no line feeds are added",
         short_with_blank,
         {words(500, "mercy")},
         {deepen(1), token(words(500, "mercy")), resources(JOHN_LABELS), DONE_OK},
         {joined_blank}},
        {"a second round only adds line feeds when the first did not end in a blank",
         short_mid_word,
         {words(100, "mercy"), words(400, "truth")},
         {deepen(1), token("\n\n"), token(words(100, "mercy")), deepen(2), token("\n\n"), token(words(400, "truth")),
          resources(JOHN_LABELS), DONE_OK},
         {joined_mid + "\n\n", joined_mid + "\n\n" + words(100, "mercy") + "\n\n"}},
        {"an empty round adds nothing and a second round follows",
         short_mid_word,
         {"", words(500, "truth")},
         {deepen(1), token("\n\n"), deepen(2), token(words(500, "truth")), resources(JOHN_LABELS), DONE_OK},
         {joined_mid + "\n\n", joined_mid + "\n\n"}},
        {"long enough at once", first_pass(1440), {}, {resources(JOHN_LABELS), DONE_OK}, {}},
        {"a first pass that ends in an error note is not deepened",
         first_pass(200, "\n\n[error: the desk stopped]"),
         {},
         {resources(JOHN_LABELS), DONE_OK},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model.clear_requests();
        script(c.first);
        for (const auto& r : c.rounds)
            script(r.empty() ? std::vector<std::string>{} : std::vector<std::string>{r});
        Answer a = run(service, post("/api/generate", compose_body(answers)));
        EXPECT_EQ(a.events, concat(concat(opening(), tokens(c.first)), c.after_first));
        auto sent = conversations(model);
        ASSERT_EQ(sent.size(), 1 + c.assistant_turns.size());
        EXPECT_EQ(sent[0], conversation({{"user", prompt}}));
        // Line feeds sent to the client are part of the assistant turn as well, so the model goes
        // on from the same text the reader has.
        for (std::size_t i = 0; i < c.assistant_turns.size(); ++i)
            EXPECT_EQ(sent[i + 1], conversation({{"user", prompt}, {"assistant", c.assistant_turns[i]}, {"user", kw}}))
                << "round " << i + 1;
    }
}

TEST_F(ComposeTest, BlankFirstPassAndQualityOverTheWholeManuscript) {
    // Nothing but white space: no deepen round, closed with the quality events of an empty draft.
    script({"  \n"});
    // The blank token is passed on as it came, but no words means nothing to deepen. The fidelity
    // and coverage events appear because the draft holds neither the main point nor the answers;
    // their payloads are not compared.
    Answer blank = run(service, post("/api/generate", compose_body(study())));
    EXPECT_EQ(names_of(blank.events),
              (std::vector<std::string>{"step", "step", "step", "token", "fidelity", "coverage", "resources", "done"}));
    EXPECT_EQ(blank.events.back(), DONE_OK);
    EXPECT_EQ(model.chat_count(), 1u);

    // The main point and the story arrive only in the keep-writing round: the checks read the whole
    // manuscript, so there is nothing to restore.
    const std::string faithful = faithful_text();
    // The first pass lacks the main point and the story, and 300 words are short enough to bring a
    // round. No fidelity or coverage event may follow, which would happen if the checks read the
    // first pass alone.
    script({words(300, "grace")});
    script({" " + faithful + words(1200, "truth")});
    Answer split = run(service, post("/api/generate", compose_body(study())));
    EXPECT_EQ(split.events,
              concat(opening(), {token(words(300, "grace")), deepen(1), token("\n\n"),
                                 token(" " + faithful + words(1200, "truth")), resources(JOHN_LABELS), DONE_OK}));
}

TEST_F(ComposeTest, RefusalsAndFailuresInsideTheStream) {
    // With 1000 words now and 600 from the good reply, one successful round reaches 1600 and no
    // second is asked for.
    const auto first = first_pass(1000);
    const std::string good = words(600, "mercy");
    const std::string busy = models::DESK_BUSY_MSG;
    enum Step { Piece, Refusal, Failure };
    struct Case {
        const char* name;
        std::vector<Step> replies; // after the first pass, in order
        std::vector<Event> after_first;
        // Counts the first pass too. A refusal is one chat request, but a failed call shows up as
        // three, so Failure then Piece makes 1 + 3 + 1 = 5 and two failures make 7.
        std::size_t chat_calls;
    };
    const Case cases[] = {
        {"a refusal then a good reply: one token with the good text",
         {Refusal, Piece},
         {deepen(1), token("\n\n"), token(good), resources(JOHN_LABELS), DONE_OK},
         3},
        {"a failed call then a good reply",
         {Failure, Piece},
         {deepen(1), token("\n\n"), token(good), resources(JOHN_LABELS), DONE_OK},
         5},
        {"two refusals",
         {Refusal, Refusal},
         {deepen(1), token("\n\n"), stepfail("deepen1"), error(busy), DONE_FAILED},
         3},
        {"two failed calls",
         {Failure, Failure},
         {deepen(1), token("\n\n"), stepfail("deepen1"), error(busy), DONE_FAILED},
         7},
        {"a refusal after a failed call",
         {Failure, Refusal},
         {deepen(1), token("\n\n"), stepfail("deepen1"), error(busy), DONE_FAILED},
         5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model.clear_requests();
        script(first);
        // The refusal arrives in two pieces, so the service has to hold back the start of a
        // round's reply until it can judge it; passing pieces straight on would show the reader
        // half a refusal.
        for (Step s : c.replies) {
            if (s == Piece)
                script({good});
            else if (s == Refusal)
                script(
                    {"I don't have the preceding", " text, so please provide the text that you want me to continue."});
            else
                failing_call();
        }
        ::testing::internal::CaptureStderr();
        Answer a = run(service, post("/api/generate", compose_body(study())));
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(a.events, concat(concat(opening(), tokens(first)), c.after_first));
        // Looks through the raw answer, so a refusal's text is found even where the parsed events
        // would not show it.
        EXPECT_EQ(a.raw.find("preceding"), std::string::npos);
        EXPECT_EQ(model.chat_count(), c.chat_calls);
        // A refusal is logged even when the second try succeeds, and a plain failed call must not
        // be logged as one, so the check works in both directions.
        const bool refused = std::count(c.replies.begin(), c.replies.end(), Refusal) > 0;
        EXPECT_EQ(log.find("model returned a refusal-shaped reply instead of continuing: \"I don't have the preceding "
                           "text, so please provide") != std::string::npos,
                  refused)
            << log;
    }

    SCOPED_TRACE("the first pass fails");
    // One failing call is scripted and the stream ends with the compose step failed; the second
    // try seen above belongs to the rounds.
    failing_call();
    Answer a = run(service, post("/api/generate", compose_body(study())));
    EXPECT_EQ(a.events, concat(opening(), {stepfail("compose"), error(busy), DONE_FAILED}));

    SCOPED_TRACE("the second round is refused twice");
    // 1000 and 100 words are still short, so a second round starts. What the first round wrote has
    // already gone to the client and stays in the stream; the failure names deepen2.
    script(first);
    script({words(100, "mercy")});
    script({REFUSAL});
    script({REFUSAL});
    a = run(service, post("/api/generate", compose_body(study())));
    EXPECT_EQ(a.events,
              concat(concat(opening(), tokens(first)), {deepen(1), token("\n\n"), token(words(100, "mercy")), deepen(2),
                                                        token("\n\n"), stepfail("deepen2"), error(busy), DONE_FAILED}));
}

TEST_F(ComposeTest, DeskNotReadyMakesNoModelCall) {
    // The server answers but does not list the model the desk needs, so the streams open as usual
    // and fail at the compose step.
    model.set_models({"some-other-model"});
    Answer compose = run(service, post("/api/generate", compose_body(study())));
    EXPECT_EQ(compose.events, concat(opening(), {stepfail("compose"), error(desk::DESK_NOT_READY_MSG), DONE_FAILED}));
    Answer resume = run(service, post("/api/continue", compose_body(study(), {{"partial", "A sermon that was cut"}})));
    EXPECT_EQ(resume.events,
              concat(continue_opening(), {stepfail("compose"), error(desk::DESK_NOT_READY_MSG), DONE_FAILED}));
    EXPECT_EQ(model.chat_count(), 0u);
}

TEST_F(ComposeTest, UnreachableLibraryComposesFromTheStudyAlone) {
    fakes::FakeHosted hosted;
    ScopedEnv remote("ORVANT_PRO_RESOURCES", "remote");
    ScopedEnv server("ORVANT_PRO_SERVER", hosted.url().c_str());
    // Stopped after its address was read, so the service is pointed at a port where nothing
    // listens any more.
    hosted.stop();

    script(first_pass(1500));
    Answer compose = run(service, post("/api/generate", compose_body(study())));
    EXPECT_EQ(compose.events,
              concat(concat({opening()[0], opening()[1], LIBRARY_STEP, opening()[2]}, tokens(first_pass(1500))),
                     {resources({}), DONE_OK}));

    // Three words do not bring a round: the continue route asks the model once and closes. The
    // partial text is the faithful one, so no quality events come in between.
    script({"grace and truth"});
    Answer resume = run(service, post("/api/continue", compose_body(study(), {{"partial", faithful_text()}})));
    EXPECT_EQ(resume.events, (std::vector<Event>{continue_opening()[0], LIBRARY_STEP, continue_opening()[1],
                                                 token("grace and truth"), resources({}), DONE_OK}));

    auto sent = conversations(model);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], conversation({{"user", instruction(study(), "", {2400, 3200})}}));
    EXPECT_NE(sent[0][0]["content"].get<std::string>().find("=== RESEARCH ===\n(none provided)\n"), std::string::npos);
}

TEST(ComposeWithoutSeamTest, FallsBackToTheCompositionContextWithTheChosenCommentators) {
    TempDir dir;
    // This test does not use the desk fixture, so it sets the model settings and data folder
    // itself; both are process-wide and are put back at the end.
    models::_set_data_dir(dir.path());
    fakes::FakeModelServer model;
    fakes::FakeImageServer image;
    models::LocalSettings s;
    s.LOCAL_URL = model.chat_url();
    s.COMFYUI_FREE_URL = image.free_url();
    s.FREE_SETTLE_SECONDS = 0;
    models::_set_settings(s);
    service::Options options;
    // Leaves out one named part of the service, so the research takes the other route. Its labels
    // show it: "Commentary: John Gill on John 3" here, against an em dash in the usual heads.
    options.without = {"engine/resources seams"};
    service::App service(apps::system(), options);

    model.push_chat(fakes::ChatScript::pieces(first_pass(1500)));
    Answer a = run(service, post("/api/generate", compose_body(study(), {{"commentaries", {"gill"}}})));
    EXPECT_EQ(a.events, concat(concat(opening(), tokens(first_pass(1500))),
                               {resources({"Commentary: John Gill on John 3", "Cross-References: John 3", "John 3",
                                           "Cross-references"}),
                                DONE_OK}));
    auto sent = model.chat_bodies();
    ASSERT_EQ(sent.size(), 1u);
    const std::string prompt = sent[0]["messages"][1]["content"];
    // Both commentators are in the fixture library; choosing gill must bring his text in and keep
    // the other out of the prompt and the labels.
    EXPECT_NE(prompt.find("John Gill on the gift"), std::string::npos);
    EXPECT_EQ(prompt.find("Matthew Henry"), std::string::npos);

    models::_set_settings(models::LocalSettings{});
    models::_set_data_dir(std::nullopt);
}

TEST_F(ComposeTest, HostedModeSendsOnlyTheComposeToTheHostedService) {
    fakes::FakeHosted hosted;
    ScopedEnv mode("ORVANT_PRO_MODE", "prod");
    // The closing slash must not end up doubled: the requests are looked up below under their
    // plain paths.
    ScopedEnv server("ORVANT_PRO_SERVER", (hosted.url() + "/").c_str());
    hosted.set_gather(200, Json{{"research", "## Commentary \u2014 Hosted Author on John 3\nFrom far away."}}.dump());
    const auto first = first_pass(1000);
    hosted.push_generate(fakes::GenerateScript::tokens(first));
    hosted.push_generate(fakes::GenerateScript::tokens({words(600, "mercy")}));
    model.set_models({}); // the local desk is not asked in hosted mode

    Answer a = run(service, post("/api/generate", compose_body(study())));
    EXPECT_EQ(a.events, concat(concat(opening(), tokens(first)),
                               {deepen(1), token("\n\n"), token(words(600, "mercy")),
                                resources({"Commentary \u2014 Hosted Author on John 3"}), DONE_OK}));
    auto gathered = hosted.requests_to("/api/v1/resources/gather");
    ASSERT_EQ(gathered.size(), 1u);
    // The passage is the whole body of this request; the study's answers are not in it.
    EXPECT_EQ(Json::parse(gathered[0].body), (Json{{"scope", "John 3:16"}}));

    const std::string research = "\n\n## Commentary \u2014 Hosted Author on John 3\nFrom far away.";
    const std::string prompt = instruction(study(), research, {2400, 3200});
    auto generated = hosted.requests_to("/api/v1/generate");
    ASSERT_EQ(generated.size(), 2u);
    const Json compose = Json::parse(generated[0].body), round = Json::parse(generated[1].body);
    EXPECT_EQ(text::strip(compose["prompt"].get<std::string>()), text::strip(prompt));
    EXPECT_EQ(compose["system"], models::LOCAL_WRITE_SYSTEM);
    // The hosted service takes one prompt string and no list of turns, so the round writes the
    // manuscript so far and the request for more into the prompt under a heading.
    EXPECT_EQ(round["prompt"],
              text::strip(prompt) + "\n\n[Written so far]\n" + first[0] + first[1] + "\n\n" + keep_writing(2400, 3200));

    // the follow-up questions stay on the local model server
    model.push_chat(fakes::ChatScript::pieces({R"(["What does whosoever exclude?"])"}));
    Answer followups =
        run(service, post("/api/socratic/followups", Json{{"stage", "observation"}, {"answers", study()}}));
    EXPECT_EQ(followups.json, (Json{{"questions", {"What does whosoever exclude?"}}}));
    EXPECT_EQ(model.chat_count(), 1u);
    EXPECT_EQ(hosted.requests_to("/api/v1/generate").size(), 2u);
}

TEST_F(ComposeTest, DeepThinkComposesOnTheProviderInOnePiece) {
    fakes::KeyringSession::shared();
    fakes::FakeProvider provider;
    models::set_config(std::nullopt, provider.base_url(), "fake-model", "sk-compose");
    // The first reply stays under the limit to bring a round, and the 600 words of the second end
    // it. Each reply comes through as one token event.
    const std::string reply = faithful_text() + words(900, "glory");
    const std::string more = words(600, "mercy");
    provider.push(fakes::ProviderReply::reply(reply));
    provider.push(fakes::ProviderReply::reply(more));

    Answer a = run(service, post("/api/generate", compose_body(study()), {{"x-orvant-deep", "1"}}));
    EXPECT_EQ(a.events, concat(opening(),
                               {token(reply), deepen(1), token("\n\n"), token(more), resources(JOHN_LABELS), DONE_OK}));
    // the compose and its keep-writing round both go to the provider, with the craft prompt
    auto sent = provider.requests();
    ASSERT_EQ(sent.size(), 2u);
    const std::string craft = models::_system_text(models::build_system());
    const std::string prompt =
        instruction(study(), "\n\n" + study_library::gather(*service.context().library, "John 3:16"), {2400, 3200});
    EXPECT_EQ(Json::parse(sent[0].body)["messages"], conversation({{"system", craft}, {"user", prompt}}));
    EXPECT_EQ(
        Json::parse(sent[1].body)["messages"],
        conversation(
            {{"system", craft}, {"user", prompt}, {"assistant", reply + "\n\n"}, {"user", keep_writing(2400, 3200)}}));
    EXPECT_EQ(model.request_count(), 0u); // not even the readiness check

    // without the header the same study goes to the local desk
    script(first_pass(1500));
    // The header is sent with the value 0, which counts as off.
    Answer local = run(service, post("/api/generate", compose_body(study()), {{"x-orvant-deep", "0"}}));
    EXPECT_EQ(local.events.back(), DONE_OK);
    EXPECT_EQ(model.chat_count(), 1u);
    EXPECT_EQ(provider.request_count(), 2u);
}

// ---- the continue stream ------------------------------------------------------------------------

TEST_F(ComposeTest, ContinueResumesFromTheCleanedPartialText) {
    const Json answers = study();
    const std::string main_point = answers["main_point"];
    // The main point stands in the cut text and the story in the rest. No quality event may
    // appear, so the checks have to read the two joined.
    const std::string rest = " " + answers["my_story"].get<std::string>() +
                             " Whosoever need not perish; Nicodemus learned to trust, and the respectable heard it.";
    const std::string cut = main_point + " " + words(40, "grace");
    const std::string prompt =
        instruction(answers, "\n\n" + study_library::gather(*service.context().library, "John 3:16"), {2400, 3200});
    const std::string busy = models::DESK_BUSY_MSG;
    struct Case {
        const char* name;
        Json partial;
        std::vector<std::vector<std::string>> replies;
        std::vector<Event> events;
    };
    // An empty remainder is not an HTTP error: the stream opens with status 200, gives this note
    // as a token and closes without any step.
    const std::vector<Event> nothing = {token("\n[nothing to continue \u2014 generate first]"), DONE_FAILED};
    const Case cases[] = {
        {"an error note and trailing blanks are cut off",
         cut + " \n\n[continue error: the desk timed out]  \n",
         {{rest}},
         concat(continue_opening(), {token(rest), resources(JOHN_LABELS), DONE_OK})},
        {"a deep-think error note",
         cut + "\n[deep-think error]",
         {{rest}},
         concat(continue_opening(), {token(rest), resources(JOHN_LABELS), DONE_OK})},
        {"a refusal, then the continuation",
         cut,
         {{REFUSAL}, {rest}},
         concat(continue_opening(), {token(rest), resources(JOHN_LABELS), DONE_OK})},
        {"refused twice",
         cut,
         {{REFUSAL}, {REFUSAL}},
         concat(continue_opening(), {stepfail("compose"), error(busy), DONE_FAILED})},
        {"only an error note", "\n[error: model offline]\n", {}, nothing},
        {"only blanks", " \n\t ", {}, nothing},
        {"no partial text", nullptr, {}, nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model.clear_requests();
        for (const auto& r : c.replies)
            script(r);
        Json body = compose_body(answers);
        if (!c.partial.is_null())
            body["partial"] = c.partial;
        Answer a = run(service, post("/api/continue", body));
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.events, c.events);
        auto sent = conversations(model);
        ASSERT_EQ(sent.size(), c.replies.size());
        // A try after a refusal sends the same conversation again, without the refusal in it. The
        // assistant turn is the cut text with its error note and trailing blanks gone.
        for (const auto& s : sent)
            EXPECT_EQ(s, conversation({{"user", prompt}, {"assistant", cut}, {"user", RESUME}}));
    }
}

// ---- over real sockets --------------------------------------------------------------------------

std::vector<Event> post_stream(const LiveService& live, const Json& body) {
    return live.post_stream("/api/generate", body);
}

TEST_F(ComposeTest, ClientLeavingMidStreamLeavesNothingBehind) {
    LiveService live(testing_support::system_with_scripture(nullptr));
    ASSERT_GT(live.port, 0);
    // warm up: the first full stream sets up whatever the service keeps for its life
    script(first_pass(1500));
    ASSERT_EQ(post_stream(live, compose_body(study())).back(), DONE_OK);
    ASSERT_TRUE(eventually([&] { return model.chat_count() == 1; }));
    // Gives threads and connections of the first stream time to settle, since the counts taken
    // next are the baseline for the comparison at the end.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // These count the whole process, with the fake servers and this client in it, so nothing else
    // may be starting or stopping here.
    const std::size_t threads = count_entries("/proc/self/task");
    const std::size_t fds = count_entries("/proc/self/fd");

    // 400 pieces sent 25 milliseconds apart take ten seconds, far longer than the client stays.
    std::vector<std::string> slow(400, "grace ");
    script(slow, 25);
    const std::size_t lines_before = model.lines_sent();
    const std::size_t abandoned = model.answers_abandoned();
    // A fatal assertion inside the helper only returns from the helper; this wrapper ends the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(leave_after_tokens(live.port, "/api/generate", compose_body(study()), 2));
    // the model call is let go with the stream: the model server sees its reader gone at once, long
    // before the ten seconds its answer would take
    EXPECT_TRUE(within(std::chrono::seconds(1), [&] { return model.answers_abandoned() == abandoned + 1; }));
    // The counter runs on from the warm-up, hence the baseline. Fewer than 200 of the 400 pieces
    // may have gone out, which shows the answer was cut short and not merely ignored.
    EXPECT_LT(model.lines_sent(), lines_before + slow.size() / 2);
    // Polled because threads end a little after the client has gone.
    EXPECT_TRUE(eventually([&] { return count_entries("/proc/self/task") == threads; }))
        << count_entries("/proc/self/task") << " threads, " << threads << " before";
    EXPECT_TRUE(eventually([&] { return count_entries("/proc/self/fd") == fds; }))
        << count_entries("/proc/self/fd") << " descriptors, " << fds << " before";
    EXPECT_EQ(model.chat_count(), 2u); // no keep-writing round was started for a client that left

    // and the service goes on serving
    script(first_pass(1500));
    EXPECT_EQ(post_stream(live, compose_body(study())).back(), DONE_OK);
    auto questions = live.client().Get("/api/socratic/questions?area=sermon");
    ASSERT_TRUE(questions);
    EXPECT_EQ(questions->status, 200);
}

TEST_F(ComposeTest, TwentyAbandonedComposesLeaveTheThreadCountWhereItWas) {
    LiveService live(testing_support::system_with_scripture(nullptr));
    ASSERT_GT(live.port, 0);
    script(first_pass(1500));
    ASSERT_EQ(post_stream(live, compose_body(study())).back(), DONE_OK);
    ASSERT_TRUE(eventually([&] { return model.chat_count() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::size_t threads = count_entries("/proc/self/task");

    constexpr std::size_t N = 20;
    // Each reply would take 400 times 10 milliseconds, four seconds, so the clients leave in the
    // middle of it.
    for (std::size_t i = 0; i < N; ++i)
        script(std::vector<std::string>(400, "grace "), 10);
    std::vector<std::thread> clients;
    for (std::size_t i = 0; i < N; ++i)
        clients.emplace_back([&] { leave_after_tokens(live.port, "/api/generate", compose_body(study()), 2); });
    for (auto& t : clients)
        t.join();
    EXPECT_TRUE(eventually([&] { return model.answers_abandoned() == N; })) << model.answers_abandoned();
    EXPECT_TRUE(eventually([&] { return count_entries("/proc/self/task") == threads; }))
        << count_entries("/proc/self/task") << " threads, " << threads << " before";
    // The warm-up and one call per client: leaving brings neither a second try nor a round.
    EXPECT_EQ(model.chat_count(), N + 1);
}

TEST_F(ComposeTest, SixteenComposesAtOnceEachGetTheirOwnStream) {
    LiveService live(testing_support::system_with_scripture(nullptr));
    ASSERT_GT(live.port, 0);
    constexpr int N = 16;
    // Each reply carries its own marker word; the fake hands replies out in arrival order, so a stream's
    // text must be exactly one whole reply, and every reply must reach exactly one stream.
    std::vector<std::vector<std::string>> replies;
    for (int i = 0; i < N; ++i) {
        const std::string marker = std::string("marker") + static_cast<char>('a' + i);
        replies.push_back(
            {marker + " " + faithful_text(), words(80, marker), " " + words(80, "grace"), " " + words(80, marker)});
        script(replies.back(), 5);
    }
    // Every reply waits until all N are being answered: streams served one after another never get there.
    model.hold_until_in_flight(N);
    // Sized before the threads start, so each writes to its own element and no lock is needed. The
    // loop variable is captured by value, as it changes while the threads run.
    std::vector<std::vector<Event>> streams(N);
    std::vector<std::thread> clients;
    for (int i = 0; i < N; ++i) {
        clients.emplace_back([&, i] {
            Json answers = study();
            // Alternating passages give neighbouring streams different research, so mixed-up
            // requests show in the labels.
            answers["passage"] = i % 2 ? "Romans 8:28" : "John 3:16";
            streams[i] = post_stream(live, compose_body(answers, {{"length", "outline only"}}));
        });
    }
    for (auto& t : clients)
        t.join();
    EXPECT_EQ(model.peak_in_flight(), static_cast<std::size_t>(N)) << "the streams did not all run at once";

    std::set<int> used;
    for (int i = 0; i < N; ++i) {
        SCOPED_TRACE("stream " + std::to_string(i));
        // Index 3 is read next, so a stream that closed early must stop the test here.
        ASSERT_GT(streams[i].size(), 4u);
        const std::string first = streams[i][3].data.get<std::string>();
        // "marker" is six characters long, so index 6 is the letter: "markerc" gives 2. Any other
        // opening gives -1 and stops the test before it is used as an index.
        const int reply = first.rfind("marker", 0) == 0 ? first[6] - 'a' : -1;
        ASSERT_GE(reply, 0);
        ASSERT_LT(reply, N);
        used.insert(reply);
        EXPECT_EQ(streams[i], concat(concat(opening(), tokens(replies[reply])),
                                     {resources(i % 2 ? ROMANS_LABELS : JOHN_LABELS), DONE_OK}));
    }
    // Sixteen streams and sixteen different replies: none was given to two streams.
    EXPECT_EQ(used.size(), static_cast<std::size_t>(N));
    EXPECT_EQ(model.chat_count(), static_cast<std::size_t>(N));
}

} // namespace
} // namespace orvant
