/*
 * Links spots in a finished manuscript to the study sources available for it. A request passes a
 * cheap check first, then the research is gathered, and up to three passes propose annotations:
 * the source matcher, the model, and the matcher's quotation pass. All of them go through one
 * filter that drops incomplete and repeated entries, so the order of the passes decides which
 * version of a repeated annotation survives. The matcher passes exist only when ORVANT_HAS_VERIFY
 * is defined and run only when the caller has the matcher on.
 */
#include "core/areas.h"
#include "core/text.h"
#include "desk/failures.h"
#include "desk/tool_support.h"
#include "desk/tools.h"
#include "models/deep.h"
#include "study_library/research.h"
#ifdef ORVANT_HAS_VERIFY
#include "verify/source_match.h"
#endif

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace orvant::desk {

using namespace detail;
using json_text::_loads;
using json_text::member;
using json_text::truthy;
using study_library::ResearchResult;

namespace {

// ---- source annotation --------------------------------------------------------------------------

std::string annotate_prompt(const std::string& manuscript, const ResearchResult& research) {
    // The labels are quoted one per line because the model must hand them back verbatim as
    // "resource".
    std::vector<std::string> labels;
    for (const auto& label : research.used)
        labels.push_back("- \"" + label + "\"");
    // Both texts are cut by code points, the manuscript at 24000 and the sources at 60000. The
    // label list is not cut, so a label may be offered whose text falls beyond the limit.
    return "MANUSCRIPT (the finished piece):\n\"\"\"\n" + text::cut(manuscript, 24000) +
           "\n\"\"\"\n\nAVAILABLE VAULT SOURCES \u2014 these are the ONLY things you may cite. Use each label EXACTLY "
           "as written:\n" +
           text::join(labels, "\n") + "\n\nTHE SOURCE TEXT ITSELF (quote the original wording from here):\n" +
           text::cut(research.text, 60000) +
           "\n\nTASK: produce a JSON object {\"annotations\":[ ... ]}. Each annotation maps ONE spot in the "
           "manuscript to ONE source, with these fields:\n"
           "  - \"resource\": EXACTLY one of the source labels above, verbatim.\n"
           "  - \"anchor\": a SHORT phrase copied CHARACTER-FOR-CHARACTER from the MANUSCRIPT (6 to 14 words) at the "
           "spot that source influenced. It MUST appear in the manuscript exactly. Choose a distinctive phrase.\n"
           "  - \"quote\": the relevant ORIGINAL words from that source (<= 60 words, copied from the source text "
           "above) that shaped this spot.\n"
           "  - \"location\": the fullest PRECISE citation the source itself supports \u2014 the author and the exact "
           "work. When a '[CITATION \u2014 ...]' line is given for that commentary, INCLUDE its book title and its "
           "ISBN verbatim. Include a page number ONLY if the quoted source text actually shows one; never invent an "
           "ISBN or a page number (e.g. \"Leon Morris, The Epistle to the Romans (Pillar New Testament Commentary, "
           "Eerdmans); ISBN 9780802836366\" with a page only if shown, or simply \"John Gill on Romans 8:28\" when no "
           "ISBN/page is on file).\n"
           "  - \"note\": one short sentence on HOW the manuscript used it (drew the idea, paraphrased, quoted, "
           "defined the term, leaned on the cross-reference, etc.).\n"
           "Do NOT mark the preacher's own exposition or the Scripture being expounded. Return only the JSON.";
}

// A member without a text form reads as empty, so callers need only one test for a missing value.
std::string member_text(const Json& obj, std::string_view key) {
    return text_form(member(obj, key)).value_or("");
}

// The manuscript's own text for a model's anchor: the anchor itself when it occurs exactly, else what the
// source matcher finds for it (small differences allowed), else nothing.
std::string located(const std::string& anchor, const std::string& manuscript, bool matcher) {
    // An empty anchor is handed back as it is and dropped later by the filter. The search is an
    // exact byte match over the whole manuscript, not just the part shown to the model.
    if (anchor.empty() || manuscript.find(anchor) != std::string::npos)
        return anchor;
#ifdef ORVANT_HAS_VERIFY
    // Without the matcher, an anchor that differs by even one character comes back empty and its
    // annotation is lost.
    if (matcher)
        return verify::locate_anchor(anchor, manuscript);
#else
    (void)matcher;
#endif
    return {};
}

Json _annotate_sync(const Caller& caller, const Json& body, const std::string& manuscript) {
    ResearchResult research;
    // Scope "all" gathers research by topic alone; otherwise the chosen commentaries, the piece
    // type and the text built by _scope steer it.
    if (field(body, "scope") == "all") {
        research = _g_all(caller, field(body, "topic"));
    } else {
        std::vector<std::string> selected;
        // Entries that are not strings are ignored.
        for (const auto& name : json_text::get_array(body, "commentaries"))
            if (name.is_string())
                selected.push_back(name.get<std::string>());
        const std::string type = piece_type(body);
        const bool voiced = std::find(VOICED_TYPES.begin(), VOICED_TYPES.end(), type) != VOICED_TYPES.end();
        research = _g(caller, _scope(body), selected, voiced);
    }
    // With no source text or no labels there is nothing to cite, so the passes and the model call
    // are skipped.
    if (research.text.empty() || research.used.empty())
        return Json{{"annotations", Json::array()}, {"resources", research.used}};

    Json added = Json::array();
    std::vector<std::string> seen;
    // Adding one: a resource is needed, a resource and anchor are added once, the location falls back
    // to the resource.
    auto add = [&](const Json& a, const std::string& anchor) {
        const std::string resource = member_text(a, "resource");
        if (resource.empty() || anchor.empty())
            return;
        // The first annotation for a resource and anchor wins, along with its quote, location and
        // note. The same anchor may still appear again under another resource.
        const std::string key = resource + "|" + anchor;
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
            return;
        seen.push_back(key);
        const std::string location = member_text(a, "location");
        added.push_back(Json{{"resource", resource},
                             {"anchor", anchor},
                             {"quote", member_text(a, "quote")},
                             {"location", location.empty() ? resource : location},
                             {"note", member_text(a, "note")}});
    };
#ifdef ORVANT_HAS_VERIFY
    const bool matcher = caller.source_matcher;
#else
    const bool matcher = false;
#endif
    // What the source matcher finds without a model comes first.
#ifdef ORVANT_HAS_VERIFY
    if (matcher)
        for (const Json& a : verify::source_pass(manuscript, research.text, research.used))
            add(a, member_text(a, "anchor"));
#endif

    // Set only when the model failed but the matcher is on, so the answer can carry both
    // annotations and an error.
    std::optional<std::string> error;
    if (provider_available(caller)) {
        try {
            const std::string reply =
                _complete(annotate_prompt(manuscript, research), Json(ANNOTATE_SYSTEM), _use_api(caller));
            // Each anchor is replaced by the manuscript's own wording before it is added. An
            // anchor the matcher already reported in the same words for the same resource is
            // therefore recognised as a repeat.
            for (const Json& a : _parse_annotations(reply)) {
                add(a, located(text::strip(member_text(a, "anchor")), manuscript, matcher));
            }
        } catch (...) {
            // The exception must be captured here, inside the handler, for the log and the
            // friendly text to use it.
            const std::exception_ptr failure = std::current_exception();
            _log_desk_failure(failure);
            // With no matcher the whole request counts as failed, and annotations added before the
            // exception are discarded too. With the matcher, everything added so far stays and the
            // quotation pass still runs.
            if (!matcher)
                return Json{
                    {"annotations", Json::array()}, {"resources", research.used}, {"error", friendly_text(failure)}};
            // What the matcher found stands.
            error = friendly_text(failure);
        }
    }
#ifdef ORVANT_HAS_VERIFY
    // Runs last, so it only adds what the earlier passes did not already report. It dereferences
    // caller.chapters, which must therefore be set whenever the source matcher is on.
    if (matcher)
        for (const Json& a : verify::quotation_pass(manuscript, research.text, research.used, *caller.chapters))
            add(a, member_text(a, "anchor"));
#endif
    // The resources list every source that was available, whether or not an annotation cites it.
    Json out{{"annotations", added}, {"resources", research.used}};
    if (error)
        out["error"] = *error;
    return out;
}

} // namespace

// Checks for text and for something able to annotate before any research is gathered, and
// otherwise answers with two empty lists.
Reply annotate(const Caller& caller, const Json& body) {
    const std::string manuscript = field(body, "text");
    // Without a provider only the source matcher can annotate.
    if (manuscript.empty() || (!provider_available(caller) && !caller.source_matcher))
        return Reply::answer(Json{{"annotations", Json::array()}, {"resources", Json::array()}});
    return Reply::answer(_annotate_sync(caller, body, manuscript));
}

// Joins the filled-in fields, one per line, in the fixed order below. Empty ones leave no blank
// line: only a topic and notes give two lines.
std::string _scope(const Json& body) {
    std::vector<std::string> parts;
    for (const char* key : {"topic", "title", "idea", "takeaway", "notes", "outline", "strategy"}) {
        const Json v = member(body, key);
        if (truthy(v))
            parts.push_back(text::strip(*text_form(v)));
    }
    return text::join(parts, "\n");
}

// Accepts a bare list, an object with an "annotations" list, or a single annotation object. A
// reply without readable JSON gives an empty result instead of an exception.
std::vector<Json> _parse_annotations(const std::string& reply) {
    std::string t = text::strip(reply);
    if (t.starts_with("```")) {
        // Splitting "```json [..] ```" gives an empty part, the fenced body and another empty
        // part, so index 1 is the body. Prose after the closing fence is dropped.
        const std::vector<std::string> parts = text::split(t, "```");
        t = parts.size() > 1 ? parts[1] : std::string();
        // Removes the language tag in either case; substr(0, 4) is valid on shorter text too.
        if (text::lower(t.substr(0, 4)) == "json")
            t = t.substr(4);
        t = text::strip(t);
    }
    std::optional<Json> value;
    // Tries each opening bracket in turn until one starts a readable value, so a bracket in
    // leading prose does not end the search.
    for (std::size_t i = t.find_first_of("{["); i != std::string::npos && !value; i = t.find_first_of("{[", i + 1))
        value = json_text::value_at(t, i);
    std::vector<Json> out;
    if (!value)
        return out;
    auto objects_of = [&out](const Json& list) {
        // Strings, numbers and other non-objects in the list are dropped, so callers can look up
        // members on each result.
        for (const auto& item : list)
            if (item.is_object())
                out.push_back(item);
    };
    if (value->is_array()) {
        objects_of(*value);
    } else if (const Json list = member(*value, "annotations"); list.is_array()) {
        objects_of(list);
    } else if (truthy(member(*value, "resource")) || truthy(member(*value, "anchor"))) {
        // A lone object with a resource or an anchor counts as a list of one; add still requires
        // both.
        out.push_back(*value);
    }
    return out;
}

// Sent as the system text beside annotate_prompt. It demands bare JSON, but _parse_annotations
// also copes with fences and surrounding prose.
const std::string ANNOTATE_SYSTEM =
    "You are a meticulous citation auditor for a preacher's study tool. You are given a finished manuscript and the "
    "EXACT vault source material that was available while it was written. Find every place in the manuscript that "
    "draws a specific insight, interpretation, definition, translation, or supporting cross-reference from one of "
    "those sources, and map it precisely. Be honest and conservative: only map real, defensible influences; never "
    "invent a source quote. Output STRICT JSON only, no prose, no markdown.";

} // namespace orvant::desk
