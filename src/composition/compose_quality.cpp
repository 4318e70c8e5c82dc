/*
 * Checks a composed text against the answers it was written from, and repairs what can be repaired
 * without rewriting. _compose_quality_events drives the pass: it strips the provenance header,
 * puts a lost main point back, and then examines that final text for the user's story, for answers
 * that left no trace and for the sources named in the context. Comparisons of wording go through
 * _norm, so both sides must be normalised before a search. Separate helpers judge a raw draft by
 * its length or as a refusal. The patterns are function-local statics, compiled on first use and
 * shared by later calls.
 */
#include "composition/compose_quality.h"

#include "composition/socratic.h"
#include "core/text.h"

#include <algorithm>

namespace orvant::composition {

namespace {

std::set<std::string, std::less<>> make_stop() {
    std::set<std::string, std::less<>> stop = composition::STOPWORDS;
    stop.insert({"church", "people", "time", "came", "come", "went"});
    return stop;
}

// Spliced into DURATION and NUM_UNIT. The group is non-capturing and closed, so the alternatives
// stay together when joined to other text.
const std::string NUMWORD = "(?:one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve|fifteen|twenty|thirty|"
                            "forty|fifty|sixty|seventy|eighty|ninety|hundred|\\d+)";
const std::string UNIT = "(?:year|month|week|day|decade|hour|minute|morning|night|sunday)s?";

// Words are runs of ASCII letters and apostrophes, so digits and accented letters split them. A
// set, so a repeated word counts once.
std::set<std::string> words_of(std::string_view normalised) {
    std::set<std::string> out;
    for (const auto& m : WORD().find_all(normalised))
        out.insert(m.str());
    return out;
}

// Distinct content words of normalised text: longer than three letters and not stop words.
std::set<std::string> content_tokens(std::string_view normalised) {
    std::set<std::string> out;
    for (auto& w : words_of(normalised))
        if (text::length(w) > 3 && !STOP.contains(w))
            out.insert(w);
    return out;
}

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

// `spans` come from one left-to-right scan, so they are sorted and do not overlap.
bool inside(std::size_t pos, const Spans& spans) {
    // Finds the first span starting after pos; the one before it is the only span that can hold
    // pos. Ends are exclusive: with spans (4,10) and (20,25), 9 is inside and 10 is not.
    auto after = std::upper_bound(spans.begin(), spans.end(), pos,
                                  [](std::size_t p, const auto& span) { return p < span.first; });
    return after != spans.begin() && pos < std::prev(after)->second;
}

// Whether the text before byte `pos` is empty or ends a sentence once trailing white space is set
// aside. Steps back one character at a time rather than copying the prefix for every word.
bool opens_sentence(std::string_view text_in, std::size_t pos) {
    while (pos > 0) {
        std::size_t start = pos - 1;
        // Moves back over UTF-8 continuation bytes (10xxxxxx) to the lead byte, taking at most
        // four bytes, the longest valid sequence.
        while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text_in[start]) & 0xC0) == 0x80)
            --start;
        const std::u32string cp = text::to_u32(text_in.substr(start, pos - start));
        if (cp.size() != 1)
            return false; // a broken sequence: no sentence end
        // A straight quotation mark counts as a sentence end too, so a word just after an opening
        // quote is treated as a sentence opener.
        if (!text::is_space(cp[0]))
            return cp[0] == '.' || cp[0] == '!' || cp[0] == '?' || cp[0] == '"' || cp[0] == '\'';
        pos = start;
    }
    return true;
}

std::string lstrip_char(std::string_view s, char c) {
    const auto i = s.find_first_not_of(c);
    return i == std::string_view::npos ? std::string() : std::string(s.substr(i));
}

std::string rstrip_char(std::string_view s, char c) {
    const auto i = s.find_last_not_of(c);
    return i == std::string_view::npos ? std::string() : std::string(s.substr(0, i + 1));
}

} // namespace

const std::set<std::string, std::less<>> STOP = make_stop();

const Regex& WORD() {
    static const Regex re("[A-Za-z']+");
    return re;
}

