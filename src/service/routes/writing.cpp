/*
 * Turns a preacher's request into prompts, runs them on a model and returns the answer, as an
 * event stream for some tools and as one JSON object for others. A streaming handler first reads
 * the body into a job value that moves into the stream's callback, so the callback owns what it
 * reads. The run then gathers research where the tool needs it, starts a model thread and drains
 * that thread's queue into token events or a parsed result. Errors thrown in a run are logged and
 * handed to the tool's failure function, while most JSON tools catch their own and answer with an
 * empty form of their result plus an error. Model replies that should be JSON are parsed with
 * fallbacks, since the model may not keep to the asked shape.
 */
#include "service/routes/writing.h"

#include "composition/socratic.h"
#include "core/text.h"
#include "models/deep.h"
#include "service/conventions.h"
#include "service/routes/bridge.h"
#include "service/routes/compose.h"
#include "study_library/research.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvant::service {

// Goes with annotate_prompt, which lays down the fields. The demand for strict JSON is not relied
// on: _parse_annotations also reads a reply in code fences or with prose around the JSON.
const std::string ANNOTATE_SYSTEM =
    "You are a meticulous citation auditor for a preacher's study tool. You are given a finished manuscript and the "
    "EXACT vault source material that was available while it was written. Find every place in the manuscript that "
    "draws a specific insight, interpretation, definition, translation, or supporting cross-reference from one of "
    "those sources, and map it precisely. Be honest and conservative: only map real, defensible influences; never "
    "invent a source quote. Output STRICT JSON only, no prose, no markdown.";

namespace {

using study_library::ResearchResult;

// The research the writing tools read, straight from this computer's library (the request is accepted
// and not used): the composition context, the research brief and the research workbench.
ResearchResult _g(const Request&, std::string_view scope, const std::vector<std::string>& selected, bool voiced) {
    return study_library::gather(scope, selected, voiced);
}
ResearchResult _g_all(const Request&, std::string_view topic) {
    return study_library::gather_all(topic);
}
ResearchResult _g_research(const Request&, std::string_view query, std::string_view kind) {
    return study_library::gather_research(query, kind);
}

// Marks where the library text begins. The prompts that use it say "the research below", so it has
// to come after their instructions.
const std::string RESEARCH_HEAD = "[RESEARCH FROM THE RESOURCE LIBRARY:]";
// A pattern shown to the model, not valid JSON itself. The outline route does not check the reply
// against it and sends on whatever JSON was read.
const std::string OUTLINE_SCHEMA = R"({"title": str, "points": [{"text": str, "subs": [str, ...]}]})";

// A text member, trimmed; empty when absent or not text.
std::string field(const Json& body, std::string_view key) {
    // Trimming here is what makes a blank value count as missing in the callers' empty() tests.
    return text::strip(json_text::get_string(body, key));
}

// The piece type, used as sent; "sermon" when absent, empty or not text.
std::string piece_type(const Json& body) {
    // The value goes into prompts and is compared with VOICED_TYPES as it stands, so a different
    // spelling is a different type.
    const std::string type = json_text::get_string(body, "type");
    return type.empty() ? "sermon" : type;
}

// A value in text form: text as itself, anything else (but null) as JSON.
std::optional<std::string> text_form(const Json& v) {
    // Text has to be tested first, because dump() would put quotes round it and escape it. The
    // number 7 becomes "7" and an object becomes its JSON; null alone gives nothing, which lets a
    // caller drop the item.
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_null())
        return std::nullopt;
    return v.dump();
}

// No separator goes between the pieces: they are fragments of one reply, and anything put between
// them could land inside a JSON string and change it.
std::string joined(const std::vector<std::string>& pieces) {
    std::string out;
    for (const auto& p : pieces)
        out += p;
    return out;
}

// Takes the wording from the same object that a failing stream sends, so JSON answers and streams
// describe an error alike. The get throws if "error" does not hold text.
std::string friendly_text(const std::exception_ptr& error) {
    return _friendly_failure(error)["error"].get<std::string>();
}

// Runs one prompt on its own model thread and returns its queue.
ModelQueuePtr start_model(std::string prompt, models::SystemPrompt system, bool use_api) {
    // The thread's lambda and the caller each hold the queue pointer, so a caller whose client has
    // left can return while the thread is still pushing. The prompt and the system text move into
    // the lambda because the caller's frame may be gone before the thread reads them.
    ModelQueuePtr q = make_model_queue();
    _start_model_thread([prompt = std::move(prompt), q, system = std::move(system), use_api] {
        _stream_model(prompt, q, system, use_api);
    });
    return q;
}

// An event stream whose body runs `run`; any error it lets out is logged and handed to `failed`.
template <typename Job, typename Run, typename Failed> Response guarded_stream(Job job, Run run, Failed failed) {
    // The job is moved in and both functions are copied, so nothing here refers to the handler's
    // frame. The lambda is not mutable, so `run` sees the job as const and has to copy what a
    // model thread should own.
    return Response::events([job = std::move(job), run, failed](EventSink& sink) {
        ClientSink out(sink);
        try {
            run(job, out);
        } catch (...) {
            // The pointer has to be taken inside the catch block, and it keeps the exception alive
            // for both uses. Logging comes first so that the error is recorded even if sending the
            // failure then throws.
            const std::exception_ptr error = std::current_exception();
            _log_desk_failure(error);
            failed(out, error);
        }
    });
}

// How a failure ends a stream: the step marked failed, then the calm error.
auto step_failed(std::string step_id) {
    // The id has to be the one the run passed to out.step, such as "deepthink" or "refine", or the
    // client could not match the failure to a step. It is held by value because the returned
    // function outlives this call.
    return [step_id = std::move(step_id)](ClientSink& out, const std::exception_ptr& error) {
        out.fail(step_id, _friendly_failure(error));
    };
}
// ... or the calm error alone.
void plain_failed(ClientSink& out, const std::exception_ptr& error) {
    out.fail(_friendly_failure(error));
}

