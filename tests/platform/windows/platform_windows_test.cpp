// The platform layer's Windows branches, run under wine by `make windows-check`.
#include "core/atomic_file.h"
#include "platform/console_keys.h"
#include "platform/detached_process.h"
#include "platform/key_protect.h"
#include "platform/private_files.h"
#include "platform/single_instance.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>

namespace fs = std::filesystem;
using namespace orvant::platform;

namespace {

// The process id in the folder name keeps two runs apart. Within one run the tests share this
// folder, so each uses its own file name, and a scan for leftovers also sees what earlier tests
// wrote.
fs::path scratch(const std::string& name) {
    fs::path dir = fs::temp_directory_path() / ("orvant-windows-check-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(dir);
    return dir / name;
}

// Binary mode keeps line ends as they were written. A file that cannot be opened reads as an empty
// string, so it shows up as a failed comparison with the expected text.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A null module handle means the running program, so the helper is looked for next to the test
// binary whatever the current directory is.
fs::path beside_me(const wchar_t* name) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(self).parent_path() / name;
}

// Waits up to ten seconds for a child to have written `path`.
std::string wait_for_file(const fs::path& path) {
    // 200 rounds of 50 ms make the ten seconds. Existence is enough to start reading, because
    // record_args writes under a ".part" name and moves the finished file into place.
    for (int i = 0; i < 200 && !fs::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return read_all(path);
}

// Arguments that a command line must carry through CommandLineToArgvW's rules unchanged.
const std::vector<std::string> HOSTILE_ARGS = {
    "plain",
    "with space",
    "quote\"inside",
    "trailing\\",
    "C:\\dir x\\",
    "back\\\\\"slash",
    "",
    "tab\there",
    "\xC3\xBCnic\xC3\xB6"
    "de", // üniöde
};

// Gives the form record_args writes: an empty argument becomes an empty line, so one that is
// dropped, split or merged changes the text.
std::string lines(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args)
        out += a + "\n";
    return out;
}

} // namespace

// Asking also creates the mutex, and it must stay open after the call: if it were closed at once,
// the second call would answer false too. The process id keeps another run from already owning the
// name.
TEST(SingleInstance, ASecondCreationOfTheNameSeesTheFirst) {
    std::wstring name = L"Local\\orvant-check-" + std::to_wstring(GetCurrentProcessId());
    EXPECT_FALSE(named_mutex_exists(name.c_str()));
    EXPECT_TRUE(named_mutex_exists(name.c_str()));
    EXPECT_FALSE(named_mutex_exists((name + L"-other").c_str()));
}

