#include "core/text.h"
#include "verify/orvant_verify.h"
#include "verify/positions.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

namespace orvant::verify {

using namespace detail;

namespace {

const Regex& DQUOTE_RE() {
    static const Regex re("[\"\u201c]([^\"\u201c\u201d\\n]{8,400}?)[\"\u201d]");
    return re;
}

const Regex& ATTR_AFTER() {
    static const Regex re("^\\s*(?:\\(([^)]{2,80})\\)|\\[(\\d{1,3})\\]|[\u2014-]\\s*([A-Z][A-Za-z.''\\- ]{2,60}))");
    return re;
}

const Regex& ATTR_BEFORE() {
    static const Regex re("([A-Z][A-Za-z.''\\-]+(?:\\s+[A-Z][A-Za-z.''\\-]+){0,3})\\s+"
                          "(?:writes|wrote|says|said|notes|noted|observes|observed|argues|put it|comments)"
                          "\\s*[,:]?\\s*$");
    return re;
}

} // namespace

std::string detail::_norm(std::string_view text) {
    // Only a-z and 0-9 survive and everything else becomes white space that is then collapsed, so the
    // result is the runs of those characters joined by single blanks.
    std::string out;
    out.reserve(text.size());
    bool gap = false;
    auto take = [&](char c) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            if (gap && !out.empty())
                out.push_back(' ');
            gap = false;
            out.push_back(c);
        } else {
            gap = true;
        }
    };
    // ASCII is lower-cased in place; each run of other characters goes through the full case mapping,
    // which can give ASCII letters (the Kelvin sign gives k). The one mapping that looks beyond its
    // character, a final sigma, gives a letter outside a-z either way.
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) < 0x80) {
            take(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80)
            ++end;
        for (char l : text::lower(text.substr(i, end - i)))
            take(l);
        i = end;
    }
    return out;
}

std::vector<QuotedSpan> quoted_spans(std::string_view text) {
    std::vector<QuotedSpan> spans;
    CodePointCounter cp(text);
    for (const Match& m : DQUOTE_RE().find_all(text)) {
        const std::size_t start = cp.at(m.start());
        spans.push_back(QuotedSpan{text::strip(m.view(1)), start, cp.at(m.end())});
    }
    return spans;
}

namespace {

// Three decimals: the correctly rounded decimal of the exact binary value, read back.
double round3(double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", x);
    return std::strtod(buf, nullptr);
}

std::size_t word_count(std::string_view s) {
    return text::split_ws(s).size();
}

Json scripture_result(const std::string& ref, const char* status, const std::string& quoted, const std::string& kjv,
                      const std::string& anchor, const char* note, Json score) {
    return Json{{"ref", ref},       {"status", status}, {"quoted", quoted},         {"kjv", kjv},
                {"anchor", anchor}, {"note", note},     {"score", std::move(score)}};
}

} // namespace

