#pragma once

// The Bible text component as the passage pane reads it: the passage a text names and the verses of a
// chapter, in the study library's terms.

#include "bible/bible.h"
#include "study_library/browse.h"

#include <memory>
#include <optional>
#include <string_view>

namespace orvant::bible {

// The first reference of a text (a range that runs on into the next chapter is shown to the end of its
// first chapter), else verification's reading of it; absent when neither finds one.
std::optional<study_library::PassageRef> pane_passage(std::string_view text);
// One chapter's verses from `bible`, by translation.
study_library::ChapterVerses pane_verses(std::shared_ptr<const Bible> bible);

} // namespace orvant::bible
