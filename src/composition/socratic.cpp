/*
 * Decides whether a writer's study is complete enough to compose from, and turns that study into
 * two prompts, one asking for follow-up questions and one for the finished piece. The answers
 * arrive as JSON with each call and nothing is kept between calls; fixed tables of stages,
 * questions and labels drive the checks. can_compose walks the stages in table order and hands the
 * free-writing fields to writing_quality. The follow-up path runs from followup_prompt through a
 * model's reply to _parse_followups. The prompt builders do not consult the gate, so a caller that
 * wants it kept has to ask can_compose first.
 */
#include "composition/socratic.h"

#include "core/error.h"
#include "core/text.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace orvant::composition {

namespace {

// White space alone counts as blank, so an answer of a few spaces is treated as not given.
bool is_blank(std::string_view s) {
    return text::strip(s).empty();
}

bool is_depth_stage(std::string_view stage) {
    return std::find(DEPTH_STAGES.begin(), DEPTH_STAGES.end(), stage) != DEPTH_STAGES.end();
}

// Spells out the counts held in COUNT_WORDS and falls back to digits for others: 2 gives "two", 4
// gives "4".
std::string count_word(std::size_t n) {
    auto it = COUNT_WORDS.find(n);
    return it != COUNT_WORDS.end() ? it->second : std::to_string(n);
}

// Returns a reference, so the fallback is a static empty string that outlives the call; a local
// one would dangle.
const std::string& label_of(const Labels& labels, std::string_view id) {
    static const std::string none;
    auto it = labels.find(id);
    return it != labels.end() ? it->second : none;
}

// An unknown stage yields a static empty list, so callers can loop over the result without a
// separate test.
const std::vector<Question>& questions_of(std::string_view stage) {
    static const std::vector<Question> none;
    auto it = QUESTIONS.find(stage);
    return it != QUESTIONS.end() ? it->second : none;
}

// True when every word equals the one n places before it.
bool repeats_with_period(const std::vector<std::string>& words, std::size_t n) {
    // Starts at n so that i - n stays in range. A last round cut short still matches: "a b a b a"
    // has period 2. With n at or above the word count nothing is compared and the answer is true,
    // which is why the caller stops at half the words.
    for (std::size_t i = n; i < words.size(); ++i)
        if (words[i] != words[i - n])
            return false;
    return true;
}

// "[a-z']+", applied to lower-cased text.
const Regex& WORDS() {
    static const Regex re("[a-z']+");
    return re;
}

// The area's noun; "message" for any other area.
std::string _noun(std::string_view area) {
    auto it = NOUN.find(area);
    return it != NOUN.end() ? it->second : "message";
}

// The words of the text as the engine sees them (lower-cased runs of WORDS).
std::vector<std::string> _words(std::string_view text) {
    // Lower-casing comes first because the pattern has no capitals; "Grace" would otherwise come
    // out as "race".
    std::string lowered = text::lower(text);
    std::vector<std::string> words;
    for (const auto& m : WORDS().find_all(lowered))
        words.push_back(m.str());
    return words;
}

} // namespace

// Uses the same pattern as _words, so digits add nothing and an apostrophe does not split: "John
// 3:16" is one word and so is "don't".
std::size_t _word_count(std::string_view text) {
    return WORDS().find_all(text::lower(text)).size();
}

std::vector<Question> core_questions(std::string_view stage, std::string_view area) {
    // A copy, because the shared table must keep its "{noun}" marks for later calls with another
    // area.
    std::vector<Question> out = questions_of(stage);
    const std::string noun = _noun(area);
    for (auto& q : out)
        q.q = text::replace_all(q.q, "{noun}", noun);
    return out;
}

