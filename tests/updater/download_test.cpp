// Fetching the manifest and the verified download, against the fake hosted service on loopback.

#include "core/json_text.h"
#include "fakes/hosted_fake.h"
#include "release_signing.h"
#include "support/child_process.h"
#include "support/closed_port.h"
#include "support/scoped_settings.h"
#include "support/temp_dir.h"
#include "updater/updater.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace orvant;
using namespace orvant::testing_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Gives each test a fake hosted service, a private runtime folder, and settings and environment
// that point at both. Members are built in the order declared and undone in reverse, so the server
// and the folder must stay above the entries that use their addresses. The tests then call the
// updater directly and judge it by what it returns, what the fake counted and what is left on
// disk.
class Updates : public ::testing::Test {
protected:
    fakes::FakeHosted hosted;
    TempDir runtime;
    ScopedEnv runtime_env{"XDG_RUNTIME_DIR", runtime.path().c_str()};
    // Every test starts without an address of its own; a test that needs one puts a second
    // ScopedSettings on top, which is undone before this one.
    ScopedSettings url_setting{[](settings::Settings& s) { s.update_url.reset(); }};
    // A null value unsets the variable, so a mode set in the shell that runs the tests has no
    // influence.
    ScopedEnv mode_env{"ORVANT_PRO_MODE", nullptr};
    ScopedEnv server_env{"ORVANT_PRO_SERVER", hosted.url().c_str()};

    // The expected paths are spelled out here rather than asked of the updater, so a change of
    // folder or file name there must be repeated here.
    fs::path folder() const { return runtime.path() / "orvant-pro-updates"; }
    fs::path installer(const std::string& version) const { return folder() / ("OrvantProSetup-" + version + ".exe"); }
};

// Repeatable bytes without a random source. The i / 7 term stretches the pattern from 256 to 896
// bytes; at i = 7 the value is 917 + 1 = 918, which is 150 after the mask.
std::string bytes_of(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return s;
}

} // namespace

TEST_F(Updates, ManifestAddress) {
    // The extra field checks that members the updater has no use for still come back in the
    // manifest.
    const std::string manifest = R"({"version":"0.3.5","extra":[1,2]})";
    hosted.set_update(200, manifest);
    struct Case {
        const char* name;
        std::optional<std::string> update_url;
        std::optional<std::string> mode;
        std::optional<std::string> server;
        bool fetched;
    };
    // The rows with trailing slashes must still arrive at exactly /api/v1/update, because requests
    // are counted by path. In the last row the base address is not the fake, so a request counted
    // there proves that the setting was used.
    const Case cases[] = {
        {"local mode without an address", std::nullopt, std::nullopt, hosted.url(), false},
        {"local mode, empty address", "", "dev", hosted.url(), false},
        {"hosted mode", std::nullopt, "prod", hosted.url(), true},
        {"hosted mode, trailing slashes", std::nullopt, "prod", hosted.url() + "//", true},
        {"hosted mode without a base address", std::nullopt, "prod", std::nullopt, false},
        {"the address setting in local mode", hosted.url("/api/v1/update"), "dev", std::nullopt, true},
        {"the address setting wins in hosted mode", hosted.url("/api/v1/update"), "prod", "http://127.0.0.1:9", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // These three last for one row only. An absent mode or server unsets the variable, which
        // also hides the fixture's own server address for that row.
        ScopedSettings url([&](settings::Settings& s) { s.update_url = c.update_url; });
        ScopedEnv mode("ORVANT_PRO_MODE", c.mode);
        ScopedEnv server("ORVANT_PRO_SERVER", c.server);
        // The fake's request log outlives a row, so it is emptied before the call that is to be
        // counted.
        hosted.clear_requests();
        auto fetched = updater::fetch_manifest(settings::current());
        ASSERT_EQ(fetched.has_value(), c.fetched);
        // No address, no request at all.
        EXPECT_EQ(hosted.requests_to("/api/v1/update").size(), c.fetched ? 1u : 0u);
        // The total over all paths also catches a request sent to some other path.
        EXPECT_EQ(hosted.request_count(), c.fetched ? 1u : 0u);
        if (fetched) {
            EXPECT_EQ(json_text::compact(*fetched), json_text::compact(Json::parse(manifest)));
        }
    }
}

TEST_F(Updates, ManifestFailuresAreAbsent) {
    ScopedSettings url([&](settings::Settings& s) { s.update_url = hosted.url("/api/v1/update"); });
    struct Case {
        const char* name;
        int status;
        std::string body;
    };
    // The first row has a well-formed body, so only its status can rule it out. The last is valid
    // JSON too, and is refused for its length alone.
    const Case cases[] = {
        {"error status", 500, R"({"version":"0.3.5"})"},
        {"not found", 404, R"({"error":"no update"})"},
        {"not JSON", 200, "<html>maintenance</html>"},
        {"empty answer", 200, ""},
        {"longer than a manifest can be", 200,
         R"({"version":"0.3.5","pad":")" + std::string(updater::MAX_MANIFEST_BYTES, ' ') + "\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hosted.set_update(c.status, c.body);
        EXPECT_FALSE(updater::fetch_manifest(settings::current()).has_value());
    }
    // Up to the limit a manifest is read.
    std::string padded = R"({"version":"0.3.5","pad":")";
    // The 2 stands for the closing quote and brace: 26 bytes of opening text, the limit less 28 of
    // spaces, then 2 more give exactly the limit.
    padded += std::string(updater::MAX_MANIFEST_BYTES - padded.size() - 2, ' ') + "\"}";
    ASSERT_EQ(padded.size(), updater::MAX_MANIFEST_BYTES);
    hosted.set_update(200, padded);
    EXPECT_TRUE(updater::fetch_manifest(settings::current()).has_value());
    ScopedSettings closed([](settings::Settings& s) {
        s.update_url = "http://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/api/v1/update";
    });
    EXPECT_FALSE(updater::fetch_manifest(settings::current()).has_value());
}

