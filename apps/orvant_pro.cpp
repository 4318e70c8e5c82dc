/*
 * Starts the desktop program, passing it the component builder itself, not yet called.
 */
#include "apps/components.h"
#include "desktop/desktop.h"

int main() {
    return orvant::desktop::main(orvant::apps::components);
}
