/*
 * Turns a topic and the user's notes into planning material by prompting a model. The three
 * streaming handlers copy what they need from the request into a job struct, then give
 * guarded_stream the job, a body that works from it and a callback for failures. The other two
 * wait for the complete model reply and return one JSON answer, catching exceptions themselves.
 * Where research goes into a prompt it comes last and is cut to a length, so the instructions stay
 * whole. Apart from the strategy stream, a failure is sent in the shape of a normal result with
 * empty lists and an added "error".
 */
#include "core/text.h"
#include "desk/failures.h"
#include "desk/tool_support.h"
#include "desk/tools.h"
#include "models/deep.h"
#include "models/prompts.h"
#include "study_library/research.h"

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

// Both prompt variants embed this shape, and the fallback and failure results below carry the same
// "title" and "points" keys, so a change here has to be made there too.
const std::string OUTLINE_SCHEMA = R"({"title": str, "points": [{"text": str, "subs": [str, ...]}]})";

// ---- outline ------------------------------------------------------------------------------------

struct OutlineJob {
    // Kept beside the finished prompt because the fallback and failure results use it as their
    // title.
    std::string topic;
    // Besides shaping the prompt, the number of points is what the "start" event announces.
    std::vector<std::string> points;
    std::string prompt;
    models::SystemPrompt system;
    bool use_api = false;
};

// Given points switch the prompt from letting the model choose the main points to holding it to
// the listed ones; the JSON shape asked for is the same either way.
std::string outline_prompt(const std::string& typ, const std::string& topic, const std::vector<std::string>& points,
                           const std::string& title, const std::string& idea) {
    // Holds the optional sentences and stays empty when neither is given. Each ends in a space, so
    // a title "Grace" without an idea yields 'The title is "Grace". ' and the text that follows
    // joins on cleanly.
    std::string title_line;
    if (!title.empty())
        title_line += "The title is \"" + title + "\". ";
    if (!idea.empty())
        title_line += "The big idea is: \"" + idea + "\". ";
    std::string prompt = "Build a thought-map outline for a " + typ + " on: " + topic + "\n\n";
    if (!points.empty()) {
        prompt += "Use EXACTLY these main points, in this order. Under each, add the sub-points that point actually "
                  "needs \u2014 usually about 2-3, but anywhere from 1 to 7 if the point calls for it (do NOT pad "
                  "every point to the same number; let the content decide):\n";
        for (const auto& p : points)
            prompt += "- " + p + "\n";
        // Each listed point already ends its own line, so this extra newline leaves a blank line
        // that separates the list from the instructions.
        prompt += "\n" + title_line + "Return ONLY raw JSON (no markdown, no prose): " + OUTLINE_SCHEMA +
                  ". Keep these exact main points.";
    } else {
        prompt += title_line + "Return ONLY raw JSON (no markdown fences, no prose): " + OUTLINE_SCHEMA +
                  ". Use the number of main points the piece actually needs \u2014 usually 3-4, but anywhere from 2 "
                  "to 5 as the text demands \u2014 and under each, 1 to 7 sub-points as that point requires (about "
                  "2-3 is typical). 3 main points with 3 sub-points each is a fine default, but it is NOT a rule: "
                  "vary both freely so the outline genuinely fits the sermon. Do not force a uniform shape.";
    }
    return prompt;
}

// Serves both failure routes of outline: a failure that arrives with the tokens and an exception
// caught by the guard. Either way the client gets a result it can show, with a title, no points
// and the reason.
Json outline_failure(const std::string& topic, const std::exception_ptr& error) {
    return Json{
        {"title", topic.empty() ? "Outline" : topic}, {"points", Json::array()}, {"error", friendly_text(error)}};
}

} // namespace

