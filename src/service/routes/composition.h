#pragma once

#include "service/app.h"

#include <string>

namespace orvant::service {

// The Socratic routes: questions, the live gate check and the mentor's follow-up questions.
void define_composition_routes(RouteTable& routes, const App& app);

// The mentor's reply to a follow-up prompt from the local model; throws when it cannot be had.
std::string _ask_mentor(const std::string& prompt);

} // namespace orvant::service
