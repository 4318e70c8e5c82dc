#pragma once

#include "core/settings.h"
#include "service/app.h"

#include <functional>
#include <vector>

namespace orvant::desktop {

// The desktop entry: mode, log file, single instance, port, service thread, readiness, window.
// `s` are the process's settings; `system` makes the service's context and component table from them
// (apps/ gives it). Returns the process exit status.
int main(settings::Settings s, const std::function<service::System(const settings::Settings&)>& system);

} // namespace orvant::desktop