// Applies its tests in turn and returns at the first that fails, so length is settled before
// wording: one word repeated over 50 characters is "too_short", not "needs_own_words".
std::pair<bool, std::optional<std::string>> writing_quality(std::string_view raw) {
    const std::string t = text::strip(raw);
    // Length is measured in code points, not bytes, so accented letters and curly quotes do not
    // help a short text reach the minimum.
    const std::u32string cps = text::to_u32(t);
    if (cps.size() < MIN_WRITE_CHARS)
        return {false, "too_short"};

    const std::vector<std::string> words = _words(t);
    // Blanks and punctuation belong to the total, so a text of 120 code points needs at least 66
    // letters (0.55 x 120).
    const auto letters = static_cast<double>(std::count_if(cps.begin(), cps.end(), text::is_alpha));
    if (letters < MIN_LETTER_SHARE * static_cast<double>(cps.size()))
        return {false, "needs_own_words"};

    std::set<std::string_view> distinct(words.begin(), words.end());
    if (distinct.size() < MIN_UNIQUE_WORDS)
        return {false, "needs_own_words"};

    // Only words outside STOPWORDS are counted, but the cap is a share of all the words. With 40
    // words the cap is 12: a content word may appear 12 times and fails at 13.
    std::unordered_map<std::string_view, std::size_t> counts;
    for (const auto& w : words)
        if (!STOPWORDS.contains(w))
            ++counts[w];
    const double cap = MAX_REPEAT_SHARE * static_cast<double>(words.size());
    for (const auto& [word, n] : counts)
        if (static_cast<double>(n) > cap)
            return {false, "needs_own_words"};

    // Half the word count is the largest period that leaves two full rounds. Twenty words pasted
    // twice give 40 words, so longest is 20 and n = 20 catches the copy.
    const std::size_t longest = std::min(words.size() / 2, MAX_REPEAT_PERIOD);
    for (std::size_t n = 1; n <= longest; ++n)
        if (repeats_with_period(words, n))
            return {false, "needs_own_words"};

    return {true, std::nullopt};
}

// Gathers a message for each shortfall instead of stopping at the first, so the writer sees the
// whole list at once, in stage order.
std::pair<bool, std::vector<std::string>> can_compose(const Json& state) {
    const Json answers = json_text::get_object(state, "answers");
    std::vector<std::string> blockers;

    for (const auto& stage : STAGES) {
        const std::string& label = label_of(STAGE_LABELS, stage);
        const auto& questions = questions_of(stage);

        // These fields skip the blank test below: an empty one comes back from writing_quality as
        // "too_short" and gets the length message.
        if (stage == "your_words") {
            for (const auto& q : questions) {
                const auto [ok, reason] = writing_quality(json_text::get_string(answers, q.id));
                if (ok)
                    continue;
                const std::string& field = label_of(FIELD_LABELS, q.id);
                if (reason == "too_short")
                    blockers.push_back(label + ": " + field + " needs at least " + std::to_string(MIN_WRITE_CHARS) +
                                       " characters of your own words.");
                else
                    blockers.push_back(label + ": " + field +
                                       " needs your own words - a few real sentences about what you found.");
            }
            continue;
        }

        std::vector<const Question*> blank;
        for (const auto& q : questions)
            if (is_blank(json_text::get_string(answers, q.id)))
                blank.push_back(&q);
        // A single blank is named by its field label; two or more are only counted, as in "two
        // questions are still blank".
        if (blank.size() == 1)
            blockers.push_back(label + ": one question is still blank - " + label_of(FIELD_LABELS, blank[0]->id) + ".");
        else if (blank.size() > 1)
            blockers.push_back(label + ": " + count_word(blank.size()) + " questions are still blank.");

        if (!is_depth_stage(stage))
            continue;
        // Blank answers are passed over because they were reported above; otherwise one gap would
        // draw two messages. Seven words are held back, eight pass.
        for (const auto& q : questions) {
            const std::string a = text::strip(json_text::get_string(answers, q.id));
            if (!a.empty() && _word_count(a) < MIN_DEPTH_WORDS)
                blockers.push_back(label + ": say a little more about " + label_of(FIELD_LABELS, q.id) +
                                   " - at least " + std::to_string(MIN_DEPTH_WORDS) + " words.");
        }
    }
    return {blockers.empty(), blockers};
}

std::string followup_prompt(std::string_view stage, std::string_view area, const Json& answers) {
    std::vector<std::string> lines;
    lines.push_back("You are a wise homiletics mentor using the Socratic method with a " + _noun(area) + " writer.");
    lines.push_back("Stage: " + std::string(stage) + ". Their answers so far:");
    for (const auto& q : core_questions(stage, area)) {
        const std::string a = json_text::get_string(answers, q.id);
        if (!a.empty())
            lines.push_back("- " + q.q + " -> " + a);
    }
    lines.emplace_back();
    lines.emplace_back("Ask at most 2 short follow-up questions that push THEIR thinking deeper. Never answer for "
                       "them, never suggest content - only ask. Return a JSON array of question strings, nothing "
                       "else.");
    return text::join(lines, "\n");
}

