// Stand-alone start of the service, bound from ORVANT_PRO_HOST and ORVANT_PRO_PORT.

#include "apps/components.h"
#include "core/settings.h"
#include "service/app.h"

#include <cstdio>
#include <exception>

int main() {
    using namespace orvant;
    // Reading the settings and building the system may throw; caught here, a bad setting ends in a
    // message and exit code 1.
    try {
        const settings::Settings s = settings::current();
        std::string host = s.host.value_or("127.0.0.1");
        long long port = s.port.value_or(7878);
        service::App service(apps::system(s));
        service.set_quiet_request_log(true);
        // A failed bind shows as a negative number, not an exception. Binding comes before the
        // background tasks, so none are started when the port can't be had.
        if (service.bind(host, static_cast<int>(port)) < 0) {
            std::fprintf(stderr, "[orvant] could not bind %s:%lld\n", host.c_str(), port);
            return 1;
        }
        service.start_background_tasks();
        return service.serve() ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[orvant] the service could not start: %s\n", e.what());
        return 1;
    }
}
