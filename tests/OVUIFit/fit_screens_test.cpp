// The window-fit tests in a session of their own for each screen size, under
// openbox, with the desktop's font at 16 points through the GTK platform theme
// (gtk-font-name in the settings of a private home), as a user's desktop sets it.
// With ORV_FIT_SHOTS naming a folder, the session on the screen 1000 pixels high
// leaves its pictures there.

#include "tests/support/LargeFontDesktop.h"
#include "tests/support/TestHarness.h"

#include <QProcessEnvironment>
#include <QSize>

#include <gtest/gtest.h>

#include <string>

namespace {

class WindowFitOnScreens : public ::testing::TestWithParam<QSize> {};

TEST_P(WindowFitOnScreens, UnderOpenboxAtTheDesktopFontFromGtk)
{
    ORV_REQUIRE_HARNESS();
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("ORV_TEST_WINDOW_MANAGER"), QStringLiteral("openbox"));
    expectPassingOnALargeFontDesktop(
        GetParam(), qEnvironmentVariable("ORV_FIT_FILTER", QStringLiteral("WindowFitTest.*")), 3, 170000, extra);
}

INSTANTIATE_TEST_SUITE_P(Screens, WindowFitOnScreens, ::testing::Values(QSize(1600, 1000), QSize(1280, 800)),
                         [](const ::testing::TestParamInfo<QSize>& info) {
                             return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height());
                         });

}  // namespace
