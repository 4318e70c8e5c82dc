#pragma once

// The two project records the crash test's writer alternates between. Large enough that a kill lands
// inside a write as often as between writes.

#include "core/json_text.h"

#include <string>

namespace orvant::test {

inline Json crash_payload(int which) {
    std::string topic = which == 0 ? "Old topic" : "New topic";
    Json notes = Json::array();
    for (int i = 0; i < 4000; ++i)
        notes.push_back({{"n", i}, {"text", topic + " — note " + std::to_string(i) + std::string(40, 'a' + which)}});
    return {{"area", "sermon"},
            {"snapshot", {{"topic", topic}, {"type", "sermon"}, {"session", {{"title", topic}}}, {"notes", notes}}},
            {"saved", "2026-01-0" + std::to_string(which + 1) + "T10:00:00"},
            {"ts", 1767261600.0 + which}};
}

// The pieces the crash test's writers save: each writer owns a few titles (one with a colon, so the name is
// not the title) and numbers its versions; the text says which version it is all through, so a torn or mixed
// file never reads as one.
inline constexpr int PIECES_PER_WRITER = 3;

inline std::string piece_title(int writer, int piece) {
    return "Writer " + std::to_string(writer) + ": piece " + std::to_string(piece);
}

inline std::string piece_text(int writer, int piece, int version) {
    const std::string line = "Writer " + std::to_string(writer) + ", piece " + std::to_string(piece) + ", version " +
                             std::to_string(version) + ".\n";
    std::string text;
    while (text.size() < 24000)
        text += line;
    return text;
}

} // namespace orvant::test