// What the model sent, each piece already out as a "token" event.
struct Tokens {
    // Pieces in order of arrival; `joined` puts the reply together again. When the model fails
    // midway this still holds what came before.
    std::vector<std::string> pieces;
    // Null when the pump reported no error.
    std::exception_ptr failure;
};

// Absent when the client left: then nothing more is sent.
std::optional<Tokens> pump(ModelQueue& q, ClientSink& out) {
    // Two endings are kept apart: a client that left gives nullopt, and a model failure comes back
    // inside Tokens. The failure is returned, not thrown, so each caller has to look at it and
    // choose how to report it.
    Tokens tokens;
    bool left = false;
    tokens.failure = _pump_tokens(q, tokens.pieces, out, &left);
    if (left)
        return std::nullopt;
    return tokens;
}

// The model's tokens, then done; a failure ends the stream through `failed` instead.
template <typename Failed> void tokens_then_done(ModelQueue& q, ClientSink& out, const Failed& failed) {
    // A failure found here was never thrown, so guarded_stream's catch does not see it. Callers
    // therefore pass the same failure function to both, which makes the two kinds of error look
    // alike to the client. The done event is sent only when the model ended without an error.
    const std::optional<Tokens> tokens = pump(q, out);
    if (!tokens)
        return;
    if (tokens->failure)
        failed(out, tokens->failure);
    else
        out.done(true);
}

// ---- outline ------------------------------------------------------------------------------------

struct OutlineJob {
    // Needed after the prompt is built, as the title of the fallback and of a failed result.
    std::string topic;
    // Main points fixed by the preacher; when empty, the model chooses its own.
    std::vector<std::string> points;
    std::string prompt;
    models::SystemPrompt system;
    bool use_api = false;
};

