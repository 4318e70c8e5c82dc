/*
 * Gives access to the library's material in three ways: as raw JSON, as a streamed study document
 * and as a conversation about it. The document starts with an overview written by the model and
 * goes on with the full research text, sent in pieces. The conversation does no library lookup
 * here; it relies on the context and history that arrive with each question.
 */
#include "study_library/research.h"

#include "core/text.h"
#include "desk/failures.h"
#include "desk/tool_support.h"
#include "desk/tools.h"
#include "models/deep.h"
#include "models/prompts.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvant::desk {

using namespace detail;
using json_text::_loads;
using json_text::member;
using json_text::truthy;
using study_library::ResearchResult;

namespace {

// ---- research -----------------------------------------------------------------------------------

} // namespace

// Both catch blocks keep the "markdown" and "used" keys, so the client reads one shape. The second
// is for thrown values that do not derive from std::exception and so have no message to pass on.
Reply research_raw(const Caller& caller, const Json& body) {
    try {
        const ResearchResult research = _g_all(caller, field(body, "topic"));
        return Reply::answer(Json{{"markdown", research.text}, {"used", research.used}});
    } catch (const std::exception& e) {
        return Reply::answer(Json{{"markdown", ""}, {"used", Json::array()}, {"error", e.what()}});
    } catch (...) {
        return Reply::answer(Json{{"markdown", ""}, {"used", Json::array()}, {"error", "unknown error"}});
    }
}

namespace {

// A kind missing from the table reads as "this", the same as "auto", so an unknown value still
// gives a grammatical prompt.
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
    std::vector<std::string> out;
    // start is a byte offset and chars counts characters, because in UTF-8 one character can take
    // several bytes.
    std::size_t start = 0, chars = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
            continue; // a continuation byte
        // The cut waits for the next character to begin, so it never falls inside one, and a text
        // that fills its last piece exactly leaves no empty piece behind. With size 2, "abcde"
        // gives "ab", "cd" and, from the tail below, "e".
        if (chars == size) {
            out.push_back(s.substr(start, i - start));
            start = i;
            chars = 0;
        }
        ++chars;
    }
    if (start < s.size())
        out.push_back(s.substr(start));
    return out;
}

struct ResearchJob {
    std::string query, kind;
    bool use_api = false;
    Caller caller;
};

std::string source_library_heading() {
    std::string rule;
    for (int i = 0; i < 60; ++i)
        rule += "\u2500";
    return "\n\n" + rule + "\n# SOURCE LIBRARY\n*Everything in the library on this, gathered in one place.*\n\n";
}

} // namespace

Reply research(const Caller& caller, const Json& body) {
    ResearchJob job;
    // The query takes precedence, and the topic stands in when it is empty.
    job.query = field(body, "query");
    if (job.query.empty())
        job.query = field(body, "topic");
    job.kind = json_text::get_string(body, "kind", "auto");
    job.use_api = _use_api(caller);
    job.caller = caller;
    return guarded_stream(
        std::move(job),
        [](const ResearchJob& job, ClientSink& out) {
            out.step("gather", "Searching the whole library");
            const ResearchResult research = _g_research(job.caller, job.query, job.kind);
            out.event("resources", Json(research.used));
            out.step("compose", "Writing the research overview");
            // Sent before the model starts, so that its tokens land under the Overview heading. On
            // a later failure the client already has this heading.
            out.event("token", Json("# RESEARCH \u2014 " + job.query +
                                    "\n*Compiled from your Resource Library \u2014 high-level study, ready to print or "
                                    "build on.*\n\n## Overview\n"));
            // Only the model's copy of the research is cut; the source section further down sends
            // the whole text.
            const std::string prompt =
                "Write a thorough but readable RESEARCH OVERVIEW on " + job.query + " (" + kind_phrase(job.kind) +
                "). Cover, as relevant: what it is / who they are / what it means; the key themes; the most important "
                "cross-references; the relevant Greek/Hebrew words worth studying; the major interpretive points "
                "from the commentaries; and how it connects to Christ and to Baptist/Landmark doctrine where it "
                "bears. 350-550 words, plain prose, no preamble.\n\n" +
                RESEARCH_HEAD + "\n" + text::cut(research.text, 12000);
            const auto run = start_model(prompt, Json(models::TEACH_SYSTEM), job.use_api);
            const std::optional<Tokens> tokens = pump(run->queue(), out);
            if (!tokens)
                return;
            // A failed overview ends the document here, before the source library is sent.
            if (tokens->failure) {
                plain_failed(out, tokens->failure);
                return;
            }
            out.event("token", Json(source_library_heading()));
            // A false result from the sink stops the sending at once, and done is then skipped as
            // well.
            for (const auto& piece : pieces_of(research.text, 7000))
                if (!out.event("token", Json(piece)))
                    return;
            out.done(true);
        },
        plain_failed);
}

namespace {

// ---- follow-up questions ------------------------------------------------------------------------

struct AskJob {
    models::Messages messages;
    bool web = false;
    bool use_api = false;
};

} // namespace

Reply ask(const Caller& caller, const Json& body) {
    AskJob job;
    const std::string topic = field(body, "topic");
    const std::string context = text::cut(json_text::get_string(body, "context"), 16000);
    job.messages = Json::array();
    auto add = [&job](const char* role, std::string content) {
        job.messages.push_back(Json{{"role", role}, {"content", std::move(content)}});
    };
    // The research is presented as an exchange that has already taken place, so the assistant's
    // line keeps the roles alternating before the history or question follows.
    if (!context.empty()) {
        add("user", "Here is my vault research on " + topic + ":\n\n" + context +
                        "\n\nAnswer my follow-up questions grounded in this research.");
        add("assistant", "Got it \u2014 I've read the research. What would you like to know?");
    }
    // Only user and assistant turns with some content are taken over. A history entry with the
    // role "system" is dropped, so the request cannot add one.
    for (const auto& turn : json_text::get_array(body, "history")) {
        const std::string role = json_text::get_string(turn, "role");
        const std::string content = field(turn, "content");
        if ((role == "user" || role == "assistant") && !content.empty())
            add(role == "user" ? "user" : "assistant", content);
    }
    // The question always goes last, as the turn to be answered; an empty one becomes a
    // placeholder so the final message still has content.
    const std::string question = field(body, "question");
    add("user", question.empty() ? "(no question)" : question);
    job.web = json_text::get_bool(body, "web");
    job.use_api = _use_api(caller);
    return guarded_stream(
        std::move(job),
        [](const AskJob& job, ClientSink& out) {
            if (job.web)
                out.step("web", "Deep Think \u2014 searching online");
            else
                out.step("think", "Thinking it through");
            // The function captures its own copies of the messages and the flag, so it does not
            // depend on the job reference staying valid.
            ModelRun run([messages = job.messages, use_api = job.use_api](ModelQueuePtr q, StopFlag stop) {
                _stream_research(messages, std::move(q), use_api, std::move(stop));
            });
            tokens_then_done(run.queue(), out, plain_failed);
        },
        plain_failed);
}

} // namespace orvant::desk
