// Keyword search against ripgrep on the same tree and words, in one run, with the per-file counts
// compared; then the research brief and the composition context on real passages.
//
//   study_library_bench [library folder] [words...]
//
// Skipped (exit 0) when the library folder is missing.

#include "core/files.h"
#include "core/text.h"
#include "study_library/library.h"
#include "study_library/research.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double median_ms(int runs, const std::function<void()>& fn) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        fn();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// path → count, as ripgrep prints them with --count-matches.
std::map<std::string, std::size_t> run_rg(const std::string& command) {
    std::map<std::string, std::size_t> counts;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return counts;
    char line[8192];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string l(line);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
            l.pop_back();
        const auto colon = l.rfind(':');
        if (colon != std::string::npos)
            counts[l.substr(0, colon)] = std::stoul(l.substr(colon + 1));
    }
    pclose(pipe);
    return counts;
}

} // namespace

int main(int argc, char** argv) {
    const fs::path root = argc > 1 ? fs::path(argv[1]) : fs::path(ORVANT_SAMPLE_LIBRARY);
    std::vector<std::string> words;
    for (int i = 2; i < argc; ++i)
        words.emplace_back(argv[i]);
    if (words.empty())
        words = {"grace", "faith", "mercy"};
    if (!fs::is_directory(root)) {
        std::cout << "study_library_bench: skipped, no library at " << root << "\n";
        return 0;
    }
    const std::string query = orvant::text::join(words, " ");

    // The search reads only the first 600000 characters of a note. Both sides search a mirror of the
    // library in which longer notes are cut there (the rest hard-linked), so they see the same bytes.
    const fs::path mirror = fs::temp_directory_path() / ("orvant-search-bench-" + std::to_string(::getpid()));
    std::size_t cut_notes = 0;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path to = mirror / fs::relative(it->path(), root);
        if (it->is_directory()) {
            fs::create_directories(to);
            continue;
        }
        if (!it->is_regular_file())
            continue;
        std::error_code ec;
        if (it->file_size() > 600000) {
            const auto note = orvant::files::read_bytes(it->path());
            if (note && orvant::text::length(*note) > 600000) {
                orvant::files::write_whole(to, orvant::text::cut(*note, 600000));
                ++cut_notes;
                continue;
            }
        }
        fs::create_hard_link(it->path(), to, ec);
        if (ec)
            fs::copy_file(it->path(), to, ec);
    }
    struct RemoveMirror {
        fs::path path;
        ~RemoveMirror() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } remove_mirror{mirror};
    const orvant::study_library::Library searched(mirror, "http://127.0.0.1:9");
    const orvant::study_library::Library library(root, "http://127.0.0.1:9");

    // Same tree as the search walks: .md in any case, King James chapters and hidden folders left out.
    // Globs match paths relative to the folder searched, so ripgrep runs inside the library.
    std::string rg =
        "cd " + shell_quote(mirror.string()) +
        " && rg --count-matches -i -F --no-ignore --iglob '*.md' --glob '!**/Bible/KJV/**' --glob '!**/.obsidian/**'";
    for (const auto& w : words)
        rg += " -e " + shell_quote(w);
    rg += " . 2>/dev/null";

    std::vector<orvant::study_library::SearchHit> hits;
    std::map<std::string, std::size_t> rg_counts;
    searched.vault_search(query); // warm the page cache for both
    run_rg(rg);
    const int runs = 7;
    const double ours = median_ms(runs, [&] { hits = searched.vault_search(query, 1000000); });
    const double theirs = median_ms(runs, [&] { rg_counts = run_rg(rg); });

    std::size_t same = 0, differ = 0;
    for (const auto& hit : hits) {
        auto it = rg_counts.find("./" + fs::relative(hit.path, mirror).string());
        const std::size_t rg_count = it == rg_counts.end() ? 0 : it->second;
        if (rg_count == hit.score) {
            ++same;
        } else {
            if (++differ <= 10)
                std::cout << "  count differs: " << hit.path << " ours " << hit.score << " rg " << rg_count << "\n";
        }
        if (it != rg_counts.end())
            rg_counts.erase(it);
    }
    for (const auto& [path, count] : rg_counts) {
        if (++differ <= 10)
            std::cout << "  only rg: " << path << " " << count << "\n";
    }
    std::printf("vault_search \"%s\": %.1f ms, rg: %.1f ms, ratio %.2f (files: %zu same, %zu differ; %zu notes cut "
                "at the read cap on both sides)\n",
                query.c_str(), ours, theirs, ours / theirs, same, differ, cut_notes);

    const double all = median_ms(5, [&] { orvant::study_library::gather_all(library, "Romans 8"); });
    const auto brief = orvant::study_library::gather_all(library, "Romans 8");
    std::printf("gather_all \"Romans 8\": %.1f ms (%zu characters, %zu sources)\n", all,
                orvant::text::length(brief.text), brief.used.size());
    const double one = median_ms(5, [&] { orvant::study_library::gather(library, "John 3:16", {}, true); });
    const auto context = orvant::study_library::gather(library, "John 3:16", {}, true);
    std::printf("gather \"John 3:16\": %.1f ms (%zu characters, %zu sources)\n", one,
                orvant::text::length(context.text), context.used.size());
    // The longest commentary of the sample library is on the Psalms (megabytes in one note): warm
    // requests must not scan it whole.
    for (const char* passage : {"Psalm 23", "Romans 8", "Genesis 1"}) {
        const double warm = median_ms(9, [&] { orvant::study_library::gather(library, passage, {}, true); });
        std::printf("gather \"%s\" warm: %.2f ms\n", passage, warm);
    }
    return differ == 0 ? 0 : 1;
}