Json verify_scripture(std::string_view text, std::string_view translation, ChapterStore& store) {
    const auto spans = quoted_spans(text);
    // Each span's normalised text, made once for every reference it is compared with; empty for spans
    // of fewer than four words, which are never compared (nor are those that normalise to nothing:
    // their verdict is "no").
    struct Normalised {
        std::string text;
        std::u32string code_points;
    };
    std::vector<Normalised> normalised(spans.size());
    for (std::size_t n = 0; n < spans.size(); ++n)
        if (word_count(spans[n].inner) >= 4) {
            normalised[n].text = _norm(spans[n].inner);
            normalised[n].code_points = text::to_u32(normalised[n].text);
        }
    const auto occurrences = reference_occurrences(text);
    const bool nkjv = text::upper(translation) == "NKJV";

    Json results = Json::array();
    Json summary = {{"ok", 0}, {"mismatch", 0}, {"unverifiable", 0}, {"reference", 0}, {"not_kjv", 0}};
    std::set<std::string> handled;
    for (const auto& occurrence : occurrences) {
        const std::string ref = canonical_reference_text(occurrence.reference);
        if (!handled.insert(ref).second)
            continue;
        if (nkjv) {
            results.push_back(
                scripture_result(ref, "not-kjv", "", "", occurrence.matched,
                                 "NKJV cannot be verified against the KJV vault \u2014 confirm wording by hand.", 0));
            summary["not_kjv"] = summary["not_kjv"].get<int>() + 1;
            continue;
        }
        const std::string kjv = store.kjv_text(ref);
        if (kjv.empty()) {
            results.push_back(
                scripture_result(ref, "unverifiable", "", "", occurrence.matched, "Not found in the KJV vault.", 0));
            summary["unverifiable"] = summary["unverifiable"].get<int>() + 1;
            continue;
        }
        const std::string kjv_norm = _norm(kjv);

        // Spans starting from 250 characters before the reference to 450 after it; all spans when none.
        std::vector<std::size_t> candidates;
        for (std::size_t n = 0; n < spans.size(); ++n) {
            const bool after_low = spans[n].start + 250 >= occurrence.start;
            const bool before_high = spans[n].start <= occurrence.end + 450;
            if (after_low && before_high)
                candidates.push_back(n);
        }
        if (candidates.empty())
            for (std::size_t n = 0; n < spans.size(); ++n)
                candidates.push_back(n);

        const QuotedSpan* kept = nullptr;
        WindowMatch kept_match;
        std::optional<WindowText> kjv_prepared; // at the first candidate
        for (std::size_t n : candidates) {
            if (normalised[n].text.empty())
                continue;
            if (!kjv_prepared)
                kjv_prepared.emplace(text::to_u32(kjv_norm));
            // A "no" is skipped whatever its score, so its score need not be exact.
            const WindowMatch m =
                window_verdict(normalised[n].text, normalised[n].code_points, kjv_norm, *kjv_prepared);
            if (m.verdict == Verdict::No)
                continue;
            if (!kept || m.score > kept_match.score) {
                kept = &spans[n];
                kept_match = m;
            }
        }
        if (!kept) {
            results.push_back(scripture_result(ref, "reference", "", kjv, occurrence.matched,
                                               "Referenced, no direct quotation detected.", 0));
            summary["reference"] = summary["reference"].get<int>() + 1;
        } else if (kept_match.verdict == Verdict::Ok) {
            results.push_back(
                scripture_result(ref, "ok", kept->inner, kjv, kept->inner, "Matches KJV.", round3(kept_match.score)));
            summary["ok"] = summary["ok"].get<int>() + 1;
        } else {
            results.push_back(scripture_result(ref, "mismatch", kept->inner, kjv, kept->inner,
                                               "Quoted wording differs from the KJV \u2014 check before preaching.",
                                               round3(kept_match.score)));
            summary["mismatch"] = summary["mismatch"].get<int>() + 1;
        }
    }
    return Json{{"checked", results.size()}, {"results", std::move(results)}, {"summary", std::move(summary)}};
}

namespace {

// Byte offset of every code point of a text, and of its end: slices near each span then cost no walk from
// the start of the manuscript.
std::vector<std::size_t> code_point_offsets(std::string_view text) {
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            offsets.push_back(i);
    offsets.push_back(text.size());
    return offsets;
}

// The attribution of a quoted span, or absent when neither pattern finds one.
std::optional<std::string> attribution_of(std::string_view text, const std::vector<std::size_t>& offsets,
                                          const QuotedSpan& span) {
    auto slice = [&](std::size_t from, std::size_t to) {
        const std::size_t last = offsets.size() - 1;
        const std::size_t a = offsets[std::min(from, last)];
        return text.substr(a, offsets[std::min(to, last)] - a);
    };
    const std::string_view after = slice(span.end, span.end + 90);
    const std::string_view before = slice(span.start >= 90 ? span.start - 90 : 0, span.start);
    if (auto m = ATTR_AFTER().match(after)) {
        if (m->matched(1))
            return text::strip(m->view(1));
        if (m->matched(2))
            return text::strip("footnote [" + m->str(2) + "]");
        return text::strip(m->view(3));
    }
    if (auto m = ATTR_BEFORE().search(before))
        return text::strip(m->view(1));
    return std::nullopt;
}

// f(0) … f(count - 1), on several threads when the work is large: each call reads about `size`
// characters, and below a few million in all a thread costs more than it saves.
template <typename F> std::vector<char> in_parallel(std::size_t count, std::size_t size, F f) {
    std::vector<char> out(count, 0);
    const std::size_t threads =
        std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, count * size / 4'000'000 + 1});
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t n; (n = next.fetch_add(1)) < count;)
            out[n] = f(n);
    };
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < threads; ++t)
        helpers.emplace_back(work);
    work();
    return out;
}

} // namespace

