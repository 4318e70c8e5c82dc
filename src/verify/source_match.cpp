/*
 * Finds where a manuscript draws on labelled research and reports the hits as JSON annotations.
 * The two passes begin alike, cutting the research into blocks tied to the caller's labels; one
 * then compares whole sentences through an index of three-word runs, the other looks for quoted
 * spans inside the blocks once cited Scripture has been set aside. Comparison runs on normalised
 * text, while byte offsets lead back to the original wording for output. Anchor lookup stands
 * apart from both and goes from exact search to folded characters to runs of words. No state
 * outlives a call except the compiled patterns.
 */
#include "verify/source_match.h"

#include "core/regex.h"
#include "core/text.h"
#include "verify/orvant_verify.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

namespace orvant::verify {

using namespace detail;

namespace {

// A manuscript sentence or a source sentence closer than this to another is a paraphrase of it.
constexpr double PARAPHRASE = 0.75;
// A direct quotation this close to a source is a quotation of it.
constexpr double QUOTATION = 0.9;
// sentences_of drops anything with fewer normalised words, on the manuscript side and the research
// side alike, so a five-word sentence neither gets an annotation from source_pass nor serves as
// the source wording in quotation_pass.
constexpr std::size_t MIN_WORDS = 6;

struct Block {
    std::string label;
    std::string citation; // the "[CITATION — ...]" text, when the block has one
    std::string body;
};

std::set<std::string> word_set(std::string_view normalised) {
    std::set<std::string> out;
    for (auto& w : text::split_ws(normalised))
        out.insert(std::move(w));
    return out;
}

// The used label a block head names: the one whose words the head holds most of (at least 60 percent),
// the earlier on a tie.
std::optional<std::string> label_of(std::string_view head, const std::vector<std::string>& labels) {
    const auto head_words = word_set(_norm(head));
    // The comparison below is strict, so this start value lets a share of 0.6 through: three of
    // five label words pass, four of seven (about 0.571) do not. A later label with an equal share
    // does not replace the first.
    double best = 0.59;
    std::optional<std::string> found;
    for (const auto& label : labels) {
        const auto words = word_set(_norm(label));
        // A label that normalises to nothing would make the share a division by zero.
        if (words.empty())
            continue;
        std::size_t held = 0;
        for (const auto& w : words)
            held += head_words.count(w);
        const double share = static_cast<double>(held) / static_cast<double>(words.size());
        if (share > best) {
            best = share;
            found = label;
        }
    }
    return found;
}

// Walks the lines once with one block in hand: a section head files the block before it and starts
// the next, other lines are added to its body. Blocks come out in research order, and the same
// label may head several.
std::vector<Block> blocks_of(std::string_view research, const std::vector<std::string>& labels) {
    static const Regex head_re(R"(^(?:\[([A-Z][A-Z ]+ \x{2014} [^\n]*)\]|##\s+([^\n]+))$)");
    static const Regex citation_re(R"(^\[CITATION \x{2014} ([^\n]*)\]$)");
    std::vector<Block> blocks;
    Block current;
    bool open = false; // text before the first head belongs to no block
    auto close = [&] {
        // A section without a label is still opened, so that its lines do not run into the
        // previous source's body, and is dropped here.
        if (open && !current.label.empty())
            blocks.push_back(std::move(current));
        current = Block{};
        open = false;
    };
    for (const auto& line : text::split_lines(research)) {
        const std::string stripped = text::strip(line);
        // Must come before the head test: a citation line also fits the bracketed form of head_re
        // and would start a new section. A citation seen before the first head is lost when that
        // head calls close.
        if (auto c = citation_re.match(stripped)) {
            current.citation = c->str(1);
            continue;
        }
        if (auto h = head_re.match(stripped); h && !stripped.starts_with("###")) {
            const std::string head = h->matched(1) ? h->str(1) : h->str(2);
            auto label = label_of(head, labels);
            // A note's own "## Romans 8" inside a section is part of it; a section's head names its
            // source ("Commentary — ...") or is the Scripture section.
            const bool section =
                h->matched(1) || label || text::contains(head, " \u2014 ") || head.starts_with("Scripture");
            if (section) {
                close();
                open = true;
                current.label = label.value_or("");
                continue;
            }
        }
        if (open)
            current.body += line + "\n";
    }
    close();
    return blocks;
}

// Offsets count from the start of the text handed to sentences_of, so they may be applied to that
// same string alone: the manuscript or one block's body.
struct Sentence {
    std::size_t start = 0; // bytes
    std::size_t end = 0;
    std::string norm;
    std::vector<std::string> words;
};

// Sentences end at ".", "!", "?" (with any closing quotes or brackets) or a line break.
std::vector<Sentence> sentences_of(std::string_view text) {
    // A full stop ends a sentence even in an abbreviation: "See Rom. 5:8 for this" gives "See
    // Rom." and "5:8 for this", and pieces that short then fall to the word minimum.
    static const Regex re(R"([^\n.!?]+(?:[.!?]+["'\x{201d}\x{2019})\]]*|$))", Regex::Multiline);
    std::vector<Sentence> out;
    for (const auto& m : re.find_all(text)) {
        std::size_t start = m.start(), end = m.end();
        // Order matters in the next three loops: indentation hides a list mark, and the mark hides
        // the space after it, so "  - Grace" needs each in turn.
        while (start < end && (text[start] == ' ' || text[start] == '\t' || text[start] == '\r'))
            ++start;
        // list marks and headings are not part of the sentence
        while (start < end && (text[start] == '-' || text[start] == '*' || text[start] == '#' || text[start] == '>'))
            ++start;
        while (start < end && text[start] == ' ')
            ++start;
        while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r'))
            --end;
        Sentence s;
        s.start = start;
        s.end = end;
        s.norm = _norm(text.substr(start, end - start));
        s.words = text::split_ws(s.norm);
        if (s.words.size() >= MIN_WORDS)
            out.push_back(std::move(s));
    }
    return out;
}

// Six words give four runs of three. Runs are hashed for cheap lookup, and sorting then removing
// equal neighbours makes a repeated run count once per sentence. Writing i + 2 on the left avoids
// wrapping below zero for fewer than three words, which give no runs.
std::vector<std::size_t> shingles(const std::vector<std::string>& words) {
    std::vector<std::size_t> out;
    const std::hash<std::string> hash;
    for (std::size_t i = 0; i + 2 < words.size(); ++i)
        out.push_back(hash(words[i] + ' ' + words[i + 1] + ' ' + words[i + 2]));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::string cut_words(std::string_view s, std::size_t n) {
    auto words = text::split_ws(s);
    if (words.size() <= n)
        return text::collapse_ws(s);
    words.resize(n);
    return text::join(words, " ") + " \u2026";
}

Json annotation(const std::string& resource, std::string anchor, std::string quote, const std::string& citation,
                const char* note) {
    return Json{{"resource", resource},
                {"anchor", std::move(anchor)},
                {"quote", std::move(quote)},
                {"location", citation.empty() ? resource : citation},
                {"note", note}};
}

struct SourceSentence {
    const Block* block;
    Sentence sentence;
    std::vector<std::size_t> shingles;
};

} // namespace

Json source_pass(std::string_view manuscript, std::string_view research, const std::vector<std::string>& labels) {
    Json out = Json::array();
    const auto blocks = blocks_of(research, labels);
    std::vector<SourceSentence> sources;
    std::unordered_map<std::size_t, std::vector<std::size_t>> by_shingle;
    for (const auto& block : blocks)
        for (auto& s : sentences_of(block.body)) {
            SourceSentence src{&block, std::move(s), {}};
            src.shingles = shingles(src.sentence.words);
            // The sentence is stored only after this loop, so the current size is the index it is
            // about to get.
            for (auto h : src.shingles)
                by_shingle[h].push_back(sources.size());
            sources.push_back(std::move(src));
        }
    std::set<std::string> seen;
    for (const auto& sentence : sentences_of(manuscript)) {
        // Only sources that share a run of three words with the sentence are compared.
        std::map<std::size_t, int> shared;
        for (auto h : shingles(sentence.words))
            if (auto it = by_shingle.find(h); it != by_shingle.end())
                for (auto i : it->second)
                    ++shared[i];
        const SourceSentence* best = nullptr;
        double best_score = PARAPHRASE;
        for (const auto& [i, count] : shared) {
            // One shared run is not enough for a comparison. Two runs mean, for example, four
            // words in a row or two separate threes.
            if (count < 2)
                continue;
            const auto& src = sources[i];
            // When one normalised sentence holds the other whole, the score is 1.0 whatever their
            // lengths, and _ratio is not called.
            const bool contained = src.sentence.norm.find(sentence.norm) != std::string::npos ||
                                   sentence.norm.find(src.sentence.norm) != std::string::npos;
            const double score = contained ? 1.0 : _ratio(sentence.norm, src.sentence.norm);
            // The first candidate has to beat PARAPHRASE, so exactly 0.75 is not enough. The map
            // yields sources in research order, and an equal score leaves the earlier one in
            // place.
            if (score > best_score || (score == 1.0 && best_score < 1.0)) {
                best_score = score;
                best = &src;
            }
        }
        if (!best)
            continue;
        std::string anchor(manuscript.substr(sentence.start, sentence.end - sentence.start));
        if (!seen.insert(best->block->label + "|" + anchor).second)
            continue;
        const std::string& body = best->block->body;
        std::string quote = cut_words(
            std::string_view(body).substr(best->sentence.start, best->sentence.end - best->sentence.start), 60);
        out.push_back(
            annotation(best->block->label, std::move(anchor), std::move(quote), best->block->citation,
                       best_score >= 0.95 ? "Takes the source's own words." : "Closely paraphrases the source."));
    }
    return out;
}

namespace {

// The text made loose for matching, with each loose character's place in the original.
struct Loose {
    std::u32string text;
    std::vector<std::size_t> from; // byte where each character begins
    std::vector<std::size_t> to;   // byte where it ends
};

// Replaces one character by one, so curly quotes and the various dashes compare equal to plain
// ones once manuscript and anchor have both been through it.
char32_t loosened(char32_t c) {
    switch (c) {
    case U'\u2018':
    case U'\u2019':
    case U'\u201a':
    case U'\u201b':
    case U'\u2032':
    case U'`':
        return U'\'';
    case U'\u201c':
    case U'\u201d':
    case U'\u201e':
    case U'\u201f':
    case U'\u2033':
        return U'"';
    case U'\u2010':
    case U'\u2011':
    case U'\u2012':
    case U'\u2013':
    case U'\u2014':
    case U'\u2015':
    case U'\u2212':
        return U'-';
    default:
        return c;
    }
}

Loose loose_of(std::string_view s) {
    Loose out;
    bool gap = false;
    std::size_t gap_from = 0;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = 1;
        const auto b = static_cast<unsigned char>(s[i]);
        if (b >= 0xF0)
            len = 4;
        else if (b >= 0xE0)
            len = 3;
        else if (b >= 0xC0)
            len = 2;
        len = std::min(len, s.size() - i);
        const std::u32string cps = text::to_u32(s.substr(i, len));
        const char32_t c = cps.empty() ? U' ' : cps[0];
        if (text::is_space(c)) {
            if (!gap)
                gap_from = i;
            gap = true;
        } else {
            // White space is written only when a further character follows, so a run becomes one
            // space and none stands at either end. Its span covers the whole run: with three
            // blanks between "a" and "b" it goes from byte 1 to byte 4.
            if (gap && !out.text.empty()) {
                out.text.push_back(U' ');
                out.from.push_back(gap_from);
                out.to.push_back(i);
            }
            gap = false;
            // Lower-casing may turn one character into several; each of them then carries the byte
            // span of the original, so a match can still be cut out of the manuscript.
            const std::u32string lowered = text::to_u32(text::lower(text::from_u32(std::u32string(1, loosened(c)))));
            for (char32_t l : lowered) {
                out.text.push_back(l);
                out.from.push_back(i);
                out.to.push_back(i + len);
            }
        }
        i += len;
    }
    return out;
}

} // namespace

std::string locate_anchor(std::string_view anchor, std::string_view manuscript) {
    const std::string wanted = text::strip(anchor);
    if (wanted.empty())
        return {};
    if (manuscript.find(wanted) != std::string_view::npos)
        return wanted;
    const Loose text = loose_of(manuscript);
    const Loose a = loose_of(wanted);
    if (a.text.empty())
        return {};
    if (auto at = text.text.find(a.text); at != std::u32string::npos) {
        const std::size_t from = text.from[at], to = text.to[at + a.text.size() - 1];
        return std::string(manuscript.substr(from, to - from));
    }
    // A word or two different: the best run of about as many words, at a ratio a changed word or two allows.
    const std::string anchor_norm = _norm(wanted);
    const std::size_t n = text::split_ws(anchor_norm).size();
    // Anchors under four words get no fuzzy search and must have matched above.
    if (n < 4)
        return {};
    struct Word {
        std::size_t from, to;
    };
    std::vector<Word> words;
    {
        static const Regex word_re(R"(\S+)");
        for (const auto& m : word_re.find_all(manuscript))
            words.push_back({m.start(), m.end()});
    }
    // Only runs that begin with one of the anchor's first three words are scored: a word or two changed
    // leaves one of them in place.
    const auto anchor_words = text::split_ws(anchor_norm);
    const std::set<std::string> firsts(anchor_words.begin(), anchor_words.begin() + std::min<std::size_t>(3, n));
    std::vector<std::string> norms;
    norms.reserve(words.size());
    // Normalised once per word, since overlapping runs below read the same words many times. A
    // word that becomes empty keeps its index, so norms and words stay parallel.
    for (const auto& w : words)
        norms.push_back(_norm(manuscript.substr(w.from, w.to - w.from)));
    double best = 0.85;
    std::optional<std::pair<std::size_t, std::size_t>> found;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (!firsts.count(norms[i]))
            continue;
        // Tries runs from two words shorter to two longer than the anchor: for six words, lengths
        // four to eight, cut off at the manuscript's end.
        for (std::size_t len = n > 2 ? n - 2 : 1; len <= n + 2 && i + len <= words.size(); ++len) {
            const std::size_t last = i + len - 1;
            std::string joined;
            for (std::size_t k = i; k <= last; ++k)
                if (!norms[k].empty())
                    joined += (joined.empty() ? "" : " ") + norms[k];
            const double score = _ratio(joined, anchor_norm);
            if (score > best) {
                best = score;
                found = {words[i].from, words[last].to};
            }
        }
    }
    if (!found)
        return {};
    std::string out(manuscript.substr(found->first, found->second - found->first));
    // Punctuation the anchor does not carry stays out at the ends.
    while (!out.empty() && std::string_view(",;:.!?)\"'").find(out.back()) != std::string_view::npos &&
           !wanted.ends_with(out.back()))
        out.pop_back();
    return out;
}

Json quotation_pass(std::string_view manuscript, std::string_view research, const std::vector<std::string>& labels,
                    ChapterStore& store) {
    Json out = Json::array();
    const auto blocks = blocks_of(research, labels);
    if (blocks.empty())
        return out;
    struct Prepared {
        const Block* block;
        std::string norm;
        WindowText text;
        std::vector<Sentence> sentences;
    };
    std::vector<Prepared> prepared;
    for (const auto& b : blocks) {
        std::string norm = _norm(b.body);
        // Built while norm still holds its text; the next line moves it away.
        WindowText wt(text::to_u32(norm));
        prepared.push_back(Prepared{&b, std::move(norm), std::move(wt), sentences_of(b.body)});
    }

    std::string scripture;
    std::set<std::string> used;
    for (const auto& occurrence : reference_occurrences(manuscript)) {
        if (!used.insert(occurrence.matched).second)
            continue;
        if (std::string verses = _norm(store.kjv_text(occurrence.matched)); !verses.empty())
            scripture += (scripture.empty() ? "" : " ") + verses;
    }
    const WindowText scripture_text(text::to_u32(scripture));

    std::set<std::string> seen;
    for (const auto& span : quoted_spans(manuscript)) {
        if (text::split_ws(span.inner).size() < 5)
            continue;
        const std::string q = _norm(span.inner);
        if (q.empty())
            continue;
        // The limit is looser than QUOTATION, so a verse quoted with slips still counts as
        // Scripture and is not credited to a commentary that quotes the same verse.
        if (!scripture.empty() && _reaches(q, scripture, scripture_text, 0.72))
            continue;
        const Prepared* best = nullptr;
        double best_score = QUOTATION;
        for (const auto& p : prepared) {
            double score = 0;
            if (p.norm.find(q) != std::string::npos)
                score = 1.0;
            else if (_reaches(q, p.norm, p.text, QUOTATION))
                score = _window_scan(text::to_u32(q), p.text).score;
            if (score > best_score || (score == 1.0 && !best)) {
                best_score = score;
                best = &p;
            }
            // Nothing can beat 1.0, so the first block in research order that holds the quotation
            // whole wins.
            if (score == 1.0)
                break;
        }
        if (!best)
            continue;
        if (!seen.insert(best->block->label + "|" + span.inner).second)
            continue;
        // The source's own words: the sentence of the block closest to the quotation.
        std::string quote = span.inner;
        // The quotation's own words stay as the quote when no sentence scores above zero, as with
        // a block whose sentences are all under the word minimum.
        double closest = 0;
        for (const auto& s : best->sentences) {
            // The block as a whole may hold a quotation that runs across two sentences; then
            // neither holds it and the ratio picks the nearer.
            const bool holds = s.norm.find(q) != std::string::npos;
            const double r = holds ? 1.0 : _ratio(q, s.norm);
            if (r > closest) {
                closest = r;
                quote = cut_words(std::string_view(best->block->body).substr(s.start, s.end - s.start), 60);
            }
        }
        out.push_back(annotation(best->block->label, span.inner, std::move(quote), best->block->citation,
                                 best_score >= 1.0 ? "Quotes the source word for word."
                                                   : "Quotes the source closely — check the exact wording."));
    }
    return out;
}

} // namespace orvant::verify
