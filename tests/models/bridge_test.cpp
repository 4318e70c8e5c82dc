/*
 * Exercises the path of a model reply from the thread that produces it to the text a client
 * receives. A producer pushes strings onto a queue, closing with std::monostate and, on failure, a
 * ModelFailure before it; the pump turns each string into a "token" event and hands the failure
 * back to its caller. The tests check the scrubber that cleans pieces before they are queued, the
 * pump alone, and whole runs against fake local and hosted servers. The later fixtures switch
 * settings, environment variables and the data directory, which the desk functions consult when
 * called, so these must be in place before a run starts.
 */
#include "core/files.h"
#include "core/http_client.h"
#include "core/text.h"
#include "desk/failures.h"
#include "desk/runs.h"
#include "desk/scrubber.h"
#include "fakes/keyring_session.h"
#include "models/keystore.h"
#include "models/prompts.h"
#include "models/providers.h"
#include "service/app.h"
#include "service/conventions.h"
#include "support/live_streams.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <thread>

namespace orvant {
namespace {

using desk::ModelItem;
using fakes::ChatScript;
using testing::ScopedEnv;

// Stands in for the client connection. It keeps the accepted chunks as one string and, after
// `accept` of them, answers false as a connection that has gone would.
class RecordingSink : public service::EventSink {
public:
    explicit RecordingSink(std::size_t accept = SIZE_MAX) : m_accept(accept) {}
    bool write(std::string_view chunk) override {
        // The counter rises on refused writes too, so a refusal is final. With accept = 1 the
        // first call compares 0 >= 1 and passes, the second compares 1 >= 1 and is refused.
        if (m_writes++ >= m_accept)
            return false;
        text += chunk;
        return true;
    }
    std::string text;

private:
    std::size_t m_accept;
    std::size_t m_writes = 0;
};

// What a scrubbing callback put on its queue for one whole reply, pieces only (the queue is not ended by
// the callback).
std::vector<std::string> scrubbed(const std::vector<std::string>& pieces) {
    auto q = desk::make_model_queue();
    auto stream = desk::_scrubbed_stream(q);
    for (const auto& p : pieces)
        stream.put(p);
    stream.finish();
    std::vector<std::string> out;
    // try_pop is needed because nothing marks the end of this queue; a blocking pop would wait
    // forever after the last piece.
    while (auto item = q->try_pop())
        out.push_back(std::get<std::string>(*item));
    return out;
}

// Blocks until the end marker arrives and keeps that marker as the last item, so a reply of two
// pieces gives three items. It returns only if the producer pushes std::monostate.
std::vector<ModelItem> drain(desk::ModelQueue& q) {
    std::vector<ModelItem> items;
    for (;;) {
        items.push_back(q.pop());
        if (std::holds_alternative<std::monostate>(items.back()))
            return items;
    }
}

// Rethrowing is the standard way to look inside an exception_ptr. The pointer must not be null,
// which is why the caller asserts on it first, and an exception not derived from std::exception
// passes through to the caller.
std::string what(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    }
    return {};
}

TEST(PumpTokensTest, PiecesBecomeTokenEventsAndTheFailureIsReturned) {
    desk::ModelQueue q;
    q.push(std::string("a"));
    q.push(std::string("b"));
    q.push(desk::ModelFailure{std::make_exception_ptr(std::runtime_error("boom"))});
    // The failure does not end the queue by itself; the end marker follows it, as the pump reads
    // on to the marker.
    q.push(std::monostate{});
    std::vector<std::string> acc;
    RecordingSink sink;
    auto error = desk::_pump_tokens(q, acc, sink);
    // Each piece travels as a JSON string, hence the quotes inside the data lines, and the failure
    // adds no event of its own: the caller decides how to show it.
    EXPECT_EQ(sink.text, "event: token\ndata: \"a\"\n\nevent: token\ndata: \"b\"\n\n");
    EXPECT_EQ(acc, (std::vector<std::string>{"a", "b"}));
    ASSERT_TRUE(error);
    EXPECT_EQ(what(error), "boom");
}

TEST(PumpTokensTest, StopsWhenTheClientLeaves) {
    desk::ModelQueue q;
    for (const char* p : {"a", "b", "c"})
        q.push(std::string(p));
    q.push(std::monostate{});
    std::vector<std::string> acc;
    // One accepted write lets "a" through and refuses "b", so the pump has to give up with "c" and
    // the end marker still queued.
    RecordingSink sink(1);
    bool left = false;
    // A client that leaves is no model failure: the returned error stays null and the separate
    // flag carries the news.
    EXPECT_FALSE(desk::_pump_tokens(q, acc, sink, &left));
    EXPECT_TRUE(left);
    EXPECT_EQ(sink.text, "event: token\ndata: \"a\"\n\n");
}

TEST(PumpTokensTest, EveryPieceOfAFastProducerArrivesInOrder) {
    // The queue wakes the stream only when it waits; a lost wake-up would hang here.
    for (int round = 0; round < 20; ++round) {
        // The queue is shared by pointer and the thread captures its own copy, so it lives as long
        // as either side uses it.
        auto q = desk::make_model_queue();
        std::thread producer([q] {
            for (int i = 0; i < 2000; ++i) {
                q->push(std::to_string(i));
                // Yielding now and then varies the interleaving, so the reader sometimes finds the
                // queue empty and sometimes full of pieces.
                if (i % 97 == 0)
                    std::this_thread::yield();
            }
            q->push(std::monostate{});
        });
        std::vector<std::string> acc;
        RecordingSink sink;
        EXPECT_FALSE(desk::_pump_tokens(*q, acc, sink));
        // The join has to come before the ASSERT checks. A failing ASSERT returns from the test,
        // and destroying a thread that is still joinable terminates the program.
        producer.join();
        ASSERT_EQ(acc.size(), 2000u);
        for (int i = 0; i < 2000; ++i)
            ASSERT_EQ(acc[i], std::to_string(i));
    }
}

// Compares the queued pieces one by one, not just the joined text, so it also fixes what is held
// back and when it is released.
TEST(ScrubberTest, Cases) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<std::string> queued;
    };
    // In the first case the last asterisk of "so **bold*" may be half of a marker, so "so bold"
    // goes out and the asterisk waits. Joined with "* text" it completes the marker and " text"
    // follows. A dash after a digit waits likewise: "3" goes out, then "-4" or "...a" once the
    // next character is known.
    const Case cases[] = {
        {"bold marker split across pieces", {"so **bold*", "* text"}, {"so bold", " text"}},
        {"marker ending one piece, the next beginning with one", {"a **", "**b"}, {"a ", "b"}},
        {"four asterisks in one piece", {"a****b"}, {"ab"}},
        {"bold words meeting across pieces", {"**Grace**", "**Truth**"}, {"Grace", "Truth"}},
        {"pieces made only of asterisks wait for the next", {"**", "*", "grace"}, {"grace"}},
        {"single asterisks around a word stay", {"a *word* here"}, {"a *word* here"}},
        {"a final asterisk is never sent", {"the end*"}, {"the end"}},
        {"triple markers go first", {"***Title*** and **bold**."}, {"Title and bold."}},
        {"verify marker",
         {"[*** VERIFY EXACT NKJV WORDING BEFORE PREACHING ***]"},
         {"[ VERIFY EXACT NKJV WORDING BEFORE PREACHING ]"}},
        {"en dash between digits becomes a hyphen", {"John 3:16\u201318"}, {"John 3:16-18"}},
        {"other en dashes and every em dash become full stops",
         {"grace \u2013 peace\u2014mercy 3\u2013a 4\u20145"},
         {"grace ... peace...mercy 3...a 4...5"}},
        {"en dash after a digit waits for the next piece", {"3\u2013", "4"}, {"3", "-4"}},
        {"verse range in three pieces", {"Read verses 3", "\u2013", "5 tonight."}, {"Read verses 3", "-5 tonight."}},
        {"en dash after a digit at the end of the reply", {"pages 3\u2013"}, {"pages 3", "..."}},
        {"en dash after a digit, then a word", {"3\u2013", "a"}, {"3", "...a"}},
        {"non-ASCII text passes unchanged", {"Grâce à vous"}, {"Grâce à vous"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Vector equality also catches empty pieces: input that is wholly held back, such as "**",
        // must queue nothing rather than an empty string.
        EXPECT_EQ(scrubbed(c.pieces), c.queued);
    }
}

// Wherever a reply breaks into pieces, the text that reaches the client is the same.
TEST(ScrubberTest, ResultNeverDependsOnWherePiecesBreak) {
    // Piece boundaries may differ here, so only the joined text is compared. In "***Title*** *****
    // x" the triple markers go first, then the remaining pair from the five asterisks, which
    // leaves two spaces between "Title" and "x". The Arabic-Indic digits show that the range rule
    // is not limited to ASCII digits.
    const struct {
        const char* reply;
        const char* whole;
    } cases[] = {
        {"Grace**\u00a0**Truth", "Grace\u00a0Truth"},
        {"a****b and **bold** and *one* here", "ab and bold and *one* here"},
        {"***Title*** ***** x", "Title  x"},
        {"Read verses 3\u20135 tonight.", "Read verses 3-5 tonight."},
        {"John 3:16\u201318 \u2013 and 4\u2014 5", "John 3:16-18 ... and 4... 5"},
        {"1\u20132\u20133 \u0663\u2013\u0664", "1-2-3 \u0663-\u0664"},
        {"the end 7\u2013", "the end 7..."},
        {"[*** VERIFY ***] done*", "[ VERIFY ] done"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // Cutting by code point keeps every piece valid UTF-8; a cut by byte could fall inside a
        // dash or a no-break space.
        const std::u32string cps = text::to_u32(c.reply);
        auto joined = [](const std::vector<std::string>& pieces) { return text::join(pieces, ""); };
        EXPECT_EQ(joined(scrubbed({c.reply})), c.whole);
        // Every split in two, and one piece per character.
        for (std::size_t cut = 1; cut < cps.size(); ++cut)
            EXPECT_EQ(joined(scrubbed({text::from_u32(cps.substr(0, cut)), text::from_u32(cps.substr(cut))})), c.whole)
                << "cut at " << cut;
        std::vector<std::string> singles;
        for (char32_t ch : cps)
            singles.push_back(text::from_u32(std::u32string(1, ch)));
        // One character per piece is the hardest split, since every marker and every dash is then
        // parted from its neighbours.
        EXPECT_EQ(joined(scrubbed(singles)), c.whole);
    }
}

TEST(ScrubberTest, EachCallbackHasItsOwnHeldBackText) {
    auto q = desk::make_model_queue();
    auto first = desk::_scrubbed_put(q);
    auto second = desk::_scrubbed_put(q);
    // This leaves an asterisk held by the first callback. If the held text belonged to the queue,
    // it would turn up in front of "two" or be merged with it.
    first("one*");
    second("two");
    auto item = q->try_pop();
    ASSERT_TRUE(item);
    EXPECT_EQ(std::get<std::string>(*item), "one");
    EXPECT_EQ(std::get<std::string>(*q->try_pop()), "two");
}

// Two error types carry text meant for the user and show it. The rest, including a thrown int that
// has no message and a null pointer, must give the same busy message, so internal details such as
// "index 7" stay out of the event.
TEST(FriendlyFailureTest, OnlyErrorsWrittenForTheUserShowTheirText) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        std::string shown;
    };
    const Case cases[] = {
        {"provider", std::make_exception_ptr(models::ProviderError("Your AI provider replied 401.")),
         "Your AI provider replied 401."},
        {"hosted", std::make_exception_ptr(models::HostedServiceError("Quota used up.")), "Quota used up."},
        {"transport", std::make_exception_ptr(http::HttpError(http::ErrorKind::Connect, "connection refused")),
         desk::DESK_BUSY_MSG},
        {"programming error", std::make_exception_ptr(std::logic_error("index 7")), desk::DESK_BUSY_MSG},
        {"not an exception", std::make_exception_ptr(42), desk::DESK_BUSY_MSG},
        {"none", nullptr, desk::DESK_BUSY_MSG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(desk::_friendly_failure(c.error), (Json{{"error", c.shown}}));
    }
}

TEST(DeskLogTest, RecordHoldsTypeMessageAndCauses) {
    std::exception_ptr error;
    try {
        try {
            throw http::HttpError(http::ErrorKind::Connect, "connection refused");
        } catch (...) {
            // Nesting keeps the transport error as the cause inside the new one, which gives the
            // log a chain of two exceptions to walk.
            std::throw_with_nested(std::runtime_error("local chat failed"));
        }
    } catch (...) {
        error = std::current_exception();
    }
    ::testing::internal::CaptureStderr();
    desk::_log_desk_failure(error);
    // A null error must be accepted without throwing; it is logged inside the same capture, so the
    // checks below look at both calls together.
    desk::_log_desk_failure(nullptr);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("model call failed: "), std::string::npos) << err;
    EXPECT_NE(err.find("local chat failed"), std::string::npos) << err;
    // The cause has to appear with its full type name as well as its message; the outer message
    // alone would hide that the connection was refused.
    EXPECT_NE(err.find("orvant::http::HttpError: connection refused"), std::string::npos) << err;
    EXPECT_EQ(err.find("orvant.desk"), std::string::npos) << err; // the bare record, no channel name
}

