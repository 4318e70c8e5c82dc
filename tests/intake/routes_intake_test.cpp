// The upload and export routes: through the route table, and over a real loopback socket for the
// body limit.
#include "apps/components.h"
#include "core/files.h"
#include "core/json_text.h"
#include "intake/orvant_ingest.h"
#include "intake/support.h"
#include "service/app.h"
#include "support/requests.h"
#include "support/scoped_settings.h"
#include "support/temp_dir.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace orvant::service {
namespace {

using orvant::testing_support::ScopedEnv;
using orvant::testing_support::TempDir;
namespace fs = std::filesystem;

// Points the data directory and the library at a temporary directory, so uploads and exports write
// there.
class IntakeRoutes : public ::testing::Test {
protected:
    // Must stay the first member: the two below use its path when they are constructed, and
    // members are destroyed in reverse order, so the directory outlasts them.
    TempDir data;
    ScopedEnv data_env{"ORVANT_PRO_DATA_DIR", data.path().c_str()};
    testing_support::ScopedSettings library_setting{[this](settings::Settings& s) {
        s.library_dir = data.path() / "lib";
        s.uploader_dir.reset();
    }};

    // Sends one upload through the route table without a socket. The name goes into the header as
    // given, so callers percent-encode it themselves, and an empty name means no header at all.
    Response upload(const App& app, std::string body, std::string name, Headers query = {}) {
        Request r = testing_support::make_request("POST", "/api/ingest", std::move(body), {}, std::move(query));
        if (!name.empty())
            r.headers.emplace_back("x-filename", std::move(name));
        ::testing::internal::CaptureStdout();
        // Output printed during the request is captured and dropped to keep it out of the test
        // log. GoogleTest allows one stdout capture at a time, so this must not be called inside
        // another.
        Response answer = app.handle(std::move(r));
        ::testing::internal::GetCapturedStdout();
        return answer;
    }
};

TEST_F(IntakeRoutes, UploadAnswersAndRefusals) {
    const App app{apps::system()};
    EXPECT_TRUE(app.has("ingest"));
    struct Case {
        std::string body, name;
        int status;
        std::string error;
    };
    // Only an empty body is a 400; what the ingest step refuses is a 500. A missing name and one
    // that decodes to blanks both report "?" as the type. The last case is a single byte, which is
    // no gzip data.
    const std::vector<Case> cases = {
        {"", "a.txt", 400, "no file received"},
        {"x", "notes.docx", 500, "unsupported file type: .docx"},
        {"x", "", 500, "unsupported file type: ?"},
        {"x", "%20%20", 500, "unsupported file type: ?"},
        {"x", "broken.txt.gz", 500, "Not a gzipped file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Response r = upload(app, c.body, c.name);
        EXPECT_EQ(r.status, c.status);
        const Json body = Json::parse(r.body);
        EXPECT_EQ(body["ok"], false);
        EXPECT_EQ(body["error"], c.error);
    }

    // The name decodes to "My Notes: été.txt". The colon becomes "-" in the note's file name,
    // while the accented letters are kept.
    Response ok = upload(app, "Grace upon grace.", "My%20Notes%3A%20%C3%A9t%C3%A9.txt");
    ASSERT_EQ(ok.status, 200) << ok.body;
    Json result = Json::parse(ok.body);
    EXPECT_EQ(result["written"][0]["name"], "My Notes- été.md");
    const fs::path note = data.path() / "lib" / "Resources" / "Uploaded Library" / "My Notes- été.md";
    EXPECT_NE(files::read_text(note)->find("uploaded_by: local\n"), std::string::npos);

    // The same name again writes nothing, so count is 0. With overwrite set to "Yes" the next
    // upload replaces the note and count is 1.
    EXPECT_EQ(Json::parse(upload(app, "Changed.", "My%20Notes%3A%20%C3%A9t%C3%A9.txt").body)["count"], 0);
    Json again = Json::parse(upload(app, "Changed.", "My%20Notes%3A%20%C3%A9t%C3%A9.txt", {{"overwrite", "Yes"}}).body);
    EXPECT_EQ(again["count"], 1);
}

// The route still exists without its component and answers with a JSON error. Both sides are
// parsed, so spacing and member order don't matter.
TEST_F(IntakeRoutes, WithoutTheIntakeComponent) {
    Options options;
    options.without = {"ingest"};
    const App app(apps::system(), options);
    const Response r = upload(app, "x", "a.txt");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(Json::parse(r.body), Json::parse(R"({"ok": false, "error": "ingest module unavailable"})"));
}

TEST_F(IntakeRoutes, ExportVault) {
    const App app{apps::system()};
    // The title has a colon to force a changed file name, and the second part has neither a name
    // nor any text besides a blank.
    const Json body = {{"title", "Week 1: Grace"},
                       {"type", "sermon"},
                       {"parts", Json::array({Json{{"name", "Manuscript"}, {"body", "Text"}}, Json{{"body", " "}}})}};
    const Response first = testing_support::call(app, "POST", "/api/export-vault", body);
    ASSERT_EQ(first.status, 200) << first.body;
    const Json saved = Json::parse(first.body);
    EXPECT_EQ(saved["name"], "Week 1- Grace.md");
    EXPECT_EQ(saved["folder"], (data.path() / "lib" / "ORVANT exports").string());
    // A repeated export must not replace the first: the same body gets " (2)" added to its name.
    EXPECT_EQ(Json::parse(testing_support::call(app, "POST", "/api/export-vault", body).body)["name"],
              "Week 1- Grace (2).md");
    // An empty object is enough for an export: title and type fall back to defaults.
    const Json defaults = Json::parse(testing_support::call(app, "POST", "/api/export-vault", Json::object()).body);
    EXPECT_EQ(defaults["name"], "ORVANT Export.md");
    EXPECT_NE(files::read_text(defaults["saved"].get<std::string>())->find("type: export\n"), std::string::npos);
}

// ---- over a socket ------------------------------------------------------------------------------

class ServedIntake : public IntakeRoutes {
protected:
    // Used by the server thread until it is joined, so the app must not be released before that.
    std::unique_ptr<App> app;
    std::thread thread;
    int port = -1;
    void SetUp() override {
        app = std::make_unique<App>(apps::system());
        // Port 0 lets the system pick a free one, and bind returns it. Binding happens before the
        // thread starts, so the port is known when a test connects.
        port = app->bind("127.0.0.1", 0);
        ASSERT_GT(port, 0);
        thread = std::thread([this] { app->serve(); });
    }
    void TearDown() override {
        // stop comes first, because join waits for serve to return. The thread must be joined
        // before it is destroyed, or the process terminates.
        app->stop();
        thread.join();
    }
    // The caller owns the returned descriptor and closes it.
    int connect_socket() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return fd;
    }
    static bool send_all(int fd, std::string_view s) {
        while (!s.empty()) {
            // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a connection
            // closed by the server into an error return; otherwise SIGPIPE would end the test
            // process.
            const ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            s.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // One whole answer: the head and as many body bytes as its Content-Length says.
    static std::string read_all(int fd) {
        std::string out;
        char buffer[4096];
        for (;;) {
            // Checked before each recv, since on a connection kept open another recv would block
            // after the whole answer has arrived.
            const std::size_t head_end = out.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                // The label is 16 characters long, so the number starts at at + 16, and stoul
                // stops at the line end. The position must lie before head_end, or the same words
                // in a body could match. The 4 skips the blank line after the head.
                const std::size_t at = out.find("Content-Length: ");
                if (at != std::string::npos && at < head_end &&
                    out.size() >= head_end + 4 + std::stoul(out.substr(at + 16)))
                    break;
            }
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // Closed or failed: whatever has arrived so far is returned, and the test judges it.
            if (n <= 0)
                break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }
};

// Shared by both refusals. One byte over the limit rounds to 120, and a chunked body must also be
// reported at the point where it was cut off, not at the 200 MiB the client tries to send.
const std::string SIZE_SENTENCE = "upload is 120 MB - the limit is 120 MB per file";

TEST_F(ServedIntake, ADeclaredLengthPastTheLimitIsRefusedBeforeTheBodyIsSent) {
    const int fd = connect_socket();
    ASSERT_TRUE(send_all(fd, "POST /api/ingest HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filename: big.txt\r\n"
                             "Content-Length: " +
                                 std::to_string(intake::MAX_UPLOAD_BYTES + 1) + "\r\n\r\n"));
    // Not one byte of the body is sent: the answer must come anyway.
    const std::string answer = read_all(fd);
    ::close(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 500")) << answer;
    EXPECT_NE(answer.find("\"error\":\"" + SIZE_SENTENCE + "\""), std::string::npos) << answer;
}

TEST_F(ServedIntake, AChunkedBodyIsCutOffOnceItPassesTheLimit) {
    const int fd = connect_socket();
    ASSERT_TRUE(send_all(fd, "POST /api/ingest HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filename: big.txt\r\n"
                             "Transfer-Encoding: chunked\r\n\r\n"));
    // 1 MiB per chunk. Chunk sizes are written in hexadecimal, so the size line is "100000\r\n".
    const std::string chunk(1 << 20, 'a');
    char size_line[32];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
    std::size_t sent = 0;
    // The server stops reading soon after 120 MiB; sending then fails or the rest is dropped.
    for (int i = 0; i < 200; ++i) {
        if (!send_all(fd, std::string(size_line) + chunk + "\r\n"))
            break;
        sent += chunk.size();
    }
    // The closing chunk, for a server that is still draining the body. The result is ignored
    // because the connection may already be gone.
    send_all(fd, "0\r\n\r\n");
    const std::string answer = read_all(fd);
    ::close(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 500")) << answer.substr(0, 200);
    EXPECT_NE(answer.find(SIZE_SENTENCE), std::string::npos) << answer.substr(0, 400);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB, so the bound is 532480 + 97656 = 630136 KiB. Server and client
    // share this process, and the figure is its peak since it started, so earlier tests in the
    // same run count towards it.
    EXPECT_LE(usage.ru_maxrss, 520L * 1024 + 100'000'000L / 1024);
}

TEST_F(ServedIntake, AnUploadWithinTheLimitIsIngested) {
    const std::string body = "Sent over the socket.";
    const int fd = connect_socket();
    // The counterpart to the refusals: head and body go out together, with a Content-Length of 21
    // that matches the text.
    ASSERT_TRUE(send_all(fd, "POST /api/ingest?overwrite=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filename: s.txt\r\n"
                             "Connection: close\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body));
    ::testing::internal::CaptureStdout();
    const std::string answer = read_all(fd);
    ::testing::internal::GetCapturedStdout();
    ::close(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    EXPECT_NE(answer.find("\"count\":1"), std::string::npos) << answer;
}

} // namespace
} // namespace orvant::service
