#pragma once

// Inputs for the intake benchmarks, made from the sample library's commentary notes.

#include "core/files.h"
#include "core/text.h"

#include <filesystem>
#include <string>
#include <vector>

namespace orvant::intake::bench {

// Every commentary note of the library as a small HTML page (headings and paragraphs).
inline std::vector<std::string> html_pages(const std::filesystem::path& library) {
    std::vector<std::string> pages;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(library / "Resources" / "Commentaries", ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().extension() != ".md")
            continue;
        const auto note = files::read_text(it->path());
        if (!note)
            continue;
        std::string html = "<!DOCTYPE html><html><head><title>" + it->path().stem().string() +
                           "</title><style>p{margin:0}</style></head><body>\n";
        for (const auto& line : text::split_lines(*note)) {
            if (line.starts_with("### "))
                html += "<h3>" + line.substr(4) + "</h3>\n";
            else if (line.starts_with("## "))
                html += "<h2>" + line.substr(3) + "</h2>\n";
            else if (!line.empty())
                html += "<p>" + text::replace_all(text::replace_all(line, "&", "&amp;"), "<", "&lt;") + "</p>\n";
        }
        pages.push_back(html + "</body></html>\n");
    }
    return pages;
}

} // namespace orvant::intake::bench
