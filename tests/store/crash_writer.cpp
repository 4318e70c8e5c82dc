// Rewrites one store file forever, alternating the two crash payloads, until it is killed.
// Usage: store_crash_writer <file>. Writes one line to standard output once it has started.

#include "crash_payload.h"
#include "store/orvant_store.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const orvant::Json payloads[2] = {orvant::test::crash_payload(0), orvant::test::crash_payload(1)};
    std::puts("started");
    std::fflush(stdout);
    for (unsigned i = 1;; ++i)
        orvant::store::write_json(argv[1], payloads[i % 2]);
}