// Builds one of two prompts. With given points the model must keep them in order and only adds
// sub-points; without them it chooses 2 to 5 main points itself. A title and an idea become
// sentences in front of the schema and vanish when empty. The title Grace with no idea gives `The
// title is "Grace". `, whose last space joins it to "Return ONLY raw JSON".
std::string outline_prompt(const std::string& typ, const std::string& topic, const std::vector<std::string>& points,
                           const std::string& title, const std::string& idea) {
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

// Keeps the title and points members of a normal outline and adds the error, so a client reading
// the "result" event finds the same members either way. An empty topic gives the title "Outline".
Json outline_failure(const std::string& topic, const std::exception_ptr& error) {
    return Json{
        {"title", topic.empty() ? "Outline" : topic}, {"points", Json::array()}, {"error", friendly_text(error)}};
}

// Streams the expected number of points, the raw tokens and then one "result" event with the
// parsed outline. Here the result closes the stream in place of a done event, on success and on
// failure alike.
Response outline(const Request& request) {
    const Json body = _json(request);
    OutlineJob job;
    job.topic = field(body, "topic");
    // Items that are not text and those blank after trimming are dropped: ["Grace ", "", 3] leaves
    // just "Grace". If nothing is left, the outline is built as if no points had been sent.
    for (const auto& p : json_text::get_array(body, "points"))
        if (p.is_string())
            if (std::string point = text::strip(p.get<std::string>()); !point.empty())
                job.points.push_back(std::move(point));
    job.prompt = outline_prompt(piece_type(body), job.topic, job.points, field(body, "title"), field(body, "idea"));
    job.system = _struct_system(request, body);
    job.use_api = _use_api(request);
    // Copied before the job is moved into the stream, because the failure function needs the topic
    // too and has no access to the job.
    std::string topic = job.topic;
    return guarded_stream(
        std::move(job),
        [](const OutlineJob& job, ClientSink& out) {
            // Sent before the first token, so the client knows how many main points to look for:
            // two given points give 2, and none gives the default OUTLINE_POINTS.
            const std::size_t expected = job.points.empty() ? OUTLINE_POINTS : job.points.size();
            out.event("start", Json{{"expected", expected}});
            ModelQueuePtr q = start_model(job.prompt, job.system, job.use_api);
            const std::optional<Tokens> tokens = pump(*q, out);
            if (!tokens)
                return;
            if (tokens->failure) {
                // A model failure arrives as a value and is shaped here; an error thrown in the
                // run gets the same shape from the last lambda below.
                out.event("result", outline_failure(job.topic, tokens->failure));
                return;
            }
            // Sent when no JSON can be read from the reply, so the client still gets a title and a
            // list of points.
            const Json fallback = {{"title", job.topic.empty() ? "Outline" : job.topic}, {"points", Json::array()}};
            out.event("result", *_loads(joined(tokens->pieces), fallback));
        },
        [topic = std::move(topic)](ClientSink& out, const std::exception_ptr& error) {
            out.event("result", outline_failure(topic, error));
        });
}

// ---- deep think ---------------------------------------------------------------------------------

struct DeepThinkJob {
    // The whole request is copied because the library search takes one and runs inside the stream.
    Request request;
    // `extra` holds the optional idea, takeaway, tone and notes as one string. Each part begins
    // with its own line break, so an empty string leaves no gap in the prompt.
    std::string typ, topic, outline, extra;
    bool quotes = false;
    models::SystemPrompt system;
    bool use_api = false;
};

// The heading form and the citation line quoted here describe the research text, so this wording
// must change along with that text's layout. Only the API form of the prompt carries it, since the
// local form includes no research to cite.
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

// Follows FOOTNOTES in the prompt and builds on it: each quoted source has to join the
// "Footnotes:" list defined there.
const std::string QUOTE_CLAUSE =
    "QUOTES ALLOWED (the preacher turned on 'Prioritize Quotes'): you MAY sharpen the strategy with direct quotations "
    "\u2014 either from the vault research below OR from a reputable OUTSIDE source you are confident is accurate (a "
    "theologian, a book, a well-known sermon). Whenever you quote, put the exact words in quotation marks, name the "
    "source in-line IMMEDIATELY after the closing quotation mark, AND add that source to the 'Footnotes:' list at the "
    "end. Be scrupulously accurate \u2014 never fabricate, approximate, or misattribute a quotation. An outside-source "
    "footnote reads e.g. '[2] Charles Spurgeon, All of Grace \u2014 grace as the sinner's only hope.'";

// The local form asks for a short strategy from the outline alone, so the research and the quotes
// setting have no effect on it. The API form adds the footnote rules and puts the research last.
// Only the research is cut, so however long it is, no instruction is lost.
std::string deepthink_prompt(const DeepThinkJob& job, const std::string& research) {
    if (!job.use_api)
        return "You are planning a " + job.typ + " on " + job.topic +
               ". Write a SHORT preaching strategy (NOT the sermon itself): one governing image for the message; the "
               "main points with the key move of each; and where it lands (the gospel invitation); and one key "
               "Hebrew or Greek word from the passage worth featuring." +
               job.extra + "\n\nThe outline so far:\n" + job.outline +
               "\n\nWrite ONLY the strategy, in a few crisp paragraphs. No analysis of sources, no preamble.";
    return "You are preparing a " + job.typ + " on " + job.topic +
           ". Do your deep thinking now and produce a tight PREACHING/WRITING STRATEGY (NOT the manuscript). Decide "
           "and state: the single central idea; one fresh governing image anchored in the text; the sharpened main "
           "points (refine the outline, keep its order); the key move and best application of each point; the "
           "strongest cross-references and any Greek/Hebrew word worth featuring; and where it lands (the gospel / "
           "Christ connection). 400-650 words, crisp, no preamble." +
           job.extra + "\n\n" + FOOTNOTES + (job.quotes ? "\n\n" + QUOTE_CLAUSE : std::string()) +
           "\n\nOUTLINE SO FAR:\n" + job.outline + "\n\n" + RESEARCH_HEAD + "\n" + text::cut(research, 13000);
}

Response deepthink(const Request& request) {
    const Json body = _json(request);
    DeepThinkJob job;
    job.request = request;
    job.typ = piece_type(body);
    job.topic = field(body, "topic");
    // Not trimmed, unlike the topic, so the indentation of its first line reaches the prompt.
    job.outline = json_text::get_string(body, "outline");
    // One row per optional body member, with the words that go before and after its value. A tone
    // of "warm" adds a line ending in "around: warm."; a blank member adds nothing.
    struct Extra {
        const char* key;
        const char* lead;
        const char* tail;
    };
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
    // Settled once and kept in the job, because the system text chosen below and the branch in
    // deepthink_prompt have to agree. Reading it twice could pair the voice system with the local
    // prompt.
    job.use_api = _use_api(request);
    job.system =
        job.use_api ? _voice_system(request, job.typ) : models::SystemPrompt(Json(models::LOCAL_STRATEGY_SYSTEM));
    return guarded_stream(
        std::move(job),
        [](const DeepThinkJob& job, ClientSink& out) {
            out.step("research", "Re-reading the library research");
            // Searching inside the stream lets the client see the research step first, and it
            // sends a failing search through the stream's failure function. The source labels then
            // go out before the model starts.
            const ResearchResult research = _g_all(job.request, job.topic);
            out.event("resources", Json(research.used));
            out.step("deepthink", "Deep Think \u2014 refining the strategy");
            ModelQueuePtr q = start_model(deepthink_prompt(job, research.text), job.system, job.use_api);
            tokens_then_done(*q, out, step_failed("deepthink"));
        },
        step_failed("deepthink"));
}

// ---- angles -------------------------------------------------------------------------------------

struct AnglesJob {
    Request request;
    std::string typ, topic;
    models::SystemPrompt system;
    bool use_api = false;
};

// Asks for several outlines in one JSON object. The research is cut to 12000 with the API and to
// 2500 without it, and it comes last, so the cut cannot remove any instruction or the schema.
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

Response angles(const Request& request) {
    const Json body = _json(request);
    AnglesJob job;
    job.request = request;
    job.typ = piece_type(body);
    job.topic = field(body, "topic");
    job.system = _struct_system(request, body);
    job.use_api = _use_api(request);
    return guarded_stream(
        std::move(job),
        [](const AnglesJob& job, ClientSink& out) {
            out.step("research", "Researching the passage");
            const ResearchResult research = _g_all(job.request, job.topic);
            out.event("resources", Json(research.used));
            out.step("angles", "Drafting possible directions");
            ModelQueuePtr q = start_model(angles_prompt(job, research.text), job.system, job.use_api);
            // The round is given the queue but no sink, so the client gets no raw JSON tokens
            // here, only the finished "options" event.
            const RoundResult reply = _pump_round(*q);
            // The fallback covers a reply with no readable JSON, and the test after it covers a
            // member of the wrong type. From there on `options` is an array, as the empty() test
            // and the client expect.
            Json options = member(*_loads(reply.text, Json{{"options", Json::array()}}), "options");
            if (!options.is_array())
                options = Json::array();
            Json data = {{"options", options}, {"topic", job.topic}};
            // Options count for more than an error: if the model broke off but options could still
            // be read, the stream ends as a success and the error is left out. An empty list
            // without a failure also ends with done true.
            const bool failed = reply.failure && options.empty();
            if (failed)
                data["error"] = friendly_text(reply.failure);
            out.event("options", data);
            out.done(!failed);
        },
        [](ClientSink& out, const std::exception_ptr& error) {
            // Reached by errors thrown in the run, for example by the library search. A failure
            // the round reports is handled above and does not come here.
            out.event("options", Json{{"options", Json::array()}, {"error", friendly_text(error)}});
            out.done(false);
        });
}

// ---- suggestions --------------------------------------------------------------------------------

// The current outline: "1. text", then "   - sub" lines.
std::string numbered_outline(const Json& points) {
    // A point may be an object with text and subs, or plain text. For example,
    // {"text":"Grace","subs":["gift"]} followed by "Faith" gives "1. Grace", "   - gift" and "2.
    // Faith" on three lines.
    std::vector<std::string> lines;
    // These numbers matter beyond layout, because the model names a main point by its number in
    // "moreSubs". An item that is neither object nor text uses up no number, while a point with
    // blank text still does.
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
        // Subs that are not text go in as their JSON form, and null ones are left out.
        for (const auto& sub : subs)
            if (const auto s = text_form(sub))
                lines.push_back("   - " + text::strip(*s));
    }
    return text::join(lines, "\n");
}