// Points the model settings at two fake servers before each test and puts default settings back
// afterwards, because the settings are global and would otherwise lead the next test to servers
// that are gone.
class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override { models::_set_settings(testing::settings_for(model, image)); }
    void TearDown() override { models::_set_settings(models::LocalSettings{}); }

    fakes::FakeModelServer model;
    fakes::FakeImageServer image;
    // Fixes the mode for the whole fixture, so a value in the developer's own environment cannot
    // send these tests to the hosted service.
    ScopedEnv mode{"ORVANT_PRO_MODE", "dev"};
};

// The streaming route pattern: model thread, pump, one "error" event from the failure.
std::string run_stream(std::function<void(desk::ModelQueuePtr)> body, std::vector<std::string>& acc) {
    // The body runs on the run's thread while this function pumps on the test's thread. The stop
    // flag is ignored because these callers read each reply to its end.
    desk::ModelRun run([body](desk::ModelQueuePtr q, desk::StopFlag) { body(std::move(q)); });
    RecordingSink sink;
    // Pumping comes first, so the error event follows any tokens that did arrive. A run without
    // failure gives a null pointer and no error event.
    if (auto error = desk::_pump_tokens(run.queue(), acc, sink))
        sink.event("error", desk::_friendly_failure(error));
    return sink.text;
}