TEST_F(Updates, AManifestThatNeverComesIsGivenUpOnWithinTheLimit) {
    ScopedSettings url([&](settings::Settings& s) { s.update_url = hosted.url("/api/v1/update"); });
    // The answer itself is good, so only the delay can make the manifest absent.
    hosted.set_update(200, R"({"version":"0.3.5"})");
    hosted.set_update_delay(60s);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(updater::fetch_manifest(settings::current()).has_value());
    // The limit is 3 seconds; without it this would wait the fake's full minute.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(Updates, VerifiedDownloads) {
    const std::string bytes = bytes_of(200000);
    const std::string digest = sha256_hex(bytes);
    // Names the same bytes as the digest and differs only in letter case, yet its row expects a
    // refusal: the digest has to match as written.
    std::string upper = digest;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string tampered = bytes;
    // Flips one bit and keeps the length, so a size check alone would not notice.
    tampered[100000] ^= 0x01;

    struct Case {
        const char* name;
        fakes::HostedFile file;
        std::string sha256;
        bool kept;
    };
    const Case cases[] = {
        {"whole, in one piece", {bytes}, digest, true},
        {"whole, in small uneven pieces", {bytes, 200, 777}, digest, true},
        {"installer bytes changed after signing", {tampered}, digest, false},
        {"more bytes than were signed", {bytes + "extra"}, digest, false},
        {"fewer bytes than were signed", {bytes.substr(0, 65536)}, digest, false},
        {"upper-case digest", {bytes}, upper, false},
        {"error status", {bytes, 500}, digest, false},
        {"connection cut part-way", {bytes, 200, 4096, 0, 100000}, digest, false},
        {"empty answer", {""}, digest, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string url = hosted.set_file("setup.exe", c.file);
        // The manifest carries the row's digest, not one worked out from the bytes served, which
        // is how the two can disagree.
        auto path = updater::download_and_verify(signed_manifest("0.3.5", c.sha256, url));
        ASSERT_EQ(path.has_value(), c.kept);
        if (c.kept) {
            EXPECT_EQ(*path, installer("0.3.5"));
            EXPECT_EQ(read_file(*path), bytes);
        }
        // A failed download leaves nothing behind.
        EXPECT_EQ(fs::exists(installer("0.3.5")), c.kept);
        // Clears the way for the next row, whose check for a leftover file would otherwise see
        // this one. With an error code given, a missing file does not throw.
        std::error_code ec;
        fs::remove(installer("0.3.5"), ec);
    }
}

TEST_F(Updates, AnInstallerOverTheCapIsRefusedUnread) {
    // Announced as larger than any installer may be; the bytes repeat to fill the length.
    fakes::HostedFile huge{bytes_of(65536)};
    // One byte past the cap, the smallest size that must be refused.
    huge.declared_bytes = updater::MAX_INSTALLER_BYTES + 1;
    std::string url = hosted.set_file("setup.exe", huge);
    // This digest does not fit the bytes either, so the absent result alone would not show that
    // the cap worked; the count of bytes sent below does.
    EXPECT_FALSE(updater::download_and_verify(signed_manifest("0.3.5", sha256_hex("x"), url)).has_value());
    EXPECT_FALSE(fs::exists(installer("0.3.5")));
    // What the fake got out before the client stopped is at most what the sockets buffer.
    EXPECT_LT(hosted.file_bytes_sent(), 64u << 20);
}

TEST_F(Updates, TheInstallerGoesIntoAPrivateFolder) {
    const std::string bytes = "#!/bin/sh\nexit 0\n";
    std::string url = hosted.set_file("setup.exe", {bytes});
    // An older file of the same name is replaced.
    fs::create_directories(folder());
    ::chmod(folder().c_str(), 0755);
    { std::ofstream(installer("0.3.5")) << "stale bytes that are longer than the new installer"; }
    // The folder starts out open to others and the old file is longer than the new one, so this
    // call has to tighten the mode and leave no stale tail.
    auto path = updater::download_and_verify(signed_manifest("0.3.5", sha256_hex(bytes), url));
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(read_file(*path), bytes);
    struct stat st {};
    ASSERT_EQ(::lstat(folder().c_str(), &st), 0);
    // The mask keeps the set-id and sticky bits as well, so the mode must be exactly 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // lstat looks at the entry itself, so a link to a regular file would fail the next check.
    ASSERT_EQ(::lstat(path->c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Only group and other bits count: 0600 and 0700 pass, 0640 does not.
    EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST_F(Updates, APlantedLinkDoesNotRedirectTheWrite) {
    TempDir elsewhere;
    const fs::path victim = elsewhere.write("victim.txt", "the victim's own content");
    fs::create_directories(folder());
    // The link sits exactly where the installer will be written, so a plain open for writing would
    // go through it to the victim.
    fs::create_symlink(victim, installer("0.3.5"));
    const std::string bytes = "installer";
    std::string url = hosted.set_file("setup.exe", {bytes});

    auto path = updater::download_and_verify(signed_manifest("0.3.5", sha256_hex(bytes), url));
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(read_file(victim), "the victim's own content");
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(*path)));
    EXPECT_EQ(read_file(*path), bytes);

    // Nor does a failed download delete the target of a link.
    fs::remove(*path);
    // The earlier installer had to be removed first, since a link cannot be created over an
    // existing name.
    fs::create_symlink(victim, installer("0.3.5"));
    EXPECT_FALSE(updater::download_and_verify(signed_manifest("0.3.5", sha256_hex("other"), url)).has_value());
    EXPECT_EQ(read_file(victim), "the victim's own content");
    // Asks about the link itself. A plain exists would follow it to the victim, which is still
    // there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(installer("0.3.5"))));
}

TEST_F(Updates, DownloadsOfUnusableManifestsAreAbsent) {
    // The file and its digest agree, so rows that use both are refused for another field.
    std::string url = hosted.set_file("setup.exe", {"installer"});
    const std::string digest = sha256_hex("installer");
    struct Case {
        const char* name;
        Json manifest;
    };
    const Case cases[] = {
        {"not an object", Json::array()},
        {"no url", Json{{"version", "0.3.5"}, {"sha256", digest}}},
        {"no version", Json{{"url", url}, {"sha256", digest}}},
        {"no digest", Json{{"version", "0.3.5"}, {"url", url}}},
        {"url not text", Json{{"version", "0.3.5"}, {"url", 5}, {"sha256", digest}}},
        {"a version that leaves the folder", Json{{"version", "../../escape"}, {"url", url}, {"sha256", digest}}},
        {"a version with a backslash", Json{{"version", "..\\escape"}, {"url", url}, {"sha256", digest}}},
        {"an address nothing answers",
         Json{{"version", "0.3.5"},
              {"url", "http://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/setup.exe"},
              {"sha256", digest}}},
        {"not an address", Json{{"version", "0.3.5"}, {"url", "setup.exe"}, {"sha256", digest}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(updater::download_and_verify(c.manifest).has_value());
    }
    EXPECT_FALSE(fs::exists(runtime.path() / "escape.exe"));
    // Either outcome is accepted: the folder was never made, or it was made and holds nothing. The
    // existence test comes first because is_empty throws on a missing path.
    EXPECT_TRUE(!fs::exists(folder()) || fs::is_empty(folder()));
}
