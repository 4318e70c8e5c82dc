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

} // namespace orvant::test
