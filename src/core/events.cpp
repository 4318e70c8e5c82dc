/*
 * Builds the text of one server-sent event.
 */
#include "core/events.h"

namespace orvant {

std::string sse_frame(std::string_view name, const Json& data) {
    std::string out;
    // Room for the name and the 7 + 7 + 2 fixed characters, not the data.
    out.reserve(name.size() + 16);
    out += "event: ";
    out += name;
    out += "\ndata: ";
    out += json_text::event_data(data);
    out += "\n\n";
    return out;
}

} // namespace orvant
