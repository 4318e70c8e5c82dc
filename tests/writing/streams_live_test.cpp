// The writing-tool streams over real sockets: many at once, and a client that leaves mid-stream.

#include "core/text.h"
#include "support/live_service.h"
#include "support/live_streams.h"
#include "writing/writing_test_support.h"

#include <arpa/inet.h>
#include <chrono>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace orvant::writing_test {
namespace {

std::string marker(int i) {
    return std::string("marker") + static_cast<char>('a' + i % 26) + static_cast<char>('a' + i / 26);
}

// The reply that reached a stream, told by the marker word its first piece starts with.
int reply_of(const std::string& first_piece) {
    if (first_piece.rfind("marker", 0) != 0 || first_piece.size() < 8)
        return -1;
    return (first_piece[6] - 'a') + 26 * (first_piece[7] - 'a');
}

TEST_F(WritingTest, SixteenResearchStreamsAndSixteenOutlinesAtOnce) {
    LiveService live;
    ASSERT_GT(live.port, 0);
    constexpr int N = 16;
    const auto psalm = study_library::gather_research(*service_library(), "Psalm 23");
    const std::vector<std::string> chunks = {text::slice(psalm.text, 0, 7000), text::slice(psalm.text, 7000, 14000),
                                             text::slice(psalm.text, 14000)};
    // The fake hands replies out in arrival order: a stream's text must be exactly one whole reply,
    // and every reply must reach exactly one stream. Research replies are prose, outline replies JSON.
    std::vector<std::vector<std::string>> replies;
    for (int i = 0; i < 2 * N; ++i) {
        const std::string m = marker(i);
        replies.push_back({m + " {\"title\": \"" + m + "\", ", "\"points\": [{\"text\": \"" + m + " one\", ",
                           "\"subs\": [\"grace\"]}]} ", m + " end"});
        script(replies.back(), 5);
    }
    // Every reply waits until all 2N are being answered: streams served one after another never get there.
    model.hold_until_in_flight(2 * N);
    std::vector<std::vector<Event>> streams(2 * N);
    std::vector<std::thread> clients;
    for (int i = 0; i < 2 * N; ++i) {
        clients.emplace_back([&, i] {
            streams[i] = i % 2 ? live.post_stream("/api/outline", Json{{"topic", "Psalm 23"}, {"points", {"one"}}})
                               : live.post_stream("/api/research", Json{{"query", "Psalm 23"}});
        });
    }
    for (auto& t : clients)
        t.join();
    EXPECT_EQ(model.peak_in_flight(), static_cast<std::size_t>(2 * N)) << "the streams did not all run at once";

    std::set<int> used;
    for (int i = 0; i < 2 * N; ++i) {
        SCOPED_TRACE("stream " + std::to_string(i));
        const bool outline = i % 2;
        const std::size_t first_token = outline ? 1 : 4;
        ASSERT_GT(streams[i].size(), first_token);
        const int reply = reply_of(streams[i][first_token].data.get<std::string>());
        ASSERT_GE(reply, 0);
        ASSERT_LT(reply, 2 * N);
        used.insert(reply);
        const auto& pieces = replies[reply];
        if (outline) {
            const std::string m = marker(reply);
            EXPECT_EQ(streams[i],
                      concat(concat({{"start", Json{{"expected", 1}}}}, tokens(pieces)),
                             {{"result", {{"title", m}, {"points", {{{"text", m + " one"}, {"subs", {"grace"}}}}}}}}));
        } else {
            EXPECT_EQ(streams[i], concat(concat({step("gather", "Searching the whole library"), resources(psalm.used),
                                                 step("compose", "Writing the research overview"), streams[i][3]},
                                                tokens(pieces)),
                                         {streams[i][4 + pieces.size()], token(chunks[0]), token(chunks[1]),
                                          token(chunks[2]), done(true)}));
            EXPECT_EQ(streams[i][3].data.get<std::string>().rfind("# RESEARCH \u2014 Psalm 23\n", 0), 0u);
        }
    }
    EXPECT_EQ(used.size(), static_cast<std::size_t>(2 * N));
    EXPECT_EQ(model.chat_count(), static_cast<std::size_t>(2 * N));
}

TEST_F(WritingTest, ClientsLeavingMidStreamLeaveNothingBehind) {
    LiveService live;
    ASSERT_GT(live.port, 0);
    // warm up: a full stream of each kind sets up whatever the service keeps for its life
    script({"warm"});
    ASSERT_EQ(live.post_stream("/api/research", Json{{"query", "Romans 8"}}).back(), done(true));
    script({"{}"});
    ASSERT_EQ(live.post_stream("/api/outline", Json{{"topic", "Romans 8"}}).back().name, "result");
    ASSERT_TRUE(eventually([&] { return model.chat_count() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::size_t threads = count_entries("/proc/self/task");
    const std::size_t fds = count_entries("/proc/self/fd");

    const std::vector<std::string> slow(400, "grace ");
    const std::pair<const char*, Json> leavers[] = {
        {"/api/research", Json{{"query", "Psalm 23"}}},
        {"/api/outline", Json{{"topic", "Psalm 23"}}},
        {"/api/refine", Json{{"kind", "outline"}, {"current", "{}"}, {"feedback", "more"}}},
        {"/api/ask", Json{{"question", "Why?"}}},
    };
    for (const auto& [path, body] : leavers) {
        SCOPED_TRACE(path);
        script(slow, 20);
        const std::size_t lines_before = model.lines_sent();
        const std::size_t abandoned = model.answers_abandoned();
        leave_after_tokens(live.port, path, body, 2);
        // the model call is let go with the stream: the model server sees its reader gone at once
        EXPECT_TRUE(within(std::chrono::seconds(1), [&] { return model.answers_abandoned() == abandoned + 1; }));
        EXPECT_LT(model.lines_sent(), lines_before + slow.size() / 2);
        EXPECT_EQ(model.answers_abandoned(), abandoned + 1); // and the answer was not asked for again
    }
    EXPECT_TRUE(eventually([&] { return count_entries("/proc/self/task") == threads; }))
        << count_entries("/proc/self/task") << " threads, " << threads << " before";
    EXPECT_TRUE(eventually([&] { return count_entries("/proc/self/fd") == fds; }))
        << count_entries("/proc/self/fd") << " descriptors, " << fds << " before";

    // and the service goes on serving
    script({"still here"});
    EXPECT_EQ(live.post_stream("/api/ask", Json{{"question", "Why?"}}),
              (std::vector<Event>{step("think", "Thinking it through"), token("still here"), done(true)}));
}

} // namespace
} // namespace orvant::writing_test
