#pragma once

#include <QList>
#include <QPoint>

#include <cstdint>
#include <optional>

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
// The desktop's top-level windows on the first screen, bottom first: the window
// manager's _NET_CLIENT_LIST_STACKING when it names `wanted`, else the root's
// children when they do (no window manager frames them); empty when neither
// does. Waits for the server's replies.
QList<uint32_t> stackingOrder(xcb_connection_t* connection, uint32_t wanted);

// Where the desktop's pointer is over `window`, in that window's device pixels,
// which Qt rounds to whole points at a scale factor above 1; none when the
// pointer is on another screen or the server gives no answer. Waits for the
// server's reply.
std::optional<QPoint> pointerIn(xcb_connection_t* connection, uint32_t window);

}  // namespace DesktopX11
