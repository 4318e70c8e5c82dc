#pragma once

// The writing tools around the guided compose, one job each: outline, deep think, angles,
// suggestions, brief parsing, research, follow-up questions, refine, source annotation, point merging
// and critique. Each takes the caller and the request body and gives the route its answer.

#include "core/json_text.h"
#include "desk/runs.h"
#include "desk/stream.h"

#include <string>
#include <vector>

namespace orvant::desk {

// Main points announced to the interface when the writer fixed none.
inline constexpr int OUTLINE_POINTS = 4;

extern const std::string ANNOTATE_SYSTEM;

// Streams.
Reply outline(const Caller& caller, const Json& body);
Reply deepthink(const Caller& caller, const Json& body);
Reply angles(const Caller& caller, const Json& body);
Reply research(const Caller& caller, const Json& body);
Reply ask(const Caller& caller, const Json& body);
// `typ` is the area the route checked (refine_area of the body).
Json refine_area(const Json& body);
Reply refine(const Caller& caller, const Json& body, const std::string& typ);
// The craft critique: progress as each criterion's score arrives, then the parsed critique.
Reply critique(const Caller& caller, const Json& body);
// The critique's answer when its component is left out.
Reply critique_unavailable();

// JSON answers.
Reply suggest(const Caller& caller, const Json& body);
Reply parse_brief(const Caller& caller, const Json& body);
Reply research_raw(const Caller& caller, const Json& body);
Reply annotate(const Caller& caller, const Json& body);
Json merge_points(const Caller& caller, const Json& body);
// Companion sermon plans for a series: {"plans": [...]}, with "error" when there are none.
Reply series_suggest(const Caller& caller, const Json& body);

// The content scope of a request body: topic, title, idea, takeaway, notes, outline, strategy, each
// given and not empty, trimmed, joined by line feeds.
std::string _scope(const Json& body);
// The annotation objects of a model's reply (fenced or not, a list, an object or one annotation).
std::vector<Json> _parse_annotations(const std::string& reply);
// First occurrence of each text (compared lower-cased), empty texts dropped, order kept.
std::vector<std::string> _dedupe(const std::vector<std::string>& texts);

} // namespace orvant::desk
