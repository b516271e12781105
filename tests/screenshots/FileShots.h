#pragma once

#include "tests/screenshots/FilePanelShots.h"

#include <QString>

class AppModel;
class MainWindow;

// The file browser as a user meets it: the rename dialog with the name selected
// and the upload chooser inside a folder after Enter (light and dark); under the
// test harness also the main window whose sidebar turned to the files page when
// an ssh tab was selected, and the panel the moment that tab's master ended.
// `scratch` is a folder of the caller's.
void shootFileShots(AppModel& model, MainWindow& window, const QString& scratch, const ShotSink& sink);
