#include "intake/indexer.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace orvant::intake {

namespace fs = std::filesystem;

namespace {

class Unconfigured final : public Indexer {
public:
    void index_note(const fs::path&, const fs::path&) override {
        throw IndexerError("shared uploader not configured (set ORVANT_UPLOADER_DIR)");
    }
    void reload_service() override { throw IndexerError("shared uploader not configured (set ORVANT_UPLOADER_DIR)"); }
};

class Program final : public Indexer {
public:
    explicit Program(fs::path program) : m_program(std::move(program)) {}
    void index_note(const fs::path& note, const fs::path& root) override {
        run({m_program.string(), "index_note", note.string(), root.string()});
    }
    void reload_service() override { run({m_program.string(), "reload_service"}); }

private:
    void run(std::vector<std::string> args) const {
        // The pointers lead into the strings of args, which must stay unchanged until the spawn;
        // the list has to end in a null pointer.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int rc = ::posix_spawn(&pid, m_program.c_str(), nullptr, nullptr, argv.data(), environ);
        // posix_spawn returns its error number instead of setting errno.
        if (rc != 0)
            throw IndexerError("could not start \"" + m_program.string() + "\": " + std::strerror(rc));
        int status = 0;
        // A signal can interrupt the wait, which is then repeated.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A program killed by a signal has no exit status and is reported as -1.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw IndexerError("\"" + m_program.string() + "\" ended with status " +
                               std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
    }
    fs::path m_program;
};

} // namespace

std::unique_ptr<Indexer> folder_indexer(const std::optional<fs::path>& folder) {
    std::error_code ec;
    // The error_code overload makes an unreadable path count as no folder instead of throwing.
    if (!folder || folder->empty() || !fs::is_directory(*folder, ec))
        return std::make_unique<Unconfigured>();
    return std::make_unique<Program>(*folder / "ingest");
}

// "/lib/Resources/Papers/2020/a.md" gives "/lib/Resources/Papers"; a note directly in "Resources"
// gives that folder.
fs::path category_root(const fs::path& note) {
    fs::path root;
    bool after_resources = false;
    const fs::path folder = note.parent_path();
    for (const auto& part : folder) {
        root /= part;
        if (after_resources)
            return root;
        if (part == "Resources")
            after_resources = true;
    }
    return folder;
}

} // namespace orvant::intake
