#include "service/routes/updater.h"

#include "service/conventions.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace orvant::service {

namespace {

const Json NOT_AVAILABLE = Json{{"error", "No verified update is available."}};
const Json NOT_DOWNLOADED =
    Json{{"error", "The update could not be downloaded and verified - it will be offered again next launch."}};

// One download and start at a time: every download of a version writes the same file name, and a second
// one must not replace the file between the first's check and its start.
std::mutex installer_lock;

} // namespace

void end_process_now() {
    std::_Exit(0);
}

void define_updater_routes(RouteTable& routes, const App& app) {
    define_updater_routes_with(routes, app, UpdaterRouteHooks{updater::Trust{}, &end_process_now});
}

void define_updater_routes_with(RouteTable& routes, const App& app, UpdaterRouteHooks hooks) {
    auto shared = std::make_shared<const UpdaterRouteHooks>(std::move(hooks));
    // Asked per request: the component's presence is the app's to say.
    auto present = [&app] { return app.has("updater client"); };

    // The check reaches out to the update address: a page of another site must not start it.
    routes.refuse_cross_site("GET", "/api/update-check");
    routes.define("GET", "/api/update-check", [&app, present, shared](const Request&) {
        Json update = nullptr;
        if (present()) {
            auto manifest = updater::fetch_manifest(app.context().settings);
            if (manifest && updater::manifest_valid(*manifest, shared->trust))
                update = std::move(*manifest);
        }
        return Response::json(Json{{"update", update}, {"current", shared->trust.current_version}});
    });

    routes.define("POST", "/api/update-apply", [&app, present, shared](const Request& request) {
        // Refused before anything is fetched: a remote caller can never start an installation.
        if (!_loopback_only(request))
            return Response::json(Json{{"error", "update is local-only"}}, 403);
        if (!present())
            throw BadRequest(NOT_AVAILABLE);
        // The service fetches the manifest itself; it never takes one from the client.
        auto manifest = updater::fetch_manifest(app.context().settings);
        if (!manifest || !updater::manifest_valid(*manifest, shared->trust))
            throw BadRequest(NOT_AVAILABLE);
        // Handlers run on the server's worker threads, so the download blocks no other request.
        std::lock_guard lock(installer_lock);
        auto installer = updater::download_and_verify(*manifest);
        if (!installer)
            return Response::json(NOT_DOWNLOADED, 502);
        updater::launch_installer(*installer);
        std::thread([shared] {
            std::this_thread::sleep_for(UPDATE_EXIT_DELAY);
            shared->end_process();
        }).detach();
        return Response::json(Json{{"ok", true}});
    });
}

} // namespace orvant::service
