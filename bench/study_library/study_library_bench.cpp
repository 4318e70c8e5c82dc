// Keyword search against ripgrep on the same tree and words, in one run, with the per-file counts
// compared: both as whole processes started the same way (`orvant-search --count` and
// `rg --count-matches`), their output read and parsed alike; the in-process call beside them. Then the
// research brief and the composition context on real passages.
//
//   study_library_bench [library folder] [--copies 1,4,16] [words...]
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

// A copy of `from` at `to`: folders made, files hard-linked (copied where links fail). With a cap, notes
// longer than the cap in characters are written cut there instead; the count of those is returned.
std::size_t mirror_tree(const fs::path& from, const fs::path& to, std::size_t cap) {
    std::size_t cut_notes = 0;
    fs::create_directories(to);
    for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path target = to / fs::relative(it->path(), from);
        if (it->is_directory()) {
            fs::create_directories(target);
            continue;
        }
        if (!it->is_regular_file())
            continue;
        std::error_code ec;
        if (cap && it->file_size() > cap) {
            const auto note = orvant::files::read_bytes(it->path());
            if (note && orvant::text::length(*note) > cap) {
                orvant::files::write_whole(target, orvant::text::cut(*note, cap));
                ++cut_notes;
                continue;
            }
        }
        fs::create_hard_link(it->path(), target, ec);
        if (ec)
            fs::copy_file(it->path(), target, ec);
    }
    return cut_notes;
}

// Our search and ripgrep's on the same folder and words, taken in turns; false when a file's count differs.
bool compare_with_rg(const fs::path& folder, const std::string& label, const std::vector<std::string>& words) {
    const std::string query = orvant::text::join(words, " ");
    const orvant::study_library::Library searched(folder, "http://127.0.0.1:9");
    // Same tree as the search walks: .md in any case, King James chapters and hidden folders left out.
    // Globs match paths relative to the folder searched, so ripgrep runs inside it.
    std::string rg =
        "cd " + shell_quote(folder.string()) +
        " && rg --count-matches -i -F --no-ignore --iglob '*.md' --glob '!**/Bible/KJV/**' --glob '!**/.obsidian/**'";
    for (const auto& w : words)
        rg += " -e " + shell_quote(w);
    rg += " . 2>/dev/null";

    std::string ours_command =
        "cd " + shell_quote(folder.string()) + " && " + shell_quote(ORVANT_SEARCH_TOOL) + " --library . --count";
    for (const auto& w : words)
        ours_command += " " + shell_quote(w);
    ours_command += " 2>/dev/null";

    std::vector<orvant::study_library::SearchHit> hits;
    std::map<std::string, std::size_t> rg_counts, our_counts;
    searched.vault_search(query); // warm the page cache for both
    run_rg(rg);
    // Turns, so that a change of the machine's load falls on both sides alike. Every hit is asked for:
    // the search reads every note whatever the query.
    std::vector<double> ours, theirs, in_process;
    for (int i = 0; i < 9; ++i) {
        ours.push_back(median_ms(1, [&] { our_counts = run_rg(ours_command); }));
        theirs.push_back(median_ms(1, [&] { rg_counts = run_rg(rg); }));
        in_process.push_back(median_ms(
            1, [&] { hits = searched.vault_search(query, 1000000, orvant::study_library::Library::Snippets::Skip); }));
    }
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    std::sort(in_process.begin(), in_process.end());
    const double our_ms = ours[ours.size() / 2], rg_ms = theirs[theirs.size() / 2];
    const double call_ms = in_process[in_process.size() / 2];
    // The command's counts are the in-process ones.
    std::size_t command_differs = 0;
    for (const auto& hit : hits) {
        auto it = our_counts.find(fs::relative(hit.path, folder).string());
        if (it == our_counts.end() || it->second != hit.score)
            ++command_differs;
    }
    if (command_differs || our_counts.size() != hits.size())
        std::cout << "  the command's counts differ from the call's in " << command_differs << " notes\n";

    std::size_t same = 0, differ = 0;
    for (const auto& hit : hits) {
        auto it = rg_counts.find("./" + fs::relative(hit.path, folder).string());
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
    std::printf("search %s \"%s\": orvant-search %.1f ms, rg %.1f ms, ratio %.2f (files: %zu same, %zu differ); "
                "in-process call %.1f ms\n",
                label.c_str(), query.c_str(), our_ms, rg_ms, our_ms / rg_ms, same, differ, call_ms);
    return differ == 0 && command_differs == 0;
}

} // namespace

int main(int argc, char** argv) {
    fs::path root = ORVANT_SAMPLE_LIBRARY;
    std::vector<std::size_t> copies = {1, 4, 16};
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--copies" && i + 1 < argc) {
            copies.clear();
            for (const auto& n : orvant::text::split(argv[++i], ","))
                copies.push_back(std::stoul(n));
        } else if (i == 1) {
            root = arg;
        } else {
            words.push_back(arg);
        }
    }
    // A common word set and a rare word: the second finds few notes but must read them all the same.
    std::vector<std::vector<std::string>> queries = {{"grace", "faith", "mercy"}, {"propitiation"}};
    if (!words.empty())
        queries = {words};
    if (!fs::is_directory(root)) {
        std::cout << "study_library_bench: skipped, no library at " << root << "\n";
        return 0;
    }

    // The search reads only the first 600000 characters of a note. Both sides search a mirror of the
    // library in which longer notes are cut there (the rest hard-linked), so they see the same bytes;
    // larger libraries are that mirror several times over (folders c1, c2, ...).
    const fs::path work = fs::temp_directory_path() / ("orvant-search-bench-" + std::to_string(::getpid()));
    struct RemoveWork {
        fs::path path;
        ~RemoveWork() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } remove_work{work};
    const fs::path single = work / "1x";
    const std::size_t cut_notes = mirror_tree(root, single, 600000);
    std::printf("%zu notes cut at the read cap on both sides\n", cut_notes);
    bool same = true;
    for (const std::size_t n : copies) {
        fs::path folder = single;
        if (n > 1) {
            folder = work / (std::to_string(n) + "x");
            for (std::size_t c = 1; c <= n; ++c)
                mirror_tree(single, folder / ("c" + std::to_string(c)), 0);
        }
        for (const auto& q : queries)
            same = compare_with_rg(folder, std::to_string(n) + "x", q) && same;
        if (n > 1)
            fs::remove_all(folder);
    }

    const orvant::study_library::Library library(root, "http://127.0.0.1:9");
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
    // The console's banner asks whether the library holds cross-references; without any, every KJV
    // chapter note is read.
    bool held = false;
    const double crossrefs = median_ms(9, [&] { held = library.holds_crossrefs(); });
    std::printf("holds_crossrefs: %.2f ms (%s)\n", crossrefs, held ? "held" : "none");
    return same ? 0 : 1;
}