TEST_F(BridgeTest, ModelThreadStreamsScrubbedPiecesAndEnds) {
    model.push_chat(ChatScript::pieces({"A **bold", "** word \u2014 done"}));
    auto q = desk::make_model_queue();
    // Called directly on the test's thread: the function returns when the reply is complete, and
    // the queue then holds all of it, ready for drain.
    desk::_stream_model("Write", q, Json("Sys"), false);
    auto items = drain(*q);
    // Two pieces and the end marker. The markers around "bold word" lie in different pieces and
    // vanish from both, and the em dash becomes three full stops.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(std::get<std::string>(items[0]), "A bold");
    EXPECT_EQ(std::get<std::string>(items[1]), " word ... done");
    auto body = model.chat_bodies().at(0);
    EXPECT_EQ(body["messages"][0], (Json{{"role", "system"}, {"content", "Sys"}}));
    EXPECT_EQ(body["messages"][1], (Json{{"role", "user"}, {"content", "Write"}}));
}

// Destroying a ModelRun must cancel the request and join the thread in both situations a client
// can leave in: with pieces arriving, and with the server silent.
TEST_F(BridgeTest, LeavingARunStopsTheModelAndEndsItsThread) {
    using testing_support::desk::count_entries;
    using testing_support::desk::eventually;
    using testing_support::desk::within;
    struct Case {
        const char* name;
        fakes::ChatScript script;
        std::size_t read; // pieces taken before the run is left
    };
    const Case cases[] = {
        // a reply still streaming: the client stops at its next piece
        {"while pieces come", ChatScript::pieces(std::vector<std::string>(400, "grace "), true, 10), 2},
        // a model still loading, silent for long: the transfer is stopped without waiting for a piece
        {"while the model is silent", fakes::ChatScript().raw(fakes::chat_piece_line("late"), 10000), 0},
    };
    // a whole reply first: the fake's and the client's threads that live on are there before counting
    model.push_chat(ChatScript::pieces({"warm"}));
    ASSERT_EQ(desk::_complete("Warm", std::nullopt, false), "warm");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model.push_chat(c.script);
        // Linux lists one entry per thread in this directory, so the count before and after the
        // run shows whether a thread stayed behind. The other counters are baselines too, as the
        // fake keeps counting across cases.
        const std::size_t threads = count_entries("/proc/self/task");
        const std::size_t lines_before = model.lines_sent();
        const std::size_t abandoned = model.answers_abandoned();
        const std::size_t chats = model.chat_count();
        {
            // The stop flag is passed on here, unlike in run_stream; it is how the model call
            // learns that its reader has left.
            desk::ModelRun run([](desk::ModelQueuePtr q, desk::StopFlag stop) {
                desk::_stream_model("Write", std::move(q), std::nullopt, false, std::move(stop));
            });
            for (std::size_t i = 0; i < c.read; ++i)
                EXPECT_EQ(std::get<std::string>(run.queue().pop()), "grace ");
            if (c.read == 0) {
                // Nothing will be read in the silent case, so the test waits until the request has
                // reached the server. Without this the run could end before the call began, and
                // the case would prove nothing about stopping a transfer.
                ASSERT_TRUE(eventually([&] { return model.chat_count() > chats; }));
            }
        }
        // The run's thread is gone once the run is: no thread outlives its reader.
        EXPECT_EQ(count_entries("/proc/self/task"), threads);
        if (c.read > 0) {
            // The server notices a closed connection a little later than the client closes it, so
            // this is polled for up to a second instead of read once.
            EXPECT_TRUE(within(std::chrono::seconds(1), [&] { return model.answers_abandoned() == abandoned + 1; }));
            // The script holds 400 pieces; staying under 200 further lines shows the reply was cut
            // short and not read to its end behind the scenes.
            EXPECT_LT(model.lines_sent(), lines_before + 200);
        } else {
            EXPECT_EQ(model.lines_sent(), lines_before); // left before the late piece was ever written
        }
    }
}

