/*
 * Checks the desktop start at two levels. The launcher's functions are called in this process
 * against sockets and service::App objects run on a thread, while the DesktopEntry tests start the
 * real program as a child and judge it by its port, its exit status and its log. Each test points
 * the data directory at a temporary one through the environment. The window test also starts its
 * own X server, which has to outlive the program.
 */
#include "apps/components.h"
#include "core/http_client.h"
#include "core/paths.h"
#include "desktop/launcher.h"
#include "service/app.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

using namespace orvant;
using namespace std::chrono_literals;
using orvant::testing_support::ChildProcess;
using orvant::testing_support::ScopedEnv;
using orvant::testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

// Holds 127.0.0.1:port (0 = any) bound and listening for the life of the object.
class PortHolder {
public:
    // On a failed bind or listen the port stays -1, so callers that need a real port check it
    // first.
    explicit PortHolder(int port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(m_fd, 4) == 0) {
            // With port 0 the system chooses the number at bind, so it has to be read back from
            // the socket.
            socklen_t len = sizeof addr;
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
            m_port = ntohs(addr.sin_port);
        }
    }
    ~PortHolder() { ::close(m_fd); }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = -1;
};

std::string program(const char* name) {
    // ORVANT_BIN_DIR is a macro that has to be defined by the build; the program is run from that
    // directory.
    return std::string(ORVANT_BIN_DIR) + "/" + name;
}

int get_status(int port, const std::string& path) {
    http::Request r;
    r.url = "http://127.0.0.1:" + std::to_string(port) + path;
    r.timeout = 5;
    return static_cast<int>(http::fetch(r).status);
}

} // namespace

TEST(Paths, DataDirFollowsTheVariableAtEachCall) {
    TempDir tmp;
    {
        ScopedEnv env("ORVANT_PRO_DATA_DIR", (tmp.path() / "a" / "b").c_str());
        EXPECT_EQ(paths::data_dir(), tmp.path() / "a" / "b");
        // Only the temporary directory existed before, so the call itself must have created both
        // "a" and "b".
        EXPECT_TRUE(fs::is_directory(tmp.path() / "a" / "b"));
        ::setenv("ORVANT_PRO_DATA_DIR", (tmp.path() / "c").c_str(), 1);
        EXPECT_EQ(paths::data_dir(), tmp.path() / "c");
    }
    fs::path fallback;
    {
        // The default is taken with the variable unset, then compared with what an empty value
        // gives.
        ScopedEnv unset("ORVANT_PRO_DATA_DIR", nullptr);
        fallback = paths::data_dir();
    }
    ScopedEnv empty("ORVANT_PRO_DATA_DIR", "");
    EXPECT_EQ(paths::data_dir(), fallback) << "an empty value counts as absent";
    EXPECT_FALSE(paths::frozen());
    EXPECT_EQ(fallback.filename(), "data") << "a development run keeps its data in the source tree";
}

TEST(Launcher, PortChoice) {
    // The holder lives to the end of the test, so its port is still taken when pick_port is asked
    // for it.
    PortHolder free_probe(0);
    int taken = free_probe.port();
    ASSERT_GT(taken, 0);
    int other = desktop::pick_port(taken);
    EXPECT_GT(other, 0);
    EXPECT_NE(other, taken) << "a taken port gives a system-assigned free one";

    // Port 0 states no preference. The number returned must be free again afterwards, since the
    // next call expects to get it back.
    int free_port = desktop::pick_port(0);
    ASSERT_GT(free_port, 0);
    EXPECT_EQ(desktop::pick_port(free_port), free_port) << "a free preferred port is used";
}

TEST(Launcher, SingleInstanceTestIsWindowsOnly) {
    // No value makes a difference here, not even "0" or "1", and neither does an absent variable.
    for (const char* value : {"0", "1", ""}) {
        SCOPED_TRACE(value);
        ScopedEnv env("ORVANT_PRO_ALLOW_SECOND", value);
        EXPECT_FALSE(desktop::already_running(settings::from_environment()));
    }
    ScopedEnv unset("ORVANT_PRO_ALLOW_SECOND", nullptr);
    EXPECT_FALSE(desktop::already_running(settings::from_environment()));
}

