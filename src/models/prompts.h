#pragma once

// The system prompts of the model routes. Fixed wording: the voices of the pieces depend on every line.

#include <string>

namespace orvant::models {

extern const std::string JSON_SYSTEM;
extern const std::string LOCAL_WRITE_SYSTEM;
extern const std::string LOCAL_STRATEGY_SYSTEM;

} // namespace orvant::models