Reply outline(const Caller& caller, const Json& body) {
    OutlineJob job;
    job.topic = field(body, "topic");
    // Entries that are not strings, or are blank once stripped, are dropped. For example ["Grace
    // ", "  ", 5] leaves the single point "Grace". If nothing survives, the request is treated as
    // one without points.
    for (const auto& p : json_text::get_array(body, "points"))
        if (p.is_string())
            if (std::string point = text::strip(p.get<std::string>()); !point.empty())
                job.points.push_back(std::move(point));
    // Has to follow the loop above, since the prompt text is fixed here and the stream body only
    // reads it.
    job.prompt = outline_prompt(piece_type(body), job.topic, job.points, field(body, "title"), field(body, "idea"));
    job.system = _struct_system(caller, body);
    job.use_api = _use_api(caller);
    // The failure callback needs its own copy. Function arguments are evaluated in no fixed order,
    // so reading job.topic inside the call below could happen after the job was moved away.
    std::string topic = job.topic;
    return guarded_stream(
        std::move(job),
        [](const OutlineJob& job, ClientSink& out) {
            // Four usable points announce 4. With none the model picks the number itself, so
            // OUTLINE_POINTS is only an estimate and the result may hold more or fewer.
            const std::size_t expected = job.points.empty() ? OUTLINE_POINTS : job.points.size();
            out.event("start", Json{{"expected", expected}});
            const auto run = start_model(job.prompt, job.system, job.use_api);
            // An empty optional ends the job here without a result event, which is a different
            // case from a failure carried inside the tokens.
            const std::optional<Tokens> tokens = pump(run->queue(), out);
            if (!tokens)
                return;
            // A failure wins over whatever text arrived before it: the partial pieces are not
            // parsed, since a broken-off JSON outline would be of no use.
            if (tokens->failure) {
                out.event("result", outline_failure(job.topic, tokens->failure));
                return;
            }
            // Passed to _loads as the fallback for reply text that does not parse. It differs from
            // outline_failure in having no "error", because the model run itself did not fail.
            const Json fallback = {{"title", job.topic.empty() ? "Outline" : job.topic}, {"points", Json::array()}};
            out.event("result", *_loads(joined(tokens->pieces), fallback));
        },
        [topic = std::move(topic)](ClientSink& out, const std::exception_ptr& error) {
            out.event("result", outline_failure(topic, error));
        });
}

namespace {

// ---- deep think ---------------------------------------------------------------------------------

struct DeepThinkJob {
    // The extra string holds the optional request fields already joined into prompt text, so the
    // prompt builder need not know which of them were given.
    std::string typ, topic, outline, extra;
    bool quotes = false;
    models::SystemPrompt system;
    bool use_api = false;
    // A copy, because the research runs inside the stream body and has to be done on behalf of the
    // same caller.
    Caller caller;
};

// Tied to the research text: it tells the model to recognise commentaries by their '## Commentary'
// headings and to read book details from the citation line. If the research formatting changes,
// this wording has to change with it. Only the API prompt includes it, as the local one carries no
// research to cite.
const std::string FOOTNOTES =
    "FOOTNOTES \u2014 IMPORTANT: whenever an insight in your strategy draws on one of the COMMENTARIES in the research "
    "below (the blocks headed '## Commentary \u2014 <Author> on <Book> <Chapter>'), mark it inline with a numbered "
    "footnote like [1], [2] right where you use it (reuse the same number if you cite the same commentary again). "
    "Then, at the very end, under a line reading exactly 'Footnotes:', list each number with the commentator and "
    "reference and a few words on what it contributed \u2014 e.g. '[1] Matthew Henry on Romans 8 \u2014 the "
    "Spirit's witness as the ground of assurance.' When a commentary shows a '*Title; Series; Publisher; ISBN ...*' "
    "citation line, include that book title and ISBN in its footnote; add a page number only if the source actually "
    "shows one, and never invent an ISBN or page. Only footnote actual commentaries from the research, NOT your own "
    "reasoning, Scripture, cross-references, or the lexicon. If you used no commentaries, write 'Footnotes: none.'";

// Must come after FOOTNOTES in the prompt, since it adds sources to the 'Footnotes:' list that
// FOOTNOTES sets up.
const std::string QUOTE_CLAUSE =
    "QUOTES ALLOWED (the preacher turned on 'Prioritize Quotes'): you MAY sharpen the strategy with direct quotations "
    "\u2014 either from the vault research below OR from a reputable OUTSIDE source you are confident is accurate (a "
    "theologian, a book, a well-known sermon). Whenever you quote, put the exact words in quotation marks, name the "
    "source in-line IMMEDIATELY after the closing quotation mark, AND add that source to the 'Footnotes:' list at the "
    "end. Be scrupulously accurate \u2014 never fabricate, approximate, or misattribute a quotation. An outside-source "
    "footnote reads e.g. '[2] Charles Spurgeon, All of Grace \u2014 grace as the sinner's only hope.'";

// The local variant is short and leaves out the research, the footnote rules and the quote clause,
// so job.quotes changes nothing there. The API variant uses all of them.
std::string deepthink_prompt(const DeepThinkJob& job, const std::string& research) {
    if (!job.use_api)
        return "You are planning a " + job.typ + " on " + job.topic +
               ". Write a SHORT preaching strategy (NOT the sermon itself): one governing image for the message; the "
               "main points with the key move of each; and where it lands (the gospel invitation); and one key "
               "Hebrew or Greek word from the passage worth featuring." +
               job.extra + "\n\nThe outline so far:\n" + job.outline +
               "\n\nWrite ONLY the strategy, in a few crisp paragraphs. No analysis of sources, no preamble.";
    // The instructions speak of the research "below", so it has to stay last. The cut applies to
    // the research alone, which means a long library result cannot push out the outline or the
    // rules.
    return "You are preparing a " + job.typ + " on " + job.topic +
           ". Do your deep thinking now and produce a tight PREACHING/WRITING STRATEGY (NOT the manuscript). Decide "
           "and state: the single central idea; one fresh governing image anchored in the text; the sharpened main "
           "points (refine the outline, keep its order); the key move and best application of each point; the "
           "strongest cross-references and any Greek/Hebrew word worth featuring; and where it lands (the gospel / "
           "Christ connection). 400-650 words, crisp, no preamble." +
           job.extra + "\n\n" + FOOTNOTES + (job.quotes ? "\n\n" + QUOTE_CLAUSE : std::string()) +
           "\n\nOUTLINE SO FAR:\n" + job.outline + "\n\n" + RESEARCH_HEAD + "\n" + text::cut(research, 13000);
}

} // namespace