// Asks only for additions, in two lists: new main points, and more subs for existing points named
// by number. The caller has already cut the research. The "fit" and "why" values go to the client
// as the model wrote them; the route makes sure only that both lists are present.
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

// The model's object, or an empty object when the reply holds none.
Json reply_object(const std::string& reply) {
    // The reply may parse as a list or a bare value. Swapping that for an empty object lets
    // callers add members by name, which the JSON library refuses on an array by throwing.
    Json parsed = *_loads(reply, Json::object());
    return parsed.is_object() ? parsed : Json::object();
}

// Answers with one JSON object, not a stream. The library search and the model call both run
// inside the try, so a failure of either gives two empty lists and an error. Whatever _json throws
// for the body is outside it and leaves the handler.
Response suggest(const Request& request) {
    const Json body = _json(request);
    try {
        const std::string topic = field(body, "topic");
        const std::string typ = piece_type(body);
        const bool use_api = _use_api(request);
        const ResearchResult research = _g_all(request, topic);
        const std::string prompt = suggest_prompt(typ, topic, numbered_outline(json_text::get_array(body, "points")),
                                                  text::cut(research.text, use_api ? 12000 : 2500));
        Json answer = reply_object(_complete(prompt, _struct_system(request, body), use_api));
        // A model with nothing to suggest may leave a list out; the client still finds both
        // members.
        for (const char* key : {"newMainPoints", "moreSubs"})
            if (!answer.contains(key))
                answer[key] = Json::array();
        return Response::json(answer);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        _log_desk_failure(error);
        return Response::json(
            Json{{"newMainPoints", Json::array()}, {"moreSubs", Json::array()}, {"error", friendly_text(error)}});
    }
}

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

// The model decides whether the input is a full brief or a bare passage, and its other members are
// passed on as they come. The code makes sure only that a passage and a list of points are
// present.
Response parse_brief(const Request& request) {
    const Json body = _json(request);
    const std::string input = field(body, "text");
    // Stands in when the model names no passage or the call fails, so a bare "Romans 5:1-8" serves
    // as its own passage. It is worked out before the try because the catch block needs it too.
    // The prompt below still gets the whole input.
    const std::string passage = text::cut(input, 120);
    try {
        Json answer = reply_object(_complete(BRIEF_PROMPT + input, _struct_system(request, body), _use_api(request)));
        // Null is the only case replaced; an empty passage written by the model stays empty.
        if (member(answer, "passage").is_null())
            answer["passage"] = passage;
        if (member(answer, "points").is_null())
            answer["points"] = Json::array();
        return Response::json(answer);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        _log_desk_failure(error);
        return Response::json(
            Json{{"isBrief", false}, {"passage", passage}, {"points", Json::array()}, {"error", friendly_text(error)}});
    }
}

// ---- research -----------------------------------------------------------------------------------

Response research_raw(const Request& request) {
    // Runs no model: the library text and its source labels go straight back. A failed search
    // answers with the same members left empty and the exception's own message, not the friendly
    // wording used by the model tools.
    const Json body = _json(request);
    try {
        const ResearchResult research = _g_all(request, field(body, "topic"));
        return Response::json(Json{{"markdown", research.text}, {"used", research.used}});
    } catch (const std::exception& e) {
        return Response::json(Json{{"markdown", ""}, {"used", Json::array()}, {"error", e.what()}});
    } catch (...) {
        // Something thrown that is not a std::exception has no message to read, so a fixed one is
        // sent.
        return Response::json(Json{{"markdown", ""}, {"used", Json::array()}, {"error", "unknown error"}});
    }
}

// Gives the words put in brackets after the query: "Paul" with kind "person" reads "Paul (this
// person/name)" in the prompt. An unknown kind gets the same "this" as "auto", so the caller need
// not check it first.
std::string kind_phrase(std::string_view kind) {
    static const std::pair<std::string_view, std::string_view> phrases[] = {
        {"book", "this book"},
        {"chapter", "this chapter"},
        {"person", "this person/name"},
        {"place", "this place or object"},
        {"topic", "this topic/word"},
        {"word", "this word"},
        {"passage", "this passage"},
        {"verse", "this verse"},
        {"auto", "this"},
    };
    for (const auto& [name, phrase] : phrases)
        if (name == kind)
            return std::string(phrase);
    return "this";
}

