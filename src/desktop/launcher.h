#pragma once

#include "core/settings.h"

#include <functional>

namespace orvant::desktop {

inline constexpr int DEFAULT_PORT = 7878;
inline constexpr const wchar_t* MUTEX_NAME = L"ORVANT_PRO_SINGLETON";
inline constexpr double READY_TIMEOUT = 30.0;
inline constexpr double READY_ATTEMPT_TIMEOUT = 2.0;
inline constexpr double READY_PAUSE = 0.3;
// Any GET route that answers 200 as soon as requests are accepted and has no side effects.
inline constexpr const char* READY_ROUTE = "api/me";

// The preferred port when it can be bound on 127.0.0.1, else one the system picks, else preferred.
int pick_port(int preferred = DEFAULT_PORT);
// True as soon as the service answers 2xx; false when the time-out passes or `give_up` says so
// (the service failed to load, so waiting longer is pointless). Never throws.
bool wait_ready(int port, double timeout = READY_TIMEOUT, const std::function<bool()>& give_up = {});
// True when another copy runs and this one must not start.
bool already_running(const settings::Settings& s);

} // namespace orvant::desktop
