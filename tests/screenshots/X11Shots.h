#pragma once

#include "tests/screenshots/FilePanelShots.h"

class AppModel;

// The X11 side running as a session with X11 forwarding starts it: the window of
// an X program (xlogo) shown on the desktop, and the settings window's X11 row
// while it runs, light and dark, English and Russian. Without Xvfb or xlogo it
// says so on standard error and takes none.
void shootX11(AppModel& model, const ShotSink& sink);