namespace {

const Regex& REFUSAL_RE() {
    static const Regex re(
        R"re((i do ?n[o']?t have)\s+(the\s+)?(preceding|prior|previous)\s+text|please provide the (text|passage|source material|notes)\s+(that|to)|research notes (containing|with|needed)|(i (?:cannot|can't|am unable to))\s+continue\b.{0,40}\bwithout\s+(?:the|your|any)?\s*(?:preceding|provided)?\s*(?:text|context|notes|research|passage|document|prompt|input|material)\b|no (?:preceding|prior)\s+(?:text|content|context)\s+(?:was|is)\s+(?:provided|given|available)|^\s*as an ai\b)re",
        Regex::IgnoreCase);
    return re;
}

// \s also matches line breaks, so a match can start on blank lines above the heading;
// ensure_main_point allows for that.
const Regex& SOURCES_HEAD() {
    static const Regex re(R"(^\s*Sources:\s*$)", Regex::Multiline);
    return re;
}

// Takes the lead-in word with the number, so "for thirty years" is one fact. In "for nearly forty
// years" the match starts at "nearly", since a number must follow the lead-in directly.
const Regex& DURATION() {
    static const Regex re(R"(\b(?:for|over|nearly|almost|about|after|within)\s+)" + NUMWORD + R"(\s+)" + UNIT + R"(\b)",
                          Regex::IgnoreCase);
    return re;
}

const Regex& NUM_UNIT() {
    static const Regex re(R"(\b)" + NUMWORD + R"(\s+)" + UNIT + R"(\b)", Regex::IgnoreCase);
    return re;
}

} // namespace

const Regex& NUMBER() {
    static const Regex re(R"(\b\d+(?:[.,]\d+)?\b)");
    return re;
}

namespace {

const Regex& CAPWORD() {
    static const Regex re(R"(\b[A-Z][a-z]{2,}\b)");
    return re;
}

const Regex& BUILT_LINE() {
    static const Regex re(R"(^built from (your|the author|the preacher|the writer|my)[^\n]{0,24}study)",
                          Regex::IgnoreCase);
    return re;
}

// Matches the start of a line, not the whole of it: "Audience: young families" passes as a label
// line. Used only for lines below a provenance header.
const Regex& META_LINE() {
    static const Regex re(R"(^(passage|audience|occasion|foundation|observation|interpretation|application|)"
                          R"(your words|main point|my story|stands out|what stands out|resistance|meaning|context|)"
                          R"(applies)\b)",
                          Regex::IgnoreCase);
    return re;
}

const Regex& BRACKET_LABEL() {
    static const Regex re(R"(^\s*\[([A-Z][A-Z \-]{2,})\s*(?:—|--|-)\s*([^\]\n]+)\])", Regex::Multiline);
    return re;
}

// Level-two headings only: in "### Notes" the third # stands where white space is required.
const Regex& MD_LABEL() {
    static const Regex re(R"(^##\s+(.+)$)", Regex::Multiline);
    return re;
}

} // namespace

// Figures are not words here: "Romans 8" counts as one.
std::size_t word_count(std::string_view text) {
    return WORD().find_all(text).size();
}

// A recognised length wins over the area, and an unknown area falls back to the sermon band. That
// entry must exist in AREA_DEFAULT_BANDS, since at() throws without it.
Band word_budget(std::string_view length, std::string_view area) {
    if (auto it = LENGTH_BANDS.find(text::lower(text::strip(length))); it != LENGTH_BANDS.end())
        return it->second;
    if (auto it = AREA_DEFAULT_BANDS.find(text::lower(text::strip(area))); it != AREA_DEFAULT_BANDS.end())
        return it->second;
    return AREA_DEFAULT_BANDS.at("sermon");
}

bool needs_more(std::string_view body, Band budget) {
    return static_cast<double>(word_count(body)) < CONTINUE_FLOOR * static_cast<double>(budget.first);
}

// The word limit keeps a full draft that merely contains such a phrase from being taken for a
// refusal. Empty text is not a refusal.
bool is_refusal(std::string_view raw) {
    const std::string t = text::strip(raw);
    if (t.empty() || word_count(t) > REFUSAL_MAX_WORDS)
        return false;
    return REFUSAL_RE().test(t);
}

std::string _norm(std::string_view raw) {
    std::string s(raw);
    for (const auto& [from, to] : QUOTE_MAP)
        s = text::replace_all(s, from, to);
    for (const char* dash : {"\u2014", "\u2013", "\u2026"})
        s = text::replace_all(s, dash, " ");
    s = text::replace_all(s, "...", " ");
    s = text::replace_all(s, "-", " ");
    return text::lower(text::collapse_ws(s));
}

// An empty main point counts as present, so nothing is asked of a body when there was no answer.
bool main_point_present(std::string_view main_point, std::string_view body) {
    const std::string mp = _norm(main_point);
    return mp.empty() || _norm(body).find(mp) != std::string::npos;
}

