#pragma once

#include <cstdint>

struct xcb_connection_t;

// Qt's own connection to the X server of the user's desktop, for the few things
// Qt does not tell the desktop itself (a title exactly as given, an activation as
// a pager asks for it). Not the embedded X server: that one speaks through
// OVX11Wire.
namespace DesktopX11 {

// Null when the application does not run on an X11 desktop (Wayland without
// XWayland, offscreen) or before the GUI application exists.
xcb_connection_t* connection();
// The atom for a name on that connection, created when the server has none yet;
// None (0) when the server gives no answer. Waits for the server's reply.
uint32_t atom(xcb_connection_t* connection, const char* name);

}  // namespace DesktopX11