// Consecutive pieces of `size` characters.
std::vector<std::string> pieces_of(const std::string& s, std::size_t size) {
    // Counts UTF-8 characters, not bytes, and cuts only where a character begins, because half a
    // character would be invalid text in an event's JSON. With size 2, "aéb" gives "aé" and "b",
    // although it is four bytes long. The size has to be at least 1.
    std::vector<std::string> out;
    std::size_t start = 0, chars = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The top two bits tell the bytes apart. In "é", stored as C3 A9, C3 & C0 gives C0 and
        // counts as a character, while A9 & C0 gives 80 and is passed over.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
            continue; // a continuation byte
        // The test comes before the count, so a cut waits for the first byte of the next
        // character. The full piece keeps its last character whole, and a text of exactly `size`
        // characters stays in one piece.
        if (chars == size) {
            out.push_back(s.substr(start, i - start));
            start = i;
            chars = 0;
        }
        ++chars;
    }
    // Adds the shorter last piece. An empty text gives no pieces at all.
    if (start < s.size())
        out.push_back(s.substr(start));
    return out;
}

struct ResearchJob {
    Request request;
    // `kind` is used twice: the library search receives it, and kind_phrase turns it into words
    // for the prompt.
    std::string query, kind;
    bool use_api = false;
};

std::string source_library_heading() {
    // Built in a loop because this line-drawing character takes three bytes in UTF-8, and the
    // repeating constructor of std::string repeats only a single char.
    std::string rule;
    for (int i = 0; i < 60; ++i)
        rule += "\u2500";
    return "\n\n" + rule + "\n# SOURCE LIBRARY\n*Everything in the library on this, gathered in one place.*\n\n";
}

// Puts together one document from three parts, all sent as tokens: a fixed heading, the model's
// overview and the library text itself. If the model fails, the stream ends with the error before
// the library part begins.
Response research(const Request& request) {
    const Json body = _json(request);
    ResearchJob job;
    job.request = request;
    job.query = field(body, "query");
    // Clients may name the subject in either member; "query" wins when both are filled.
    if (job.query.empty())
        job.query = field(body, "topic");
    job.kind = json_text::get_string(body, "kind", "auto");
    job.use_api = _use_api(request);
    return guarded_stream(
        std::move(job),
        [](const ResearchJob& job, ClientSink& out) {
            out.step("gather", "Searching the whole library");
            const ResearchResult research = _g_research(job.request, job.query, job.kind);
            out.event("resources", Json(research.used));
            out.step("compose", "Writing the research overview");
            // The title and the "Overview" heading come from here, not from the model. That is why
            // the prompt asks for plain prose with no preamble: the model's first words follow
            // straight on.
            out.event("token", Json("# RESEARCH \u2014 " + job.query +
                                    "\n*Compiled from your Resource Library \u2014 high-level study, ready to print or "
                                    "build on.*\n\n## Overview\n"));
            const std::string prompt =
                "Write a thorough but readable RESEARCH OVERVIEW on " + job.query + " (" + kind_phrase(job.kind) +
                "). Cover, as relevant: what it is / who they are / what it means; the key themes; the most important "
                "cross-references; the relevant Greek/Hebrew words worth studying; the major interpretive points "
                "from the commentaries; and how it connects to Christ and to Baptist/Landmark doctrine where it "
                "bears. 350-550 words, plain prose, no preamble.\n\n" +
                RESEARCH_HEAD + "\n" + text::cut(research.text, 12000);
            ModelQueuePtr q = start_model(prompt, Json(models::TEACH_SYSTEM), job.use_api);
            const std::optional<Tokens> tokens = pump(*q, out);
            if (!tokens)
                return;
            if (tokens->failure) {
                plain_failed(out, tokens->failure);
                return;
            }
            // From here the text comes from the library, not the model. It is the full research,
            // while the prompt above got it cut to 12000. It goes out in pieces of at most 7000
            // characters, and a false from event() ends the stream without a done.
            out.event("token", Json(source_library_heading()));
            for (const auto& piece : pieces_of(research.text, 7000))
                if (!out.event("token", Json(piece)))
                    return;
            out.done(true);
        },
        plain_failed);
}

// ---- follow-up questions ------------------------------------------------------------------------

struct AskJob {
    // The whole conversation in order, with the new question last. It holds no system turn; the
    // local model gets its system text separately in ask_model.
    models::Messages messages;
    bool web = false;
    bool use_api = false;
};

// The research assistant's own model thread: same queue protocol as the bridge's thread bodies.
void ask_model(models::Messages messages, ModelQueuePtr q, bool use_api) {
    // The reader is on another thread and can't catch what is thrown here, so a failure travels
    // through the queue as a ModelFailure. The empty end mark follows on both paths and has to
    // come last, as it tells the reader that nothing more will arrive.
    try {
        const models::TextCallback put = _scrubbed_put(q);
        // Only the local call is handed RESEARCH_SYSTEM here; research_chat gets just the messages
        // and the callback.
        if (use_api)
            models::research_chat(messages, put);
        else
            models::local_chat(messages, put, Json(models::RESEARCH_SYSTEM));
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        _log_desk_failure(error);
        q->push(ModelFailure{error});
    }
    q->push(std::monostate{});
}

