// Replacing a file whole: what is left after a failure, the modes given, concurrent and killed writers.
#include "core/atomic_file.h"
#include "core/error.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <linux/fs.h>
#include <optional>
#include <random>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace files = orvant::files;
namespace fs = std::filesystem;
using orvant::testing_support::file_bytes;
using orvant::testing_support::names_in;
using orvant::testing_support::TempDir;

namespace {

// Returns the permission bits with set-id and sticky bits, without the file type. A failed `stat`
// gives 0, a mode that no case here expects, so a missing file fails the comparison.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Sets the umask for the life of the object.
class ScopedUmask {
public:
    // `umask` can only be read by setting it, so one call installs the new mask and yields the one
    // to restore. The mask belongs to the whole process, not to a thread.
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }

private:
    mode_t m_old;
};

// Runs `body` in a child process and returns its exit status (128 + signal when killed).
int in_child(const std::function<int()>& body) {
    // `fork` copies the whole test process, including the caller's local objects. The child
    // therefore leaves through `_exit`, which runs no destructors: a normal return would let its
    // copy of `TempDir` clean up the folder the parent is still checking.
    pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by SIGKILL (9) gives 137, so a death by signal can't be mistaken for the small
    // codes that a body returns itself.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A folder that refuses new entries while the object lives: read-only for an ordinary user, immutable
// for the superuser (whom permissions do not stop) where the file system allows it.
class LockedFolder {
public:
    // `m_locked` records whether the lock took hold. The destructor undoes only a lock that did,
    // and callers must ask `locked()` before they rely on a refusal.
    explicit LockedFolder(fs::path folder) : m_folder(std::move(folder)) { m_locked = set(true); }
    ~LockedFolder() {
        if (m_locked)
            set(false);
    }
    LockedFolder(const LockedFolder&) = delete;
    // A copy would unlock the folder when it died, while the other object still counted on the
    // lock.
    LockedFolder& operator=(const LockedFolder&) = delete;
    bool locked() const { return m_locked; }

private:
    bool set(bool lock) {
        if (::geteuid() != 0) {
            std::error_code ec;
            // Read and execute still allow listing and entering the folder, but without write no
            // entry can be made, renamed or removed. Unlocking gives the owner full rights, not
            // the mode found before.
            fs::permissions(m_folder, lock ? fs::perms::owner_read | fs::perms::owner_exec : fs::perms::owner_all, ec);
            return !ec;
        }
        // Inode flags are read and set through a descriptor of the folder itself, so it is opened
        // read-only as a directory.
        int fd = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        // The present flags are read first so that only the immutable bit changes. If that read
        // fails, `ok` stops the set call, which would otherwise write a value built from 0 and
        // clear the rest.
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = lock ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return ok;
    }

    fs::path m_folder;
    bool m_locked = false;
};

bool starts_with(const std::string& text, const std::string& prefix) {
    // `rfind` with position 0 can match only at the start, so the rest of the text isn't searched.
    return text.rfind(prefix, 0) == 0;
}

} // namespace

TEST(AtomicFile, ReplacesTheTargetWholeWithEveryKindOfWrite) {
    struct Case {
        const char* name;
        files::AtomicWrite how;
    };
    const Case cases[] = {
        {"synced", {}},
        {"unsynced", {.durability = files::Durability::unsynced}},
        {"owner only", {.owner_only = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Neither `sub` nor `deeper` exists yet: the first write has to make both.
        const fs::path target = dir.path() / "sub" / "deeper" / "store.json";
        files::write_atomic(target, "first version, the longer one", c.how);
        EXPECT_EQ(file_bytes(target), "first version, the longer one");
        // The new text is shorter than the old one. Overwriting in place without truncation would
        // leave the tail of the first version behind.
        files::write_atomic(target, "second", c.how);
        EXPECT_EQ(file_bytes(target), "second");
        // The empty part must add nothing and must not end the list early; the empty write below
        // must leave a file of length 0, not remove it.
        files::write_atomic_parts(target, {"third ", "in ", "", "parts"}, c.how);
        EXPECT_EQ(file_bytes(target), "third in parts");
        files::write_atomic(target, "", c.how);
        EXPECT_EQ(file_bytes(target), "");
        // Checked after four writes, so a temporary left by any of them would show up as a second
        // name.
        EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"store.json"});
    }
}

