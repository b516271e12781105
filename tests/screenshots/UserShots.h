#pragma once

#include "tests/screenshots/FilePanelShots.h"

#include <QString>

class AppModel;
class MainWindow;

// An editor window's find bar, opened in English, after the language was switched
// to Russian while it stayed open; light and dark. `scratch` is a folder of the
// caller's for the file the local SFTP server serves.
void shootFindBarAfterSwitch(AppModel& model, const QString& scratch, const ShotSink& sink);
// A remote editor window's Edit menu and its close question, with a long file
// name, in English and Russian.
void shootEditorQuestionAndMenus(const QString& scratch, const ShotSink& sink);

// The main window with the pointer's tooltip on the sidebar's Settings button;
// light and dark, English and Russian.
void shootSettingsButton(AppModel& model, MainWindow& window, const ShotSink& sink);

// The narrowest alerts with the longest titles (Quit with nothing open, deleting a
// session with a long name), with their title bars: when ORV_SHOT_WM names a window
// manager (scripts/screenshots.sh sets it on its own X server), it runs while
// they are shown. Light and dark, English and Russian.
void shootLongTitledAlerts(AppModel& model, MainWindow& window, const ShotSink& sink);

// A password question from ssh over the open session editor, holding the keyboard
// (under the window manager of ORV_SHOT_WM, with its title bars); light, English
// and Russian.
void shootQuestionOverEditor(AppModel& model, MainWindow& window, const ShotSink& sink);

// The session editor after each change of what it shows: a port out of range and
// corrected, the agent and password methods, another section and back, the saved
// password removed; light, English and Russian.
void shootEditorFit(AppModel& model, MainWindow& window, const ShotSink& sink);
