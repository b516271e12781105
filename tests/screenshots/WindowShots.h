#pragma once

#include "tests/screenshots/FilePanelShots.h"

class AppModel;
class MainWindow;
class MenuCommands;

// The About box, light and dark, English and Russian.
void shootAbout(AppModel& model, MenuCommands& commands, const ShotSink& sink);

// A password sign-in to the harness's sshd: the question over the main window
// with its title, the question again after a wrong password, then the tab after
// the user pressed Cancel; light and dark,
// English and Russian. Needs the askpass helper beside the program and the
// harness (ORV_TEST_HARNESS); without either it says so on standard error and
// takes none.
void shootSignIn(AppModel& model, MainWindow& window, const ShotSink& sink);
