#pragma once

#include "tests/screenshots/FilePanelShots.h"

#include <QString>

class AppModel;

// A Czech configuration file in ISO-8859-2 in an editor window, and the editor's
// "changed on the server" question, in English and Russian, over a local SFTP
// server in `scratch`; and the empty state's Recent list with a long session name
// as wide as the main window at its narrowest leaves it, in English and Russian.
void shootLegacyTextAndNarrowRecent(AppModel& model, const QString& scratch, const ShotSink& sink);
