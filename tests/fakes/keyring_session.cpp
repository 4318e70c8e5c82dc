/*
 * Starts a private D-Bus session bus and a keyring daemon on it, in a temporary folder, and points
 * this process's environment at that bus. The constructor goes in a fixed order: folders, bus,
 * wait for its socket, keyring, password through a pipe, then polling until the secrets name has
 * an owner. The environment variable is set only after that, so a failed start leaves it alone.
 * Teardown ends the daemons by the process ids kept from spawn() and deletes the folder.
 */
#include "fakes/keyring_session.h"

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvant::fakes {

namespace fs = std::filesystem;

namespace {

// Starts argv with env; stdin from `stdin_fd` when >= 0, output to /dev/null. The child gets SIGTERM
// when this process ends, so a crashed test leaves no daemon behind.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int stdin_fd) {
    // The pointers borrow from argv and env, which outlive the call. Both arrays are built before
    // fork() so that the child needs no allocation, which could deadlock if another thread held
    // the heap lock.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // Taken before the fork: if the parent ends before the child's prctl() takes effect, no signal
    // will come, and the changed parent id is how the child notices.
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("keyring session: fork failed");
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(1);
        ::dup2(stdin_fd >= 0 ? stdin_fd : devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(devnull);
    return pid;
}

void end_process(pid_t& pid) {
    // Also keeps -1 away from kill(), where it would mean every process that may be signalled.
    // Setting pid to -1 at the end makes a second call do nothing.
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    // Up to 200 checks 10 ms apart, about 2 s to end in good order, before SIGKILL. waitpid() also
    // reaps the child, so no zombie stays.
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    pid = -1;
}

// True once the secrets name has an owner on the bus.
bool secrets_on_bus(const std::string& address) {
    std::string cmd = "/usr/bin/dbus-send --bus='" + address +
                      "' --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                      "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return false;
    std::string out;
    std::array<char, 256> buf{};
    while (std::fgets(buf.data(), buf.size(), p))
        out += buf.data();
    ::pclose(p);
    return out.find("boolean true") != std::string::npos;
}

} // namespace

KeyringSession::KeyringSession() {
    // mkdtemp() writes the chosen name over the X's in place, so the string must be modifiable.
    std::string tmpl = (fs::temp_directory_path() / "orvant-keyring-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("keyring session: no temporary folder");
    m_root = tmpl;
    m_home = m_root / "home";
    fs::create_directories(m_home / ".local" / "share" / "keyrings");
    fs::create_directories(m_root / "run");
    fs::permissions(m_root / "run", fs::perms::owner_all, fs::perm_options::replace);
    m_bus_address = "unix:path=" + (m_root / "bus").string();

    // The daemons' entire environment: nothing is inherited, so the user's real home and session
    // bus stay out of reach.
    std::vector<std::string> env = {"HOME=" + m_home.string(), "XDG_RUNTIME_DIR=" + (m_root / "run").string(),
                                    "DBUS_SESSION_BUS_ADDRESS=" + m_bus_address, "PATH=/usr/bin:/bin"};
    // --nofork keeps the daemon under the id returned here, which stop() needs.
    m_bus_pid = spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=" + m_bus_address}, env, -1);
    // Generous bounds: a machine busy with other tests can take seconds to start a daemon.
    for (int i = 0; i < 3000 && !fs::exists(m_root / "bus"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    int pipefd[2];
    // Close-on-exec keeps the write end out of the keyring daemon; holding it, the daemon would
    // never see its own input end. stop() is called by hand because a throwing constructor runs no
    // destructor.
    if (::pipe2(pipefd, O_CLOEXEC) != 0) {
        stop();
        throw std::runtime_error("keyring session: pipe failed");
    }
    m_keyring_pid =
        spawn({"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, env, pipefd[0]);
    ::close(pipefd[0]);
    // The size less one leaves out the terminating zero. Closing the pipe afterwards marks the end
    // of the password.
    const char password[] = "orvant-test-password";
    [[maybe_unused]] auto written = ::write(pipefd[1], password, sizeof password - 1);
    ::close(pipefd[1]);

    bool up = false;
    // 600 pauses of 50 ms give 30 s, plus the time the queries take. A bus that never came up ends
    // here as well.
    for (int i = 0; i < 600 && !up; ++i) {
        up = secrets_on_bus(m_bus_address);
        if (!up)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!up) {
        stop();
        throw std::runtime_error("keyring session: the Secret Service did not start");
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", m_bus_address.c_str(), 1);
}

KeyringSession::~KeyringSession() {
    stop();
}

void KeyringSession::stop() {
    // The keyring is a client of the bus, so it goes first. The error code keeps remove_all() from
    // throwing out of the destructor.
    end_process(m_keyring_pid);
    end_process(m_bus_pid);
    std::error_code ec;
    if (!m_root.empty())
        fs::remove_all(m_root, ec);
}

KeyringSession& KeyringSession::shared() {
    // Initialised once even when threads race to it; if the constructor throws, the next call
    // tries again.
    static KeyringSession session;
    return session;
}

} // namespace orvant::fakes