Response ask(const Request& request) {
    const Json body = _json(request);
    AskJob job;
    const std::string topic = field(body, "topic");
    // Only the research is limited here; the history and the question go in at full length.
    const std::string context = text::cut(json_text::get_string(body, "context"), 16000);
    job.messages = Json::array();
    auto add = [&job](const char* role, std::string content) {
        job.messages.push_back(Json{{"role", role}, {"content", std::move(content)}});
    };
    // The research enters as an opening exchange, with a ready-made reply from the assistant. That
    // leaves the next turn to the user, so the history or the question can follow without two user
    // turns in a row. With no context the exchange is left out.
    if (!context.empty()) {
        add("user", "Here is my vault research on " + topic + ":\n\n" + context +
                        "\n\nAnswer my follow-up questions grounded in this research.");
        add("assistant", "Got it \u2014 I've read the research. What would you like to know?");
    }
    // Only user and assistant turns with some text are kept, so a "system" turn in the sent
    // history never reaches the model. The role is written out again from two literals because
    // `add` takes a const char*.
    for (const auto& turn : json_text::get_array(body, "history")) {
        const std::string role = json_text::get_string(turn, "role");
        const std::string content = field(turn, "content");
        if ((role == "user" || role == "assistant") && !content.empty())
            add(role == "user" ? "user" : "assistant", content);
    }
    // A user turn is added even for a blank question, so the list is never empty and ends with the
    // user speaking.
    const std::string question = field(body, "question");
    add("user", question.empty() ? "(no question)" : question);
    job.web = json_text::get_bool(body, "web");
    job.use_api = _use_api(request);
    return guarded_stream(
        std::move(job),
        [](const AskJob& job, ClientSink& out) {
            if (job.web)
                out.step("web", "Deep Think \u2014 searching online");
            else
                out.step("think", "Thinking it through");
            ModelQueuePtr q = make_model_queue();
            // start_model takes a single prompt, so a list of messages needs its own thread body.
            // The messages are copied because the job is const here and may be gone while the
            // thread still runs, for example after the client has left.
            _start_model_thread(
                [messages = job.messages, q, use_api = job.use_api] { ask_model(messages, q, use_api); });
            tokens_then_done(*q, out, plain_failed);
        },
        plain_failed);
}

// ---- refine -------------------------------------------------------------------------------------

bool is_structured_kind(const std::string& kind) {
    // These kinds hold JSON, the others prose. In refine the answer decides whether the Socratic
    // gate applies, which prompt is built and which system text goes with it. Case is ignored, and
    // both spellings of the thought graph count.
    const std::string k = text::lower(kind);
    return k == "outline" || k == "thought-graph" || k == "thought graph" || k == "topics";
}

struct RefineJob {
    std::string prompt;
    models::SystemPrompt system;
    bool use_api = false;
};

// The checks run in a fixed order: the area, the Socratic gate for prose, then the two texts that
// are needed. The model starts only after all of them. A closed gate answers with plain JSON and
// status 403, while a missing text answers as a stream.
Response refine(const Request& request) {
    const Json body = _json(request);
    const Json type_member = member(body, "type");
    // Only an absent or null type becomes "sermon". Any other value goes to checked_area, which
    // refuses an unknown one, unlike piece_type in the other tools, which takes the type as sent.
    const std::string typ = checked_area(type_member.is_null() ? Json("sermon") : type_member);

    std::string kind = field(body, "kind");
    if (kind.empty())
        kind = "piece";
    const bool structured = is_structured_kind(kind);
    if (!structured) {
        // can_compose decides from the area and the answers already given whether prose may be
        // written. The blockers go back with the 403 so the client can show what is still open.
        const Json answers = json_text::get_object(json_text::get_object(body, "socratic"), "answers");
        auto [open, blockers] = composition::can_compose(Json{{"area", typ}, {"answers", answers}});
        if (!open)
            return Response::json(Json{{"error", "socratic_incomplete"}, {"blockers", blockers}}, 403);
    }

    const std::string current = field(body, "current");
    const std::string feedback = field(body, "feedback");
    // Both were trimmed, so blank text stops here as well. The reply has the usual token and done
    // events, with ok false, so a client can read it with the code it uses for a real revision.
    if (current.empty() || feedback.empty())
        return Response::events([](EventSink& sink) {
            sink.event("token", Json("[need both the current text and your feedback]"));
            sink.event("done", Json{{"ok", false}});
        });

    const std::string topic = field(body, "topic");
    RefineJob job;
    job.use_api = _use_api(request);
    // The structured prompt asks for the same JSON shape back and uses the structure system; the
    // prose prompt asks for a full rewrite and uses the voice system of the area. The current text
    // is cut to 12000 or 16000, but the feedback goes in whole.
    if (structured) {
        job.prompt = "You previously produced this " + kind + " (JSON) for a " + typ + " on " + topic + ":\n\n" +
                     text::cut(current, 12000) + "\n\nThe preacher asks for this change: " + feedback +
                     "\n\nReturn the FULL revised " + kind + " as the SAME JSON shape. Return ONLY the JSON.";
        job.system = _struct_system(request, body);
    } else {
        job.prompt = "You previously produced the following " + kind + " for a " + typ + " on " + topic + ":\n\n---\n" +
                     text::cut(current, 16000) + "\n---\n\nThe preacher now asks for this change:\n" + feedback +
                     "\n\nRewrite and return the FULL revised " + kind +
                     ", incorporating that change while keeping everything else that was good. Output ONLY the "
                     "revised " +
                     kind + " - no preamble.";
        job.system = _voice_system(request, typ);
    }
    return guarded_stream(
        std::move(job),
        [](const RefineJob& job, ClientSink& out) {
            out.step("refine", "Revising from your feedback");
            ModelQueuePtr q = start_model(job.prompt, job.system, job.use_api);
            tokens_then_done(*q, out, step_failed("refine"));
        },
        step_failed("refine"));
}

// ---- source annotation --------------------------------------------------------------------------

bool provider_available() {
    // The order matters: when the client component is absent, && stops there and
    // models::available() is not called.
    return _provider_client_present() && models::available();
}

