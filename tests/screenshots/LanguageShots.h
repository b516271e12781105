#pragma once

#include "tests/screenshots/FilePanelShots.h"

class AppModel;

// The status bar with file systems at 50, 85 and 95 per cent (plain, orange and
// red); light and dark, English and Russian.
void shootDiskTints(AppModel& model, const ShotSink& sink);

// The file panel over a local SFTP server, with files of a few bytes and a
// finished download, after a switch of the language while it is on screen:
// English to Russian and back, light and dark. `scratch` is a folder of the
// caller's to list.
void shootPanelAfterLiveSwitch(AppModel& model, const QString& scratch, const ShotSink& sink);
