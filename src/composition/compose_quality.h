#pragma once

// Deterministic checks that hold a composed draft to the writer's study: word budgets, refusal
// recognition, main point and story fidelity, provenance notes, coverage and resource labels.
// Pure functions of text; positions that leave this module count code points.

#include "core/json_text.h"
#include "core/regex.h"

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvant::composition {

using Band = std::pair<int, int>; // (low, high) words

inline const std::map<std::string, Band, std::less<>> LENGTH_BANDS = {
    {"full manuscript", {2400, 3200}}, {"short (devotional)", {600, 900}}, {"outline only", {350, 700}}};
inline const std::map<std::string, Band, std::less<>> AREA_DEFAULT_BANDS = {
    {"sermon", {2400, 3200}}, {"lesson", {1400, 2000}}, {"devotional", {600, 900}}};
inline constexpr double CONTINUE_FLOOR = 0.6;
inline constexpr int MAX_CONTINUE_ROUNDS = 2;
inline constexpr std::size_t REFUSAL_MAX_WORDS = 150;
inline constexpr std::size_t RESOURCE_LABEL_CAP = 24;

// The engine's stop words plus a few that every sermon uses.
extern const std::set<std::string, std::less<>> STOP;
inline const std::vector<std::string> COVERAGE_IDS = {"stands_out", "meaning", "context", "applies", "resistance"};
inline const std::vector<std::pair<std::string, std::string>> QUOTE_MAP = {
    {"\u2018", "'"}, {"\u2019", "'"}, {"\u201C", "\""}, {"\u201D", "\""}};

const Regex& WORD();
const Regex& NUMBER();

std::size_t word_count(std::string_view text);
// An absent length or area is passed as empty text.
Band word_budget(std::string_view length, std::string_view area = "sermon");
bool needs_more(std::string_view body, Band budget);
bool is_refusal(std::string_view text);

// Typographic quotes straightened, dashes and ellipses turned to blanks, white space collapsed,
// trimmed, lower-cased: the form every word-for-word comparison uses.
std::string _norm(std::string_view text);

bool main_point_present(std::string_view main_point, std::string_view body);
// (body, spliced): the main point as its own paragraph before a "Sources:" heading, else at the end.
std::pair<std::string, bool> ensure_main_point(std::string_view body, std::string_view main_point);

std::vector<std::string> story_facts(std::string_view story);
bool story_present(std::string_view story, std::string_view body);
std::vector<std::string> story_drift(std::string_view story, std::string_view body);
// (start, end) in code points of the paragraph that most echoes the story.
std::optional<std::pair<std::size_t, std::size_t>> find_story_span(std::string_view body, std::string_view story);

std::string strip_provenance(std::string_view text);

// [{"id", "label"}, ...] of the coverage answers none of whose content words reached the body.
Json uncovered_answers(const Json& answers, std::string_view body);

std::vector<std::string> resource_labels(std::string_view ctx, std::size_t cap = RESOURCE_LABEL_CAP);

using Event = std::pair<std::string, Json>; // (event name, data)

// The events that close a compose or continue stream: "fidelity" and "coverage" when they apply,
// "resources" always. body is the draft as streamed, ctx the library research (without Scripture).
std::vector<Event> _compose_quality_events(std::string_view body, const Json& answers, std::string_view ctx);

} // namespace orvant::composition