// The labels are listed one to a line in quotes because the model has to return them word for word
// as "resource". The anchor has to be copied exactly, since _annotate_sync looks it up in the
// manuscript and drops any it can't find. The manuscript is cut to 24000 and the sources to 60000
// in the prompt, while that lookup uses the whole manuscript.
std::string annotate_prompt(const std::string& manuscript, const ResearchResult& research) {
    std::vector<std::string> labels;
    for (const auto& label : research.used)
        labels.push_back("- \"" + label + "\"");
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

std::string member_text(const Json& obj, std::string_view key) {
    // Lets a member the model sent as a number through as text, so 12 becomes "12". A null one
    // gives an empty string.
    return text_form(member(obj, key)).value_or("");
}

// Works in three steps: gather the sources, ask the model once, then keep the annotations that
// pass the checks. A failed model call is turned into an answer with an error, but an error from
// the library search goes on to the caller. The answer has both "annotations" and "resources" on
// each path that returns.
Json _annotate_sync(const Request& request, const Json& body, const std::string& manuscript) {
    ResearchResult research;
    // With scope "all" the topic alone drives the search. Otherwise the search uses the piece's
    // own content fields, the chosen commentaries and whether its type is a voiced one.
    if (field(body, "scope") == "all") {
        research = _g_all(request, field(body, "topic"));
    } else {
        std::vector<std::string> selected;
        for (const auto& name : json_text::get_array(body, "commentaries"))
            if (name.is_string())
                selected.push_back(name.get<std::string>());
        const std::string type = piece_type(body);
        const bool voiced = std::find(VOICED_TYPES.begin(), VOICED_TYPES.end(), type) != VOICED_TYPES.end();
        research = _g(request, _scope(body), selected, voiced);
    }
    // Without source text or labels there is nothing the model may cite, so it is not called.
    if (research.text.empty() || research.used.empty())
        return Json{{"annotations", Json::array()}, {"resources", research.used}};

    std::string reply;
    try {
        reply = _complete(annotate_prompt(manuscript, research), Json(ANNOTATE_SYSTEM), _use_api(request));
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        _log_desk_failure(error);
        return Json{{"annotations", Json::array()}, {"resources", research.used}, {"error", friendly_text(error)}};
    }

    Json added = Json::array();
    std::vector<std::string> seen;
    for (const Json& a : _parse_annotations(reply)) {
        const std::string anchor = text::strip(member_text(a, "anchor"));
        // An exact match is required so that the note can be tied to a spot in the text; a
        // reworded phrase is dropped. The empty case needs its own test because find() reports an
        // empty string as present at position 0.
        if (anchor.empty() || manuscript.find(anchor) == std::string::npos)
            continue;
        const std::string resource = member_text(a, "resource");
        if (resource.empty())
            continue;
        // Source and anchor together make the key, so one phrase may be credited to two sources,
        // but the same pair appears once and the first one stays.
        const std::string key = resource + "|" + anchor;
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
            continue;
        seen.push_back(key);
        // When the model gives no location, the source label takes its place below, so the client
        // has something to show as the citation.
        const std::string location = member_text(a, "location");
        added.push_back(Json{{"resource", resource},
                             {"anchor", anchor},
                             {"quote", member_text(a, "quote")},
                             {"location", location.empty() ? resource : location},
                             {"note", member_text(a, "note")}});
    }
    return Json{{"annotations", added}, {"resources", research.used}};
}

Response annotate(const Request& request) {
    const Json body = _json(request);
    const std::string manuscript = field(body, "text");
    // No text, or no model to ask, counts as "no annotations" and not as an error, and the library
    // is not searched either.
    if (manuscript.empty() || !provider_available())
        return Response::json(Json{{"annotations", Json::array()}, {"resources", Json::array()}});
    return Response::json(_annotate_sync(request, body, manuscript));
}

// ---- point merging ------------------------------------------------------------------------------

struct Point {
    std::string text;
    std::vector<std::string> subs;
};

// Texts in text form, trimmed, empty ones dropped.
std::vector<std::string> text_list(const Json& list) {
    // Numbers and other values are kept in their text form: ["a ", 3, null, ""] gives "a" and "3".
    // Anything that is not a list gives an empty result.
    std::vector<std::string> out;
    if (!list.is_array())
        return out;
    for (const auto& item : list)
        if (const auto t = text_form(item))
            if (std::string s = text::strip(*t); !s.empty())
                out.push_back(std::move(s));
    return out;
}

// The text is taken only if it is a string, while the subs go through text_list, which also
// accepts other values.
Point point_of(const Json& body, std::string_view key) {
    const Json p = member(body, key);
    return {field(p, "text"), text_list(member(p, "subs"))};
}

// Takes its own copy, so the caller's list stays whole for later use. A list of n or fewer comes
// back unchanged.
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

// Answers the cases that need no model first: a point without text, or no provider. Only two
// filled texts with a provider reach the model, and `longer` then can't be empty, so the merged
// point has a text even if the model gives none or fails.
Json merge_points(const Request& request, const Json& body) {
    const std::string typ = piece_type(body);
    const std::string topic = field(body, "topic");
    const Point a = point_of(body, "a"), b = point_of(body, "b");
    // Used wherever the model gives no wording: no provider, a reply without text, or a failed
    // call. With equal lengths the first point wins.
    const std::string& longer = text::length(a.text) >= text::length(b.text) ? a.text : b.text;
    const bool sub = text::lower(json_text::get_string(body, "kind", "main")) == "sub";

    // The subs of `a` go first, so when both points hold the same one, its spelling and place in
    // `a` are kept.
    std::vector<std::string> both = a.subs;
    both.insert(both.end(), b.subs.begin(), b.subs.end());
    const std::vector<std::string> plain = _dedupe(both);

    // A sub-point has no subs of its own, so each return in this mode gives an empty list. If just
    // one of the two has text, that text is the answer and no model is needed.
    if (sub) {
        if (a.text.empty() || b.text.empty())
            return merged(a.text.empty() ? b.text : a.text, {});
        if (!provider_available())
            return merged(longer, {});
    } else {
        // With one text missing, the other is kept along with the subs of both points, so nothing
        // written under the blank one is lost. With no provider the list stops at six.
        if (a.text.empty() && b.text.empty())
            return merged("", {});
        if (a.text.empty() || b.text.empty())
            return merged(a.text.empty() ? b.text : a.text, plain);
        if (!provider_available())
            return merged(longer, first(plain, 6));
    }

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
        // The prompt promises JSON only, but reply_object gives an empty object for anything else.
        // Both members then count as missing and the fallbacks below apply.
        const Json reply = reply_object(_complete(prompt, _struct_system(request, body), _use_api(request)));
        const Json text_member = member(reply, "text");
        // Only a real string is taken as the new wording; a number or a list falls back to the
        // longer of the two texts.
        std::string text = text_member.is_string() ? text::strip(text_member.get<std::string>()) : std::string();
        if (text.empty())
            text = longer;
        if (sub)
            return merged(text, {});
        // Up to seven of the model's subs are kept. If it gives none, the preacher's own
        // de-duplicated subs are used, up to six, so the merge does not wipe them out.
        std::vector<std::string> subs = first(_dedupe(text_list(member(reply, "subs"))), 7);
        return merged(text, subs.empty() ? first(plain, 6) : subs);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        _log_desk_failure(error);
        // The client still gets a usable point next to the error. For main points the whole
        // de-duplicated list is kept here, without the limit of six.
        Json answer = merged(longer, sub ? std::vector<std::string>{} : plain);
        answer["error"] = friendly_text(error);
        return answer;
    }
}

