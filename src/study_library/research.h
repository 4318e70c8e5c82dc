#pragma once

// Research gathering: the assemblers that turn a scope into labelled research text for a model,
// together with one used label per source in block order. The block heads are read back by the
// resource-label extraction and by source annotation, so their wording is part of the interface.

#include "study_library/library.h"

#include <string>
#include <string_view>
#include <vector>

namespace orvant::study_library {

struct ResearchResult {
    std::string text; // empty when nothing was found
    std::vector<std::string> used;
};

// The composition context: bracket-labelled blocks, commentaries of the selected commentators (or the
// first three), with citations. `voiced` does not change the result.
ResearchResult gather(const study_library::Library& library, std::string_view scope,
                      const std::vector<std::string>& selected, bool voiced);

// The research brief: everything on a passage, as Markdown sections.
ResearchResult gather_all(const study_library::Library& library, std::string_view topic);

// The research workbench: any query, as Markdown sections. `kind` does not change the result.
ResearchResult gather_research(const study_library::Library& library, std::string_view query,
                               std::string_view kind = "auto");

// What a writing route asks the research for.
struct ResearchQuery {
    std::string scope;
    std::vector<std::string> selected; // commentators; empty = the first three
    bool voiced = false;
    // The research brief of `topic` instead of the composition context of `scope`.
    bool whole_topic = false;
    std::string topic;
};

// The one research choice: through the Resource Library seam when it loaded (`seam`), else the local
// library. Through the seam, `used` is {"Resource Library"} when text came back; a seam failure throws
// ResourceUnavailable.
ResearchResult research_for(const study_library::Library& library, const ResearchQuery& query, bool seam);

} // namespace orvant::study_library

namespace orvant::study_library {

// The console attachment: the text with bracket-labelled research appended, or the text unchanged.
std::string inject_vault(const Library& library, std::string_view text, bool deep = false, bool is_sermon = true);

} // namespace orvant::study_library
