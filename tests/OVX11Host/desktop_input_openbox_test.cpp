// The user's keys and the X programs' menus under a real window manager
// (openbox) on the harness's display, driven with real keys and clicks
// (xdotool): keys typed into a window brought back from the task bar reach that
// window and no other.

#include "OVX11/Host/X11HostWindow.h"
#include "OVX11/Wire/XCoreRequests.h"
#include "tests/OVX11Host/HostedDisplay.h"
#include "tests/support/OpenboxSession.h"

#include <QApplication>
#include <QMap>
#include <QScreen>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

QProcessEnvironment hostEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), TestHarness::display());
    return env;
}

QString run(const QProcessEnvironment& env, const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForFinished(10000))
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Real input on the harness's display, as the user gives it.
void xdotool(const QStringList& arguments)
{
    run(hostEnvironment(), QStringLiteral("xdotool"), arguments);
}

void pointerTo(QPoint global)
{
    xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
}

// Activated the way a task bar or Alt+Tab does it: no key or click reaches the
// application.
bool activateOnDesktop(QWidget* window)
{
    xdotool({QStringLiteral("windowactivate"), QString::number(window->winId())});
    return waitUntil([window] { return window->isActiveWindow() && !window->isMinimized(); }, 15000);
}

class DesktopInput : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (TestHarness::display().isEmpty())
            return;
        s_openbox = std::make_unique<OpenboxSession>();
    }
    static void TearDownTestSuite() { s_openbox.reset(); }
    void SetUp() override
    {
        ORV_REQUIRE_HARNESS();
        ASSERT_TRUE(s_openbox && s_openbox->isRunning()) << "openbox did not start";
    }

    static inline std::unique_ptr<OpenboxSession> s_openbox;
};

// A window of a client of its own that reads the key presses it receives.
struct KeyReader {
    std::unique_ptr<XConnection> client;
    uint32_t id = 0;
    X11HostWindow* host = nullptr;
    int presses = 0;

    KeyReader(HostedDisplay& display, int x, int y)
    {
        client = display.connectClient();
        id = createWindow(*client, x, y, 300, 200);
        client->changeWindowEventMask(id, 0x1);  // KeyPress
        client->mapWindow(id);
        waitTask(client->sync());
        waitUntil([&] { return (host = display.host->hostWindow(id)) != nullptr && host->isVisible(); }, 15000);
    }

    // The presses received so far, once the server has sent what it had.
    int read()
    {
        waitTask(client->sync());
        while (const std::optional<QByteArray> packet = client->events()->waitNext(0ms))
            if ((uint8_t(packet->at(0)) & 0x7f) == 2)
                ++presses;
        return presses;
    }

    bool viewable() { return waitTask(client->windowAttributes(id)).isViewable; }
};

uint32_t inputFocus(XConnection& c)
{
    return XBytes::u32(c.reply(XCore::getInputFocus()).wait(), 8);
}

TEST_F(DesktopInput, KeysTypedIntoAWindowBroughtBackFromTheTaskBarReachItAndNoOther)
{
    HostedDisplay display;
    ORV_START_HOSTED(display);
    KeyReader a(display, 60, 80);
    KeyReader b(display, 600, 400);
    ASSERT_TRUE(a.host && b.host);
    const auto type = [](const QString& text) {
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
    };
    const auto typedInto = [](KeyReader& r, int expected) {
        waitUntil([&] { return r.read() >= expected; }, 10000);
        waitUntil([] { return false; }, 300);  // nothing more comes
        return r.read();
    };

    ASSERT_TRUE(activateOnDesktop(a.host));
    type(QStringLiteral("ab"));
    EXPECT_EQ(typedInto(a, 2), 2);

    // Minimised on the desktop, as its title-bar button does, and restored the
    // way a task bar does, with the pointer resting over the other window.
    xdotool({QStringLiteral("windowminimize"), QString::number(a.host->winId())});
    ASSERT_TRUE(waitUntil([&] { return a.host->isMinimized() && !a.viewable(); }, 15000));
    pointerTo(b.host->geometry().center());
    ASSERT_TRUE(activateOnDesktop(a.host));
    ASSERT_TRUE(waitUntil([&] { return a.viewable(); }, 15000));
    type(QStringLiteral("cde"));
    EXPECT_EQ(typedInto(a, 5), 5);
    EXPECT_EQ(b.read(), 0);
    EXPECT_EQ(inputFocus(*a.client), a.id);

    // A click in it, then the pointer back over the other window.
    pointerTo(a.host->geometry().center());
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    pointerTo(b.host->geometry().center());
    type(QStringLiteral("fg"));
    EXPECT_EQ(typedInto(a, 7), 7);
    EXPECT_EQ(b.read(), 0);
    EXPECT_EQ(inputFocus(*a.client), a.id);

    // Twice more, the second time restored by the desktop itself.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        xdotool({QStringLiteral("windowminimize"), QString::number(a.host->winId())});
        ASSERT_TRUE(waitUntil([&] { return a.host->isMinimized() && !a.viewable(); }, 15000));
        if (round == 0) {
            ASSERT_TRUE(activateOnDesktop(a.host));
        } else {
            a.host->showNormal();
            a.host->activateWindow();
            ASSERT_TRUE(waitUntil([&] { return a.host->isActiveWindow() && !a.host->isMinimized(); }, 15000));
        }
        ASSERT_TRUE(waitUntil([&] { return a.viewable(); }, 15000));
        const int before = a.read();
        type(QStringLiteral("hi"));
        EXPECT_EQ(typedInto(a, before + 2), before + 2);
        EXPECT_EQ(b.read(), 0);
    }
}

}  // namespace