std::string compose_prompt(const Json& state, std::string_view research, std::optional<std::pair<int, int>> budget) {
    const std::string noun = _noun(json_text::get_string(state, "area", "sermon"));
    std::vector<std::string> lines = {
        "Compose a complete " + noun + " FROM THE AUTHOR'S OWN STUDY BELOW.",
        "RULES:",
        "1. The author's interpretation is the backbone - do not replace it with your own.",
        "2. Quote the author's 'main_point' and 'my_story' texts verbatim - word for word, exactly as written, woven "
        "naturally into the piece. Never paraphrase them and never alter their tense, numbers, durations, or names "
        "(if the author wrote 'For two years', it stays 'For two years' - not 'Two years ago').",
        "3. Cover the WHOLE passage: expound every verse of the range named in [passage], in order, all the way "
        "through the final verse - do not stop early. Draw on EVERY answer of the study, including [stands_out] "
        "(what stood out to the author) and [resistance] (where the hearers may struggle) - each answer should "
        "visibly shape the piece.",
        "4. Ground Scripture claims only in the research provided; never invent quotations. Quote Scripture "
        "word-for-word from the Scripture text supplied.",
        "5. Output ONLY the words meant to be spoken aloud. No meta commentary, no notes about how the piece was "
        "built, no reference to 'the author' or 'the study', and no opening attribution or 'Built from...' line. "
        "Begin with the title line, then the piece itself.",
    };
    // The number 6 is written by hand to follow the five fixed rules, so adding a rule above means
    // changing it here. A budget of (600, 900) asks for "600-900 words" and forbids stopping short
    // of 600.
    if (budget) {
        const std::string lo = std::to_string(budget->first);
        const std::string hi = std::to_string(budget->second);
        lines.push_back("6. Length: write a finished piece of " + lo + "-" + hi +
                        " words. Develop every movement fully - exposition, illustration, application - and do not "
                        "stop short of " +
                        lo + " words.");
    }
    lines.emplace_back();
    lines.emplace_back("=== AUTHOR'S STUDY ===");
    const Json answers = json_text::get_object(state, "answers");
    // Walks the members of the JSON object, not the question table, so order and ids are the
    // object's own. The is_string test has to come first because get_ref throws on a value of
    // another type.
    for (const auto& [id, value] : answers.items()) {
        if (value.is_string() && !is_blank(value.get_ref<const std::string&>()))
            lines.push_back("[" + id + "] " + value.get<std::string>());
    }
    lines.emplace_back();
    lines.emplace_back("=== RESEARCH ===");
    lines.push_back(research.empty() ? std::string("(none provided)") : std::string(research));
    return text::join(lines, "\n") + "\n";
}

namespace {

// False for an empty array and for one of numbers only, which keeps a "[1]" in prose from being
// taken for the list.
bool holds_a_question(const Json& array) {
    return std::any_of(array.begin(), array.end(), [](const Json& item) { return item.is_string(); });
}

// The array when a parsed value reads as a list of questions, else null.
Json question_array(std::optional<Json> parsed) {
    if (parsed && parsed->is_array() && holds_a_question(*parsed))
        return std::move(*parsed);
    return nullptr;
}

} // namespace

std::vector<std::string> _parse_followups(std::string_view reply) {
    const auto first_open = reply.find('[');
    const auto last_close = reply.rfind(']');
    if (first_open == std::string_view::npos || last_close == std::string_view::npos || last_close < first_open)
        throw OrvantError("follow-up reply holds no JSON array: \"" + text::preview(reply, 200) + "\"");
    // From the first "[" to the last "]" first; when prose around the array holds brackets of its own
    // ("see note [1]"), the first array, from each "[" in turn, that reads as a list of questions.
    Json parsed = json_text::parse(reply.substr(first_open, last_close - first_open + 1)).value_or(nullptr);
    // In 'see note [1]: ["Why?"]' the wide cut does not parse, "[1]" holds no string, and the next
    // "[" gives the list.
    for (auto open = first_open; !parsed.is_array() && open != std::string_view::npos; open = reply.find('[', open + 1))
        parsed = question_array(json_text::value_at(reply, open));
    if (!parsed.is_array())
        throw OrvantError("follow-up reply is not a JSON array: \"" + text::preview(reply, 200) + "\"");
    // An array from the wide cut is not tested for strings, so "[]" gives an empty result, not an
    // error. Members that are not strings are skipped and do not count towards the two.
    std::vector<std::string> questions;
    for (const auto& item : parsed) {
        if (item.is_string())
            questions.push_back(item.get<std::string>());
        if (questions.size() == 2)
            break;
    }
    return questions;
}

} // namespace orvant::composition
