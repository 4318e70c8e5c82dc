// orvant-library: builds the starter Resource Library from installed SWORD modules.
//   orvant-library import-sword [--library DIR] [--modules NAME,...] [--books BOOK,...] [--force] [--if-missing]

#include "core/error.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/text.h"
#include "starter_library/starter_library.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace sl = orvant::starter_library;

namespace {

constexpr const char* USAGE =
    "usage: orvant-library import-sword [--library DIR] [--modules NAME,...] [--books BOOK,...] [--force]\n"
    "                                   [--if-missing]\n"
    "\n"
    "Writes the starter Resource Library from the installed SWORD modules.\n"
    "  --library DIR    library root (default: ORVANT_LIBRARY_DIR, else \"library\" in the data folder)\n"
    "  --modules LIST   works to import: KJV, WEB, MHCC, Scofield, TDavid, StrongsGreek, StrongsHebrew, Nave\n"
    "  --books LIST     Bible books for the Bibles and commentaries, e.g. \"John,1 John\" (default: all)\n"
    "  --force          overwrite notes that were edited since they were imported\n"
    "  --if-missing     do nothing when the library already holds the King James text (Bible/KJV), unless\n"
    "                   it is a starter library of an earlier layout: that one is upgraded in place\n";

// "John, ,1 John," gives "John" and "1 John": parts are stripped and empty ones dropped, so a
// value of commas alone gives an empty list.
std::vector<std::string> comma_list(const std::string& value) {
    std::vector<std::string> out;
    for (auto& part : orvant::text::split(value, ","))
        if (auto p = orvant::text::strip(part); !p.empty())
            out.push_back(p);
    return out;
}

// "verse entry" becomes "verse entries" and zero takes the plural. Every final "y" turns into
// "ies", which suits the words passed here but would make "daies" of "day".
std::string plural(std::size_t n, const std::string& word) {
    if (n == 1)
        return "1 " + word;
    return std::to_string(n) + " " + (word.ends_with('y') ? word.substr(0, word.size() - 1) + "ies" : word + "s");
}

std::string counts_line(const sl::WorkReport& w) {
    std::string what;
    // There is no default case: a new WorkKind needs its own case here, or its summary shows no
    // counts.
    switch (w.work->kind) {
    case sl::WorkKind::Bible:
        what = plural(w.chapters, "chapter") + ", " + plural(w.verses, "verse");
        break;
    case sl::WorkKind::Commentary:
        what = plural(w.notes, "book note") + ", " + plural(w.chapters, "chapter section") + ", " +
               plural(w.entries, "verse entry");
        break;
    case sl::WorkKind::Lexicon:
        what = plural(w.entries, "entry");
        break;
    case sl::WorkKind::Topical:
        what = plural(w.entries, "topic") + " in " + plural(w.notes, "note");
        break;
    }
    return what;
}

std::string files_line(const sl::FileCounts& f) {
    std::string s = std::to_string(f.written) + " new, " + std::to_string(f.refreshed) + " refreshed, " +
                    std::to_string(f.unchanged) + " unchanged";
    // Kept notes are named only when there are some, so a plain run reads "3 new, 0 refreshed, 12
    // unchanged".
    if (f.kept)
        s += ", " + std::to_string(f.kept) + " edited and kept";
    return s;
}

} // namespace

