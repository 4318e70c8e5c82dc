#pragma once

namespace orvant::desktop {

// The desktop entry: mode, log file, single instance, port, service thread, readiness, window.
// Returns the process exit status.
int main();

} // namespace orvant::desktop