TEST_F(BridgeTest, FailedModelCallGivesOneCalmErrorEventAndLogsTheRealError) {
    // With both servers stopped, every attempt and the memory release between attempts fail, so
    // the call ends in a transport error before any piece.
    model.stop();
    image.stop();
    std::vector<std::string> acc;
    ::testing::internal::CaptureStderr();
    std::string events =
        run_stream([](desk::ModelQueuePtr q) { desk::_stream_model("Write", q, std::nullopt, false); }, acc);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(acc.empty());
    // Whole-string equality proves that there is one event and no token before it.
    EXPECT_EQ(events, service::_sse("error", Json{{"error", desk::DESK_BUSY_MSG}}));
    EXPECT_NE(err.find("model call failed: orvant::http::HttpError"), std::string::npos) << err;
    // The type name belongs in the log alone; the client sees the calm message.
    EXPECT_EQ(events.find("HttpError"), std::string::npos);
}

// The reply is JSON to be parsed, so its text must come back byte for byte. Scrubbing would change
// the asterisks and the dash inside the string values.
TEST_F(BridgeTest, CompleteIsNotScrubbed) {
    model.push_chat(ChatScript::pieces({"{\"a\": \"**x** \u2014 y\"}"}));
    EXPECT_EQ(desk::_complete("json please", Json(models::JSON_SYSTEM), false), "{\"a\": \"**x** \u2014 y\"}");
}

