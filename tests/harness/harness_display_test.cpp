#include "tests/support/DesktopTools.h"
#include "tests/support/OpenboxSession.h"
#include "tests/support/TestHarness.h"
#include "tests/support/XvfbScreen.h"

#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

TEST(HarnessDisplay, WindowAppearsOnTheXServer)
{
    ORV_REQUIRE_HARNESS();
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QWidget window;
    window.setWindowTitle(QStringLiteral("orv-harness-window"));
    window.resize(200, 120);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));

    // Another X client sees the window by its title.
    QProcess info;
    info.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    ASSERT_TRUE(info.waitForFinished(10000));
    EXPECT_TRUE(info.readAllStandardOutput().contains("orv-harness-window"));
}

// An X server a test starts of its own keeps what its clients leave on it between
// them, as the harness's does: one that started over when its last client left
// would drop a client connecting at that moment (a window manager starting while
// a test looks whether it runs), and would wipe the root's properties.
TEST(TestXServers, AServerOfATestsOwnKeepsWhatAClientLeftOnItWhenTheClientLeaves)
{
    XvfbScreen screen(640, 480);
    ASSERT_FALSE(screen.display().isEmpty()) << screen.failure();
    const QProcessEnvironment env = screen.environment();
    const auto xprop = [&env](const QStringList& arguments) {
        return DesktopTools::run(env, QStringLiteral("xprop"), arguments);
    };
    xprop({QStringLiteral("-root"), QStringLiteral("-f"), QStringLiteral("ORV_LEFT_BEHIND"), QStringLiteral("8s"),
           QStringLiteral("-set"), QStringLiteral("ORV_LEFT_BEHIND"), QStringLiteral("still here")});
    EXPECT_EQ(xprop({QStringLiteral("-root"), QStringLiteral("ORV_LEFT_BEHIND")}).toStdString(),
              "ORV_LEFT_BEHIND(STRING) = \"still here\"");
}

// A window manager that cannot start says why, in the words it printed.
TEST(TestXServers, AWindowManagerThatCannotStartSaysWhatItPrinted)
{
    OpenboxSession openbox(QStringLiteral(":64998"));
    EXPECT_FALSE(openbox.isRunning());
    const std::string failure = openbox.failure();
    EXPECT_NE(failure.find("ended with exit code"), std::string::npos) << failure;
    EXPECT_NE(failure.find("Failed to open the display"), std::string::npos) << failure;
}
