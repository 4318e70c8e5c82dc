#pragma once

// The text scrubber: what the desk's streamed replies are cleaned of before the pastor sees them.

#include "core/model_queue.h"
#include "models/deep.h"

#include <functional>
#include <string>
#include <string_view>

namespace orvant::desk {

// Cleans the pieces of one reply: bold markers out, dashes to "..." except a hyphen in a number range.
// What could change with the next piece (a trailing run of asterisks, an en dash after a digit) is held
// back, so the result never depends on where the pieces break.
class Scrubber {
public:
    // The cleaned text to send now (possibly empty).
    std::string put(std::string_view piece);
    // At the end of the reply: what is still held that must be sent (asterisks are dropped).
    std::string finish();

private:
    std::string clean_dashes(std::string emit);
    std::string m_held;
    bool m_after_digit = false; // the last character sent was a decimal digit
};

// A text callback that cleans each piece and puts what remains on `q`, and the call that puts what it
// still holds once the reply has ended. Each call makes its own state.
struct ScrubbedStream {
    models::TextCallback put;
    std::function<void()> finish;
};
ScrubbedStream _scrubbed_stream(ModelQueuePtr q);
// The callback alone, for a caller that has no end of reply to mark.
models::TextCallback _scrubbed_put(ModelQueuePtr q);

} // namespace orvant::desk