// The temporary file's name is longer than the target's: a target near the system's name limit still
// gets written.
TEST(AtomicFile, ATargetNameNearTheSystemsLimitIsWritten) {
    // 121 letters of two bytes make 242 bytes, 245 with `.md`. The usual limit is 255 bytes for a
    // name, which leaves 10 for whatever the temporary name adds.
    std::string accented;
    for (int i = 0; i < 121; ++i)
        accented += "\xC3\xA9"; // é: the cut in the temporary name must not fall inside one
    for (const std::string& stem : {std::string(240, 'n'), accented}) {
        // Eight bytes are four whole é, so the trace doesn't cut a letter in half.
        SCOPED_TRACE(stem.substr(0, 8));
        TempDir dir;
        const fs::path target = dir.path() / (stem + ".md");
        files::write_atomic(target, "old");
        files::write_atomic(target, "new");
        EXPECT_EQ(file_bytes(target), "new");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{target.filename().string()});
    }
}

TEST(AtomicFile, TheNewFileHasTheModeAsked) {
    struct Case {
        const char* name;
        mode_t umask;
        files::AtomicWrite how;
        unsigned mode;
    };
    // By default the mode is 0666 less the umask: 022 gives 0644 and 002 gives 0664. Under 0277 a
    // file merely created with 0600 would end as 0400, so the expected 0600 holds only if the mode
    // is set apart from the umask.
    const Case cases[] = {
        {"default, usual umask", 022, {}, 0644},
        {"default, group umask", 002, {}, 0664},
        {"0644 asked, group umask", 002, {.mode = 0644}, 0644},
        {"owner only, usual umask", 022, {.owner_only = true}, 0600},
        {"owner only, umask narrower than the owner's read and write", 0277, {.owner_only = true}, 0600},
        {"owner only, open umask", 0, {.owner_only = true}, 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path target = dir.path() / "key.bin";
        // An older file of wider mode is replaced, not reused.
        { std::ofstream(target) << "old"; }
        // 0777 differs from every expected mode, so bits carried over from the old file would be
        // noticed.
        fs::permissions(target, fs::perms::all);
        // Set after the old file is made, so it governs only the write under test. Being declared
        // after `dir`, it is restored before the folder is cleaned up.
        ScopedUmask mask(c.umask);
        files::write_atomic(target, "secret", c.how);
        EXPECT_EQ(mode_of(target), c.mode);
        EXPECT_EQ(file_bytes(target), "secret");
    }
}

TEST(AtomicFile, AFailedWriteKeepsTheOldContentAndLeavesNoTemporary) {
    struct Case {
        const char* name;
        std::string relative; // the target, below the folder
        std::function<void(const fs::path& folder, const fs::path& target)> spoil;
        bool locks_folder; // the target's folder refuses new entries (in place of `spoil`)
    };
    // Each case begins with a successful write, so the folder and the target exist before they are
    // spoiled. A file can't be renamed over a folder, and no folder can be made where a plain file
    // has the name.
    const Case cases[] = {
        {"the target is a folder", "taken.json",
         [](const fs::path&, const fs::path& target) {
             fs::remove(target);
             fs::create_directories(target / "inner");
         },
         false},
        {"the folder cannot be made: a file is in its place", "plain/list.json",
         [](const fs::path& folder, const fs::path&) {
             fs::remove_all(folder / "plain");
             std::ofstream(folder / "plain") << "x";
         },
         false},
        {"the folder has become unwritable", "locked/list.json", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path target = dir.path() / c.relative;
        files::write_atomic(target, "old");
        // Declared after `dir`, so the lock is released before the temporary folder is removed,
        // also when the loop goes on early. A folder still locked couldn't be emptied.
        std::optional<LockedFolder> locked;
        if (c.locks_folder) {
            locked.emplace(target.parent_path());
            if (!locked->locked()) {
                std::cout << "[ skipped  ] " << c.name << ": this file system lets the superuser write anyway\n";
                continue;
            }
        } else {
            c.spoil(dir.path(), target);
        }
        // Taken after the spoiling, so it shows the state that the failed write has to preserve,
        // not the one before the set-up.
        const auto before = names_in(dir.path());
        // Only the locked case still has a regular file here. In the others the target is a folder
        // or has no folder above it, and the content check below is passed over.
        const std::string old_bytes = fs::is_regular_file(target) ? file_bytes(target) : "";
        try {
            files::write_atomic(target, "new content");
            ADD_FAILURE() << "no error";
        } catch (const orvant::OrvantError& e) {
            EXPECT_TRUE(starts_with(e.what(), "could not write \"" + target.string() + "\": ")) << e.what();
        }
        if (fs::is_regular_file(target)) {
            EXPECT_EQ(file_bytes(target), old_bytes);
        }
        locked.reset();
        // In the case with a file in the folder's place, the parent is no directory and can't be
        // listed.
        if (fs::is_directory(target.parent_path())) {
            for (const auto& name : names_in(target.parent_path()))
                EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
        }
        EXPECT_EQ(names_in(dir.path()), before);
    }
}

// The disk refuses more bytes part way through the temporary file (a file size limit stands in for a
// full disk): the old file stays whole and the partial temporary file is removed.
TEST(AtomicFile, AWriteRefusedMidwayKeepsTheOldFile) {
    TempDir dir;
    const fs::path target = dir.path() / "notes.md";
    files::write_atomic(target, "old");
    const std::string big(256 * 1024, 'n');
    // The size limit applies to a whole process, and an ordinary user can't raise the hard limit
    // again. Setting it in a child keeps it away from the other tests.
    const int status = in_child([&] {
        // By default SIGXFSZ ends the process. Ignored, it makes the write fail with an error,
        // which is the path under test.
        std::signal(SIGXFSZ, SIG_IGN);
        // 64 KiB against 256 KiB of content: the refusal comes after a quarter has been written,
        // so there is a partial file to remove.
        rlimit limit{64 * 1024, 64 * 1024};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 3;
        try {
            files::write_atomic(target, big);
        } catch (const orvant::OrvantError& e) {
            return starts_with(e.what(), "could not write \"" + target.string() + "\": ") ? 0 : 2;
        }
        return 1;
    });
    EXPECT_EQ(status, 0) << "1: no error, 2: another message, 3: no limit";
    EXPECT_EQ(file_bytes(target), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"notes.md"});
}

// Writers of one file at once each use their own temporary file: none fails, the file ends whole.
TEST(AtomicFile, ConcurrentWritersOfOneFileLeaveOneWholeVersion) {
    TempDir dir;
    const fs::path target = dir.path() / "prefs.json";
    constexpr int THREADS = 8, WRITES = 25;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            // Length and letter both tell the writer: thread 3 writes 10003 times `d`. A mix of
            // two versions breaks either the single letter or the match between letter and length.
            const std::string content(10000 + t, static_cast<char>('a' + t));
            for (int i = 0; i < WRITES; ++i) {
                try {
                    files::write_atomic(target, content, {.durability = files::Durability::unsynced});
                } catch (const std::exception&) {
                    // An exception that left the thread function would end the whole test program,
                    // so it is counted instead. The counter is atomic because all threads share
                    // it.
                    ++failures;
                }
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
    const std::string bytes = file_bytes(target);
    // Stops the test on a short or empty file before `bytes[0]` is used below.
    ASSERT_GE(bytes.size(), 10000u);
    EXPECT_EQ(bytes, std::string(bytes.size(), bytes[0]));
    EXPECT_EQ(bytes.size(), 10000u + static_cast<std::size_t>(bytes[0] - 'a'));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"prefs.json"});
}

