#include "desktop/desktop.h"

int main() {
    return orvant::desktop::main();
}
