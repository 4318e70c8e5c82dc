#pragma once

// The series loader: the sermon library (the history's index merged with the service's own saved
// pieces), one entry's text by its opaque id, an upload made into a sermon, and the companion-plan
// prompt and its reply made into plans.

#include "core/json_text.h"
#include "history/history.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvant::history {

// Entries {title, where, refs, id}: the listed pieces of GET /api/sermons first ("orv:" and their id),
// then the index's documents not among them ("lib:" ids), newest first.
Json library_entries(const History& history, const Json& saved_listing, const fs::path& library_root);
// The first `cap` entries whose title, place or references hold `query` (any case; blank: every entry).
Json entries_matching(const Json& entries, std::string_view query, std::size_t cap);
// The file of a "lib:" id, found in the index; none when no document has it.
std::optional<Document> resolve(const History& history, std::string_view id);
// A Markdown text's front-matter title (or "") and its body.
std::pair<std::string, std::string> split_markdown(std::string_view text);
// {title, text, refs} of an entry's document; {"error"} when its text is blank.
Json sermon_of(const History& history, const Document& document);
// {title, text, refs}, or {"error"} when the file is of a kind that holds no sermon or has no text.
// Throws on a damaged file.
Json extract_upload(std::string_view file_name, std::string_view bytes);

// The prompt asking for `count` companion sermons that complete the series' arc.
std::string suggest_prompt(const Json& series, int count);
// The plans in a parsed reply ({"plans": [...]} or a bare list); empty when there are none.
Json plans_from(const Json& reply);

} // namespace orvant::history
