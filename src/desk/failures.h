#pragma once

// The desk's failure sentences and its readiness: what the pastor is told when a model call fails,
// what the log keeps of it, and whether the local model is there at all.

#include "core/json_text.h"
#include "desk/runs.h"
#include "models/engine.h"

#include <exception>
#include <string>
#include <utility>

namespace orvant::desk {

inline const std::string& DESK_BUSY_MSG = models::DESK_BUSY_MSG;
inline const std::string DESK_NOT_READY_MSG = "ORVANT's writing desk isn't ready on this computer yet - give it a "
                                              "moment to finish setting up, then press Try again.";

// {"error": the sentence the user sees}.
Json _friendly_failure(const std::exception_ptr& error);
// "model call failed: " and the full error on the "orvant.desk" channel; never throws.
void _log_desk_failure(const std::exception_ptr& error) noexcept;
// (ready, message); message is empty when ready.
std::pair<bool, std::string> _desk_preflight(bool local, ModelComponents components = {});
// The start-up probe: prints whether the writing desk is ready.
void _desk_startup_probe(ModelComponents components = {});

} // namespace orvant::desk
