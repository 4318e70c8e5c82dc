// The service as a process of its own, trusting the test release key, for the test of the process's
// end after an applied update. Serves on a free loopback port until the update ends it.

#include "apps/components.h"
#include "release_signing.h"
#include "service/app.h"
#include "service/routes/updater.h"

#include <cstdio>

int main() {
    using namespace orvant;
    service::System system = apps::system();
    for (auto& row : system.components) {
        if (row.label == "updater client") {
            row.define_routes = [](service::RouteTable& routes, const service::App& app) {
                updater::Trust trust{testing_support::public_hex(testing_support::test_release_key()), "0.3.4"};
                service::define_updater_routes_with(routes, app,
                                                    service::UpdaterRouteHooks{trust, &service::end_process_now});
            };
        }
    }
    service::App service(std::move(system));
    if (service.bind("127.0.0.1", 0) < 0) {
        std::fprintf(stderr, "could not bind\n");
        return 1;
    }
    service.serve();
    // Ending the serve loop is not how this process should end.
    return 3;
}
