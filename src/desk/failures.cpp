#include "desk/failures.h"

#include "core/log.h"
#include "core/text.h"
#include "models/engine.h"
#include "models/providers.h"

#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

namespace orvant::desk {

namespace {

std::string demangled(const char* name) {
    int status = 0;
    char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string result = (status == 0 && out) ? out : name;
    std::free(out);
    return result;
}

// "type: message", then each nested cause on its own line.
void describe(const std::exception_ptr& error, std::string& out, int depth) {
    if (depth > 16)
        return;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        if (!out.empty())
            out += "\ncaused by: ";
        out += demangled(typeid(e).name()) + ": " + e.what();
        try {
            std::rethrow_if_nested(e);
        } catch (...) {
            describe(std::current_exception(), out, depth + 1);
        }
    } catch (...) {
        if (!out.empty())
            out += "\ncaused by: ";
        out += "unknown error";
    }
}

} // namespace

Json _friendly_failure(const std::exception_ptr& error) {
    std::string message = DESK_BUSY_MSG;
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const models::ProviderError& e) {
            message = e.what();
        } catch (const models::HostedServiceError& e) {
            message = e.what();
        } catch (...) {
        }
    }
    return Json{{"error", message}};
}

void _log_desk_failure(const std::exception_ptr& error) noexcept {
    try {
        std::string formatted;
        if (error)
            describe(error, formatted, 0);
        log::error("orvant.desk", text::strip("model call failed: " + formatted));
    } catch (...) {
    }
}

namespace {

// Whether the standard writing path can answer, and when not why (as models::local_ready says it).
std::pair<bool, std::optional<std::string>> desk_ready(bool local, ModelComponents components) {
    // Deep Think reports its own configuration errors in plain words.
    if (!local || !components.engine_seam)
        return {true, std::nullopt};
    try {
        auto [ready, why] = models::preflight();
        if (!ready)
            return {false, why};
    } catch (...) {
        // A broken probe never blocks composing.
    }
    return {true, std::nullopt};
}

} // namespace

std::pair<bool, std::string> _desk_preflight(bool local, ModelComponents components) {
    if (desk_ready(local, components).first)
        return {true, ""};
    return {false, DESK_NOT_READY_MSG};
}

void _desk_startup_probe(ModelComponents components) {
    try {
        auto [ready, why] = desk_ready(true, components);
        if (ready) {
            log::print("[orvant] writing desk ready");
            return;
        }
        // The first line is the window's sentence; whoever reads the console is also told what to do.
        log::print("[orvant] writing desk NOT ready: " + DESK_NOT_READY_MSG + "\n[orvant] " +
                   models::local_not_ready_advice(why));
    } catch (...) {
    }
}

} // namespace orvant::desk
