#pragma once

// The Socratic stage engine: the question table, the compose gate and the prompts built from the
// writer's answers. Pure logic; answers arrive as the client's JSON object every time.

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

struct Question {
    std::string id;
    std::string q;    // may hold "{noun}"
    std::string kind; // "text" or "write"
};

using Labels = std::map<std::string, std::string, std::less<>>;

inline const Labels NOUN = {{"sermon", "sermon"}, {"lesson", "lesson"}, {"devotional", "devotional"}};

inline const std::vector<std::string> STAGES = {"foundation", "observation", "interpretation", "application",
                                                "your_words"};

inline const Labels STAGE_LABELS = {{"foundation", "Foundation"},
                                    {"observation", "Observation"},
                                    {"interpretation", "Interpretation"},
                                    {"application", "Application"},
                                    {"your_words", "Your Words"}};

inline const std::map<std::string, std::vector<Question>, std::less<>> QUESTIONS = {
    {"foundation",
     {{"passage", "What passage (or topic anchored in a passage) is this {noun} built on?", "text"},
      {"audience", "Who will receive it - describe your audience in a sentence.", "text"},
      {"occasion", "What is the occasion or setting?", "text"}}},
    {"observation", {{"stands_out", "What stands out to you in this passage?", "text"}}},
    {"interpretation",
     {{"meaning", "In your own words, what is this passage saying?", "text"},
      {"context", "What is happening around this passage - who is speaking, to whom, and why?", "text"}}},
    {"application",
     {{"applies", "How do you see this passage applying to your audience?", "text"},
      {"resistance", "Where will your audience push back or struggle with this truth?", "text"}}},
    {"your_words",
     {{"main_point",
       "Write your main point in your own words - the one sentence (or short paragraph) you want them to carry "
       "home.",
       "write"},
      {"my_story", "Write one application or illustration from your own ministry or life that belongs in this {noun}.",
       "write"}}},
};

inline const Labels FIELD_LABELS = {{"passage", "the passage"},
                                    {"audience", "your audience"},
                                    {"occasion", "the occasion"},
                                    {"stands_out", "what stands out to you"},
                                    {"meaning", "what the passage is saying"},
                                    {"context", "what is happening around the passage"},
                                    {"applies", "how it applies to your people"},
                                    {"resistance", "where your people may struggle"},
                                    {"main_point", "your main point"},
                                    {"my_story", "your story"}};

inline constexpr std::size_t MIN_WRITE_CHARS = 120;
inline constexpr std::size_t MIN_UNIQUE_WORDS = 15;
inline constexpr std::size_t MIN_DEPTH_WORDS = 8;
inline const std::vector<std::string> DEPTH_STAGES = {"observation", "interpretation", "application"};
inline constexpr double MIN_LETTER_SHARE = 0.55;
inline constexpr double MAX_REPEAT_SHARE = 0.3;
inline constexpr std::size_t MAX_REPEAT_PERIOD = 20;

inline const std::set<std::string, std::less<>> STOPWORDS = {
    "a",     "an",   "and",   "are",   "as",     "at",    "be",   "been", "being", "but",   "by",   "can",
    "could", "did",  "do",    "does",  "down",   "for",   "from", "god",  "had",   "has",   "have", "he",
    "her",   "him",  "his",   "how",   "i",      "if",    "in",   "into", "is",    "it",    "its",  "jesus",
    "lord",  "may",  "me",    "might", "my",     "no",    "not",  "o",    "of",    "on",    "or",   "our",
    "out",   "over", "shall", "she",   "should", "so",    "than", "that", "the",   "their", "them", "then",
    "there", "they", "this",  "to",    "under",  "unto",  "up",   "us",   "was",   "we",    "were", "what",
    "when",  "who",  "why",   "will",  "with",   "would", "ye",   "you",  "your"};

inline const std::map<std::size_t, std::string> COUNT_WORDS = {{1, "one"}, {2, "two"}, {3, "three"}};

std::size_t _word_count(std::string_view text);

// The stage's questions in table order with the noun filled in; empty for an unknown stage.
std::vector<Question> core_questions(std::string_view stage, std::string_view area);

// (ok, reason): reason is absent when ok, else "too_short" or "needs_own_words".
std::pair<bool, std::optional<std::string>> writing_quality(std::string_view text);

// state: {"area", "answers"}. (ok, blockers); blockers are empty exactly when ok.
std::pair<bool, std::vector<std::string>> can_compose(const Json& state);

std::string followup_prompt(std::string_view stage, std::string_view area, const Json& answers);

// budget: (low, high) target words; when given, the length rule is added.
std::string compose_prompt(const Json& state, std::string_view research,
                           std::optional<std::pair<int, int>> budget = std::nullopt);

// The follow-up questions in a mentor reply: the JSON array between the first "[" and the last "]",
// its string members in order, at most two. Throws OrvantError saying why when there is none.
std::vector<std::string> _parse_followups(std::string_view reply);

} // namespace orvant::composition
