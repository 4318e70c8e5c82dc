#pragma once

// The composition root: the one table of the system's components, which wires the subsystems into
// the frame. Only the executables in apps/ and the tests include it.

#include "service/app.h"

#include <vector>

namespace orvant::apps {

// One row per subsystem, in load order. Reads the model settings first: a bad setting there stops
// the service before anything else loads.
std::vector<service::Component> components();

} // namespace orvant::apps
