#pragma once

// The system of this build with the process's settings, its library's Bible text component replaced
// (null: none), for tests of what the service does with and without exact Scripture.

#include "apps/components.h"
#include "core/settings.h"
#include "study_library/library.h"

#include <memory>

namespace orvant::testing_support {

inline service::System system_with_scripture(std::shared_ptr<const study_library::ScriptureComponent> scripture) {
    const settings::Settings s = settings::current();
    service::System system = apps::system(s);
    auto context = std::make_shared<service::Context>(*system.context);
    context->library = std::make_shared<const study_library::Library>(
        settings::library_root(s), s.v2_url.value_or(std::string(study_library::DEFAULT_V2_URL)), std::move(scripture));
    context->bible = nullptr;
    system.context = std::move(context);
    return system;
}

} // namespace orvant::testing_support
