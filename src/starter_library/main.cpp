// orvant-library: builds the starter Resource Library from installed SWORD modules.
//   orvant-library import-sword [--library DIR] [--modules NAME,...] [--books BOOK,...] [--force]

#include "core/error.h"
#include "core/text.h"
#include "starter_library/starter_library.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace sl = orvant::starter_library;

namespace {

constexpr const char* USAGE =
    "usage: orvant-library import-sword [--library DIR] [--modules NAME,...] [--books BOOK,...] [--force]\n"
    "\n"
    "Writes the starter Resource Library from the installed SWORD modules.\n"
    "  --library DIR    library root (default: data/library)\n"
    "  --modules LIST   works to import: KJV, WEB, MHCC, Scofield, TDavid, StrongsGreek, StrongsHebrew, Nave\n"
    "  --books LIST     Bible books for the Bibles and commentaries, e.g. \"John,1 John\" (default: all)\n"
    "  --force          overwrite notes that were edited since they were imported\n";

std::vector<std::string> comma_list(const std::string& value) {
    std::vector<std::string> out;
    for (auto& part : orvant::text::split(value, ","))
        if (auto p = orvant::text::strip(part); !p.empty())
            out.push_back(p);
    return out;
}

std::string counts_line(const sl::WorkReport& w) {
    std::string what;
    switch (w.work->kind) {
    case sl::WorkKind::Bible:
        what = std::to_string(w.chapters) + " chapters, " + std::to_string(w.verses) + " verses";
        break;
    case sl::WorkKind::Commentary:
        what = std::to_string(w.notes) + " notes, " + std::to_string(w.chapters) + " chapter sections, " +
               std::to_string(w.entries) + " verse entries";
        break;
    case sl::WorkKind::Lexicon:
        what = std::to_string(w.entries) + " entries";
        break;
    case sl::WorkKind::Topical:
        what = std::to_string(w.entries) + " topics in " + std::to_string(w.notes) + " notes";
        break;
    }
    return what;
}

std::string files_line(const sl::FileCounts& f) {
    std::string s = std::to_string(f.written) + " new, " + std::to_string(f.refreshed) + " refreshed, " +
                    std::to_string(f.unchanged) + " unchanged";
    if (f.kept)
        s += ", " + std::to_string(f.kept) + " edited and kept";
    return s;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "-h" || args[0] == "--help") {
        std::cout << USAGE;
        return args.empty() ? 2 : 0;
    }
    if (args[0] != "import-sword") {
        std::cerr << "orvant-library: unknown command \"" << args[0] << "\"\n" << USAGE;
        return 2;
    }
    sl::ImportOptions options;
    options.library = "data/library";
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](const char* name) -> std::string {
            if (i + 1 >= args.size()) {
                std::cerr << "orvant-library: " << name << " needs a value\n" << USAGE;
                std::exit(2);
            }
            return args[++i];
        };
        if (a == "--library")
            options.library = value("--library");
        else if (a == "--modules")
            options.works = comma_list(value("--modules"));
        else if (a == "--books")
            options.books = comma_list(value("--books"));
        else if (a == "--force")
            options.force = true;
        else if (a == "-h" || a == "--help") {
            std::cout << USAGE;
            return 0;
        } else {
            std::cerr << "orvant-library: unknown option \"" << a << "\"\n" << USAGE;
            return 2;
        }
    }

    const bool tty = ::isatty(STDOUT_FILENO);
    std::string current;
    options.on_progress = [&](const sl::Progress& p) {
        std::string line = "[" + p.work + "] " + p.item + "  " + std::to_string(p.done) + "/" + std::to_string(p.total);
        if (tty) {
            if (!current.empty() && current != p.work)
                std::cout << "\n";
            std::cout << "\r\033[K" << line << std::flush;
        } else if (p.done == p.total) {
            std::cout << "[" << p.work << "] done (" << p.total << (p.total == 1 ? " part" : " parts") << ")\n";
        }
        current = p.work;
    };

    std::cout << "Importing the starter library into " << options.library.string() << "\n";
    sl::ImportReport report;
    try {
        report = sl::import_sword(options);
    } catch (const std::exception& e) {
        if (tty)
            std::cout << "\n";
        std::cerr << "orvant-library: " << e.what() << "\n";
        return 1;
    }
    if (tty && !current.empty())
        std::cout << "\n";

    for (const auto& c : report.corrections)
        std::cout << "note: " << c << "\n";
    for (const auto& u : report.unknown)
        std::cerr << "orvant-library: no work named \"" << u << "\" (known: KJV, WEB, MHCC, Scofield, TDavid, "
                  << "StrongsGreek, StrongsHebrew, Nave)\n";
    std::cout << "\nSummary\n";
    std::size_t missing = 0;
    for (const auto& w : report.works) {
        if (w.missing) {
            ++missing;
            std::cout << "  " << w.work->id << ": module " << w.work->module_names.front()
                      << " is not installed (Debian package " << w.work->package << ")\n";
            continue;
        }
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f s", w.seconds);
        std::cout << "  " << w.work->id << " (" << w.module << "): " << counts_line(w) << "; notes "
                  << files_line(w.files) << "; " << seconds << "\n";
    }
    if (report.index.written + report.index.refreshed + report.index.unchanged + report.index.kept)
        std::cout << "  Commentaries.md: " << files_line(report.index) << "\n";
    if (!report.kept.empty()) {
        std::cout << "Kept " << report.kept.size() << " edited note(s); --force overwrites them:\n";
        std::size_t shown = 0;
        for (const auto& k : report.kept) {
            if (++shown > 10) {
                std::cout << "  ...\n";
                break;
            }
            std::cout << "  " << k << "\n";
        }
    }
    if (missing) {
        std::cout << "Missing modules can be installed with: sudo apt-get install";
        for (const auto& w : report.works)
            if (w.missing)
                std::cout << " " << w.work->package;
        std::cout << "\n";
    }
    char total[32];
    std::snprintf(total, sizeof total, "%.1f s", report.seconds);
    std::cout << "Done in " << total << "\n";
    return report.unknown.empty() ? 0 : 2;
}
