#pragma once

#include "service/app.h"

#include <string>
#include <vector>

namespace orvant::service {

// The writing tools around the guided compose: outline, deep think, angles, suggestions, brief
// parsing, research, follow-up questions, refine, source annotation, point merging and critique.
void define_writing_routes(RouteTable& routes, const App& app);

// Main points announced to the interface when the writer fixed none.
inline constexpr int OUTLINE_POINTS = 4;

extern const std::string ANNOTATE_SYSTEM;

// The content scope of a request body: topic, title, idea, takeaway, notes, outline, strategy, each
// given and not empty, trimmed, joined by line feeds.
std::string _scope(const Json& body);
// The annotation objects of a model's reply (fenced or not, a list, an object or one annotation).
std::vector<Json> _parse_annotations(const std::string& reply);
// First occurrence of each text (compared lower-cased), empty texts dropped, order kept.
std::vector<std::string> _dedupe(const std::vector<std::string>& texts);

} // namespace orvant::service
