#pragma once

// Runs a program of ours as a child process for tests: its own environment, output to a file, and
// the loopback port it listens on read from /proc.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvant::testing_support {

class ChildProcess {
public:
    // env entries "NAME=value" are added to (or replace) the test's own environment.
    ChildProcess(const std::string& program, const std::vector<std::string>& env, const std::filesystem::path& output,
                 const std::vector<std::string>& args = {}) {
        // The parent waits on a close-on-exec pipe, so the constructor returns only once the child runs
        // the program (and no longer holds anything inherited from the test).
        int exec_pipe[2];
        if (::pipe2(exec_pipe, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
            int null_in = ::open("/dev/null", O_RDONLY);
            ::dup2(null_in, STDIN_FILENO);
            // Nothing of the test's own (listening sockets above all) leaks into the child.
            for (int other = 3; other < 1024; ++other)
                if (other != exec_pipe[1])
                    ::close(other);
            for (const auto& e : env) {
                auto eq = e.find('=');
                ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
            }
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program.c_str()));
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(exec_pipe[1]);
        char byte;
        while (::read(exec_pipe[0], &byte, 1) > 0) {
        }
        ::close(exec_pipe[0]);
    }
    ~ChildProcess() { kill(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }

    // The exit status once the child has ended within the time-out, else absent.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
        if (m_pid < 0)
            return m_status;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            int status = 0;
            pid_t r = ::waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_pid = -1;
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return m_status;
            }
            if (timeout.count() > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < deadline);
        return std::nullopt;
    }

    void kill() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

    // The TCP port the child listens on (IPv4), once it does, within the time-out; absent at once
    // when the child ends first.
    std::optional<int> wait_listen_port(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto port = listen_port())
                return port;
            if (wait_exit(std::chrono::milliseconds(0)))
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    }

    std::optional<int> listen_port() const {
        std::set<std::string> inodes;
        std::string fd_dir = "/proc/" + std::to_string(m_pid) + "/fd";
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(fd_dir, ec)) {
            std::error_code link_ec;
            auto target = std::filesystem::read_symlink(entry.path(), link_ec).string();
            if (target.rfind("socket:[", 0) == 0)
                inodes.insert(target.substr(8, target.size() - 9));
        }
        std::ifstream tcp("/proc/" + std::to_string(m_pid) + "/net/tcp");
        std::string line;
        std::getline(tcp, line);
        while (std::getline(tcp, line)) {
            std::istringstream in(line);
            std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
            in >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
            if (state == "0A" && inodes.count(inode))
                return std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
        }
        return std::nullopt;
    }

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace orvant::testing_support
