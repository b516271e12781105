// The window-fit tests in a session of their own for each screen size, under
// openbox, with the desktop's font at 16 points through the GTK platform theme
// (gtk-font-name in the settings of a private home), as a user's desktop sets it.
// With ORV_FIT_SHOTS naming a folder, the session on the screen 1000 pixels high
// leaves its pictures there.

#include "tests/support/OpenboxSession.h"
#include "tests/support/TestHarness.h"
#include "tests/support/XvfbScreen.h"

#include <QDir>
#include <QFile>
#include <QSize>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace {

class WindowFitOnScreens : public ::testing::TestWithParam<QSize> {};

TEST_P(WindowFitOnScreens, UnderOpenboxAtTheDesktopFontFromGtk)
{
    ORV_REQUIRE_HARNESS();
    XvfbScreen screen(GetParam().width(), GetParam().height());
    ASSERT_FALSE(screen.display().isEmpty()) << screen.failure();
    OpenboxSession openbox(screen.display());
    ASSERT_TRUE(openbox.isRunning()) << openbox.failure();
    QTemporaryDir home;
    QProcessEnvironment env = screen.gtkDesktop(home, "gtk-font-name=DejaVu Sans 16");
    ASSERT_FALSE(env.isEmpty()) << "cannot write the desktop's GTK settings";
    env.insert(QStringLiteral("ORV_TEST_DESKTOP_FONT"), QStringLiteral("16"));
    env.insert(QStringLiteral("ORV_TEST_WINDOW_MANAGER"), QStringLiteral("openbox"));
    const XvfbScreen::Run run = screen.runTests(
        env, qEnvironmentVariable("ORV_FIT_FILTER", QStringLiteral("WindowFitTest.*")), 170000);
    ASSERT_TRUE(run.finished) << "the session did not end";
    EXPECT_TRUE(run.normalExit);
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("[  PASSED  ] 3 tests"))) << run.output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Screens, WindowFitOnScreens, ::testing::Values(QSize(1600, 1000), QSize(1280, 800)),
                         [](const ::testing::TestParamInfo<QSize>& info) {
                             return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height());
                         });

}  // namespace
