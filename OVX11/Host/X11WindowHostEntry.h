#pragma once

// What X11WindowHost keeps per X window: its host window, the copy of its
// pixels, and the state of its copy rounds and of its place on the desktop.
// Private to the host layer's sources.

#include "OVX11/Host/X11HostWindow.h"
#include "OVX11/Host/X11PixelCopy.h"
#include "OVX11/Host/X11WindowHost.h"

#include <memory>
#include <optional>

struct X11WindowHost::Entry {
    Entry(XConnection& connection, QObject* owner) : copy(connection, owner) {}

    std::unique_ptr<X11HostWindow> host;
    X11PixelCopy copy;
    std::optional<Clock::time_point> roundStartedAt;  // the last copy round's start, which paces the next
    bool isFlushing = false;                          // a copy task runs for the window
    bool isPresented = false;                         // the manager shows the window on the desktop
    bool frameSeen = false;                           // the desktop's frame was seen since it was shown
    bool activatedByClient = false;                   // made active for a client and active since, not clicked
};
