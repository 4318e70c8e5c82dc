// orvant-search: the library's keyword search from a terminal, the same search the window and
// the console run.

#include "study_library/search_command.h"

#include "core/settings.h"
#include "core/text.h"
#include "study_library/search.h"

#include <cstdio>
#include <iostream>
#include <limits>
#include <string>

namespace orvant::study_library {

namespace {

constexpr const char* USAGE =
    "usage: orvant-search [--library DIR] [--limit N | --count] WORDS...\n"
    "\n"
    "Searches the notes of the library for the words (case-insensitive; words of three letters or more).\n"
    "  --library DIR    library root (default: the program's own library)\n"
    "  --limit N        how many notes to show, best first, each with the text around its first hit (6)\n"
    "  --count          every note that holds a word, as \"path:count\", best first, without text\n";

} // namespace

// Reads all arguments before searching, so options and words may come in any order. The status is
// 2 for a command line it cannot use, 1 when the default library root cannot be found, and 0 after
// a search, even one without hits.
int search_command(const std::vector<std::string>& args) {
    std::filesystem::path root;
    std::size_t limit = 6;
    bool count = false;
    std::vector<std::string> words;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Tested ahead of both branches so that their ++i stays inside args. Only the end of the
        // list is noticed: in "--library --count" the second argument becomes the folder.
        if ((a == "--library" || a == "--limit") && i + 1 >= args.size()) {
            std::cerr << "orvant-search: " << a << " needs a value\n" << USAGE;
            return 2;
        }
        if (a == "--library") {
            root = args[++i];
        } else if (a == "--limit") {
            const std::string& n = args[++i];
            // Nine digits at most keep the value at or below 999999999, which fits even a 32-bit
            // unsigned long, so stoul cannot throw. Signs and blanks are refused; 0 passes.
            if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos || n.size() > 9) {
                std::cerr << "orvant-search: --limit wants a number, not \"" << n << "\"\n";
                return 2;
            }
            limit = std::stoul(n);
        } else if (a == "--count") {
            count = true;
        } else if (a == "-h" || a == "--help") {
            std::cout << USAGE;
            return 0;
        } else {
            words.push_back(a);
        }
    }
    if (words.empty()) {
        std::cerr << USAGE;
        return 2;
    }
    try {
        // The settings are read only when no root was given; an empty --library value counts as
        // none.
        if (root.empty())
            root = settings::library_root(settings::from_environment());
    } catch (const std::exception& e) {
        std::cerr << "orvant-search: " << e.what() << "\n";
        return 1;
    }
    // The search alone, without the rest of the library's lookups (so the command starts quickly).
    const auto hits =
        detail::keyword_search(root, text::join(words, " "), count ? std::numeric_limits<std::size_t>::max() : limit,
                               count ? detail::Snippet::Skip : detail::Snippet::Make);
    std::string out;
    for (const auto& hit : hits) {
        // The walk joins names onto the root, so the path below it is lexical (no calls per note).
        const auto below = hit.path.lexically_relative(root);
        // lexically_relative gives an empty path when it cannot express the note relative to the
        // root; the full path is shown then.
        const std::string path = (below.empty() ? hit.path : below).string();
        if (count)
            out += path + ":" + std::to_string(hit.score) + "\n";
        else
            out += path + " (" + std::to_string(hit.score) + ")\n    " + hit.snippet + "\n";
    }
    // The length is passed explicitly, so a null byte in a snippet does not cut the output short.
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

} // namespace orvant::study_library
