/*
 * Gives the current time as local ISO text or as seconds since the epoch. The free functions read
 * the system's time, while Clock's methods take it from its replaceable `seconds`; both format
 * through local_format.
 */
#include "core/clock.h"

#include <chrono>
#include <ctime>

namespace orvant::clock {

namespace {

std::string local_format(const char* format, std::time_t now = std::time(nullptr)) {
    std::tm local{};
    localtime_r(&now, &local);
    char buf[64];
    std::size_t n = std::strftime(buf, sizeof buf, format, &local);
    // strftime returns 0 when the result does not fit, which would give an empty string.
    return std::string(buf, n);
}

} // namespace

std::string today_iso() {
    return local_format("%Y-%m-%d");
}

std::string now_iso() {
    return local_format("%Y-%m-%dT%H:%M:%S");
}

std::int64_t epoch_seconds() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

double epoch_seconds_f() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string Clock::now_iso() const {
    // The cast drops the fraction of a second.
    return local_format("%Y-%m-%dT%H:%M:%S", static_cast<std::time_t>(seconds()));
}

std::string Clock::today_iso() const {
    return local_format("%Y-%m-%d", static_cast<std::time_t>(seconds()));
}

} // namespace orvant::clock