// Returns the body and whether the point was inserted. It goes above a Sources heading if there is
// one, otherwise at the end, so that the source list stays last.
std::pair<std::string, bool> ensure_main_point(std::string_view body, std::string_view main_point) {
    const std::string mp = text::strip(main_point);
    if (mp.empty() || main_point_present(mp, body))
        return {std::string(body), false};
    if (auto head = SOURCES_HEAD().search(body)) {
        const std::size_t at = head->start();
        // The match may begin with the blank lines above the heading: one blank line stays, not three.
        std::string_view rest = body.substr(at);
        const auto first_text = rest.find_first_not_of(" \t\r\n\f\v");
        // Cuts after the last line break before the heading's text, which keeps any indentation of
        // the heading. For a match starting "\n\nSources:" the text begins at 2, the last break is
        // at 1, and two characters are dropped.
        if (const auto nl = rest.substr(0, first_text).rfind('\n'); nl != std::string_view::npos)
            rest.remove_prefix(nl + 1);
        return {rstrip_char(body.substr(0, at), '\n') + "\n\n" + mp + "\n\n" + std::string(rest), true};
    }
    return {text::rstrip(body) + "\n\n" + mp + "\n", true};
}

// Collects the details a retelling should keep: durations, counted units, other numbers, then
// capitalised words. The result follows that order of kinds, not the order of the story.
std::vector<std::string> story_facts(std::string_view raw) {
    const std::string story = text::strip(raw);
    std::vector<std::string> found;
    Spans durations, pairs;

    for (const auto& m : DURATION().find_all(story)) {
        found.push_back(m.str());
        durations.emplace_back(m.start(), m.end());
    }
    // "thirty years" also matches within "for thirty years", so matches starting inside a duration
    // are skipped. The plain numbers below are checked against both lists for the same reason: "3
    // weeks" must not also give "3".
    for (const auto& m : NUM_UNIT().find_all(story)) {
        if (inside(m.start(), durations))
            continue;
        found.push_back(m.str());
        pairs.emplace_back(m.start(), m.end());
    }
    for (const auto& m : NUMBER().find_all(story))
        if (!inside(m.start(), durations) && !inside(m.start(), pairs))
            found.push_back(m.str());
    for (const auto& m : CAPWORD().find_all(story)) {
        // A capital at the start of a sentence is no sign of a name, so those words are left out,
        // as are stop words such as "Church".
        if (opens_sentence(story, m.start()) || STOP.contains(text::lower(m.view())))
            continue;
        found.push_back(m.str());
    }

    std::vector<std::string> facts;
    std::set<std::string> seen;
    for (auto& token : found) {
        // Duplicates are judged by normalised form, but the first spelling found is the one
        // returned.
        std::string key = _norm(token);
        if (key.empty() || !seen.insert(key).second)
            continue;
        facts.push_back(std::move(token));
    }
    return facts;
}

bool story_present(std::string_view story, std::string_view body) {
    const std::string s = _norm(story);
    return s.empty() || _norm(body).find(s) != std::string::npos;
}

// Lists the story's facts whose normalised form appears nowhere in the body; an empty result can
// still go with a reworded story.
std::vector<std::string> story_drift(std::string_view story, std::string_view body) {
    if (text::strip(story).empty())
        return {};
    const std::string nbody = _norm(body);
    std::vector<std::string> missing;
    for (auto& fact : story_facts(story))
        if (nbody.find(_norm(fact)) == std::string::npos)
            missing.push_back(std::move(fact));
    return missing;
}

// Finds the paragraph sharing the most distinct content words with the story and returns its start
// and exclusive end in characters, not bytes. On a tie the earliest paragraph wins.
std::optional<std::pair<std::size_t, std::size_t>> find_story_span(std::string_view body, std::string_view story) {
    const std::set<std::string> tokens = content_tokens(_norm(story));
    if (tokens.empty())
        return std::nullopt;

    static const Regex paragraph_break(R"(\n\s*\n)");
    std::size_t pos = 0;
    std::optional<std::pair<std::size_t, std::size_t>> best; // bytes
    std::size_t best_score = 0;
    for (const auto& para : paragraph_break.split(body)) {
        if (text::strip(para).empty())
            continue;
        // The split gives no positions, so each paragraph is looked up from the end of the
        // previous one. Searching from 0 would place a repeated paragraph at its first copy.
        const auto start = body.find(para, pos);
        if (start == std::string_view::npos)
            continue;
        pos = start + para.size();
        std::size_t score = 0;
        for (const auto& w : words_of(_norm(para)))
            score += tokens.contains(w) ? 1 : 0;
        if (!best || score > best_score) {
            best = std::pair{start, pos};
            best_score = score;
        }
    }
    // At least two shared words are needed, or a sixth of the story's tokens if that is more: 30
    // tokens need 5, 12 tokens need 2.
    if (!best || best_score < std::max<std::size_t>(2, tokens.size() / 6))
        return std::nullopt;
    // Matching worked in bytes; both ends are converted here, so text with curly quotes or accents
    // still gives right character offsets.
    const std::size_t start_cp = text::byte_to_cp(body, best->first);
    return std::pair{start_cp, start_cp + text::length(body.substr(best->first, best->second - best->first))};
}

