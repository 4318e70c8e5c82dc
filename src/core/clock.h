#pragma once

#include <cstdint>
#include <string>

namespace orvant::clock {

// Local ISO date, e.g. 2026-12-20.
std::string today_iso();
// Local ISO date-time to the second, e.g. 2026-12-20T22:16:20.
std::string now_iso();
std::int64_t epoch_seconds();
double epoch_seconds_f();

} // namespace orvant::clock