TEST(Launcher, ReadinessNeedsASuccessAnswer) {
    TempDir data;
    ScopedEnv env("ORVANT_PRO_DATA_DIR", data.path().c_str());

    // Nothing listens: not ready when the time-out passes.
    int nobody = desktop::pick_port(0);
    EXPECT_FALSE(desktop::wait_ready(nobody, 0.7));

    // A service whose readiness route answers 404 is not ready either.
    service::Options without_me;
    without_me.program_dir = data.path();
    // Defining "/api/me" again replaces the frame's own readiness route, so the service listens
    // and answers but not with success.
    without_me.extra_routes = [](service::RouteTable& routes) {
        routes.define("GET", "/api/me", [](const service::Request&) { return service::Response::not_found(); });
    };
    // bind runs on the calling thread, so the port is known and open before wait_ready starts;
    // only serve moves to the new thread. The thread refers to the App, so each block must stop
    // and join before that object goes out of scope.
    auto serve = [](service::App& a, int& port) {
        port = a.bind("127.0.0.1", 0);
        return std::thread([&a] { a.serve(); });
    };
    {
        service::App broken(std::vector<service::Component>{},
                            without_me); // the frame alone, its readiness route replaced
        int port = 0;
        auto t = serve(broken, port);
        EXPECT_FALSE(desktop::wait_ready(port, 0.7));
        // stop makes serve return and join then waits for the thread; destroying a std::thread
        // that was not joined would end the test program.
        broken.stop();
        t.join();
    }
    {
        service::Options plain;
        plain.program_dir = data.path();
        // The same wait succeeds with the system component and the untouched route, which shows
        // that the refusal above came from the 404.
        service::App ok(apps::system(), plain);
        int port = 0;
        auto t = serve(ok, port);
        EXPECT_TRUE(desktop::wait_ready(port, 10));
        ok.stop();
        t.join();
    }
    // A start that failed gives up at once instead of waiting out the time-out.
    EXPECT_FALSE(desktop::wait_ready(nobody, 3600, [] { return true; }));
}

class DesktopEntry : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so data and log are not shared between tests.
    TempDir data;
    std::vector<std::string> base_env() const {
        return {"ORVANT_PRO_DATA_DIR=" + data.path().string(), "ORVANT_PRO_ALLOW_SECOND=1"};
    }

    // Two copies started at one moment can both find the preferred port free and race to bind it;
    // the loser's start fails, as the entry allows. A start of these tests lost that way is retried.
    // `ready` waits for the point the test cares about (listening, or the end).
    template <typename Ready>
    std::unique_ptr<ChildProcess> start_entry(const std::vector<std::string>& env, Ready ready) {
        const fs::path log = data.path() / "out.log";
        // Up to three starts are made, and a new one follows only if the log names a bind failure;
        // the third child is returned whatever happened. A lost child is destroyed at the end of
        // its round, before the next starts. `ready` runs once per attempt, so a result it stores
        // must be overwritten each time.
        for (int attempt = 1;; ++attempt) {
            auto child = std::make_unique<ChildProcess>(program("orvant-pro"), env, log);
            ready(*child);
            if (attempt == 3 || testing_support::read_file(log).find("could not bind") == std::string::npos)
                return child;
        }
    }
};

TEST_F(DesktopEntry, HeadlessRunServesAndAvoidsATakenPort) {
    PortHolder preferred(desktop::DEFAULT_PORT); // may fail if something else has it: then it is taken anyway
    auto env = base_env();
    env.push_back("ORVANT_PRO_NO_WINDOW=1");
    // The child is started directly, without start_entry, because the preferred port is held for
    // the whole test and cannot be raced for.
    ChildProcess child(program("orvant-pro"), env, data.path() / "out.log");
    auto port = child.wait_listen_port(20s);
    ASSERT_TRUE(port.has_value()) << testing_support::read_file(data.path() / "out.log");
    EXPECT_NE(*port, desktop::DEFAULT_PORT);
    EXPECT_EQ(get_status(*port, "/api/me"), 200);
    std::string out = testing_support::read_file(data.path() / "out.log");
    EXPECT_NE(out.find("[orvant] telemetry unavailable: "), std::string::npos);
    EXPECT_NE(out.find("http://127.0.0.1:" + std::to_string(*port) + "/"), std::string::npos);
    // The move to another port is said, with both ports.
    EXPECT_NE(out.find("[orvant] port 7878 is in use; serving on " + std::to_string(*port) + " instead"),
              std::string::npos)
        << out;
}

