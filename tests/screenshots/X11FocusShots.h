#pragma once

#include "tests/screenshots/FilePanelShots.h"

class AppModel;
class QWidget;

// Real keys and clicks in an X program (xterm) under a window manager
// (ORV_SHOT_WM): the window brought back from the task bar with the text typed
// before and after, and xterm's menu open over the main window. Light, English.
// Without xterm, xdotool or the X server it says so on standard error and takes
// none.
void shootX11FocusAndMenus(AppModel& model, QWidget& mainWindow, const ShotSink& sink);