TEST_F(BridgeTest, ComposeWithoutTheEngineSeamUsesTheLocalClient) {
    ScopedEnv hosted("ORVANT_PRO_MODE", "prod");
    // Hosted mode is on with a server address that should answer nothing, so a call that wrongly
    // went there would fail instead of giving the local text.
    ScopedEnv nowhere("ORVANT_PRO_SERVER", "http://127.0.0.1:1");
    model.push_chat(ChatScript::pieces({"local ", "text"}));
    std::vector<std::string> acc;
    run_stream(
        [](desk::ModelQueuePtr q) {
            // The second component is false, which marks the engine seam as not loaded; that
            // outweighs the hosted mode set above.
            desk::_stream_compose(testing::user_messages("Compose"), q, std::nullopt, false, {true, false});
        },
        acc);
    EXPECT_EQ(acc, (std::vector<std::string>{"local ", "text"}));
}

// Adds a fake hosted service and switches to hosted mode. Base members are built first, so "prod"
// replaces the base's "dev", and `hosted` must stand before `server`, which takes its address.
class HostedBridgeTest : public BridgeTest {
protected:
    fakes::FakeHosted hosted;
    ScopedEnv prod{"ORVANT_PRO_MODE", "prod"};
    ScopedEnv server{"ORVANT_PRO_SERVER", hosted.url()};
};

