/*
 * Joins two outline points, or two sub-points, into one. Cases that need no wording, such as an
 * empty side or no available provider, are settled from the input alone. Otherwise a model is
 * asked for JSON, and each part of its answer that is missing or empty is filled from the same
 * input. The answer has the same shape on each path, with an "error" added when the model step
 * throws.
 */
#include "core/text.h"
#include "desk/failures.h"
#include "desk/tool_support.h"
#include "desk/tools.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

namespace orvant::desk {

using namespace detail;
using json_text::_loads;
using json_text::member;
using json_text::truthy;
using study_library::ResearchResult;

namespace {

// ---- point merging ------------------------------------------------------------------------------

struct Point {
    std::string text;
    std::vector<std::string> subs;
};

// Texts in text form, trimmed, empty ones dropped.
std::vector<std::string> text_list(const Json& list) {
    // Anything other than an array gives an empty list, so a missing "subs" needs no check by the
    // caller.
    std::vector<std::string> out;
    if (!list.is_array())
        return out;
    for (const auto& item : list)
        if (const auto t = text_form(item))
            if (std::string s = text::strip(*t); !s.empty())
                out.push_back(std::move(s));
    return out;
}

Point point_of(const Json& body, std::string_view key) {
    const Json p = member(body, key);
    return {field(p, "text"), text_list(member(p, "subs"))};
}

// Takes its own copy, so shortening it leaves the caller's list whole.
std::vector<std::string> first(std::vector<std::string> v, std::size_t n) {
    if (v.size() > n)
        v.resize(n);
    return v;
}

std::string merge_lead(const std::string& typ, const std::string& topic) {
    return "You are refining the outline of a " + typ + (topic.empty() ? "" : " on " + topic) + ".\n";
}

Json merged(const std::string& text, const std::vector<std::string>& subs) {
    return Json{{"text", text}, {"subs", subs}};
}

} // namespace

Json merge_points(const Caller& caller, const Json& body) {
    const std::string typ = piece_type(body);
    const std::string topic = field(body, "topic");
    const Point a = point_of(body, "a"), b = point_of(body, "b");
    // Serves as the fallback title wherever the model gives none. On equal lengths the first point
    // wins.
    const std::string& longer = text::length(a.text) >= text::length(b.text) ? a.text : b.text;
    // Compared without regard to case; any other kind is handled as a main point.
    const bool sub = text::lower(json_text::get_string(body, "kind", "main")) == "sub";

    std::vector<std::string> both = a.subs;
    both.insert(both.end(), b.subs.begin(), b.subs.end());
    // The fallback sub-points: those of the first point, then those of the second, without
    // repeats. Built before any model call so that the error path can use them too.
    const std::vector<std::string> plain = _dedupe(both);

    if (sub) {
        // With one side empty there is nothing to combine, so the other is returned as it stands;
        // two empty sides give an empty text.
        if (a.text.empty() || b.text.empty())
            return merged(a.text.empty() ? b.text : a.text, {});
        if (!provider_available(caller))
            return merged(longer, {});
    } else {
        if (a.text.empty() && b.text.empty())
            return merged("", {});
        if (a.text.empty() || b.text.empty())
            return merged(a.text.empty() ? b.text : a.text, plain);
        // Without a provider the longer title stands and the list is cut to six, with no error
        // reported.
        if (!provider_available(caller))
            return merged(longer, first(plain, 6));
    }

    // Covers building the prompt, the call and reading the reply, so a throw in any of them still
    // leaves the user with a usable point.
    try {
        std::string prompt = merge_lead(typ, topic);
        if (sub) {
            prompt +=
                "Combine these TWO sub-points into ONE concise sub-point that captures what matters in both. Keep "
                "it short \u2014 an outline phrase in the preacher's own style, not two sentences joined.\n\n"
                "SUB-POINT A: " +
                a.text + "\nSUB-POINT B: " + b.text +
                "\n\nReturn ONLY raw JSON, no markdown, no prose: {\"text\": str}. Do not invent anything "
                "beyond the two sub-points.";
        } else {
            prompt += "Combine these TWO main points into ONE single, coherent main point that keeps what matters in "
                      "both (merge overlapping ideas; if they pull in different directions, find the larger point "
                      "that holds them together).\n\nPOINT A: " +
                      a.text + "\n";
            for (const auto& s : a.subs)
                prompt += "  - " + s + "\n";
            prompt += "\nPOINT B: " + b.text + "\n";
            for (const auto& s : b.subs)
                prompt += "  - " + s + "\n";
            prompt +=
                "\nProduce a single merged main-point title \u2014 a short action or noun phrase that ARISES FROM "
                "THE TEXT (not a run-on, not 'A and B') \u2014 and a merged, de-duplicated set of sub-points "
                "that preserves the distinct ideas from both and drops redundancy (aim for 2-5, in a sensible "
                "preaching order). Do NOT invent material that isn't implied by the two points.\nReturn ONLY "
                "raw JSON, no markdown, no prose: {\"text\": str, \"subs\": [str, ...]}.";
        }
        const Json reply = reply_object(_complete(prompt, _struct_system(caller, body), _use_api(caller)));
        const Json text_member = member(reply, "text");
        std::string text = text_member.is_string() ? text::strip(text_member.get<std::string>()) : std::string();
        if (text.empty())
            text = longer;
        if (sub)
            return merged(text, {});
        // Repeats go before the cut, so they do not use up places: nine entries with two repeats
        // keep all seven distinct ones. The prompt asks for 2-5, and up to seven are accepted.
        std::vector<std::string> subs = first(_dedupe(text_list(member(reply, "subs"))), 7);
        // A reply without usable sub-points falls back to the input's own, so the user's material
        // is not lost to an incomplete answer.
        return merged(text, subs.empty() ? first(plain, 6) : subs);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        _log_desk_failure(error);
        // Here the fallback list is returned uncut, with the failure sentence beside it. A
        // sub-point merge carries no sub-points of its own.
        Json answer = merged(longer, sub ? std::vector<std::string>{} : plain);
        answer["error"] = friendly_text(error);
        return answer;
    }
}

// Keeps the first spelling and the original order: "Grace", "grace", "Hope" gives "Grace", "Hope".
// Each text is compared with all those kept so far, which suits short outline lists.
std::vector<std::string> _dedupe(const std::vector<std::string>& texts) {
    std::vector<std::string> out, seen;
    for (const auto& t : texts) {
        if (t.empty())
            continue;
        // Only case is evened out, so texts that differ in spacing count as different; text_list
        // has already trimmed the ends.
        std::string key = text::lower(t);
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
            continue;
        seen.push_back(std::move(key));
        out.push_back(t);
    }
    return out;
}

} // namespace orvant::desk
