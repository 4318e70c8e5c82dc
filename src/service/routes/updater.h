#pragma once

#include "service/app.h"
#include "updater/updater.h"

#include <chrono>
#include <functional>

namespace orvant::service {

// After a successful apply the process ends this long after the answer, so the installer can replace
// the program's files.
inline constexpr std::chrono::milliseconds UPDATE_EXIT_DELAY{1500};

// Ends the whole process at once with exit status 0: no orderly shutdown, the window closes with it.
[[noreturn]] void end_process_now();

struct UpdaterRouteHooks {
    updater::Trust trust;
    // Ends the whole process at once with status 0, with no orderly shutdown.
    std::function<void()> end_process;
};

// GET /api/update-check and POST /api/update-apply, with the build's own key and version. They answer
// as for an absent updater while the component "updater client" is not loaded.
void define_updater_routes(RouteTable& routes, const App& app);
// The same routes with what they trust and how they end the process given (for tests).
void define_updater_routes_with(RouteTable& routes, const App& app, UpdaterRouteHooks hooks);

} // namespace orvant::service
