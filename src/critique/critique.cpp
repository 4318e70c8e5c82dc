/*
 * Builds the prompt that asks a model to score a draft, and turns the model's reply into a
 * critique of fixed shape. The two halves are joined only by the JSON layout written at the end of
 * the prompt: parse reads the same keys, so a key renamed in one must be renamed in the other. A
 * caller's rubric is used when it yields at least one name, otherwise the built-in one for the
 * piece type. Nothing is remembered between the calls, so parse does not know which rubric was
 * asked for and cannot check the names or the number of criteria that come back.
 */
#include "critique/critique.h"

#include "core/text.h"

#include <algorithm>
#include <cmath>

namespace orvant::critique {

// The extern declaration in the header gives this constant external linkage; a plain const at
// namespace scope would be visible in this file only.
const std::string_view SYSTEM =
    "You are a seasoned teacher of preaching and Bible teaching who marks students' drafts. You score a draft "
    "honestly against the rubric you are given, one criterion at a time, citing what the draft actually does. You "
    "are warm but exact: a 5 is rare and earned, a 3 is competent, a 1 means the criterion is missing. Every "
    "fix you suggest is one concrete change the writer can make to this draft. Output STRICT JSON only, no prose, "
    "no markdown.";

namespace {

// The initialisers are positional: name, question, then what a 1, a 3 and a 5 look like.
// Reordering the fields of Criterion would silently swap these texts, since all five are strings.
// The strings are built during static initialisation, so rubric_for must not be called from
// another file's static initialiser.
const Criterion FAITHFULNESS{
    "Faithfulness to the text", "Does the piece say what the passage says, in its context, and let it lead?",
    "The passage is a springboard; its meaning is ignored or bent.",
    "The main sense is right, but parts lean on the text for ideas it does not carry.",
    "Every claim grows from the passage read in its context; the hearer could find it in the text."};
const Criterion MAIN_IDEA{"One clear main idea",
                          "Can the whole piece be stated in one sentence, and does everything serve it?",
                          "Several ideas compete; no one could say what it was about.",
                          "A main idea is there but blurs or shares the stage with side points.",
                          "One sentence holds it, it is stated plainly, and each part carries it forward."};
const Criterion STRUCTURE{"Structure and movement",
                          "Does it move from start to finish with clear steps and transitions?",
                          "A string of thoughts with no order; the hearer gets lost.",
                          "The parts are there, but transitions are abrupt or the order sags in the middle.",
                          "Each part leads to the next; the hearer always knows where they are and why."};
const Criterion ILLUSTRATION{"Illustration", "Do stories and images make the truth seen and felt?",
                             "No illustration, or one that distracts from the point.",
                             "Illustrations are present but generic or loosely tied to the point.",
                             "Concrete, fitting images that light up the main idea and stay with the hearer."};
const Criterion APPLICATION{"Application", "Does it show what this truth asks of these hearers this week?",
                            "No application, or only a general call to do better.",
                            "Application is named but abstract or tacked on at the end.",
                            "Specific, grace-shaped steps for real situations of these hearers, woven through."};
const Criterion CLARITY{"Clarity of language", "Is it plain, vivid spoken English, easy to follow by ear?",
                        "Jargon, long tangled sentences, or vague words hide the meaning.",
                        "Mostly clear, with patches of abstraction or technical terms left unexplained.",
                        "Short, concrete, vivid sentences; every term a hearer needs is explained."};
const Criterion RESISTANCE{
    "The hearers' resistance met", "Does it name and answer the doubts and objections the hearers bring?",
    "The hearers' questions and pushback are never acknowledged.", "An objection is mentioned but answered thinly.",
    "The real resistance is named fairly and answered from the text with care."};
const Criterion LENGTH{"Length for the occasion", "Is it the right length and weight for where it will be used?",
                       "Far too long or too short for the occasion; parts would be lost.",
                       "Roughly right, with stretches to trim or thin places to fill.",
                       "Sized to the occasion; nothing padded, nothing the hearer needs left out."};
const Criterion DISCUSSION{"Questions that teach",
                           "Do its questions and activities help learners discover the text for themselves?",
                           "No questions, or only ones with one-word answers.",
                           "Some good questions, but they test recall more than understanding.",
                           "Questions move from what the text says to what it means to what it asks of us."};
const Criterion USEFUL{"Useful on the page", "Can a reader use it on their own: headings, summary, next steps?",
                       "A wall of text; a reader cannot find the point or act on it.",
                       "Organised, but key points or next steps are hard to find.",
                       "Clear headings, a crisp summary, and steps a reader can take away."};

} // namespace

// Case and surrounding white space do not matter: " Lesson " selects the lesson rubric. The order
// of each list is the order in which build_prompt numbers the criteria.
std::vector<Criterion> rubric_for(std::string_view type) {
    const std::string t = text::lower(text::strip(type));
    if (t == "devotional")
        return {FAITHFULNESS, MAIN_IDEA, ILLUSTRATION, APPLICATION, CLARITY, LENGTH};
    if (t == "lesson")
        return {FAITHFULNESS, MAIN_IDEA, STRUCTURE, DISCUSSION, ILLUSTRATION, APPLICATION, CLARITY, LENGTH};
    if (t == "handout")
        return {FAITHFULNESS, MAIN_IDEA, STRUCTURE, USEFUL, APPLICATION, CLARITY};
    if (t == "notes")
        return {FAITHFULNESS, MAIN_IDEA, STRUCTURE, USEFUL, CLARITY};
    // Reached for "sermon", an empty type and unknown types alike. This is the only rubric that
    // includes RESISTANCE.
    return {FAITHFULNESS, MAIN_IDEA, STRUCTURE, ILLUSTRATION, APPLICATION, CLARITY, RESISTANCE, LENGTH};
}

// The criteria are collected first as numbered lines, because the prompt states their count before
// listing them.
std::string build_prompt(std::string_view type, std::string_view title, std::string_view draft,
                         const std::optional<Json>& rubric) {
    std::string kind = text::lower(text::strip(type));
    // rubric_for would fall back to the sermon rubric anyway; the word is filled in because it
    // also appears in the prompt's first sentence. An unknown type keeps its own word there, so
    // "homily" is called a homily but scored as a sermon.
    if (kind.empty())
        kind = "sermon";
    std::vector<std::string> lines;
    std::vector<std::string> names;
    if (rubric && rubric->is_array() && !rubric->empty()) {
        for (const auto& item : *rubric) {
            // An entry may be a bare string, taken as the name, or an object with "name" and an
            // optional "question".
            const std::string name = item.is_string() ? item.get<std::string>() : json_text::get_string(item, "name");
            if (name.empty())
                continue;
            // The name is stored before its line is built, so the size of the list is the line's
            // number. Skipped entries leave no gap: "A", a nameless entry and "B" are numbered 1
            // and 2.
            names.push_back(name);
            const std::string question = json_text::get_string(item, "question");
            lines.push_back(std::to_string(names.size()) + ". " + name + (question.empty() ? "" : " — " + question));
        }
    }
    // Tests the names gathered rather than the argument, so an absent, non-array or empty rubric,
    // and one whose entries all lack a name, end up with the built-in criteria.
    if (names.empty()) {
        for (const auto& c : rubric_for(kind)) {
            names.push_back(c.name);
            // Only built-in criteria describe a 1, a 3 and a 5; a caller's criteria carry just a
            // name and question.
            lines.push_back(std::to_string(names.size()) + ". " + c.name + " — " + c.question + "\n   1: " + c.one +
                            "\n   3: " + c.three + "\n   5: " + c.five);
        }
    }
    std::string prompt = "Score this " + kind + " draft";
    if (const std::string t = text::strip(title); !t.empty())
        prompt += " titled \"" + t + "\"";
    // The draft is cut to its first 24000 code points, so a character is never split, but anything
    // later is not seen by the model and does not affect the scores.
    prompt += " against the rubric below. Give each criterion a whole-number score from 1 to 5.\n\nRUBRIC (" +
              std::to_string(names.size()) + " criteria):\n" + text::join(lines, "\n") + "\n\nDRAFT:\n\"\"\"\n" +
              text::cut(draft, 24000) + "\n\"\"\"\n\n";
    // These are the keys parse looks up. It tolerates a missing "overall" or "topFixes", but not a
    // missing "criteria" list unless the reply has an "error" text.
    prompt += "Return ONLY this JSON, with one entry per criterion in the rubric's order and the names exactly as "
              "written above:\n"
              "{\"criteria\": [{\"name\": str, \"score\": int, \"why\": str, \"fix\": str}], \"overall\": number, "
              "\"topFixes\": [str, str, str]}\n"
              "- \"why\": one or two sentences on what the draft does for this criterion, pointing to its words.\n"
              "- \"fix\": one concrete change to this draft that would raise the score (empty for a 5).\n"
              "- \"overall\": the mean of the scores, one decimal.\n"
              "- \"topFixes\": the three changes that would help this draft most, most important first, each one "
              "sentence the writer could hand to an editor.";
    return prompt;
}

namespace {

// Finds the first JSON object in a reply that may wrap it in code fences or prose.
std::optional<Json> first_object(std::string_view reply) {
    std::string t = text::strip(reply);
    // The longer markers go first: removing the bare fence first would leave the word "json"
    // behind. The removal covers the whole reply, so fence marks inside JSON strings disappear
    // too.
    t = text::replace_all(t, "```json", "");
    t = text::replace_all(t, "```JSON", "");
    t = text::replace_all(t, "```", "");
    // A brace that does not start a readable object is passed over and the next one tried, so
    // braces in leading prose do no harm. This can also reach an object nested in an unreadable
    // outer one, which parse then rejects if it has neither a criteria list nor an error text.
    for (std::size_t i = t.find('{'); i != std::string::npos; i = t.find('{', i + 1))
        if (auto value = json_text::value_at(t, i); value && value->is_object())
            return value;
    return std::nullopt;
}

std::optional<double> number_of(const Json& v) {
    if (v.is_number())
        return v.get<double>();
    if (v.is_string()) {
        // "4", "4/5", "4 out of 5"
        const std::string s = text::strip(v.get<std::string>());
        std::size_t used = 0;
        try {
            // std::stod reads the leading number and ignores what follows, so "4/5" gives 4. It
            // throws when there is no leading number, as in "four", or when the value is out of
            // range; both cases end as absent.
            const double d = std::stod(s, &used);
            if (used > 0)
                return d;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

// Gives text for whatever type the model wrote: strings are trimmed, numbers and booleans become
// their JSON spelling (4 gives "4"), and null, lists, objects and missing keys give an empty
// string.
std::string string_of(const Json& obj, std::string_view key) {
    if (!obj.is_object())
        return {};
    const auto it = obj.find(std::string(key));
    if (it == obj.end())
        return {};
    if (it->is_string())
        return text::strip(it->get<std::string>());
    if (it->is_null())
        return {};
    return it->is_array() || it->is_object() ? std::string() : it->dump();
}

double one_decimal(double v) {
    // For example 3.666 becomes 36.66, rounds to 37 and gives 3.7.
    return std::round(v * 10.0) / 10.0;
}

} // namespace

Json parse(std::string_view reply) {
    const auto object = first_object(reply);
    if (!object)
        throw CritiqueParseError("the critique reply holds no JSON object");
    const Json& o = *object;
    const auto criteria_it = o.find("criteria");
    const bool has_criteria = criteria_it != o.end() && criteria_it->is_array();
    if (!has_criteria) {
        // A refusal is returned as a critique instead of thrown. Its overall of 0 lies outside the
        // 1 to 5 scale, so it cannot be mistaken for a real score.
        if (const std::string error = string_of(o, "error"); !error.empty())
            return Json{{"overall", 0}, {"criteria", Json::array()}, {"topFixes", Json::array()}, {"error", error}};
        throw CritiqueParseError("the critique reply has no list of criteria");
    }

    Json criteria = Json::array();
    double total = 0;
    for (const auto& item : *criteria_it) {
        if (!item.is_object())
            continue;
        // A missing score reads as null, for which number_of gives nothing. The item is then
        // dropped whole, so it neither appears in the result nor lowers the mean.
        const auto score = number_of(item.value("score", Json()));
        if (!score)
            continue;
        // Rounded first, then held to the scale: 3.5 becomes 4, 0 becomes 1 and 9 becomes 5. The
        // total adds these held values, so a computed mean agrees with the scores returned.
        const double held = std::clamp(std::round(*score), 1.0, 5.0);
        total += held;
        criteria.push_back(Json{{"name", string_of(item, "name")},
                                {"score", static_cast<int>(held)},
                                {"why", string_of(item, "why")},
                                {"fix", string_of(item, "fix")}});
    }

    // Stays 0 when no item could be scored and the reply gives no positive overall.
    double overall = 0;
    // A given overall wins over the mean and is not compared with it. Zero, a negative number or
    // unreadable text counts as missing: scores 4, 3 and 4 then give 11 / 3, held as 3.7.
    if (const auto given = number_of(o.value("overall", Json())); given && *given > 0)
        overall = one_decimal(std::clamp(*given, 1.0, 5.0));
    else if (!criteria.empty())
        overall = one_decimal(total / static_cast<double>(criteria.size()));

    // The model's own fixes are kept in its order and are not limited to three. A list holding
    // only blanks or non-strings counts as missing.
    Json fixes = Json::array();
    if (const auto it = o.find("topFixes"); it != o.end() && it->is_array())
        for (const auto& f : *it)
            if (f.is_string() && !text::strip(f.get<std::string>()).empty())
                fixes.push_back(text::strip(f.get<std::string>()));
    if (fixes.empty()) {
        // The fixes of the lowest scores, in rubric order among equals.
        std::vector<std::size_t> order(criteria.size());
        // Positions are sorted instead of the criteria themselves, so the result keeps the
        // criteria in the reply's order.
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        // The sort must be stable to keep equal scores in order: scores 4, 2, 2 give positions 1,
        // 2, 0.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return criteria[a]["score"].get<int>() < criteria[b]["score"].get<int>();
        });
        for (std::size_t i : order) {
            const std::string fix = criteria[i]["fix"].get<std::string>();
            // A criterion scored 5 contributes nothing even if the model wrote a fix for it, so
            // fewer than three fixes, or none, may result.
            if (!fix.empty() && criteria[i]["score"].get<int>() < 5)
                fixes.push_back(fix);
            if (fixes.size() == 3)
                break;
        }
    }
    Json result{{"overall", overall}, {"criteria", criteria}, {"topFixes", fixes}};
    // An error that comes with a criteria list is passed on beside the scores instead of replacing
    // them.
    if (const std::string error = string_of(o, "error"); !error.empty())
        result["error"] = error;
    return result;
}

} // namespace orvant::critique