// ---- critique -----------------------------------------------------------------------------------

// The critique component is not part of this system: the route answers at once that it is unavailable.
Response critique(const Request&) {
    return Response::events([](EventSink& sink) {
        sink.event("result", Json{{"error", "critique module unavailable"},
                                  {"overall", 0},
                                  {"criteria", Json::array()},
                                  {"topFixes", Json::array()}});
        sink.event("done", Json{{"ok", false}});
    });
}

} // namespace

// Gathers the piece's content into one search text, in a fixed field order with a line for each.
// Topic "Romans 8" with notes " hope " gives "Romans 8" and "hope" on two lines. Other members,
// such as the tone, are left out, so they do not steer the search.
std::string _scope(const Json& body) {
    std::vector<std::string> parts;
    for (const char* key : {"topic", "title", "idea", "takeaway", "notes", "outline", "strategy"}) {
        const Json v = member(body, key);
        // This test also protects the dereference below: text_form gives nothing only for null,
        // and null is not truthy.
        if (truthy(v))
            parts.push_back(text::strip(*text_form(v)));
    }
    return text::join(parts, "\n");
}

// Reads annotations from a reply that may not be bare JSON. It strips a leading code fence, finds
// the first readable JSON value and then accepts three shapes of it. The result holds objects
// only, so callers can look up members directly; an unreadable reply gives an empty list.
std::vector<Json> _parse_annotations(const std::string& reply) {
    std::string t = text::strip(reply);
    if (t.starts_with("```")) {
        // Splitting on the fence puts an empty part first and the fenced content second, so part 1
        // is the one to read. The word "json" after the fence, in any case, is then dropped. Text
        // after the closing fence is ignored.
        const std::vector<std::string> parts = text::split(t, "```");
        t = parts.size() > 1 ? parts[1] : std::string();
        if (text::lower(t.substr(0, 4)) == "json")
            t = t.substr(4);
        t = text::strip(t);
    }
    std::optional<Json> value;
    // Tries each opening bracket in turn until one starts a readable value. In `See [note]
    // {"annotations": []}` the first bracket is not valid JSON, so the search moves on to the
    // brace.
    for (std::size_t i = t.find_first_of("{["); i != std::string::npos && !value; i = t.find_first_of("{[", i + 1))
        value = json_text::value_at(t, i);
    std::vector<Json> out;
    if (!value)
        return out;
    auto objects_of = [&out](const Json& list) {
        for (const auto& item : list)
            if (item.is_object())
                out.push_back(item);
    };
    // The shapes are a bare list, an object with an "annotations" list, and a single annotation
    // sent without a list. The last is known by a filled "resource" or "anchor"; an object with
    // neither adds nothing.
    if (value->is_array()) {
        objects_of(*value);
    } else if (const Json list = member(*value, "annotations"); list.is_array()) {
        objects_of(list);
    } else if (truthy(member(*value, "resource")) || truthy(member(*value, "anchor"))) {
        out.push_back(*value);
    }
    return out;
}

// Compares without regard to case but keeps the first spelling and the order: "Grace", "grace",
// "", "Hope" gives "Grace", "Hope". It does not trim, so callers pass texts that text_list has
// already trimmed.
std::vector<std::string> _dedupe(const std::vector<std::string>& texts) {
    std::vector<std::string> out, seen;
    for (const auto& t : texts) {
        if (t.empty())
            continue;
        std::string key = text::lower(t);
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
            continue;
        seen.push_back(std::move(key));
        out.push_back(t);
    }
    return out;
}

// Ties each path to its handler. The app is not consulted, so the paths are defined whatever
// components are loaded, and a handler that cares about the provider asks at request time.
void define_writing_routes(RouteTable& routes, const App& /*app*/) {
    routes.define("POST", "/api/outline", outline);
    routes.define("POST", "/api/deepthink", deepthink);
    routes.define("POST", "/api/angles", angles);
    routes.define("POST", "/api/suggest", suggest);
    routes.define("POST", "/api/parse-brief", parse_brief);
    routes.define("POST", "/api/research-raw", research_raw);
    routes.define("POST", "/api/research", research);
    routes.define("POST", "/api/ask", ask);
    routes.define("POST", "/api/refine", refine);
    routes.define("POST", "/api/annotate", annotate);
    routes.define("POST", "/api/critique", critique);
    // merge_points returns plain JSON for every outcome, including a failed model call, so this
    // wrapper only parses the body and wraps the answer.
    routes.define("POST", "/api/merge-points",
                  [](const Request& request) { return Response::json(merge_points(request, _json(request))); });
}

} // namespace orvant::service