// Removes a leading "built from ... study" line with the blank, bullet and label lines under it.
// Without such a line the text comes back unchanged, leading blank lines included.
std::string strip_provenance(std::string_view text_in) {
    const std::vector<std::string> lines = text::split(text_in, "\n");
    std::size_t i = 0;
    while (i < lines.size() && text::strip(lines[i]).empty())
        ++i;
    if (i == lines.size())
        return std::string(text_in);

    // BUILT_LINE is anchored at the start, so heading marks and emphasis go first: "## **Built
    // from your study:**" is tested as "Built from your study".
    std::string first = text::strip(lstrip_char(lines[i], '#'));
    first = text::strip(rstrip_char(text::strip_chars(first, "*_"), ':'));
    if (!BUILT_LINE().match(first))
        return std::string(text_in);

    static const Regex bullet("^[-*\u2022]\\s");
    for (++i; i < lines.size(); ++i) {
        const std::string s = text::strip(lines[i]);
        if (!s.empty() && !bullet.match(s) && !META_LINE().match(s))
            break;
    }
    std::vector<std::string> rest(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end());
    return lstrip_char(text::join(rest, "\n"), '\n');
}

// One content word of an answer found in the body is enough to cover it, but it must be the same
// word: "forgive" is not met by "forgiveness". Answers with no content words are passed over, not
// reported.
Json uncovered_answers(const Json& answers, std::string_view body) {
    const std::set<std::string> body_words = words_of(_norm(body));
    Json missing = Json::array();
    for (const auto& id : COVERAGE_IDS) {
        const std::string answer = text::strip(json_text::get_string(answers, id));
        if (answer.empty())
            continue;
        const std::set<std::string> tokens = content_tokens(_norm(answer));
        if (tokens.empty())
            continue;
        const bool reached =
            std::any_of(tokens.begin(), tokens.end(), [&](const std::string& t) { return body_words.contains(t); });
        // Each id in COVERAGE_IDS needs an entry in FIELD_LABELS, or at() throws.
        if (!reached)
            missing.push_back({{"id", id}, {"label", composition::FIELD_LABELS.at(id)}});
    }
    return missing;
}

// Bracket labels come before headings, so the cap drops headings first. Repeats are found without
// regard to case, and the first spelling stays.
std::vector<std::string> resource_labels(std::string_view ctx, std::size_t cap) {
    std::vector<std::string> candidates;
    for (const auto& m : BRACKET_LABEL().find_all(ctx)) {
        // The kind's greedy run can swallow the first dash of a "--" separator; it is no part of the name.
        const std::string kind = text::title(text::strip_chars(m.view(1), " -"));
        if (kind == "Citation")
            continue;
        candidates.push_back(kind + ": " + text::strip(m.view(2)));
    }
    for (const auto& m : MD_LABEL().find_all(ctx))
        candidates.push_back(text::strip(m.view(1)));

    std::vector<std::string> labels;
    std::set<std::string> seen;
    for (const auto& candidate : candidates) {
        std::string label = text::collapse_ws(candidate);
        if (label.empty() || labels.size() >= cap || !seen.insert(text::lower(label)).second)
            continue;
        labels.push_back(std::move(label));
    }
    return labels;
}

std::vector<Event> _compose_quality_events(std::string_view body, const Json& answers, std::string_view ctx) {
    std::vector<Event> events;
    Json fidelity = Json::object();

    // The header goes before anything is checked; otherwise an answer echoed there would count as
    // present in the text.
    auto [final_text, spliced] =
        ensure_main_point(strip_provenance(body), text::strip(json_text::get_string(answers, "main_point")));
    if (spliced)
        fidelity["main_point_restored"] = true;
    // Sent whenever the text changed, which includes a removed header with no main point restored.
    if (final_text != body)
        fidelity["body"] = final_text;

    const std::string story = text::strip(json_text::get_string(answers, "my_story"));
    if (!story.empty() && !story_present(story, final_text)) {
        fidelity["story_drift"] = true;
        std::vector<std::string> missing = story_drift(story, final_text);
        if (missing.size() > 8)
            missing.resize(8);
        // Can be empty while story_drift is true, when the story was reworded but its facts
        // survive.
        fidelity["missing"] = missing;
        // The offsets refer to final_text, so they fit the "body" sent above when there is one,
        // and the original body otherwise.
        if (auto span = find_story_span(final_text, story))
            fidelity["story_span"] = Json::array({span->first, span->second});
    }
    if (!fidelity.empty())
        events.emplace_back("fidelity", std::move(fidelity));

    Json uncovered = uncovered_answers(answers, final_text);
    if (!uncovered.empty())
        events.emplace_back("coverage", Json{{"missing", std::move(uncovered)}});

    // Sent even when no labels were found, unlike the two events above, which appear only with
    // something to report.
    events.emplace_back("resources", Json(resource_labels(ctx)));
    return events;
}

} // namespace orvant::composition
