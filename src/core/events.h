#pragma once

// Server-sent events: the frame of one event and the writer a stream puts them on.

#include "core/json_text.h"

#include <string>
#include <string_view>

namespace orvant {

// "event: <name>\ndata: <the data on one line>\n\n".
std::string sse_frame(std::string_view name, const Json& data);

// Where an event stream writes. write() returns false once the client has gone; stop writing then.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual bool write(std::string_view chunk) = 0;
    // Frames and writes one server-sent event.
    bool event(std::string_view name, const Json& data) { return write(sse_frame(name, data)); }
};

} // namespace orvant
