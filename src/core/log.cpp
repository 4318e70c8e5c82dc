/*
 * Writes log messages to standard error and plain lines to standard output. Both paths end in
 * write_line, whose one mutex serves both streams, while an atomic flag filters the lower levels
 * without locking.
 */
#include "core/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

namespace orvant::log {

namespace {

std::mutex& output_mutex() {
    static std::mutex m;
    return m;
}

std::atomic<bool> debug_on{false};

bool debug_enabled() {
    return debug_on.load(std::memory_order_relaxed);
}

void write_line(std::FILE* stream, std::string_view text) {
    // The newline joins the text before the lock is taken, so a single fwrite carries the line.
    std::string line(text);
    line.push_back('\n');
    std::lock_guard lock(output_mutex());
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

} // namespace

void set_debug(bool on) {
    debug_on.store(on, std::memory_order_relaxed);
}

void write(std::string_view channel, Level level, std::string_view message) {
    (void)channel;
    if ((level == Level::Debug || level == Level::Info) && !debug_enabled())
        return;
    write_line(stderr, message);
}

void print(std::string_view line) {
    write_line(stdout, line);
}

} // namespace orvant::log
