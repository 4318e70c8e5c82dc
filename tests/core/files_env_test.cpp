/*
 * Checks the basic services the program stands on: file access, settings from the environment, log
 * output, clock formats and the classing of network addresses. Tests that touch the disk each get
 * a fresh folder, removed afterwards. Most of the rest push a table of inputs through one loop,
 * with a trace that names the failing row. The environment and the standard streams belong to the
 * whole process, so the tests that change them put them back before they end.
 */
#include "core/clock.h"
#include "core/env.h"
#include "core/error.h"
#include "core/files.h"
#include "core/log.h"
#include "core/net.h"
#include "core/regex.h"

#include <chrono>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace files = orvant::files;
namespace env = orvant::env;
namespace net = orvant::net;
namespace fs = std::filesystem;

namespace {

// GoogleTest builds a new object for each test, so no test sees another's files. The alias `Files`
// below only gives the tests their suite name.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        // `mkdtemp` writes the chosen name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/orvant-core-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    // If no folder could be made, `m_dir` is still empty, and removing an empty path does nothing.
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

using Files = TempDir;

TEST_F(Files, AtomicWriteReplacesTargetAndLeavesNoTemporary) {
    fs::path target = m_dir / "sub" / "store.json";
    files::write_atomic(target, "first");
    EXPECT_EQ(files::read_text(target), "first");
    files::write_atomic(target, "second, longer");
    EXPECT_EQ(files::read_text(target), "second, longer");
    std::vector<std::string> names;
    // Lists the folder itself, since reading the target alone wouldn't reveal a temporary file
    // beside it.
    for (const auto& entry : fs::directory_iterator(target.parent_path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"store.json"});
}

TEST_F(Files, LeftoverTemporariesOfKilledWritersAreRemoved) {
    // Stands for a file whose writer is long gone. A fresh temporary may still be in use, so the
    // sweep has to leave it.
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    struct Case {
        const char* name;
        bool aged;
        bool kept_flat;      // after a sweep of the folder alone
        bool kept_recursive; // after a sweep of the folder and below
    };
    // A file goes only if its name ends in `.tmp`, it is old, and it lies within reach of the
    // sweep. `notes.tmp.md` fails the first test, `being-written.json.tmp` the second, and
    // `sub/record.json.tmp` the third unless the sweep is recursive.
    const Case cases[] = {
        {"prefs.json.tmp", true, false, false},     {"projects.json.4242.140213.tmp", true, false, false},
        {"sub/record.json.tmp", true, true, false}, {"being-written.json.tmp", false, true, true},
        {"prefs.json", true, true, true},           {"notes.tmp.md", true, true, true},
    };
    // Every file is written anew for each pass, so the recursive sweep doesn't start from what the
    // flat one left.
    for (bool recursive : {false, true}) {
        for (const auto& c : cases) {
            // Nothing else here makes `sub`, so `write_whole` has to create the missing folder.
            files::write_whole(m_dir / c.name, "x");
            // Must follow the write, which sets the time to now.
            if (c.aged)
                fs::last_write_time(m_dir / c.name, old);
        }
        files::remove_leftover_temps(m_dir, recursive);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (recursive ? " (recursive)" : ""));
            EXPECT_EQ(fs::exists(m_dir / c.name), recursive ? c.kept_recursive : c.kept_flat);
        }
    }
    // A folder that doesn't exist counts as nothing removed, not as an error.
    EXPECT_EQ(files::remove_leftover_temps(m_dir / "missing", true), 0u);
}

TEST_F(Files, AtomicWriteFailureNamesThePathAndKeepsTheOldFile) {
    // A folder in the target's place makes the write fail; what it holds is left as it was.
    fs::path target = m_dir / "keep.json";
    // Writing below `keep.json` turns that name into a folder, with a file inside that shows
    // whether the failed write did damage.
    files::write_atomic(target / "old.json", "old");
    try {
        files::write_atomic(target, "new");
        FAIL() << "no error";
    } catch (const orvant::OrvantError& e) {
        // Only the start of the message is fixed. What follows the colon is left open, so the
        // wording of the cause may differ.
        EXPECT_EQ(std::string(e.what()).rfind("could not write \"" + target.string() + "\": ", 0), 0u) << e.what();
    }
    EXPECT_EQ(files::read_text(target / "old.json"), "old");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_dir))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"keep.json"});
    // The plain write must report a folder in its way with the same error type, not fail silently.
    EXPECT_THROW(files::write_whole(target, "x"), orvant::OrvantError);
}

