// Rewrites store files forever until it is killed. Writes one line to standard output once it has started.
// Usage: store_crash_writer <file>            alternates the two crash payloads in one store file;
//        store_crash_writer --pieces <root> <writers>
//                                             saves pieces from that many threads, each owning a few
//                                             titles, and prints "<writer> <title> <version>" after every
//                                             save that returned.

#include "crash_payload.h"
#include "store/orvant_store.h"
#include "store/saved_pieces.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

void announce(const std::string& line) {
    // One write per line: short writes to a pipe are never interleaved.
    [[maybe_unused]] ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
}

int save_pieces(const char* root, int writers) {
    const orvant::store::SermonLibrary library(root);
    announce("started\n");
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&library, w] {
            for (int version = 1;; ++version)
                for (int t = 0; t < orvant::test::PIECES_PER_WRITER; ++t) {
                    library.save(orvant::test::piece_title(w, t), orvant::test::piece_text(w, t, version), "sermon");
                    announce(std::to_string(w) + " " + std::to_string(t) + " " + std::to_string(version) + "\n");
                }
        });
    for (auto& t : threads)
        t.join();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--pieces") == 0)
        return save_pieces(argv[2], std::atoi(argv[3]));
    if (argc != 2)
        return 2;
    const orvant::Json payloads[2] = {orvant::test::crash_payload(0), orvant::test::crash_payload(1)};
    std::puts("started");
    std::fflush(stdout);
    for (unsigned i = 1;; ++i)
        orvant::store::write_json(argv[1], payloads[i % 2]);
}
