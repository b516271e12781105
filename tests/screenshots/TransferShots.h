#pragma once

#include "tests/screenshots/FilePanelShots.h"

class AppModel;

// The transfer list with the longest message a row shows (the entries of a folder
// upload that could not be read), and the notice at start of writes over remote
// files that an earlier run left unfinished; English and Russian, light and dark.
void shootTransferMessages(AppModel& model, const ShotSink& sink);