Reply deepthink(const Caller& caller, const Json& body) {
    DeepThinkJob job;
    job.typ = piece_type(body);
    job.topic = field(body, "topic");
    job.outline = json_text::get_string(body, "outline");
    struct Extra {
        const char* key;
        const char* lead;
        const char* tail;
    };
    // Row order is the order in the prompt. Each lead starts with a newline, so every value given
    // opens its own line: a tone of "warm" adds "TONE to shape the strategy and applications
    // around: warm." A field that is empty adds nothing, not even its lead.
    const Extra extras[] = {
        {"idea", "\nThe big idea you're working toward: ", ""},
        {"takeaway", "\nWhere it should land (the takeaway): ", ""},
        {"tone", "\nTONE to shape the strategy and applications around: ", "."},
        {"notes", "\nThe preacher's OWN NOTES \u2014 treat these as direction and build them into the strategy: ", ""},
    };
    for (const auto& e : extras)
        if (const std::string value = field(body, e.key); !value.empty())
            job.extra += e.lead + value + e.tail;
    job.quotes = json_text::get_bool(body, "quotes");
    job.use_api = _use_api(caller);
    job.caller = caller;
    // Follows the same flag that picks the prompt variant in deepthink_prompt, so the system
    // prompt and the user prompt always belong together.
    job.system =
        job.use_api ? _voice_system(caller, job.typ) : models::SystemPrompt(Json(models::LOCAL_STRATEGY_SYSTEM));
    return guarded_stream(
        std::move(job),
        [](const DeepThinkJob& job, ClientSink& out) {
            out.step("research", "Re-reading the library research");
            // Done inside the stream so the step message goes out before the lookup starts. It
            // also runs for the local model, whose prompt ignores the text, because the
            // "resources" event still lists what was used.
            const ResearchResult research = _g_all(job.caller, job.topic);
            out.event("resources", Json(research.used));
            out.step("deepthink", "Deep Think \u2014 refining the strategy");
            const auto run = start_model(deepthink_prompt(job, research.text), job.system, job.use_api);
            // The same handler is given here and to guarded_stream, so a failure is reported alike
            // whether it comes with the tokens or as an exception.
            tokens_then_done(run->queue(), out, step_failed("deepthink"));
        },
        step_failed("deepthink"));
}

namespace {

// ---- angles -------------------------------------------------------------------------------------

struct AnglesJob {
    // The prompt cannot be stored ready-made as in OutlineJob, because it needs research that is
    // fetched only once the stream is running; its ingredients are kept instead.
    std::string typ, topic;
    models::SystemPrompt system;
    bool use_api = false;
    Caller caller;
};

// The "options" key in the requested JSON is the one angles looks up in the reply. The local model
// gets far less research, 2500 against 12000.
std::string angles_prompt(const AnglesJob& job, const std::string& research) {
    return "You are helping prepare a " + job.typ + " on " + job.topic +
           ". Using ONLY the research below, propose 5 DISTINCT, sermon-worthy directions a faithful Baptist preacher "
           "could take this text. For EACH give: a strong memorable title; a one-sentence big idea; and the main "
           "points the text actually needs \u2014 usually about 3, but use anywhere from 2 to 5 if that is what makes "
           "the sermon land (do NOT force a fixed number; let the passage decide). Short imperative/declarative "
           "phrases, in preaching order. Make the directions genuinely different from each other (different angle, "
           "emphasis, or movement of the text) \u2014 not 5 versions of the same outline.\n\nReturn ONLY raw JSON, no "
           "markdown, no prose: "
           R"({"options":[{"title":str,"bigIdea":str,"points":[str, ...]}]})"
           "\n\n" +
           RESEARCH_HEAD + "\n" + text::cut(research, job.use_api ? 12000 : 2500);
}

} // namespace

