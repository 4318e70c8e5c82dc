#pragma once

#include <string>

namespace orvant::platform {

struct WindowSpec {
    std::string title;
    std::string url;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    std::string icon; // an image file for the window's icon; none when empty or unreadable
};

// Opens a web-view window on shape.url and runs its loop on the calling thread until the user closes
// it. Returns 0 then; non-zero (with a message on standard error) when no window can be opened.
int run_web_window(const WindowSpec& shape);

} // namespace orvant::platform
