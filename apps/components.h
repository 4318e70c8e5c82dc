#pragma once

// The composition root: the one table of the system's components, which wires the subsystems into
// the frame. Only the executables in apps/ and the tests include it.

#include "core/settings.h"
#include "service/app.h"

#include <memory>
#include <vector>

namespace orvant::apps {

// The objects of the subsystems this build holds, made from `s` (and the log's debug switch set from
// it). Reads the model settings first: a bad setting there stops the service before anything else loads.
std::shared_ptr<const service::Context> context(const settings::Settings& s);

// One row per subsystem, in load order.
std::vector<service::Component> components();

// The component table with the context of `s`; without it, of the process's settings.
service::System system(const settings::Settings& s);
service::System system();

} // namespace orvant::apps
