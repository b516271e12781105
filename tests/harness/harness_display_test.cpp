#include "tests/support/DesktopTools.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/OpenboxSession.h"
#include "tests/support/TestHarness.h"
#include "tests/support/XvfbScreen.h"

#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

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

// A window mapped the moment the window manager a test starts is there gets its
// frame, with nothing else happening on the display to wake the manager: openbox
// names itself before it handles events, and what came meanwhile would wait.
TEST(TestXServers, AWindowMappedAsSoonAsTheWindowManagerIsThereIsManaged)
{
    XvfbScreen screen(640, 480);
    ASSERT_FALSE(screen.display().isEmpty()) << screen.failure();
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
        xcb_connect(screen.display().toLocal8Bit().constData(), nullptr), &xcb_disconnect);
    xcb_connection_t* c = connection.get();
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root->root, 0, 0, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_flush(c);
    const char* name = "WM_STATE";
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> wmState(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr), &std::free);
    ASSERT_TRUE(wmState);

    OpenboxSession openbox(screen.display());
    ASSERT_TRUE(openbox.isRunning()) << openbox.failure();
    xcb_map_window(c, window);
    xcb_flush(c);
    // The manager writes WM_STATE on the windows it takes; looking does not wake it.
    const bool managed = waitUntil([&] {
        const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> state(
            xcb_get_property_reply(c, xcb_get_property(c, 0, window, wmState->atom, wmState->atom, 0, 2), nullptr),
            &std::free);
        return state && xcb_get_property_value_length(state.get()) > 0;
    });
    EXPECT_TRUE(managed) << openbox.windowReport(window);
}
