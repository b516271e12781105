#pragma once

#include "tests/screenshots/FilePanelShots.h"

class AppModel;
class MainWindow;

// What must fit its place whatever the text: the password question with a
// 3000-character prompt (the whole screen), the host-key question with its
// fingerprint, the transfer list with one failure of three lines, and the session
// editor with the port message and a long jump-host message; light, English and
// Russian.
void shootTextsThatFit(AppModel& model, MainWindow& window, const ShotSink& sink);
