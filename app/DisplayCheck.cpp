#include "app/DisplayCheck.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace DisplayCheck {

namespace {

std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

}  // namespace

std::string problem()
{
    const std::string platform = variable("QT_QPA_PLATFORM");
    if (!platform.empty() && platform.rfind("xcb", 0) != 0)
        return {};
    const std::string display = variable("DISPLAY");
    if (display.empty()) {
        // A Wayland desktop runs X programs through XWayland, which sets DISPLAY.
        if (!variable("WAYLAND_DISPLAY").empty())
            return "Orvalis needs a graphical session with X11: DISPLAY is not set, and Orvalis reaches a Wayland "
                   "desktop through XWayland. Turn XWayland on, or set DISPLAY to a running X server.";
        return "Orvalis needs a graphical session: DISPLAY is not set. Start it from the desktop, or set DISPLAY to "
               "a running X server.";
    }
    // Opened and closed again: the toolkit makes its own connection. A server
    // that takes no connection (gone, or refusing this user) fails the same way.
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const bool opened = connection && xcb_connection_has_error(connection) == 0;
    if (connection)
        xcb_disconnect(connection);
    if (opened)
        return {};
    return "Orvalis needs a graphical session: the X display \"" + display
           + "\" could not be opened. Start it from the desktop, or set DISPLAY to a running X server that this user "
             "may use.";
}

}  // namespace DisplayCheck
