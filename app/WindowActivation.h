#pragma once

class QWidget;

namespace WindowActivation {

// Brings a top-level window to the front and gives it the keyboard, on behalf of
// a launch the user just made: out of the minimised state, shown, raised and
// activated. On X11 the request is made as a pager would make it, which window
// managers grant without their focus-stealing checks; without a window manager
// the focus is set directly.
void bringToFront(QWidget* window);

}  // namespace WindowActivation