TEST_F(HostedBridgeTest, FinalComposeGoesToTheHostedServiceWithTheFlattenedPrompt) {
    hosted.push_generate(fakes::GenerateScript::tokens({"Beloved, ", "**grace**"}));
    Json messages = Json::array({Json{{"role", "user"}, {"content", "Compose with research."}},
                                 Json{{"role", "assistant"}, {"content", "So far."}},
                                 Json{{"role", "user"}, {"content", "Keep writing."}}});
    std::vector<std::string> acc;
    std::string events = run_stream(
        [messages](desk::ModelQueuePtr q) { desk::_stream_compose(messages, q, Json(models::LOCAL_WRITE_SYSTEM)); },
        acc);
    // Hosted pieces pass through the same scrubber as local ones: "**grace**" arrives as "grace".
    EXPECT_EQ(acc, (std::vector<std::string>{"Beloved, ", "grace"}));
    EXPECT_EQ(events.find("event: error"), std::string::npos);
    auto requests = hosted.requests_to("/api/v1/generate");
    ASSERT_EQ(requests.size(), 1u);
    // The service takes one prompt string, not a message list. The three messages are joined by
    // blank lines, and the assistant's text gets the heading "[Written so far]" so that it reads
    // as work to be continued.
    EXPECT_EQ(Json::parse(requests[0].body),
              (Json{{"prompt", "Compose with research.\n\n[Written so far]\nSo far.\n\nKeep writing."},
                    {"system", models::LOCAL_WRITE_SYSTEM}}));
    // A count of zero shows that the compose did not also try the local model.
    EXPECT_EQ(model.chat_count(), 0u);
    // other model calls stay on the local server in hosted mode
    model.push_chat(ChatScript::pieces({"outline"}));
    EXPECT_EQ(desk::_complete("Outline", std::nullopt, false), "outline");
}