TEST(KeyProtect, SecretsRoundTripThroughTheUsersDataProtection) {
    std::string binary(4096, '\0');
    // 7 shares no factor with 256, so each run of 256 bytes holds every byte value once. The first
    // byte is zero, which catches code that treats the secret as a C string.
    for (std::size_t i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<char>(i * 7);
    for (const std::string& secret :
         {std::string("sk-test-0123456789abcdef"), std::string("cl\xC3\xA9 \xE2\x9C\x93"), binary}) {
        SCOPED_TRACE(secret.substr(0, 12));
        std::string blob = protect_secret(secret);
        // The round trip alone would also pass if the secret were stored as it is, so the blob is
        // searched for it.
        EXPECT_EQ(blob.find(secret), std::string::npos);
        EXPECT_EQ(unprotect_secret(blob), secret);
    }
    EXPECT_THROW(unprotect_secret("not a protected blob"), ProtectError);
}

TEST(KeyProtect, TheKeyFileIsReplacedWholeWithNoTemporaryLeft) {
    fs::path key = scratch("provider.key");
    // The first text is longer than the second, so writing over it without cutting the file would
    // leave a visible tail.
    write_owner_only(key, "first version, longer than the second");
    write_owner_only(key, "second");
    EXPECT_EQ(read_all(key), "second");
    for (const auto& entry : fs::directory_iterator(key.parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path().string();
}

TEST(AtomicFile, AReplaceWaitsForAReaderThatHoldsTheTargetOpen) {
    fs::path target = scratch("store.json");
    orvant::files::write_atomic(target, "old");
    // Another program holds the target open without sharing delete: the move is refused until it lets go.
    HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // The handle is let go after 40 ms, so the replace succeeds only if it keeps trying at least
    // that long.
    std::thread release([held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        CloseHandle(held);
    });
    // An exception leaving the test here would destroy a thread not yet joined, which ends the
    // whole program; the macro turns it into an ordinary failure.
    EXPECT_NO_THROW(orvant::files::write_atomic(target, "new contents"));
    release.join();
    EXPECT_EQ(read_all(target), "new contents");
    for (const auto& entry : fs::directory_iterator(target.parent_path()))
        EXPECT_NE(entry.path().extension(), fs::path(".tmp")) << entry.path().string();
}

TEST(AtomicFile, AFailedReplaceKeepsTheOldFileAndRemovesTheTemporary) {
    // A reader that never lets go: the retries give up, the old content stays, no temporary is left.
    fs::path target = scratch("held.json");
    orvant::files::write_atomic(target, "old");
    HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_THROW(orvant::files::write_atomic(target, "new"), orvant::OrvantError);
    CloseHandle(held);
    EXPECT_EQ(read_all(target), "old");
    for (const auto& entry : fs::directory_iterator(target.parent_path()))
        EXPECT_NE(entry.path().extension(), fs::path(".tmp")) << entry.path().string();
}

TEST(PrivateFiles, AFreshFileReplacesWhateverHadItsName) {
    fs::path folder = private_folder({}, "orvant-windows-check");
    EXPECT_TRUE(fs::is_directory(folder));
    fs::path file = folder / "installer.exe";
    orvant::files::write_atomic(file, "planted by someone else, and longer");
    {
        // The four bytes written here are fewer than the planted ones, so any reuse of the old
        // file's contents would show. A write after close must throw instead of being silently
        // lost.
        FreshFile fresh(file);
        fresh.write("ours");
        fresh.close();
        EXPECT_THROW(fresh.write("more"), orvant::OrvantError);
    }
    EXPECT_EQ(read_all(file), "ours");
}

TEST(DetachedProcess, ArgumentsReachTheChildExactly) {
    fs::path child = beside_me(L"record_args.exe");
    ASSERT_TRUE(fs::exists(child)) << child.string();
    {
        SCOPED_TRACE("start_independent");
        fs::path out = scratch("independent.txt");
        // The first argument names the output file and record_args leaves it out of what it
        // writes, so the expected text holds only the hostile ones.
        std::vector<std::string> args = {out.string()};
        args.insert(args.end(), HOSTILE_ARGS.begin(), HOSTILE_ARGS.end());
        start_independent(child, args);
        EXPECT_EQ(wait_for_file(out), lines(HOSTILE_ARGS));
    }
    {
        SCOPED_TRACE("start_detached");
        fs::path out = scratch("detached.txt");
        std::vector<std::string> args = {out.string()};
        args.insert(args.end(), HOSTILE_ARGS.begin(), HOSTILE_ARGS.end());
        std::optional<long> pid = start_detached(child.string(), args);
        ASSERT_TRUE(pid.has_value());
        EXPECT_EQ(wait_for_file(out), lines(HOSTILE_ARGS));
    }
    // The two starters report a missing program differently: start_independent throws,
    // start_detached returns no process id.
    EXPECT_THROW(start_independent(beside_me(L"no-such-program.exe"), {}), orvant::OrvantError);
    EXPECT_FALSE(start_detached(beside_me(L"no-such-program.exe").string(), {}).has_value());
}

TEST(DetachedProcess, ATerminatedChildEnds) {
    std::optional<long> pid = start_detached(beside_me(L"record_args.exe").string(), {"--sleep"});
    ASSERT_TRUE(pid.has_value());
    // The handle is opened while the child runs and keeps its process object alive, so its end can
    // still be waited for afterwards. SYNCHRONIZE is the only right a wait needs.
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(*pid));
    ASSERT_NE(process, nullptr);
    // Shows that the child is still running. It would sleep for two minutes, so an end within the
    // ten seconds below comes from terminate_process.
    EXPECT_EQ(WaitForSingleObject(process, 200), static_cast<DWORD>(WAIT_TIMEOUT));
    terminate_process(*pid);
    EXPECT_EQ(WaitForSingleObject(process, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(process);
}

TEST(ConsoleKeys, KeysAreReadFromARealConsoleOnly) {
    prepare_console();
    if (!stdin_is_terminal())
        GTEST_SKIP() << "standard input is not a console here (wine under ctest gives a pipe); the raw key "
                        "reading needs a real console and is tried by hand";
    RawKeys keys;
    EXPECT_FALSE(keys.key_waiting());
}

TEST(ConsoleKeys, InputBytesFromWhateverStandardInputIs) {
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    const char bytes[] = "a\xff";
    DWORD written = 0;
    // The length is given as 2 because the array also holds the terminating zero.
    ASSERT_TRUE(WriteFile(write_end, bytes, 2, &written, nullptr));
    // With the last write end closed, the third read meets the end of input instead of blocking.
    CloseHandle(write_end);
    HANDLE saved = GetStdHandle(STD_INPUT_HANDLE);
    SetStdHandle(STD_INPUT_HANDLE, read_end);
    // A braced list is evaluated from left to right, so the bytes land in the order they were
    // read. 0xff must come back as 255, not as the -1 that marks the end.
    const std::vector<int> got = {read_input_byte(), read_input_byte(), read_input_byte()};
    SetStdHandle(STD_INPUT_HANDLE, saved);
    CloseHandle(read_end);
    EXPECT_EQ(got, (std::vector<int>{'a', 255, -1}));
}

TEST(ConsoleKeys, CtrlCReachesTheWatchedFunction) {
    std::atomic<int> calls{0};
    watch_interrupts([&] { ++calls; });
    const bool sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
    // Waits at most five seconds, and not at all if the event was not sent.
    for (int i = 0; sent && i < 200 && calls.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // The watched function refers to the local counter, so watching has to stop before the test
    // returns. The second stop checks that a repeated one does no harm.
    stop_watching_interrupts();
    stop_watching_interrupts();
    if (!sent)
        GTEST_SKIP() << "no console to send Ctrl+C to here (wine under ctest has none; run in a terminal it has)";
    EXPECT_EQ(calls.load(), 1);
}

TEST(ConsoleKeys, AWakeEndsTheNextWaitForInputOnce) {
    wake_input_wait();
    wake_input_wait();
    EXPECT_EQ(wait_for_input(-1), InputWait::Woken);
    // The wait above used up both earlier wakes, so this one has to come from the thread, 50 ms
    // later.
    std::thread waker([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        wake_input_wait();
    });
    // Standard input under ctest is a pipe, which Windows cannot wait on: only the wake is looked at.
    const InputWait second = wait_for_input(5000);
    waker.join();
    if (stdin_is_terminal()) {
        EXPECT_EQ(second, InputWait::Woken);
    }
}