Reply angles(const Caller& caller, const Json& body) {
    AnglesJob job;
    job.typ = piece_type(body);
    job.topic = field(body, "topic");
    job.system = _struct_system(caller, body);
    job.use_api = _use_api(caller);
    job.caller = caller;
    return guarded_stream(
        std::move(job),
        [](const AnglesJob& job, ClientSink& out) {
            out.step("research", "Researching the passage");
            const ResearchResult research = _g_all(job.caller, job.topic);
            out.event("resources", Json(research.used));
            out.step("angles", "Drafting possible directions");
            const auto run = start_model(angles_prompt(job, research.text), job.system, job.use_api);
            // This call is not given the client sink, unlike pump in outline: the reply is
            // collected whole, because the directions can be used only once the JSON is complete.
            const RoundResult reply = _pump_round(run->queue());
            Json options = member(*_loads(reply.text, Json{{"options", Json::array()}}), "options");
            // A reply that parses but holds something else under "options", such as a string or
            // null, becomes an empty list, so the client can always iterate.
            if (!options.is_array())
                options = Json::array();
            Json data = {{"options", options}, {"topic", job.topic}};
            // A failure counts only when it left nothing to show. If the run fails after five
            // options were parsed, they are sent without an error and the stream ends as
            // successful; an empty list without a failure also ends as successful.
            const bool failed = reply.failure && options.empty();
            if (failed)
                data["error"] = friendly_text(reply.failure);
            out.event("options", data);
            out.done(!failed);
        },
        [](ClientSink& out, const std::exception_ptr& error) {
            // An exception skips the end of the body above, so this callback has to send both the
            // options event and the closing done itself.
            out.event("options", Json{{"options", Json::array()}, {"error", friendly_text(error)}});
            out.done(false);
        });
}

namespace {

// ---- suggestions --------------------------------------------------------------------------------

// The current outline: "1. text", then "   - sub" lines.
std::string numbered_outline(const Json& points) {
    std::vector<std::string> lines;
    // Counts kept points, not array positions: ["A", 7, "B"] becomes "1. A" and "2. B". The model
    // refers to main points by these numbers in 'moreSubs'.
    int n = 0;
    for (const auto& point : points) {
        std::string text;
        Json subs = Json::array();
        if (point.is_object()) {
            text = field(point, "text");
            subs = json_text::get_array(point, "subs");
        } else if (point.is_string()) {
            text = text::strip(point.get<std::string>());
        } else {
            continue;
        }
        lines.push_back(std::to_string(++n) + ". " + text);
        // A sub-point that text_form cannot turn into text is left out and its siblings are kept.
        for (const auto& sub : subs)
            if (const auto s = text_form(sub))
                lines.push_back("   - " + text::strip(*s));
    }
    return text::join(lines, "\n");
}

// Expects an outline from numbered_outline, since it asks for main points by number, and research
// that the caller has already cut, since it appends the text as it is.
std::string suggest_prompt(const std::string& typ, const std::string& topic, const std::string& outline,
                           const std::string& research) {
    return "You are strengthening the outline for a " + typ + " on " + topic +
           ". Here is the CURRENT outline (main points numbered, sub-points indented):\n\n" + outline +
           "\nUsing the research below, propose ENHANCEMENTS ONLY \u2014 never repeat or restate anything already "
           "present, and don't pad for the sake of it. Two kinds of suggestion:\n1) 'newMainPoints': 0-3 ADDITIONAL "
           "main points that would genuinely deepen or complete the " +
           typ +
           " (each with 2-3 sub-points). If the outline is already complete, return an empty list.\n2) 'moreSubs': "
           "for any existing main point that could use more development, additional sub-points (reference the main "
           "point by its NUMBER as 'point'). Only where it actually helps; skip points that are already well "
           "developed.\n\nFor EVERY suggested main point AND every suggested sub-point, include two extra fields: "
           "'fit' = an INTEGER 1-10 rating how well it fits and strengthens THIS specific project (10 = "
           "essential/perfect fit, 7-9 = strong, 4-6 = optional, 1-3 = marginal), and 'why' = one or two plain "
           "sentences explaining specifically HOW it would add to this sermon/lesson and WHY it fits (name the text, "
           "theme, or move it serves).\n\nReturn ONLY raw JSON, no markdown, no prose: "
           R"({"newMainPoints":[{"text":str,"fit":int,"why":str,"subs":[{"text":str,"fit":int,"why":str}]}],"moreSubs":[{"point":int,"subs":[{"text":str,"fit":int,"why":str}]}]})"
           "\n\n" +
           RESEARCH_HEAD + "\n" + research;
}

} // namespace

