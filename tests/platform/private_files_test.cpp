// The private folder for files we run, and files created afresh in it.

#include "core/error.h"
#include "platform/private_files.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace orvant;
using namespace orvant::testing_support;
namespace fs = std::filesystem;

namespace {

// Looks at a link itself and not at its target. The wide mask keeps the setuid, setgid and sticky
// bits, so a stray one would fail the comparison too.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

} // namespace

TEST(PrivateFolder, MadeOrTightenedToThisUserOnly) {
    TempDir base;
    fs::path made = platform::private_folder({base.path()}, "updates");
    EXPECT_EQ(made, base.path() / "updates");
    EXPECT_EQ(mode_of(made), 0700u);

    ::chmod(made.c_str(), 0777);
    // The folder already exists here with access for everybody, so accepting it as it stands is
    // not enough: the mode has to be narrowed again.
    EXPECT_EQ(platform::private_folder({base.path()}, "updates"), made);
    EXPECT_EQ(mode_of(made), 0700u);
}

TEST(PrivateFolder, ALinkOrAFileInItsPlaceIsPassedOver) {
    TempDir planted;
    TempDir good;
    TempDir target;
    ::chmod(target.path().c_str(), 0755);
    fs::create_directories(planted.path() / "a");
    fs::create_directory_symlink(target.path(), planted.path() / "a" / "updates");
    planted.write("b/updates", "a file");
    // The bases are tried in order, and each of the first four fails in its own way: a relative
    // path, a missing folder, a link under the name and a plain file under the name. Only the last
    // is usable.
    std::vector<fs::path> bases = {"relative/base", planted.path() / "missing", planted.path() / "a",
                                   planted.path() / "b", good.path()};
    EXPECT_EQ(platform::private_folder(bases, "updates"), good.path() / "updates");
    // The link's target was left as it was.
    EXPECT_EQ(mode_of(target.path()), 0755u);
    EXPECT_TRUE(fs::is_empty(target.path()));
}

TEST(FreshFile, NeverWritesThroughAPlantedLink) {
    TempDir dir;
    const fs::path victim = dir.write("victim.txt", "victim");
    const fs::path path = dir.path() / "setup.exe";
    fs::create_symlink(victim, path);
    {
        platform::FreshFile file(path);
        file.write("new bytes");
        file.close();
    }
    EXPECT_EQ(read_file(victim), "victim");
    // symlink_status does not follow links, so this shows that the name itself now belongs to a
    // new file.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(path)));
    EXPECT_EQ(read_file(path), "new bytes");
    EXPECT_EQ(mode_of(path), 0700u);

    // An older file is replaced, not written into.
    {
        platform::FreshFile file(path);
        // No close this time: leaving the scope has to finish the file. One byte in place of nine
        // also shows that nothing of the older text remains.
        file.write("x");
    }
    EXPECT_EQ(read_file(path), "x");

    // A folder under the name cannot be replaced.
    fs::remove(path);
    fs::create_directory(path);
    EXPECT_THROW(platform::FreshFile{path}, OrvantError);
}
