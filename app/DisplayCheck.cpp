#include "app/DisplayCheck.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

}  // namespace

DisplayCheck::DisplayCheck()
{
    const std::string platform = variable("QT_QPA_PLATFORM");
    if (!platform.empty() && platform.rfind("xcb", 0) != 0)
        return;
    const std::string display = variable("DISPLAY");
    if (display.empty()) {
        // A Wayland desktop runs X programs through XWayland, which sets DISPLAY.
        if (!variable("WAYLAND_DISPLAY").empty())
            m_problem = "Orvalis needs a graphical session with X11: DISPLAY is not set, and Orvalis reaches a "
                        "Wayland desktop through XWayland. Turn XWayland on, or set DISPLAY to a running X server.";
        else
            m_problem = "Orvalis needs a graphical session: DISPLAY is not set. Start it from the desktop, or set "
                        "DISPLAY to a running X server.";
        return;
    }
    // Kept open until the toolkit has connected (release()). A server that takes
    // no connection (gone, or refusing this user) fails the same way.
    m_connection = xcb_connect(display.c_str(), nullptr);
    if (m_connection && xcb_connection_has_error(m_connection) == 0)
        return;
    release();
    m_problem = "Orvalis needs a graphical session: the X display \"" + display
                + "\" could not be opened. Start it from the desktop, or set DISPLAY to a running X server that this "
                  "user may use.";
}

DisplayCheck::~DisplayCheck()
{
    release();
}

void DisplayCheck::release()
{
    if (m_connection)
        xcb_disconnect(m_connection);
    m_connection = nullptr;
}