TEST_F(HostedBridgeTest, HostedFailuresReachTheUserWithTheServiceText) {
    struct Case {
        const char* name;
        fakes::GenerateScript script;
        std::vector<std::string> acc;
        std::string shown;
    };
    // `acc` holds the pieces that arrived before the failure, which are kept. The service's own
    // words are shown for an error event and for an error status; a stream that breaks off has no
    // such words and falls back to the busy message.
    const Case cases[] = {
        {"error event",
         fakes::GenerateScript().add("token", R"("Part")").add("error", R"({"error":"Daily limit reached."})"),
         {"Part"},
         "Daily limit reached."},
        {"error status",
         fakes::GenerateScript::error(429, R"({"error":"Too many requests today."})"),
         {},
         "Too many requests today."},
        {"broken stream", fakes::GenerateScript().add("token", R"("Half")").then_cut(), {"Half"}, desk::DESK_BUSY_MSG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hosted.push_generate(c.script);
        std::vector<std::string> acc;
        ::testing::internal::CaptureStderr();
        std::string events = run_stream(
            [](desk::ModelQueuePtr q) { desk::_stream_compose(testing::user_messages("Compose"), q, std::nullopt); },
            acc);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(acc, c.acc);
        // Only the end is compared, since the cases with a partial reply have token events in
        // front of the error.
        EXPECT_TRUE(events.ends_with(service::_sse("error", Json{{"error", c.shown}}))) << events;
        EXPECT_NE(err.find("model call failed: "), std::string::npos);
    }
}

TEST_F(HostedBridgeTest, DeskIsReadyInHostedModeAndNotReadyLocallyWithoutTheServer) {
    model.stop();
    // Hosted mode counts as ready although the local server has just been stopped.
    EXPECT_EQ(desk::_desk_preflight(true), (std::pair<bool, std::string>{true, ""}));
    // From here the mode is "dev", and the same stopped server makes the first check fail. The two
    // checks after it stay ready: one passes false, the other has the engine seam missing.
    ScopedEnv dev("ORVANT_PRO_MODE", "dev");
    EXPECT_EQ(desk::_desk_preflight(true), (std::pair<bool, std::string>{false, desk::DESK_NOT_READY_MSG}));
    EXPECT_EQ(desk::_desk_preflight(false), (std::pair<bool, std::string>{true, ""}));
    EXPECT_EQ(desk::_desk_preflight(true, {true, false}), (std::pair<bool, std::string>{true, ""}));

    ::testing::internal::CaptureStdout();
    desk::_desk_startup_probe();
    // The probe prints two lines, the user's message and then the advice for the operator. The
    // advice is built by the same function for "unreachable", so this test does not repeat its
    // wording.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[orvant] writing desk NOT ready: " + desk::DESK_NOT_READY_MSG +
                                                            "\n[orvant] " +
                                                            models::local_not_ready_advice("unreachable") + "\n");
}

TEST_F(BridgeTest, StartupProbeReportsAReadyDesk) {
    // The listed name has to match the main model in the fixture's settings, or the probe would
    // report a desk that is not ready.
    model.set_models({"gemma4:26b"});
    ::testing::internal::CaptureStdout();
    desk::_desk_startup_probe();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[orvant] writing desk ready\n");
}

// Deep Think on and off, with a private Secret Service for the provider key.
class VoiceTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the keyring session exists before any test
    // stores a provider key.
    static void SetUpTestSuite() { fakes::KeyringSession::shared(); }
    // Provider settings go to a temporary directory, so tests neither read nor change the user's
    // own. TearDown clears the override while `dir` still exists, as members are destroyed after
    // it.
    void SetUp() override { models::_set_data_dir(dir.path()); }
    void TearDown() override { models::_set_data_dir(std::nullopt); }

    // An absent header and an empty one both become "", so they give the same caller.
    static desk::Caller with_header(std::optional<std::string> value, desk::ModelComponents components = {}) {
        return desk::caller_from(value.value_or(""), components);
    }

    testing::TempDir dir;
};

