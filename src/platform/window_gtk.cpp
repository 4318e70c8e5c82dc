// The web-view window as a module of its own (orvant-window.so), loaded only when a window opens, so
// a headless start never pays for loading the web view's libraries.

#include "platform/window.h"

#include <cstdio>

#ifdef ORVANT_WITH_WINDOW
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#endif

namespace orvant::platform {

#ifdef ORVANT_WITH_WINDOW

int run_web_window_impl(const WindowSpec& shape) {
    // gtk_init() would end the process when there is no display; this form returns false, so the
    // caller gets 2 and a message.
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "[orvant] cannot open a window: no display\n");
        return 2;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), shape.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), shape.width, shape.height);
    GdkGeometry hints{};
    hints.min_width = shape.min_width;
    hints.min_height = shape.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    // The null error argument drops a load failure, so an unreadable icon file does not stop the
    // window from opening.
    if (!shape.icon.empty())
        gtk_window_set_icon_from_file(GTK_WINDOW(window), shape.icon.c_str(), nullptr);

    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    // gtk_main() returns only after gtk_main_quit(), so closing the window has to trigger it;
    // otherwise the loop would run on with no window.
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), shape.url.c_str());
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

#else

int run_web_window_impl(const WindowSpec&) {
    std::fprintf(stderr, "[orvant] this build has no window; set ORVANT_PRO_NO_WINDOW=1\n");
    return 2;
}

#endif

} // namespace orvant::platform

// C linkage keeps the name unmangled, so it can be looked up in the loaded module. `shape` is
// dereferenced at once and must not be null.
extern "C" int orvant_run_web_window(const orvant::platform::WindowSpec* shape) {
    return orvant::platform::run_web_window_impl(*shape);
}