// Exit status 2 marks a usage error and 1 a failure caught from the settings or the import. Status
// 0 also covers a run with nothing to do and one where modules were not installed.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "-h" || args[0] == "--help") {
        std::cout << USAGE;
        // Running with no arguments prints the same help but counts as a usage error.
        return args.empty() ? 2 : 0;
    }
    if (args[0] != "import-sword") {
        std::cerr << "orvant-library: unknown command \"" << args[0] << "\"\n" << USAGE;
        return 2;
    }
    sl::ImportOptions options;
    bool if_missing = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Advances the loop's own index, so the loop then steps past the value. With "import-sword
        // --library /x --force", i moves from 1 to 2 here and the loop goes on at 3, "--force".
        // The next argument is taken as it stands, even when it begins with dashes.
        auto value = [&](const char* name) -> std::string {
            if (i + 1 >= args.size()) {
                std::cerr << "orvant-library: " << name << " needs a value\n" << USAGE;
                std::exit(2);
            }
            return args[++i];
        };
        // A repeated option replaces its earlier value; two --books lists are not joined.
        if (a == "--library")
            options.library = value("--library");
        else if (a == "--modules")
            options.works = comma_list(value("--modules"));
        else if (a == "--books")
            options.books = comma_list(value("--books"));
        else if (a == "--force")
            options.force = true;
        else if (a == "--if-missing")
            if_missing = true;
        else if (a == "-h" || a == "--help") {
            std::cout << USAGE;
            return 0;
        } else {
            std::cerr << "orvant-library: unknown option \"" << a << "\"\n" << USAGE;
            return 2;
        }
    }

    // Names are checked before the import starts, so a mistyped one ends the run before any note
    // is written.
    for (const auto& name : options.works) {
        if (!sl::find_work(name)) {
            std::cerr << "orvant-library: no work named \"" << name
                      << "\" (known: KJV, WEB, MHCC, Scofield, TDavid, StrongsGreek, StrongsHebrew, Nave)\n";
            return 2;
        }
    }
    for (const auto& name : options.books) {
        if (!sl::find_book(name)) {
            std::cerr << "orvant-library: no book named \"" << name
                      << "\" (books are named in full, as in \"1 Samuel\" or \"Song of Solomon\")\n";
            return 2;
        }
    }
    // A --library value skips the settings altogether, so an error in them can stop only runs that
    // rely on the default root.
    try {
        // The same root the program reads.
        if (options.library.empty())
            options.library = orvant::settings::library_root(orvant::settings::from_environment());
    } catch (const std::exception& e) {
        std::cerr << "orvant-library: " << e.what() << "\n";
        return 1;
    }
    // With an error code is_directory reports failure as false and does not throw, so the run then
    // goes on to the import.
    std::error_code ec;
    bool upgrade = false;
    if (if_missing && std::filesystem::is_directory(options.library / "Bible" / "KJV", ec)) {
        // A starter library of an earlier layout is brought up to date; one the import did not make
        // (no manifest) is the user's own and left alone.
        const auto format = sl::library_format(options.library);
        // The left test guards the dereference. library_format gives 1 for a manifest without an
        // integer format, so such a library is upgraded whenever LIBRARY_FORMAT is above 1.
        if (!format || *format >= sl::LIBRARY_FORMAT)
            return 0;
        // The flag changes only the opening message; the same import runs either way.
        upgrade = true;
    }

    // One status line that is rewritten on a terminal; a line per finished work either way. Works run
    // side by side, so the status line names whichever part finished last.
    const bool tty = ::isatty(STDOUT_FILENO);
    // True while the terminal shows a status line that has no newline yet. The progress callback
    // sets it by reference, and the code after the import reads it to end that line before
    // printing more.
    bool status_shown = false;
    options.on_progress = [&](const sl::Progress& p) {
        // Returns to the start of the line and erases it, so that a shorter status leaves no tail
        // of the longer one before it.
        if (tty)
            std::cout << "\r\033[K";
        // At 3 of 12 parts a terminal shows "3/12" and a pipe gets nothing; at 12 of 12 both get a
        // lasting line with "done (12 parts)".
        if (p.done == p.total) {
            std::cout << "[" << p.work << "] done (" << plural(p.total, "part") << ")\n";
            status_shown = false;
        } else if (tty) {
            std::cout << "[" << p.work << "] " << p.item << "  " << p.done << "/" << p.total;
            status_shown = true;
        }
        // The status line ends in no newline, so without a flush it could sit unseen in the
        // buffer.
        std::cout << std::flush;
    };

    if (upgrade)
        std::cout << "Upgrading the starter library in " << options.library.string()
                  << " (made by an earlier version); edited notes are kept\n";
    else
        std::cout << "Importing the starter library into " << options.library.string() << "\n";
    sl::ImportReport report;
    try {
        report = sl::import_sword(options);
    } catch (const std::exception& e) {
        // Ends an open status line first, so the error starts on a line of its own.
        if (tty && status_shown)
            std::cout << "\n";
        std::cerr << "orvant-library: " << e.what() << "\n";
        return 1;
    }
    if (tty && status_shown)
        std::cout << "\n";

    // What was read differently from a module's own description helps whoever looks into a module,
    // not the user: it goes to the log in the data folder.
    if (!report.corrections.empty()) {
        // Logging is best effort: a folder that cannot be created or a log that cannot be opened
        // does not change the exit status. Append mode keeps the notes of earlier runs.
        std::error_code ec;
        std::filesystem::create_directories(orvant::paths::data_dir(), ec);
        std::ofstream log(orvant::paths::data_dir() / "orvant-library.log", std::ios::app);
        for (const auto& c : report.corrections)
            log << "note: " << c << "\n";
    }
    std::cout << "\nSummary\n";
    std::size_t missing = 0;
    for (const auto& w : report.works) {
        // The catalogue entry must list at least one module name, since front() on an empty list
        // is undefined. The count decides whether the install hint is printed at the end.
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
    // All four counts are zero when the index note was not handled, and then its line is left out.
    if (report.index.written + report.index.refreshed + report.index.unchanged + report.index.kept)
        std::cout << "  Commentaries.md: " << files_line(report.index) << "\n";
    if (!report.kept.empty()) {
        std::cout << "Kept " << report.kept.size() << " edited note(s); --force overwrites them:\n";
        std::size_t shown = 0;
        for (const auto& k : report.kept) {
            // The count above gives the full number, but the list stops after ten: with 25 kept
            // notes, the eleventh turn prints the dots and leaves the loop.
            if (++shown > 10) {
                std::cout << "  ...\n";
                break;
            }
            std::cout << "  " << k << "\n";
        }
    }
    if (missing) {
        // Gathers the packages of all missing works into one command that can be pasted as a
        // whole.
        std::cout << "Missing modules can be installed with: sudo apt-get install";
        for (const auto& w : report.works)
            if (w.missing)
                std::cout << " " << w.work->package;
        std::cout << "\n";
    }
    char total[32];
    std::snprintf(total, sizeof total, "%.1f s", report.seconds);
    std::cout << "Done in " << total << "\n";
    return 0;
}