TEST_F(Files, TolerantReads) {
    EXPECT_FALSE(files::read_bytes(m_dir / "missing").has_value());
    // A folder can be opened for reading on Linux but has no bytes to give, so it must count as
    // unreadable and not as an empty file.
    EXPECT_FALSE(files::read_text(m_dir).has_value());
    EXPECT_EQ(files::read_text_or_empty(m_dir / "missing"), "");
    // A lone 0xE9 isn't valid UTF-8. `read_bytes` returns it untouched, while `read_text` puts
    // U+FFFD in its place, so text from there can differ in length from the file.
    files::write_whole(m_dir / "bad.md", "caf\xe9\n");
    EXPECT_EQ(files::read_bytes(m_dir / "bad.md"), "caf\xe9\n");
    EXPECT_EQ(files::read_text(m_dir / "bad.md"), "caf\uFFFD\n");
}

TEST(FilesPaths, JoinInsideRejectsEscapes) {
    const fs::path base = "/data/library";
    struct Case {
        std::string relative;
        std::optional<std::string> joined;
    };
    // The path is judged after its dots are resolved. `a/../../library/x` leaves the base and
    // comes back, so it passes; `../library2/x` gives `/data/library2/x`, which begins with the
    // same letters but lies outside. The base itself, from `.` or an empty string, is refused too.
    // The case with a NUL needs its length given, or the string would end at `a`.
    const Case cases[] = {
        {"notes/john.md", "/data/library/notes/john.md"},
        {"a/./b/../c.md", "/data/library/a/c.md"},
        {"a/", "/data/library/a"},
        {"../library2/x", std::nullopt},
        {"a/../../x", std::nullopt},
        {"..", std::nullopt},
        {".", std::nullopt},
        {"", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"\\windows\\x", std::nullopt},
        {"C:/x", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
        {"a/../../library/x", "/data/library/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        auto got = files::join_inside(base, c.relative);
        EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, c.joined);
    }
    // A slash at the end of the base must neither double in the result nor upset the check for
    // being inside.
    EXPECT_EQ(files::join_inside("/data/library/", "x")->string(), "/data/library/x");
}

TEST(FilesPaths, LastComponentAndProgramFolder) {
    // Backslashes separate as well as slashes, even on Linux, where the file system would take
    // them as part of a name.
    EXPECT_EQ(files::last_component("C:\\Users\\me\\sermon.docx"), "sermon.docx");
    EXPECT_EQ(files::last_component("../../etc/passwd"), "passwd");
    EXPECT_EQ(files::last_component("plain.txt"), "plain.txt");
    // Ending in a separator gives an empty name, not `dir`, so callers have to expect an empty
    // result.
    EXPECT_EQ(files::last_component("dir/"), "");
    // The folder depends on where the test program was built, so only its properties can be
    // checked.
    fs::path dir = files::executable_dir();
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_TRUE(dir.is_absolute());
}

TEST(Env, IntegerSettings) {
    const char* name = "ORVANT_CORE_TEST_INT";
    // Clears a value that the test program may have inherited from its surroundings.
    env::unset(name);
    EXPECT_EQ(env::get_int(name, 42), 42);
    EXPECT_FALSE(env::get(name).has_value());
    // An empty value sits between set and unset: `get` still returns it, while `is_set`, `get_int`
    // and `get_or` treat it as absent.
    env::set(name, "");
    EXPECT_TRUE(env::get(name).has_value());
    EXPECT_FALSE(env::is_set(name));
    EXPECT_EQ(env::get_int(name, 42), 42);
    EXPECT_EQ(env::get_or(name, "fb"), "fb");

    struct Case {
        const char* value;
        std::optional<long long> parsed;
    };
    // Blanks around the number are dropped, and a single underscore may stand between digits:
    // `1_000` is 1000, but `_1` and `1__0` are refused. A value of one blank isn't empty, so it is
    // an error and doesn't fall back.
    const Case cases[] = {{"12", 12},           {" 7 ", 7},
                          {"-3", -3},           {"+8", 8},
                          {"1_000", 1000},      {"12x", std::nullopt},
                          {" ", std::nullopt},  {"1.5", std::nullopt},
                          {"_1", std::nullopt}, {"1__0", std::nullopt},
                          {"-", std::nullopt},  {"0x10", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        env::set(name, c.value);
        // The text comes back as it was set, blanks included: ` 7 ` stays three characters here,
        // though `get_int` reads 7.
        EXPECT_EQ(env::get_or(name, "fb"), c.value);
        if (c.parsed) {
            // No accepted case has the value 0, so a silent return of the fallback would fail.
            EXPECT_EQ(env::get_int(name, 0), *c.parsed);
            continue;
        }
        try {
            env::get_int(name, 0);
            ADD_FAILURE() << "accepted";
        } catch (const orvant::OrvantError& e) {
            std::string message = e.what();
            // The message has to name both the setting and the quoted value, so that a user can
            // find what to correct.
            EXPECT_NE(message.find(name), std::string::npos) << message;
            EXPECT_NE(message.find(std::string("\"") + c.value + "\""), std::string::npos) << message;
        }
    }
    env::unset(name);
}

TEST(Log, WarningsAreBareLinesOnStandardError) {
    // Both streams are captured, so a line sent to the wrong one is caught as well. The source
    // name `orvant.desk` must appear in neither.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    orvant::log::warning("orvant.desk", "model call failed: boom");
    orvant::log::error("orvant.desk", "second");
    orvant::log::print("[orvant] ready");
    // Fetching the text also ends the capture and gives the stream back, so each capture needs its
    // own fetch.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[orvant] ready\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "model call failed: boom\nsecond\n");
}

TEST(Clock, LocalIsoForms) {
    // The values change with time, so only their shape is checked. `fullmatch` also rules out
    // anything added at the end, such as a fraction or a zone offset.
    EXPECT_TRUE(orvant::Regex(R"(\d{4}-\d\d-\d\d)").fullmatch(orvant::clock::today_iso()));
    EXPECT_TRUE(orvant::Regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)").fullmatch(orvant::clock::now_iso()));
    // The clock moves on between the two readings, so they are compared within two seconds and not
    // for equality.
    EXPECT_NEAR(orvant::clock::epoch_seconds_f(), static_cast<double>(orvant::clock::epoch_seconds()), 2.0);
}

TEST(Net, AddressClasses) {
    struct Case {
        const char* ip;
        bool literal, loopback, priv, global;
    };
    // As Python's ipaddress judges them (multicast is never global here).
    const Case cases[] = {
        {"8.8.8.8", true, false, false, true},
        {"93.184.216.34", true, false, false, true},
        {"127.0.0.1", true, true, true, false},
        {"127.255.0.9", true, true, true, false},
        {"10.1.2.3", true, false, true, false},
        {"172.16.0.1", true, false, true, false},
        {"172.32.0.1", true, false, false, true},
        {"192.168.1.1", true, false, true, false},
        {"169.254.169.254", true, false, true, false},
        {"100.64.0.1", true, false, true, false},
        {"0.0.0.0", true, false, true, false},
        {"198.18.0.1", true, false, true, false},
        {"203.0.113.5", true, false, true, false},
        {"224.0.0.1", true, false, false, false},
        {"240.0.0.1", true, false, true, false},
        {"255.255.255.255", true, false, true, false},
        {"::1", true, true, true, false},
        {"[::1]", true, true, true, false},
        {"::", true, false, true, false},
        {"fe80::1", true, false, true, false},
        {"fe80::1%eth0", true, false, true, false},
        {"fd12:3456::1", true, false, true, false},
        {"ff02::1", true, false, false, false},
        {"2001:db8::1", true, false, true, false},
        {"2606:4700::1111", true, false, false, true},
        {"::ffff:127.0.0.1", true, true, true, false},
        {"::ffff:10.0.0.1", true, false, true, false},
        {"::ffff:8.8.8.8", true, false, false, true},
        {"example.org", false, false, false, false},
        {"1.2.3", false, false, false, false},
        {"", false, false, false, false},
    };
    // All four questions are put to every text. One that is no address, such as a host name or the
    // three-part `1.2.3`, must get false from each, so a false from `is_private` doesn't mean that
    // the address is public.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ip);
        EXPECT_EQ(net::is_ip_literal(c.ip), c.literal);
        EXPECT_EQ(net::is_loopback(c.ip), c.loopback);
        EXPECT_EQ(net::is_private(c.ip), c.priv);
        EXPECT_EQ(net::is_global(c.ip), c.global);
    }
}

TEST(Net, OnlyGloballyReachableAddressesPass) {
    struct Case {
        const char* ip;
        bool global;
    };
    // Every block of the IANA special-purpose registries, the shared address space, multicast, and the
    // IPv6 forms that carry an IPv4 address inside (judged by that address).
    const Case cases[] = {
        {"0.0.0.0", false},
        {"0.1.2.3", false},
        {"10.0.0.5", false},
        {"100.64.0.1", false},
        {"100.127.255.255", false},
        {"100.128.0.1", true},
        {"127.0.0.1", false},
        {"127.0.0.2", false},
        {"169.254.1.1", false},
        {"172.16.0.1", false},
        {"172.31.255.255", false},
        {"192.0.0.1", false},
        {"192.0.0.8", false},
        {"192.0.0.9", true},
        {"192.0.0.10", true},
        {"192.0.0.170", false},
        {"192.0.2.1", false},
        {"192.31.196.1", true},
        {"192.52.193.1", true},
        {"192.168.0.1", false},
        {"192.175.48.1", true},
        {"198.18.0.1", false},
        {"198.19.255.255", false},
        {"198.20.0.1", true},
        {"198.51.100.1", false},
        {"203.0.113.1", false},
        {"224.0.0.1", false},
        {"239.255.255.250", false},
        {"240.0.0.1", false},
        {"255.255.255.255", false},
        {"8.8.8.8", true},
        {"1.1.1.1", true},
        {"::", false},
        {"::1", false},
        {"[::1]", false},
        {"::ffff:127.0.0.1", false},
        {"::ffff:7f00:1", false},
        {"::ffff:10.0.0.5", false},
        {"::ffff:8.8.8.8", true},
        {"::127.0.0.1", false},
        {"::8.8.8.8", true},
        {"64:ff9b::127.0.0.1", false},
        {"64:ff9b::a00:5", false},
        {"64:ff9b::8.8.8.8", true},
        {"64:ff9b:1::8.8.8.8", false},
        {"2002:7f00:1::", false},
        {"2002:a9fe:101::1", false},
        {"2002:808:808::1", true},
        {"2001:0:808:808::80ff:fffe", false}, // Teredo client 127.0.0.1
        {"2001:0:a00:5::f7f7:f7f7", false},   // Teredo server 10.0.0.5
        {"2001:0:808:808::f7f7:f7f7", true},  // server 8.8.8.8, client 8.8.8.8
        {"100::1", false},
        {"2001:2::1", false},
        {"2001:10::1", false},
        {"2001:db8::1", false},
        {"2001:1::1", true},
        {"2001:3::1", true},
        {"2001:4:112::1", true},
        {"2001:20::1", true},
        {"3fff::1", false},
        {"5f00::1", false},
        {"fc00::1", false},
        {"fd12:3456::1", false},
        {"fe80::1", false},
        {"fe80::1%eth0", false},
        {"fe80::1%25eth0", false},
        {"fec0::1", false},
        {"ff02::1", false},
        {"ff0e::1", false},
        {"2606:4700::1111", true},
        {"2620:4f:8000::1", true},
        {"2a00:1450:4001::1%eth0", true},
        {"not an address", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ip);
        // Brackets and a zone such as `%eth0` don't change the verdict: `fe80::1%eth0` stays
        // refused and `2a00:1450:4001::1%eth0` passes. Text that is no address gives false, so a
        // caller must resolve a host name first and ask about the result.
        EXPECT_EQ(net::is_global(c.ip), c.global);
    }
}

} // namespace
