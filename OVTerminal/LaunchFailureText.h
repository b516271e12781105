#pragma once

#include "OVPlatform/Core/PtyProcess.h"

#include <QString>

// A child that could not be started, in words for the user: what the tab reports as
// its state and the view writes into the terminal.
QString launchFailureText(const PtyProcess::LaunchFailure& failure);
