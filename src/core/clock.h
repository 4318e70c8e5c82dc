#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace orvant::clock {

// Local ISO date, e.g. 2026-12-20.
std::string today_iso();
// Local ISO date-time to the second, e.g. 2026-12-20T22:16:20.
std::string now_iso();
std::int64_t epoch_seconds();
double epoch_seconds_f();

// The time a service writes into what it keeps (saved dates, archive stamps): the system's, unless a
// test fixes it.
struct Clock {
    std::function<double()> seconds = &::orvant::clock::epoch_seconds_f; // since the epoch
    double epoch_seconds_f() const { return seconds(); }
    std::string now_iso() const;   // local time, as now_iso()
    std::string today_iso() const; // local date, as today_iso()
};

} // namespace orvant::clock
