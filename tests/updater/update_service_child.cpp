// The service as a process of its own, trusting the test release key, for the test of the process's
// end after an applied update. Serves on a free loopback port until the update ends it.

#include "release_signing.h"
#include "service/app.h"
#include "service/routes_updater.h"

#include <cstdio>

int main() {
    using namespace orvant;
    app::Options options;
    options.extra_routes = [](app::RouteTable& routes) {
        app::define_updater_routes(
            routes, [] { return true; },
            app::UpdaterRouteHooks{
                updater::Trust{testing_support::public_hex(testing_support::test_release_key()), "0.3.4"},
                &app::end_process_now});
    };
    app::App service(options);
    if (service.bind("127.0.0.1", 0) < 0) {
        std::fprintf(stderr, "could not bind\n");
        return 1;
    }
    service.serve();
    // Ending the serve loop is not how this process should end.
    return 3;
}