Json verify_citations(std::string_view text, std::string_view source, ChapterStore& store) {
    Json summary = {{"found", 0}, {"approx", 0}, {"not_found", 0}};
    Json results = Json::array();
    const std::string source_norm = _norm(source);
    if (source_norm.empty())
        return Json{{"checked", 0}, {"results", std::move(results)}, {"summary", std::move(summary)}};
    const std::size_t source_words = word_count(source_norm);
    const std::u32string source32 = text::to_u32(source_norm);

    // The Scripture the manuscript cites: quotations of it belong to the Scripture check.
    std::string scripture;
    std::set<std::string> used;
    for (const auto& occurrence : reference_occurrences(text)) {
        if (!used.insert(occurrence.matched).second)
            continue;
        const std::string verses = _norm(store.kjv_text(occurrence.matched));
        if (verses.empty())
            continue;
        if (!scripture.empty())
            scripture += ' ';
        scripture += verses;
    }

    WindowText scripture_text(text::to_u32(scripture));
    scripture_text.index_phrases();

    // The quotations to judge, in order; whether each is Scripture is asked of all of them at once.
    struct Candidate {
        const QuotedSpan* span;
        std::string attribution;
        std::string quote;
    };
    const auto spans = quoted_spans(text);
    const auto offsets = spans.empty() ? std::vector<std::size_t>{} : code_point_offsets(text);
    std::vector<Candidate> candidates;
    for (const auto& span : spans) {
        if (word_count(span.inner) < 5)
            continue;
        auto attribution = attribution_of(text, offsets, span);
        if (!attribution)
            continue;
        std::string quote = _norm(span.inner);
        if (!quote.empty())
            candidates.push_back(Candidate{&span, std::move(*attribution), std::move(quote)});
    }
    const std::vector<char> scripture_quote =
        scripture.empty() ? std::vector<char>(candidates.size(), 0)
                          : in_parallel(candidates.size(), scripture.size(), [&](std::size_t n) -> char {
                                return _reaches(candidates[n].quote, scripture, scripture_text, 0.72);
                            });

    for (std::size_t n = 0; n < candidates.size(); ++n) {
        if (scripture_quote[n])
            continue;
        const QuotedSpan& span = *candidates[n].span;
        const std::string& quote = candidates[n].quote;
        const std::string& attribution = candidates[n].attribution;

        const char* status;
        const char* note;
        double score;
        if (source_norm.find(quote) != std::string::npos) {
            status = "found";
            note = "Verbatim in the provided sources.";
            score = 1.0;
        } else {
            const std::size_t step = source_words < 6000 ? 1 : 2;
            const double best = _window_scan(text::to_u32(quote), source32, step).score;
            score = round3(best);
            if (best >= 0.9) {
                status = "approx";
                note = "Close to the source but not verbatim \u2014 verify exact wording.";
            } else {
                status = "not-found";
                note = "NOT found in the provided vault sources \u2014 do not attribute unless you can confirm it.";
            }
        }
        results.push_back(Json{{"quote", text::cut(span.inner, 240)},
                               {"attribution", attribution},
                               {"status", status},
                               {"where", "provided sources"},
                               {"anchor", text::cut(span.inner, 120)},
                               {"note", note},
                               {"score", score}});
        const char* key = status[0] == 'f' ? "found" : status[0] == 'a' ? "approx" : "not_found";
        summary[key] = summary[key].get<int>() + 1;
    }
    return Json{{"checked", results.size()}, {"results", std::move(results)}, {"summary", std::move(summary)}};
}

} // namespace orvant::verify
