/*
 * Loads the window module from the executable's folder on demand, looks up its C entry point and
 * passes the spec on; a failed load or lookup prints a message and returns 2.
 */
#include "platform/window.h"

#include "core/files.h"

#include <cstdio>
#include <dlfcn.h>

namespace orvant::platform {

int run_web_window(const WindowSpec& shape) {
    auto module = files::executable_dir() / "orvant-window.so";
    // RTLD_NOW resolves the module's functions here, so an unresolved one fails with this message,
    // not mid-run.
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "[orvant] cannot open a window: %s\n", ::dlerror());
        return 2;
    }
    using Run = int (*)(const WindowSpec*);
    auto run = reinterpret_cast<Run>(::dlsym(handle, "orvant_run_web_window"));
    if (!run) {
        std::fprintf(stderr, "[orvant] cannot open a window: %s has no entry point\n", module.c_str());
        return 2;
    }
    // The module stays loaded: the process ends when the window closes.
    return run(&shape);
}

} // namespace orvant::platform
