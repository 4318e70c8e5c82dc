#pragma once

// The craft critique: a rubric per piece type, the prompt that asks a model to score a draft against it,
// and the parser of the model's reply. No model is called here.

#include "core/error.h"
#include "core/json_text.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvant::critique {

// One criterion, scored 1 to 5, with what a 1, a 3 and a 5 look like.
struct Criterion {
    std::string name;
    std::string question;
    std::string one;
    std::string three;
    std::string five;
};

extern const std::string_view SYSTEM;

// The criteria for a piece type ("sermon", "lesson", "devotional", "handout", "notes"; anything else is
// scored as a sermon).
std::vector<Criterion> rubric_for(std::string_view type);

// The prompt for scoring `draft`. A rubric given (a list of {name, question}) replaces the built-in one.
std::string build_prompt(std::string_view type, std::string_view title, std::string_view draft,
                         const std::optional<Json>& rubric = std::nullopt);

class CritiqueParseError : public OrvantError {
public:
    using OrvantError::OrvantError;
};

// The critique in a reply: {"overall", "criteria": [{"name", "score", "why", "fix"}], "topFixes"}, with
// "error" when the model said it could not score. Scores are held to 1..5; a missing overall is the
// mean of the scores, and missing top fixes are the fixes of the lowest scores. Throws
// CritiqueParseError when the reply holds no critique.
Json parse(std::string_view reply);

} // namespace orvant::critique
