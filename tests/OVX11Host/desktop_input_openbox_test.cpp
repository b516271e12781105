// The user's keys and the X programs' menus under a real window manager
// (openbox) on the harness's display, driven with real keys and clicks
// (xdotool): keys typed into a window brought back from the task bar reach that
// window and no other, and a menu an X program opens over the application's
// windows shows whole, below only the windows stacked above its program's.

#include "OVX11/Host/X11HostWindow.h"
#include "OVX11/Wire/XCoreRequests.h"
#include "tests/OVX11Host/HostedDisplay.h"
#include "tests/support/DesktopTools.h"
#include "tests/support/OpenboxSession.h"

#include <QApplication>
#include <QMap>
#include <QScopeGuard>
#include <QScreen>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

using DesktopTools::run;
using DesktopTools::xdotool;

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

class DesktopInput : public OpenboxSuite {};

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
    ASSERT_TRUE(waitUntil([&] { return a.host->isMinimized() && !a.viewable(); }));
    pointerTo(b.host->geometry().center());
    ASSERT_TRUE(activateOnDesktop(a.host));
    ASSERT_TRUE(waitUntil([&] { return a.viewable(); }));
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
        ASSERT_TRUE(waitUntil([&] { return a.host->isMinimized() && !a.viewable(); }));
        if (round == 0) {
            ASSERT_TRUE(activateOnDesktop(a.host));
        } else {
            a.host->showNormal();
            a.host->activateWindow();
            ASSERT_TRUE(waitUntil([&] { return a.host->isActiveWindow() && !a.host->isMinimized(); }));
        }
        ASSERT_TRUE(waitUntil([&] { return a.viewable(); }));
        const int before = a.read();
        type(QStringLiteral("hi"));
        EXPECT_EQ(typedInto(a, before + 2), before + 2);
        EXPECT_EQ(b.read(), 0);
    }
}

// Whether two colours are alike, allowing for the odd bit.
bool alike(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) <= 8 && std::abs(qGreen(a) - qGreen(b)) <= 8
           && std::abs(qBlue(a) - qBlue(b)) <= 8;
}

// A plain window of the application, all one colour.
std::unique_ptr<QWidget> colouredWindow(QColor colour, QRect geometry, Qt::WindowFlags flags = Qt::Window)
{
    auto window = std::make_unique<QWidget>(nullptr, flags);
    window->setAutoFillBackground(true);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, colour);
    window->setPalette(palette);
    window->setGeometry(geometry);
    return window;
}

TEST_F(DesktopInput, AnXMenuShowsWholeOverTheApplicationsWindowsAndBelowTheOnesAboveIt)
{
    HostedDisplay display;
    ORV_START_HOSTED(display);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QColor mainColour(255, 0, 255);
    const QColor dialogColour(0, 200, 0);
    // The application's main window under everything, and one of its windows
    // that stays above the others (a question), over part of where the menu opens.
    auto main = colouredWindow(mainColour, screen.adjusted(20, 40, -20, -20));
    main->show();
    ASSERT_TRUE(activateOnDesktop(main.get()));

    display.startClient(QStringLiteral("xterm"), {QStringLiteral("-geometry"), QStringLiteral("40x8+200+200")});
    const auto xterm = display.waitForWindow(QStringLiteral("XTerm"));
    ASSERT_TRUE(xterm);
    X11HostWindow* host = display.host->hostWindow(xterm->id);
    ASSERT_TRUE(host && activateOnDesktop(host));
    const QRect terminal = host->geometry();
    // The menu opens at the pointer, down and to the right of it, over the
    // main window beside the terminal.
    const QPoint at(terminal.right() - 10, terminal.bottom() - 10);
    auto dialog = colouredWindow(dialogColour, QRect(at + QPoint(40, 60), QSize(60, 60)),
                                 Qt::Tool | Qt::WindowStaysOnTopHint);
    dialog->setAttribute(Qt::WA_ShowWithoutActivating);
    dialog->show();
    ASSERT_TRUE(waitUntil([&] { return dialog->isVisible() && host->isActiveWindow(); }));

    // The menu partly over the main window (its left part), then wholly.
    const QRect mainPlaces[] = {
        QRect(screen.left() + 20, screen.top() + 40, at.x() + 100 - screen.left() - 20, screen.height() - 60),
        screen.adjusted(20, 40, -20, -20)};
    for (const QRect& mainPlace : mainPlaces) {
        const bool wholly = mainPlace == mainPlaces[1];
        SCOPED_TRACE(wholly ? "wholly over the main window" : "partly over the main window");
        main->setGeometry(mainPlace);
        waitUntil([] { return false; }, 500);

        // Ctrl and the left button held in the terminal: xterm's main menu.
        pointerTo(at);
        xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl"), QStringLiteral("mousedown"), QStringLiteral("1")});
        std::shared_ptr<X11Window> menu;
        const auto findMenu = [&] {
            for (const auto& window : display.manager->windows())
                if (window->overrideRedirect && window->isMapped && window->geometry.width > 40)
                    menu = window;
            return menu && display.host->hostWindow(menu->id);
        };
        const bool opened = waitUntil(findMenu, 15000);
        const auto release = qScopeGuard([&] {
            // Let go inside the terminal, away from the menu: no entry is chosen.
            pointerTo(terminal.topLeft() + QPoint(10, 10));
            xdotool({QStringLiteral("mouseup"), QStringLiteral("1"), QStringLiteral("keyup"), QStringLiteral("ctrl")});
            waitUntil([&] { return !menu || !menu->isMapped; }, 10000);
        });
        ASSERT_TRUE(opened) << "no menu was shown";
        X11HostWindow* panel = display.host->hostWindow(menu->id);
        X11SurfaceView* surface = panel->surface();
        const QRect shown = panel->geometry();
        // The question's frame is the desktop's to draw; its inside is its own.
        const QRect overDialog = shown.intersected(dialog->geometry());
        const QRect overFrame = shown.intersected(dialog->frameGeometry());
        ASSERT_FALSE(overDialog.isEmpty()) << "the menu opened beside the question";
        if (wholly)
            ASSERT_TRUE(main->frameGeometry().contains(shown));
        else
            ASSERT_TRUE(main->frameGeometry().intersects(shown) && !main->frameGeometry().contains(shown));

        // On the screen as the user sees it: the menu's own pixels wherever it
        // lies over the main window, the question's where the question is above it.
        QString mismatch;
        const bool whole = waitUntil(
            [&] {
                const QImage grabbed = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
                const QImage pixels = surface->makeImage();
                int wrong = 0;
                mismatch.clear();
                for (int y = shown.top(); y <= shown.bottom(); y += 3) {
                    for (int x = shown.left(); x <= shown.right(); x += 3) {
                        const QRgb seen = grabbed.pixel(x, y);
                        const bool underDialog = overDialog.contains(x, y);
                        if (overFrame.contains(x, y) && !underDialog)
                            continue;
                        const QRgb expected = underDialog ? dialogColour.rgb()
                                                          : pixels.pixel(x - shown.x(), y - shown.y());
                        if (!alike(seen, expected) && wrong++ == 0)
                            mismatch = QStringLiteral("at %1,%2: %3 for %4")
                                           .arg(x)
                                           .arg(y)
                                           .arg(seen, 0, 16)
                                           .arg(expected, 0, 16);
                    }
                }
                return wrong == 0;
            },
            15000);
        EXPECT_TRUE(whole) << mismatch.toStdString();
    }
}

}  // namespace