TEST_F(DesktopEntry, OnlyExactlyOneMeansHeadless) {
    auto env = base_env();
    env.push_back("ORVANT_PRO_NO_WINDOW=true");
    // Both display variables are emptied so that opening a window fails even on a machine with a
    // desktop. That failure is the proof that the entry did not take the headless path.
    env.push_back("DISPLAY=");
    env.push_back("WAYLAND_DISPLAY=");
    std::optional<int> status;
    auto child = start_entry(env, [&](ChildProcess& c) { status = c.wait_exit(40s); });
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    EXPECT_NE(testing_support::read_file(data.path() / "out.log").find("cannot open a window"), std::string::npos)
        << "\"true\" is not \"1\": the entry tries to open the window";
}

TEST_F(DesktopEntry, ABadSettingEndsTheStartAtOnce) {
    auto env = base_env();
    // The value is no integer, so the service cannot load its settings; the log must name the
    // variable, next to the general message.
    env.push_back("ORVANT_LOCAL_NUM_CTX=lots");
    env.push_back("ORVANT_PRO_NO_WINDOW=");
    ChildProcess child(program("orvant-pro"), env, data.path() / "out.log");
    // Well inside the 30-second readiness poll: the entry does not wait for a service that failed.
    auto status = child.wait_exit(20s);
    ASSERT_TRUE(status.has_value()) << "the start waited for a service that could not load";
    EXPECT_EQ(*status, 1);
    std::string out = testing_support::read_file(data.path() / "out.log");
    EXPECT_NE(out.find("The ORVANT engine did not start. See the log in the data folder."), std::string::npos) << out;
    EXPECT_NE(out.find("ORVANT_LOCAL_NUM_CTX"), std::string::npos) << out;
}

TEST_F(DesktopEntry, WindowOpensOnTheSplashPage) {
    if (!fs::exists("/usr/bin/Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed, so no X server can be started for the window";
    // Xvfb picks a free display number and writes it to the pipe.
    int pipe_fds[2];
    // The pipe carries the display number from Xvfb to the test. Its ends stay open across exec,
    // so the child can pass the write end on by number.
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t xvfb = ::fork();
    if (xvfb == 0) {
        ::close(pipe_fds[0]);
        // Xvfb's own messages are sent to /dev/null to keep them out of the test output.
        int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, STDOUT_FILENO);
        ::dup2(null_fd, STDERR_FILENO);
        std::string fd = std::to_string(pipe_fds[1]);
        ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    // The parent's write end is closed by now, so reading ends at the newline or, when Xvfb exits
    // without writing, at end of file. With that end still open, the loop would wait for ever in
    // the second case.
    std::string display_number;
    char c;
    while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n')
        display_number += c;
    ::close(pipe_fds[0]);
    // The guard stands before the skip and the assertions, so whichever way the test ends Xvfb is
    // stopped and reaped. It is also declared before the program's child, and so destroyed after
    // it: the X server outlives its client.
    struct XvfbGuard {
        pid_t pid;
        ~XvfbGuard() {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } guard{xvfb};
    if (display_number.empty())
        GTEST_SKIP() << "Xvfb could not start an X server here";
    std::string display = ":" + display_number;

    auto env = base_env();
    env.push_back("DISPLAY=" + display);
    env.push_back("ORVANT_PRO_NO_WINDOW=");
    std::optional<int> port;
    auto child = start_entry(env, [&](ChildProcess& c) { port = c.wait_listen_port(30s); });
    ASSERT_TRUE(port.has_value()) << testing_support::read_file(data.path() / "out.log");
    EXPECT_EQ(get_status(*port, "/api/me"), 200);
    EXPECT_EQ(get_status(*port, "/splash"), 200);

    // The window appears with its title and size.
    std::string found;
    // Up to 300 rounds with a pause of 100 ms give the window about 30 seconds to appear, plus the
    // time of the commands.
    for (int i = 0; i < 300 && found.empty(); ++i) {
        // The title is matched with its quotes, so a longer title does not count. xwininfo prints
        // the size on the same line, which is where 1280x840 is looked for afterwards.
        std::string cmd = "DISPLAY=" + display + " xwininfo -root -tree 2>/dev/null | grep '\"ORVANT PRO\"'";
        if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
            char buf[512];
            while (std::fgets(buf, sizeof buf, p))
                found += buf;
            ::pclose(p);
        }
        if (found.empty())
            std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(found.empty()) << "no window titled ORVANT PRO";
    EXPECT_NE(found.find("1280x840"), std::string::npos) << found;
    EXPECT_FALSE(child->wait_exit(10ms).has_value()) << "the program runs as long as its window";
}
