#pragma once

// The guided compose and its continuation: research, the model passes that write the manuscript
// (deepened while it is short), and the quality events that close it.

#include "composition/compose_quality.h"
#include "core/events.h"
#include "core/regex.h"
#include "desk/runs.h"
#include "desk/stream.h"
#include "models/deep.h"

#include <string>

namespace orvant::desk {

// The area a compose request names: its "type" when given ("" when that is not text), else "sermon".
std::string compose_area(const Json& body);

// POST /api/generate and POST /api/continue, for an `area` the route has checked: 403 with the
// blockers while the study gate is closed, else the event stream.
Reply generate(const Caller& caller, const Json& body, const std::string& area);
Reply continue_gen(const Caller& caller, const Json& body, const std::string& area);

// A note such as "[error: ...]" or "[continue error]" at the very end of a text.
const Regex& ERR_TAIL();

// The text that sends a short manuscript back for more writing, naming the budget's band.
std::string _keep_writing_instruction(composition::Band budget);

// One continuation round, validated whole before any of it is shown: up to two identical attempts;
// a good reply goes out as one "token" event, a refusal-shaped one is logged and never shown. After
// two failed attempts the result carries the last failure (or the refusal error) and empty text.
RoundResult _guarded_continue_round(const models::Messages& messages, const models::SystemPrompt& system, bool use_api,
                                    EventSink& sink, ModelComponents components = {});

} // namespace orvant::desk
