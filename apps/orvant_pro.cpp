/*
 * Starts the desktop with the process's settings and a callback that builds the system.
 */
#include "apps/components.h"
#include "core/settings.h"
#include "desktop/desktop.h"

int main() {
    using namespace orvant;
    return desktop::main(settings::current(), [](const settings::Settings& s) { return apps::system(s); });
}
