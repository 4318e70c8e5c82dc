#pragma once

#include "service/app.h"

#include <functional>
#include <vector>

namespace orvant::desktop {

// The desktop entry: mode, log file, single instance, port, service thread, readiness, window.
// `components` makes the system's component table (apps/ gives it). Returns the process exit status.
int main(const std::function<std::vector<service::Component>()>& components);

} // namespace orvant::desktop