// A writer killed at a random moment leaves the old file or the new one, never a mix or a part.
TEST(AtomicFile, AKilledWriterLeavesTheOldOrTheNewFile) {
    TempDir dir;
    const fs::path target = dir.path() / "library.json";
    // Two and three MiB make a write long enough for a kill to land inside it. The differing
    // letters and sizes tell a whole version from a part.
    const std::string versions[2] = {std::string(2 << 20, 'o'), std::string(3 << 20, 'N')};
    files::write_atomic(target, versions[0]);
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delay_us(0, 30000);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The child sends one byte once it runs, so the random delay counts from a working writer
        // and not from the fork.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            (void)!::write(ready[1], "r", 1);
            // The loop has no end: the child stops only when killed. It begins with `versions[1]`
            // and then alternates, so successive writes change the content.
            for (int i = 0;; ++i)
                files::write_atomic(target, versions[(i + 1) % 2]);
        }
        ::close(ready[1]);
        char c = 0;
        // Blocks until the child is running. The parent has closed its own write end, so a child
        // that dies early gives end of file and a failed check, not a hang.
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        int status = 0;
        // Waiting makes sure the writer is gone before the folder is examined, and the check after
        // it confirms that the signal ended it, not an exit of its own.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status));

        const std::string bytes = file_bytes(target);
        EXPECT_TRUE(bytes == versions[0] || bytes == versions[1]) << "torn file of " << bytes.size() << " bytes";
        // What a killed writer may leave is a hidden temporary file, the kind swept at start-up.
        for (const auto& name : names_in(dir.path()))
            if (name != "library.json") {
                EXPECT_TRUE(name.starts_with(".library.json.") && name.ends_with(".tmp")) << name;
                // Removed so that the next round's check sees only what its own writer left.
                fs::remove(dir.path() / name);
            }
    }
}

