#pragma once

// Research gathering: the assemblers that turn a scope into labelled research text for a model,
// together with one used label per source in block order. The block heads are read back by the
// resource-label extraction and by source annotation, so their wording is part of the interface.

#include "study_library/library.h"

#include <string>
#include <string_view>
#include <vector>

namespace orvant::app {

struct ResearchResult {
    std::string text; // empty when nothing was found
    std::vector<std::string> used;
};

// The composition context: bracket-labelled blocks, commentaries of the selected commentators (or the
// first three), with citations. `voiced` does not change the result.
ResearchResult gather(const tobren_local::Library& library, std::string_view scope,
                      const std::vector<std::string>& selected, bool voiced);
ResearchResult gather(std::string_view scope, const std::vector<std::string>& selected, bool voiced);

// The research brief: everything on a passage, as Markdown sections.
ResearchResult gather_all(const tobren_local::Library& library, std::string_view topic);
ResearchResult gather_all(std::string_view topic);

// The research workbench: any query, as Markdown sections. `kind` does not change the result.
ResearchResult gather_research(const tobren_local::Library& library, std::string_view query,
                               std::string_view kind = "auto");
ResearchResult gather_research(std::string_view query, std::string_view kind = "auto");

} // namespace orvant::app

namespace orvant::tobren_local {

// The console attachment: the text with bracket-labelled research appended, or the text unchanged.
std::string inject_vault(const Library& library, std::string_view text, bool deep = false, bool is_sermon = true);
std::string inject_vault(std::string_view text, bool deep = false, bool is_sermon = true);

} // namespace orvant::tobren_local
