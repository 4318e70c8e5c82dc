#pragma once

// A private Secret Service for tests: its own D-Bus session bus and an unlocked gnome-keyring-daemon
// in a fresh HOME under a temporary folder. The process's DBUS_SESSION_BUS_ADDRESS is pointed at it,
// so it must exist before the first Secret Service call of the process (GLib keeps its first bus).
// Both daemons are ended by their process ids when the session goes, and die with the test process.

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace orvant::fakes {

class KeyringSession {
public:
    KeyringSession();
    ~KeyringSession();
    KeyringSession(const KeyringSession&) = delete;
    KeyringSession& operator=(const KeyringSession&) = delete;

    const std::string& bus_address() const { return m_bus_address; }
    const std::filesystem::path& home() const { return m_home; }

    // One session for the whole process, started on first use.
    static KeyringSession& shared();

private:
    void stop();

    std::filesystem::path m_root;
    std::filesystem::path m_home;
    std::string m_bus_address;
    pid_t m_bus_pid = -1;
    pid_t m_keyring_pid = -1;
};

} // namespace orvant::fakes
