#include "service/routes_all.h"

#include "service/routes_frame.h"

namespace orvant::app {

void define_all_routes(RouteTable& routes, const App& app) {
    define_frame_routes(routes, app);
    // One line per subsystem's routes file.
}

} // namespace orvant::app
