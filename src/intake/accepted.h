#pragma once

// The file endings intake takes: shared by the upload driver and the URL fetcher.

#include <array>
#include <string_view>

namespace orvant::intake {

// Compared case-insensitively against the whole file name. ".gz" alone admits any gzip file.
inline constexpr std::array<std::string_view, 12> ACCEPTED = {
    ".epub", ".pdf", ".txt", ".xml", ".html", ".htm", ".json", ".zip", ".html.gz", ".txt.gz", ".json.gz", ".gz"};

} // namespace orvant::intake
