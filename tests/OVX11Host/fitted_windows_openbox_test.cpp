// X windows larger than the screen under a real window manager (openbox) on the
// harness's display, with X at one and two pixels a point: an xterm asked for
// more columns than the screen holds, at its start and when it asks for more
// itself, is told the width its host has, and the program in it works in as
// many columns as the user sees.

#include "tests/OVX11Host/HostedDisplay.h"
#include "tests/OVX11Host/WideXterm.h"
#include "tests/support/OpenboxSession.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

class X11FittedWindows : public OpenboxSuite {};

TEST_F(X11FittedWindows, AnXtermWiderThanTheScreenIsToldItsHostsWidth)
{
    // ORV_TEST_SHOTS names a folder for a picture of the fitted xterm.
    const QString shots = qEnvironmentVariable("ORV_TEST_SHOTS");
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale == 1 ? "X at one pixel a point" : "X at two pixels a point");
        HostedDisplay display;
        display.scale = scale;
        ORV_START_HOSTED(display);
        // 300 columns of xterm's six-pixel cells pass a screen of 1280 pixels;
        // at two pixels a point the screen has twice the pixels.
        expectFittedXterm(display, scale == 1 ? 300 : 600, 20,
                          scale == 1 && !shots.isEmpty() ? QDir(shots).filePath(QStringLiteral("xterm-300-fitted.png"))
                                                         : QString());
    }
}

}  // namespace
