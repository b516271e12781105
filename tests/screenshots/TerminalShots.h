#pragma once

#include "tests/screenshots/FilePanelShots.h"

class AppModel;
class MainWindow;

// A local shell that printed faint and plain text side by side (with the welcome card's
// dim lines above); light and dark, English and Russian.
void shootFaintText(AppModel& model, MainWindow& window, const ShotSink& sink);

// The ended-session banner after ssh refused the harness's server because the key on
// record for it is another one; light and dark, English and Russian. Only under the
// test harness.
void shootChangedHostKey(AppModel& model, MainWindow& window, const ShotSink& sink);
