#pragma once

// The source matcher: where a finished manuscript uses the research it was written from, found without
// a model, with the citation check's matcher. Research text is read as labelled blocks ("[COMMENTARY —
// ...]" or "## Commentary — ..." heads); each block is tied to the used label its head names, and
// blocks no label names (the Scripture section) are never cited.

#include "core/json_text.h"

#include <string>
#include <string_view>
#include <vector>

namespace orvant::verify {

class ChapterStore;

// Annotations {resource, anchor, quote, location, note} for the manuscript's sentences that quote or
// closely paraphrase a sentence of a labelled block, in manuscript order. Anchors are the manuscript's
// own text.
Json source_pass(std::string_view manuscript, std::string_view research, const std::vector<std::string>& labels);

// The manuscript's own text for an anchor that may differ from it a little (case, quotation marks and
// dashes, white space, a word or two); empty when it is not there.
std::string locate_anchor(std::string_view anchor, std::string_view manuscript);

// Annotations for the manuscript's direct quotations found in a labelled block, word for word or
// close, in manuscript order; quotations of the Scripture the manuscript cites are left to the
// Scripture check.
Json quotation_pass(std::string_view manuscript, std::string_view research, const std::vector<std::string>& labels,
                    ChapterStore& store);

} // namespace orvant::verify