Reply suggest(const Caller& caller, const Json& body) {
    // The research lookup, the model call and the reading of the reply all sit inside the try, so
    // a failure in any of them ends in the same answer below.
    try {
        const std::string topic = field(body, "topic");
        const std::string typ = piece_type(body);
        const bool use_api = _use_api(caller);
        const ResearchResult research = _g_all(caller, topic);
        const std::string prompt = suggest_prompt(typ, topic, numbered_outline(json_text::get_array(body, "points")),
                                                  text::cut(research.text, use_api ? 12000 : 2500));
        Json answer = reply_object(_complete(prompt, _struct_system(caller, body), use_api));
        // Fills in only keys the model left out; a key that is present goes to the client with the
        // value the model gave it.
        for (const char* key : {"newMainPoints", "moreSubs"})
            if (!answer.contains(key))
                answer[key] = Json::array();
        return Reply::answer(answer);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // The log receives the exception itself, while the client sees only the friendly text made
        // from it.
        _log_desk_failure(error);
        return Reply::answer(
            Json{{"newMainPoints", Json::array()}, {"moreSubs", Json::array()}, {"error", friendly_text(error)}});
    }
}

namespace {

// ---- brief parsing ------------------------------------------------------------------------------

const std::string BRIEF_PROMPT =
    "Extract the structure from this preaching/teaching input. It may be JUST a bare Scripture passage or a topic, OR "
    "a fuller brief that includes some of: a title, a passage, a big idea, an outline (main points, each possibly "
    "with sub-points or explanatory lines), and a takeaway.\n\nReturn ONLY raw JSON, no markdown, no prose:\n"
    R"({"isBrief":bool,"passage":str,"title":str,"bigIdea":str,"takeaway":str,"points":[{"text":str,"subs":[str, ...]}]})"
    "\n\nRules:\n- 'passage' = the core Scripture reference(s) or topic to research, CLEANED (e.g. 'Romans 5:1-8'). "
    "If a passage is present anywhere, put it here; otherwise use the topic.\n- If ONLY a bare passage/topic was given "
    "(no title/outline/idea), set isBrief=false, leave title/bigIdea/takeaway empty, and points=[].\n- If an outline "
    "is present, capture each MAIN point as 'text' and its sub-points / explanatory clauses (if any) in 'subs'. "
    "Preserve the user's own wording. Keep verse markers like '(v. 1-2)' with the point they belong to.\n- Do not "
    "invent points the user didn't give.\n\nINPUT:\n";

} // namespace

Reply parse_brief(const Caller& caller, const Json& body) {
    const std::string input = field(body, "text");
    // Worked out before the try because the catch block needs it too. A bare "Romans 5:1-8" passes
    // through whole, while a long brief is reduced to its opening 120.
    const std::string passage = text::cut(input, 120);
    try {
        // BRIEF_PROMPT ends with the "INPUT:" heading, so the user's text has to be appended
        // directly after it.
        Json answer = reply_object(_complete(BRIEF_PROMPT + input, _struct_system(caller, body), _use_api(caller)));
        // The test is for null, so an empty string from the model is kept. Only the passage and
        // the points are filled in here; other fields are passed on as they came.
        if (member(answer, "passage").is_null())
            answer["passage"] = passage;
        if (member(answer, "points").is_null())
            answer["points"] = Json::array();
        return Reply::answer(answer);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        _log_desk_failure(error);
        // On failure the input is treated as a plain passage and not as a brief, which leaves the
        // client something to continue with.
        return Reply::answer(
            Json{{"isBrief", false}, {"passage", passage}, {"points", Json::array()}, {"error", friendly_text(error)}});
    }
}

} // namespace orvant::desk