TEST(AtomicFile, RefusedReplacesAreRetriedWithGrowingWaits) {
    using std::chrono::milliseconds;
    const auto denied = std::make_error_code(std::errc::permission_denied);
    const auto missing = std::make_error_code(std::errc::no_such_file_or_directory);
    struct Case {
        const char* name;
        std::vector<std::error_code> results; // of successive attempts; the last repeats
        int attempts;
        std::vector<milliseconds> waits;
        std::error_code outcome;
    };
    // Only `permission_denied` is tried again. Six attempts have five waits between them, 150 ms
    // in all, with none after the last; success or another error ends the run at once.
    const std::vector<Case> cases = {
        {"always refused",
         {denied},
         6,
         {milliseconds(10), milliseconds(20), milliseconds(30), milliseconds(40), milliseconds(50)},
         denied},
        {"free on the third try", {denied, denied, {}}, 3, {milliseconds(10), milliseconds(20)}, {}},
        {"other failure at once", {missing}, 1, {}, missing},
        {"refused, then another failure", {denied, missing}, 2, {milliseconds(10)}, missing},
        {"first try", {{}}, 1, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int attempts = 0;
        std::vector<milliseconds> waits;
        auto result = files::detail::retry_refused(
            [&] {
                // The index stops at the last result. With `{denied}` all six attempts read entry
                // 0; with `{denied, missing}` the second reads entry 1. `results` must not be
                // empty, or `size() - 1` would wrap around.
                std::size_t i = std::min<std::size_t>(attempts++, c.results.size() - 1);
                return c.results[i];
            },
            [&](milliseconds ms) { waits.push_back(ms); });
        EXPECT_EQ(attempts, c.attempts);
        EXPECT_EQ(waits, c.waits);
        EXPECT_EQ(result, c.outcome);
    }
}