TEST_F(VoiceTest, DeepThinkSwitchAndTheChosenSystemPrompts) {
    for (const char* value : {"true", "yes", "0", "1"}) {
        SCOPED_TRACE(value);
        // This loop has to run before set_config below: it shows that even "1" has no effect until
        // a provider is configured.
        EXPECT_FALSE(desk::_use_api(with_header(value))); // "1" without a provider stays off too
    }
    // With a provider and key stored, "1" is the one value checked here that turns Deep Think on;
    // "yes" and a missing header still do not.
    models::set_config("openai", std::nullopt, std::nullopt, "sk-voice");
    EXPECT_TRUE(desk::_use_api(with_header("1")));
    EXPECT_FALSE(desk::_use_api(with_header("yes")));
    EXPECT_FALSE(desk::_use_api(with_header(std::nullopt)));

    const models::SystemPrompt craft = models::build_system(), teach = Json(models::TEACH_SYSTEM),
                               local = Json(models::LOCAL_WRITE_SYSTEM), json = Json(models::JSON_SYSTEM);
    struct Case {
        const char* name;
        bool deep_think;
        std::string type;
        models::SystemPrompt voice, structured;
    };
    // On Deep Think the three teaching types get the teaching prompt and any other type, known or
    // not, the craft prompt. Off it the type plays no part: free text gets the local writing
    // prompt and structured output the JSON one.
    const Case cases[] = {
        {"lesson on Deep Think", true, "lesson", teach, teach},
        {"notes on Deep Think", true, "notes", teach, teach},
        {"handout on Deep Think", true, "handout", teach, teach},
        {"sermon on Deep Think", true, "sermon", craft, craft},
        {"unknown type on Deep Think", true, "limerick", craft, craft},
        {"lesson off Deep Think", false, "lesson", local, json},
        {"unknown type off Deep Think", false, "limerick", local, json},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const desk::Caller r = with_header(c.deep_think ? "1" : "0");
        EXPECT_EQ(desk::_voice_system(r, c.type), c.voice);
        EXPECT_EQ(desk::_struct_system(r, Json{{"type", c.type}}), c.structured);
    }
    EXPECT_EQ(desk::_struct_system(with_header("1"), Json::object()), craft); // type defaults to "sermon"

    // a provider client that did not load leaves Deep Think off
    EXPECT_FALSE(desk::_use_api(with_header("1", {false, true})));
    // an unreadable settings file turns it off instead of failing
    orvant::files::write_atomic(dir.path() / "provider.json", "{broken");
    // Kept last because the broken file replaces the working provider settings that the earlier
    // checks depend on.
    EXPECT_FALSE(desk::_use_api(with_header("1")));
}

TEST(SharedPromptsTest, TheSameFourNamesStandInBothPrompts) {
    // Returns the text between two markers. If `after` is missing, find gives npos and substr runs
    // to the end of the text, so the result is too long rather than an exception.
    auto names_in = [](const std::string& text, const std::string& before, const std::string& after) {
        std::size_t start = text.find(before);
        if (start == std::string::npos)
            return std::string("(not found)");
        start += before.size();
        return text.substr(start, text.find(after, start) - start);
    };
    // The craft prompt wraps inside this phrase, so the marker contains the line break and its
    // three spaces; rewrapping the prompt means changing the marker as well.
    std::string craft = names_in(models::CRAFT, "famous preachers or\n   theologians (", ")");
    std::string local = names_in(models::LOCAL_WRITE_SYSTEM, "famous preachers or theologians (", ", etc.)");
    EXPECT_EQ(craft, local);
    // Equality alone would also hold if both lookups gave "(not found)". That text splits into one
    // part, not four, so this check catches it.
    EXPECT_EQ(text::split(craft, ", ").size(), 4u) << craft;
}

} // namespace
} // namespace orvant
