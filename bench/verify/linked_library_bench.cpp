// The Scripture and citation checks on two libraries: a plain one (made by an earlier starter-library
// import) and a linked one (verse block identifiers, the translators' italics as emphasis). Quotations
// of a few hundred verses spread over the Bible, word for word, from memory (a word changed) and cut
// short, each in a paragraph citing its reference, are checked against both; the reports must be the
// same. Prints how many reports matched and the seconds each library took.
//
//   linked_library_bench PLAIN_LIBRARY LINKED_LIBRARY [verses]     (default 400)

#include "core/json_text.h"
#include "core/text.h"
#include "verify/orvant_verify.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace orvant;
namespace fs = std::filesystem;

namespace {

const char* BOOKS[] = {"Genesis",  "Exodus", "Deuteronomy", "Ruth",      "1 Samuel", "Job",   "Psalms",
                       "Proverbs", "Isaiah", "Jeremiah",    "Daniel",    "Matthew",  "Mark",  "Luke",
                       "John",     "Acts",   "Romans",      "Galatians", "Hebrews",  "James", "Revelation"};

struct Draft {
    std::string text;
    std::string source; // the verses quoted, as the citation check's source
};

std::vector<Draft> drafts(verify::ChapterStore& plain, std::size_t verses) {
    std::vector<Draft> out;
    Draft current;
    for (std::size_t n = 0, made = 0; made < verses && n < verses * 20; ++n) {
        const char* book = BOOKS[n % std::size(BOOKS)];
        const int chapter = 1 + static_cast<int>((n * 7) % 12);
        const int verse = 1 + static_cast<int>((n * 5) % 15);
        const std::string reference = std::string(book) + " " + std::to_string(chapter) + ":" + std::to_string(verse);
        std::string text = plain.kjv_text(reference);
        if (text.empty())
            continue;
        auto words = text::split(text, " ");
        std::string quote = text;
        if (made % 3 == 1 && words.size() > 4) {
            words[words.size() / 2] = "surely";
            quote = text::join(words, " ");
        } else if (made % 3 == 2 && words.size() > 6) {
            words.resize(words.size() / 2);
            quote = text::join(words, " ");
        }
        current.text += "As the Scripture says, \"" + quote + "\" (" + reference + "). We take it to heart.\n\n";
        current.source += text + "\n";
        if (++made % 20 == 0) {
            out.push_back(std::move(current));
            current = {};
        }
    }
    if (!current.text.empty())
        out.push_back(std::move(current));
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: linked_library_bench PLAIN_LIBRARY LINKED_LIBRARY [verses]\n");
        return 2;
    }
    const fs::path plain_root = argv[1], linked_root = argv[2];
    const std::size_t verses = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 400;
    verify::ChapterStore plain({plain_root / "Bible" / "KJV", plain_root / "no-program-copy"});
    verify::ChapterStore linked({linked_root / "Bible" / "KJV", linked_root / "no-program-copy"});
    const auto work = drafts(plain, verses);
    std::size_t same = 0, reports = 0;
    double plain_seconds = 0, linked_seconds = 0;
    for (const auto& d : work) {
        auto time = [](auto fn, double& seconds) {
            const auto t0 = std::chrono::steady_clock::now();
            auto result = fn();
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            return result;
        };
        const std::string a =
            time([&] { return json_text::store(verify::verify_scripture(d.text, "KJV", plain)); }, plain_seconds);
        const std::string b =
            time([&] { return json_text::store(verify::verify_scripture(d.text, "KJV", linked)); }, linked_seconds);
        const std::string c =
            time([&] { return json_text::store(verify::verify_citations(d.text, d.source, plain)); }, plain_seconds);
        const std::string e =
            time([&] { return json_text::store(verify::verify_citations(d.text, d.source, linked)); }, linked_seconds);
        reports += 2;
        same += (a == b) + (c == e);
        if (a != b || c != e)
            std::printf("differs:\n%s\n", d.text.substr(0, 300).c_str());
    }
    std::printf("%zu drafts, %zu verses quoted: %zu of %zu reports identical\n", work.size(), verses, same, reports);
    std::printf("plain library %.3f s, linked library %.3f s, ratio %.2f\n", plain_seconds, linked_seconds,
                plain_seconds > 0 ? linked_seconds / plain_seconds : 0.0);
    return same == reports ? 0 : 1;
}
