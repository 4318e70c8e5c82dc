#include "desktop/desktop.h"

#include "core/error.h"
#include "core/files.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "desktop/launcher.h"
#include "platform/window.h"
#include "service/app.h"

#include <atomic>
#include <cstdio>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace orvant::desktop {

namespace {

const char* NOT_STARTED_MSG = "The ORVANT engine did not start. See the log in the data folder.";

// Sends standard output and standard error of the whole process to the log file, appended and
// line-buffered.
void redirect_output_to_log() {
    auto file = paths::data_dir() / "orvant-pro.log";
    std::FILE* log = std::fopen(file.c_str(), "a");
    if (!log)
        throw OrvantError("could not open \"" + file.string() + "\" for appending");
    ::dup2(fileno(log), STDOUT_FILENO);
    ::dup2(fileno(log), STDERR_FILENO);
    // Closing the stream leaves the log open, as descriptors 1 and 2 are now duplicates of its
    // own.
    std::fclose(log);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::setvbuf(stderr, nullptr, _IOLBF, 0);
}

// Ends the process without tearing down statics under the feet of the service thread.
[[noreturn]] void end_process(int status) {
    // _exit does not flush stdio buffers, so output still waiting in them would be lost.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(status);
}

} // namespace

int main(settings::Settings s, const std::function<service::System(const settings::Settings&)>& system) {
    if (paths::frozen()) {
        settings::default_to_hosted_mode();
        redirect_output_to_log();
    }
    if (desktop::already_running(s))
        return 0;

    int port = desktop::pick_port();
    if (port != desktop::DEFAULT_PORT)
        log::print("[orvant] port " + std::to_string(desktop::DEFAULT_PORT) + " is in use; serving on " +
                   std::to_string(port) + " instead");
    // Needs the final port, and comes before either branch calls system(s).
    settings::publish_service_address(s, "127.0.0.1", port);

    if (s.no_window) {
        try {
            service::App service(system(s));
            if (service.bind("127.0.0.1", port) < 0) {
                std::fprintf(stderr, "[orvant] could not bind 127.0.0.1:%d\n", port);
                return 1;
            }
            // Comes after the bind, so a start that cannot get the port launches no tasks.
            service.start_background_tasks();
            log::print("[orvant] serving on http://127.0.0.1:" + std::to_string(port) + "/");
            return service.serve() ? 0 : 1;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[orvant] the service could not start: %s\n", e.what());
            return 1;
        }
    }

    // The service lives on its own thread for the life of the process; it is never joined.
    auto failed = std::make_shared<std::atomic<bool>>(false);
    // The captures are copies: a detached thread must not depend on main's locals or on what the
    // system reference points to.
    std::thread([port, failed, system, s] {
        try {
            service::App service(system(s));
            service.set_quiet_request_log(true);
            if (service.bind("127.0.0.1", port) < 0) {
                std::fprintf(stderr, "[orvant] could not bind 127.0.0.1:%d\n", port);
                // The early return skips the store at the end, so this one tells the waiting main
                // thread.
                failed->store(true);
                return;
            }
            service.start_background_tasks();
            service.serve();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[orvant] the service could not start: %s\n", e.what());
        }
        // Reached when serve() returns and after a caught exception, so that the wait below can
        // give up before READY_TIMEOUT.
        failed->store(true);
    }).detach();

    if (!desktop::wait_ready(port, desktop::READY_TIMEOUT, [failed] { return failed->load(); })) {
        std::fprintf(stderr, "%s\n", NOT_STARTED_MSG);
        end_process(1);
    }

    platform::WindowSpec shape;
    shape.title = "ORVANT PRO";
    shape.url = "http://127.0.0.1:" + std::to_string(port) + "/splash";
    shape.width = 1280;
    shape.height = 840;
    shape.min_width = 1000;
    shape.min_height = 700;
    shape.icon = (files::executable_dir() / "orvant-mark.png").string();
    // The window's result becomes the exit status; the service thread gets no stop call and ends
    // with the process.
    end_process(platform::run_web_window(shape));
}

} // namespace orvant::desktop
