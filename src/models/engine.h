#pragma once

// Module engine: the seam that decides where the final compose of a piece runs (the local model
// server in local mode, the hosted generation service in hosted mode), and the hosted service's
// other operations as their callers need them.

#include "core/error.h"
#include "models/deep.h"

#include <optional>
#include <string>
#include <utility>

namespace orvant::models {

inline const std::string DESK_BUSY_MSG =
    "ORVANT can't reach its writing desk right now - your work is saved; try again in a moment.";

// An error of the hosted path; its message is shown to the user unchanged.
class HostedServiceError : public OrvantError {
public:
    using OrvantError::OrvantError;
};

// ORVANT_PRO_MODE is "prod"; read at each use.
bool hosted_mode();
// ORVANT_PRO_SERVER without trailing slashes; read at each use (empty when not set).
std::string hosted_base();

std::pair<bool, std::optional<std::string>> preflight();
std::string standard_chat(const models::Messages& messages, const models::TextCallback& on_token,
                          const models::SystemPrompt& system);
std::string _flatten_prompt(const models::Messages& messages);
std::string _remote_chat(const models::Messages& messages, const models::TextCallback& on_token,
                         const models::SystemPrompt& system);

} // namespace orvant::models
