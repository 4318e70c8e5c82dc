// What a sync costs per file: many small notes replaced whole, synced and not (the intake of a ZIP
// of notes writes them unsynced), and one large store file. bench: atomic_write_bench [FOLDER]
#include "core/atomic_file.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
namespace files = orvant::files;

namespace {

// Gives the total for all calls, not the mean. The steady clock isn't moved by changes to the
// system time, and the index lets the callback name a separate file each time.
double seconds_for(int count, const std::function<void(int)>& write) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
        write(i);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    // mkdtemp replaces the X's in place, so the pattern must be a writable string and holds the
    // real path afterwards. The folder argument chooses the file system that is measured, on which
    // the cost of a sync depends.
    std::string pattern = (argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path()) / "orvant-atomic-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    const std::string note(4096, 'n');
    const std::string store(4 << 20, 's');
    constexpr int NOTES = 300, STORES = 10;

    const double synced = seconds_for(
        NOTES, [&](int i) { files::write_atomic(dir / "synced" / ("note" + std::to_string(i) + ".md"), note); });
    const double unsynced = seconds_for(NOTES, [&](int i) {
        files::write_atomic(dir / "unsynced" / ("note" + std::to_string(i) + ".md"), note,
                            {.durability = files::Durability::unsynced});
    });
    // Every call writes the same path, so after the first one each replaces an existing 4 MiB
    // file.
    const double large = seconds_for(STORES, [&](int) { files::write_atomic(dir / "store.json", store); });

    // Total seconds become milliseconds per file: 0.6 s for 300 notes prints 2.00.
    std::printf("%d notes of 4 KiB, synced:   %8.2f ms each\n", NOTES, synced * 1000 / NOTES);
    std::printf("%d notes of 4 KiB, unsynced: %8.2f ms each (%.1fx faster)\n", NOTES, unsynced * 1000 / NOTES,
                unsynced > 0 ? synced / unsynced : 0.0);
    std::printf("%d rewrites of a 4 MiB store file, synced: %8.2f ms each\n", STORES, large * 1000 / STORES);
    // With an error code, a failed cleanup doesn't throw after the results are printed.
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
