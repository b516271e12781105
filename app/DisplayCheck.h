#pragma once

#include <string>

// Whether the graphical session the toolkit is about to connect to is there. The
// toolkit itself, without one, prints advice about reinstalling and aborts; this
// runs before it and says what is missing instead.
namespace DisplayCheck {

// Empty when the toolkit can be started: a platform other than X11 was chosen
// (QT_QPA_PLATFORM, such as offscreen), or the X display in DISPLAY accepts a
// connection (on Wayland, XWayland's). Otherwise the reason, one line for the
// terminal.
std::string problem();

}  // namespace DisplayCheck
