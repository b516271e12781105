// Host windows under a real window manager (openbox) on the harness's display:
// the frame the desktop draws reaches X as frame extents and keeps title bars on
// screen, minimising works from either side, a minimised window stays minimised
// while its client moves it and leaves the task bar when its client withdraws
// it, the desktop shows an X window's own title, and no X client takes the
// keyboard back once the user went to a local window through the desktop.

#include "OVX11/Host/X11HostWindow.h"
#include "OVX11/Wire/XCoreRequests.h"
#include "tests/OVX11Host/HostedDisplay.h"
#include "tests/support/DesktopTools.h"
#include "tests/support/OpenboxSession.h"

#include <QApplication>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScreen>

#include <functional>

#include <gtest/gtest.h>

namespace {

using DesktopTools::run;
using DesktopTools::xdotool;

void clickIn(QWidget* widget);

class DesktopFrames : public OpenboxSuite {
protected:
    // xlogo at the top edge of the root, with its host.
    std::pair<std::shared_ptr<X11Window>, X11HostWindow*> xlogoAtTheTop(HostedDisplay& display)
    {
        display.startClient(QStringLiteral("xlogo"), {QStringLiteral("-geometry"), QStringLiteral("150x100+10+0")});
        const auto window = display.waitForWindow(QStringLiteral("XLogo"));
        return {window, window ? display.host->hostWindow(window->id) : nullptr};
    }
};

TEST_F(DesktopFrames, TheDesktopsFrameKeepsTitleBarsOnScreenAndReachesX)
{
    HostedDisplay display;
    ORV_START_HOSTED(display);
    const auto [window, host] = xlogoAtTheTop(display);
    ASSERT_TRUE(window && host);

    // The title bar the desktop drew lies on the screen, below its top edge.
    const int top = host->screen()->availableGeometry().top();
    EXPECT_TRUE(waitUntil([&] {
        return host->frameGeometry().top() != host->geometry().top() && host->frameGeometry().top() >= top;
    })) << host->frameGeometry().top()
        << " " << host->geometry().top();
    EXPECT_GT(display.manager->titleBarHeight(), 0);
    // And no lower than it needs to be: the frame at the top of the area, the
    // content right under its title bar.
    EXPECT_TRUE(waitUntil([&] { return host->frameGeometry().top() == top; }))
        << host->frameGeometry().top() << " " << host->geometry().top();
    EXPECT_EQ(host->geometry().top(), top + int(display.manager->titleBarHeight()));

    // X programs read the frame from the window's frame extents.
    const QString extents = QStringLiteral("%1").arg(int(display.manager->titleBarHeight()));
    QString property;
    EXPECT_TRUE(waitUntil([&] {
        property = run(display.environment(), QStringLiteral("xprop"),
                       {QStringLiteral("-id"), hexID(window->id), QStringLiteral("_NET_FRAME_EXTENTS")});
        static const QRegularExpression pattern(QStringLiteral(R"(= \d+, \d+, (\d+), \d+$)"));
        const auto match = pattern.match(property);
        return match.hasMatch() && match.captured(1).toInt() > 0;
    })) << property.toStdString();
    // The X window moved down with its host.
    EXPECT_TRUE(waitUntil([&] { return window->geometry.y > 0; }));
}

TEST_F(DesktopFrames, MinimisingWorksFromEitherSide)
{
    HostedDisplay display;
    ORV_START_HOSTED(display);
    const auto [window, host] = xlogoAtTheTop(display);
    ASSERT_TRUE(window && host);
    const auto state = [&] {
        return run(display.environment(), QStringLiteral("xprop"),
                   {QStringLiteral("-id"), hexID(window->id), QStringLiteral("WM_STATE")});
    };
    EXPECT_TRUE(state().contains(QStringLiteral("window state: Normal"))) << state().toStdString();
    // Framed and settled on the desktop first, as a window is when a user sees it.
    ASSERT_TRUE(waitUntil([&] { return display.manager->titleBarHeight() > 0 && window->geometry.y > 0; }));
    waitUntil([] { return false; }, 500);

    // The client minimises itself: its host goes to the task bar.
    run(display.environment(), QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), hexID(window->id)});
    EXPECT_TRUE(waitUntil([&] { return host->isMinimized(); }));
    EXPECT_TRUE(waitUntil([&] { return state().contains(QStringLiteral("window state: Iconic")); }))
        << state().toStdString();

    // Restored on the desktop, the client hears it is back.
    host->showNormal();
    EXPECT_TRUE(waitUntil([&] { return state().contains(QStringLiteral("window state: Normal")); }))
        << state().toStdString();

    // Minimised on the desktop, the client hears that too.
    host->showMinimized();
    EXPECT_TRUE(waitUntil([&] { return state().contains(QStringLiteral("window state: Iconic")); }))
        << state().toStdString();
}

// A window of a raw client of the test's own, mapped, shown and framed by the desktop.
struct FramedWindow {
    std::unique_ptr<XConnection> client;
    uint32_t id = 0;
    X11HostWindow* host = nullptr;
};

FramedWindow framedWindow(HostedDisplay& display, int x, int y)
{
    FramedWindow w;
    w.client = display.connectClient();
    w.id = createWindow(*w.client, x, y, 300, 200);
    w.client->mapWindow(w.id);
    waitTask(w.client->sync());
    waitUntil([&] { return (w.host = display.host->hostWindow(w.id)) != nullptr && w.host->isVisible(); }, 15000);
    if (w.host)
        waitUntil(
            [&] {
                return display.manager->titleBarHeight() > 0
                       && w.host->frameGeometry().top() != w.host->geometry().top();
            },
            15000);
    return w;
}

TEST_F(DesktopFrames, AHostsTitleBarStaysOnTheScreenWhateverTheClientAsks)
{
    HostedDisplay display;
    ORV_START_HOSTED(display);
    FramedWindow w = framedWindow(display, 200, 200);
    ASSERT_TRUE(w.host && display.manager->titleBarHeight() > 0);
    const QRect available = w.host->screen()->availableGeometry();
    const uint32_t root = w.client->setup().root;
    const uint32_t state = waitTask(w.client->internAtom(QStringLiteral("_NET_WM_STATE")));
    const uint32_t fullscreen = waitTask(w.client->internAtom(QStringLiteral("_NET_WM_STATE_FULLSCREEN")));
    const uint32_t above = waitTask(w.client->internAtom(QStringLiteral("_NET_WM_STATE_ABOVE")));
    const int width = display.manager->desktop().pixelWidth();
    const int height = display.manager->desktop().pixelHeight();
    struct Ask {
        const char* name;
        QList<int64_t> geometry;
    };
    // The whole screen from its corner, again and again, and a place above it.
    const Ask asks[] = {{"the screen", {0, 0, width, height}},
                        {"the screen again", {0, 0, width, height}},
                        {"above the screen", {40, -150, 300, 200}}};
    for (const Ask& ask : asks) {
        w.client->sendEvent(root, 0x180000, XCore::clientMessage(w.id, state, {1, fullscreen, above, 1, 0}));
        w.client->configureWindow(w.id, XConfigureMask{0x0F}, ask.geometry);
        waitTask(w.client->sync());
        waitUntil([] { return false; }, 500);
        EXPECT_GE(w.host->frameGeometry().top(), available.top()) << ask.name;
        EXPECT_GE(w.host->geometry().top(), available.top() + int(display.manager->titleBarHeight())) << ask.name;
    }
}

// An UnmapNotify as a client sends it to the root when it withdraws its window.
QByteArray syntheticUnmapNotify(uint32_t root, uint32_t window)
{
    ByteWriter w;
    w.u8(18);
    w.u8(0);
    w.u16(0);
    w.u32(root);
    w.u32(window);
    w.u8(0);  // not from a configure
    w.zeros(19);
    return w.bytes;
}

// The window's state as its client reads it (WM_STATE).
QString clientState(HostedDisplay& display, uint32_t window)
{
    return run(display.environment(), QStringLiteral("xprop"),
               {QStringLiteral("-id"), hexID(window), QStringLiteral("WM_STATE")});
}

bool viewable(FramedWindow& w)
{
    return waitTask(w.client->windowAttributes(w.id)).isViewable;
}

// The user minimises the window's host; done once the desktop has minimised it
// and the client sees its window iconic.
::testing::AssertionResult minimiseOnTheDesktop(HostedDisplay& display, FramedWindow& w)
{
    w.host->showMinimized();
    if (!waitUntil([&] { return w.host->isMinimized(); }, 15000))
        return ::testing::AssertionFailure() << "the host did not minimise";
    // The desktop has minimised the host too: restored before that, the
    // desktop's late answer would minimise it again.
    if (!waitUntil(
            [&] {
                return run(DesktopTools::environment(), QStringLiteral("xprop"),
                           {QStringLiteral("-id"), QString::number(w.host->winId()), QStringLiteral("WM_STATE")})
                    .contains(QStringLiteral("window state: Iconic"));
            },
            15000))
        return ::testing::AssertionFailure() << "the desktop did not minimise the host";
    // The client sees its window iconic: the state says so and the window is
    // not viewable.
    if (!waitUntil([&] { return clientState(display, w.id).contains(QStringLiteral("window state: Iconic")); }, 15000))
        return ::testing::AssertionFailure() << "the client's state: " << clientState(display, w.id).toStdString();
    if (!waitUntil([&] { return !viewable(w); }, 15000))
        return ::testing::AssertionFailure() << "the client's window is still viewable";
    return ::testing::AssertionSuccess();
}

// Whether the desktop lists a window of ours among its windows, as a task bar shows them.
bool desktopLists(WId host)
{
    const QString list = run(DesktopTools::environment(), QStringLiteral("xprop"),
                             {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST")});
    static const QRegularExpression id(QStringLiteral("0x[0-9a-f]+"));
    for (const QRegularExpressionMatch& match : id.globalMatch(list))
        if (match.captured().toULongLong(nullptr, 16) == host)
            return true;
    return false;
}

TEST_F(DesktopFrames, AMinimisedWindowComesBackWhenItsClientMapsItOrTheUserRestoresIt)
{
    struct Case {
        const char* name;
        // What the client does while its window's host is minimised, then how
        // the window is brought back.
        bool withdrawFirst;
        std::function<void(FramedWindow&, HostedDisplay&)> bringBack;
    };
    const Case cases[] = {
        {"the client maps it", false, [](FramedWindow& w, HostedDisplay&) { w.client->mapWindow(w.id); }},
        {"the client withdraws it and maps it again", true,
         [](FramedWindow& w, HostedDisplay&) { w.client->mapWindow(w.id); }},
        {"the client asks for it to be active", false,
         [](FramedWindow& w, HostedDisplay& display) {
             const uint32_t active = display.manager->atoms().id(XAtom::netActiveWindow);
             w.client->sendEvent(w.client->setup().root, 0x180000, XCore::clientMessage(w.id, active, {1, 0, 0}));
         }},
        {"the user restores it", false, [](FramedWindow& w, HostedDisplay&) { w.host->showNormal(); }},
    };
    for (const Case& c : cases) {
        HostedDisplay display;
        ORV_START_HOSTED(display);
        FramedWindow other = framedWindow(display, 500, 100);
        ASSERT_TRUE(other.host) << c.name;
        FramedWindow w = framedWindow(display, 100, 100);
        ASSERT_TRUE(w.host) << c.name;
        ASSERT_TRUE(minimiseOnTheDesktop(display, w)) << c.name;
        // The user works in another X window: a client's request may bring its
        // window forward.
        clickIn(other.host->surface());
        if (c.withdrawFirst) {
            // As a client withdraws a window: unmapped, then told to the root.
            w.client->unmapWindow(w.id);
            w.client->sendEvent(w.client->setup().root, 0x180000, syntheticUnmapNotify(w.client->setup().root, w.id));
            waitTask(w.client->sync());
            waitUntil([] { return false; }, 500);
        }

        c.bringBack(w, display);
        waitTask(w.client->sync());
        EXPECT_TRUE(waitUntil([&] { return w.host->isVisible() && !w.host->isMinimized(); })) << c.name;
        EXPECT_TRUE(waitUntil([&] {
            return clientState(display, w.id).contains(QStringLiteral("window state: Normal"));
        })) << c.name
            << ": " << clientState(display, w.id).toStdString();
        EXPECT_TRUE(waitUntil([&] { return viewable(w); })) << c.name;
        // Its pixels are shown again.
        EXPECT_TRUE(waitUntil([&] {
            return display.manager->window(w.id) && display.manager->window(w.id)->pixmap != 0;
        })) << c.name;
    }
}

TEST_F(DesktopFrames, AWindowItsClientWithdrawsWhileMinimisedLeavesTheTaskBarForGood)
{
    HostedDisplay display;
    ORV_START_HOSTED(display);
    FramedWindow w = framedWindow(display, 100, 100);
    ASSERT_TRUE(w.host);
    const WId hostId = w.host->winId();
    ASSERT_TRUE(minimiseOnTheDesktop(display, w));
    ASSERT_TRUE(desktopLists(hostId));

    // The client withdraws its iconic window the way X clients do: its window
    // is unmapped already, so it tells the root.
    const uint32_t root = w.client->setup().root;
    w.client->unmapWindow(w.id);
    w.client->sendEvent(root, 0x180000, syntheticUnmapNotify(root, w.id));
    waitTask(w.client->sync());
    EXPECT_TRUE(waitUntil([&] { return !desktopLists(hostId); })) << "still in the task bar";
    EXPECT_TRUE(waitUntil([&] {
        return clientState(display, w.id).contains(QStringLiteral("window state: Withdrawn"));
    })) << clientState(display, w.id).toStdString();
    EXPECT_FALSE(run(display.environment(), QStringLiteral("xprop"),
                     {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST")})
                     .contains(hexID(w.id)));
    EXPECT_EQ(display.host->hostWindow(w.id), nullptr);
    EXPECT_FALSE(display.host->hostIsMinimized(w.id));

    // Whatever tries to restore it afterwards, the way a task bar does or a
    // restore the desktop had under way: the program hid it, nothing maps it.
    xdotool({QStringLiteral("windowactivate"), QString::number(hostId)});
    display.manager->hostMinimizedChanged(w.id, false);
    waitTask(display.connection->sync());
    waitUntil([] { return false; }, 1000);
    EXPECT_FALSE(viewable(w));
    EXPECT_EQ(display.host->hostWindow(w.id), nullptr);
    EXPECT_FALSE(desktopLists(hostId));
}

TEST_F(DesktopFrames, AMinimisedWindowItsClientMovesAndResizesStaysMinimisedAndComesBackThere)
{
    struct Case {
        const char* name;
        std::function<void(FramedWindow&)> bringBack;
    };
    const Case cases[] = {
        {"the user restores it", [](FramedWindow& w) { w.host->showNormal(); }},
        {"the client maps it", [](FramedWindow& w) { w.client->mapWindow(w.id); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostedDisplay display;
        ORV_START_HOSTED(display);
        FramedWindow w = framedWindow(display, 100, 100);
        ASSERT_TRUE(w.host);
        ASSERT_TRUE(minimiseOnTheDesktop(display, w));

        const QRect asked(150, 120, 420, 260);
        w.client->configureWindow(w.id, XConfigureMask{0x0F}, {asked.x(), asked.y(), asked.width(), asked.height()});
        waitTask(w.client->sync());
        // The client gets the size it asked for at once.
        const auto size = [&] {
            const XGeometry g = waitTask(w.client->geometry(w.id)).geometry;
            return QSize(g.width, g.height);
        };
        EXPECT_TRUE(waitUntil([&] { return size() == asked.size(); })) << size().width() << "x" << size().height();
        // And the window stays in the task bar.
        waitUntil([] { return false; }, 1000);
        EXPECT_TRUE(w.host->isMinimized());
        EXPECT_TRUE(clientState(display, w.id).contains(QStringLiteral("window state: Iconic")));
        EXPECT_FALSE(viewable(w));

        // Brought back, it shows at the place and size the client asked for.
        c.bringBack(w);
        waitTask(w.client->sync());
        ASSERT_TRUE(waitUntil([&] { return w.host->isVisible() && !w.host->isMinimized() && viewable(w); }));
        EXPECT_TRUE(waitUntil([&] { return w.host->geometry() == asked; }))
            << w.host->geometry().x() << "," << w.host->geometry().y() << " " << w.host->geometry().width() << "x"
            << w.host->geometry().height();
        waitUntil([] { return false; }, 500);
        EXPECT_EQ(size(), asked.size());
    }
}

// Where the X server has the window, as its client reads it back.
QRect placeOnX(FramedWindow& w)
{
    const XGeometry g = waitTask(w.client->geometry(w.id)).geometry;
    return QRect(g.x, g.y, g.width, g.height);
}

// The positions of every ConfigureNotify the client received since the last look.
QList<QPoint> configureNotices(FramedWindow& w)
{
    QList<QPoint> seen;
    waitTask(w.client->sync());
    while (const std::optional<QByteArray> packet = w.client->events()->waitNext(std::chrono::milliseconds(0)))
        if ((uint8_t(packet->at(0)) & 0x7f) == 22 && XBytes::u32(*packet, 8) == w.id)
            seen.append(QPoint(XBytes::i16(*packet, 16), XBytes::i16(*packet, 18)));
    return seen;
}

TEST_F(DesktopFrames, AMinimisedWindowItsClientMovesAndMapsIsWhereItsHostIsOnTheXSideAtEveryStep)
{
    HostedDisplay display;
    ORV_START_HOSTED(display);
    FramedWindow w = framedWindow(display, 100, 100);
    ASSERT_TRUE(w.host);
    w.client->changeWindowEventMask(w.id, 0x20000);  // StructureNotify
    // On this desktop one X pixel is one point and the root's corner the screen's.
    ASSERT_EQ(display.manager->desktop().scale, 1);
    const QPoint origin = w.host->screen()->geometry().topLeft();
    const auto agrees = [&] {
        return waitUntil([&] { return placeOnX(w) == w.host->geometry().translated(-origin); }, 15000);
    };
    const auto show = [&](const QRect& r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
    };
    // The race this looks for showed in about a third of the runs.
    for (int round = 0; round < 12; ++round) {
        const bool clientMaps = round % 2 == 0;
        SCOPED_TRACE(std::string(clientMaps ? "the client maps it, round " : "the user restores it, round ")
                     + std::to_string(round));
        // The user moves the window, then minimises it.
        const QPoint movedTo(300 + 20 * round, 250 + 10 * round);
        xdotool({QStringLiteral("windowmove"), QString::number(w.host->winId()), QString::number(movedTo.x()),
                 QString::number(movedTo.y())});
        ASSERT_TRUE(waitUntil([&] { return w.host->geometry().topLeft() == movedTo; })) << show(w.host->geometry());
        EXPECT_TRUE(agrees()) << show(placeOnX(w)) << " on X, host " << show(w.host->geometry());
        ASSERT_TRUE(minimiseOnTheDesktop(display, w));
        EXPECT_TRUE(agrees()) << show(placeOnX(w)) << " on X, host " << show(w.host->geometry());

        // The client moves and resizes it meanwhile: X has the place at once.
        const QRect asked(600 - 30 * round, 420 + 15 * round, 400 + 10 * round, 300 - 5 * round);
        configureNotices(w);
        w.client->configureWindow(w.id, XConfigureMask{0x0F}, {asked.x(), asked.y(), asked.width(), asked.height()});
        EXPECT_TRUE(waitUntil([&] { return placeOnX(w) == asked; })) << show(placeOnX(w));

        // Brought back, host and X window are where the client asked, and the
        // client heard of that place last. On its way back the desktop may pass
        // the host through other places (a restore it draws moving), which X
        // follows; the root stays where the screen is all along, or every X
        // position would be off from its host from then on.
        if (clientMaps)
            w.client->mapWindow(w.id);
        else
            w.host->showNormal();
        waitTask(w.client->sync());
        ASSERT_TRUE(waitUntil([&] { return w.host->isVisible() && !w.host->isMinimized() && viewable(w); }));
        EXPECT_TRUE(waitUntil([&] { return w.host->geometry().translated(-origin) == asked; }))
            << show(w.host->geometry());
        waitUntil([] { return false; }, 300);
        EXPECT_EQ(placeOnX(w), asked) << show(placeOnX(w));
        EXPECT_TRUE(agrees()) << show(placeOnX(w)) << " on X, host " << show(w.host->geometry());
        const QList<QPoint> told = configureNotices(w);
        if (!told.isEmpty()) {
            EXPECT_EQ(told.last(), asked.topLeft()) << "told " << told.last().x() << "," << told.last().y();
        }
        EXPECT_FALSE(display.manager->rootHasMoved());
    }
}

TEST_F(DesktopFrames, TheDesktopShowsTheClientsOwnTitle)
{
    QApplication::setApplicationDisplayName(QStringLiteral("Orvalis"));
    HostedDisplay display;
    ORV_START_HOSTED(display);
    const auto [window, host] = xlogoAtTheTop(display);
    ASSERT_TRUE(window && host);
    const QString expected = host->windowTitle();
    ASSERT_TRUE(expected.startsWith(QStringLiteral("xlogo")));
    QString names;
    EXPECT_TRUE(waitUntil([&] {
        names = run(
            DesktopTools::environment(), QStringLiteral("xprop"),
            {QStringLiteral("-id"), hexID(host->winId()), QStringLiteral("_NET_WM_NAME"), QStringLiteral("WM_NAME")});
        return names.count(QStringLiteral("= \"") + expected + QStringLiteral("\"")) == 2;
    })) << names.toStdString();
    EXPECT_FALSE(names.contains(QStringLiteral("Orvalis")));
    QApplication::setApplicationDisplayName(QString());
}

// The user's click in a widget, as Qt delivers it.
void clickIn(QWidget* widget)
{
    const QPointF local(5, 5);
    const QPointF global = widget->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
}

TEST_F(DesktopFrames, AClientNeverTakesTheKeyboardBackFromALocalWindowTheDesktopActivated)
{
    HostedDisplay display;
    ORV_START_HOSTED(display);
    auto client = display.connectClient();
    const uint32_t first = createWindow(*client, 0, 0, 200, 100);
    const uint32_t second = createWindow(*client, 60, 60, 200, 100);
    client->mapWindow(first);
    client->mapWindow(second);
    waitTask(client->sync());
    ASSERT_TRUE(waitUntil(
        [&] { return display.host->hostWindow(first) != nullptr && display.host->hostWindow(second) != nullptr; }));
    X11HostWindow* a = display.host->hostWindow(first);
    X11HostWindow* b = display.host->hostWindow(second);
    QWidget local;
    local.setWindowTitle(QStringLiteral("local"));
    local.resize(300, 200);
    local.show();
    // Activation the way the window manager's switcher or a title-bar click
    // makes it: no key or click reaches the application.
    const auto activateOnDesktop = [](QWidget* window) {
        xdotool({QStringLiteral("windowactivate"), QString::number(window->winId())});
        return waitUntil([window] { return window->isActiveWindow(); }, 15000);
    };
    // A client asking for the focus of its window, as a hostile one does again and again.
    const uint32_t root = client->setup().root;
    const uint32_t activeAtom = display.manager->atoms().id(XAtom::netActiveWindow);
    const auto ask = [&](uint32_t window) {
        client->sendEvent(root, 0x180000, XCore::clientMessage(window, activeAtom, {1, 0, 0}));
        waitTask(client->sync());
    };

    // The user clicks an X window once, then goes back to the local window
    // through the desktop: the client's request is refused.
    ASSERT_TRUE(activateOnDesktop(a));
    clickIn(a->surface());
    ASSERT_TRUE(activateOnDesktop(&local));
    ask(first);
    EXPECT_FALSE(waitUntil([&] { return !local.isActiveWindow() || a->isActiveWindow(); }, 2000));
    EXPECT_FALSE(display.host->mayTakeKeyboard());

    // While the user works in X, a client's request is granted; once the user
    // went back to the local window through the desktop, the same request,
    // asked again and again, is refused.
    ASSERT_TRUE(activateOnDesktop(a));
    clickIn(a->surface());
    ask(second);
    ASSERT_TRUE(waitUntil([&] { return b->isActiveWindow(); }));
    ASSERT_TRUE(activateOnDesktop(&local));
    for (int i = 0; i < 3; ++i) {
        ask(second);
        EXPECT_FALSE(waitUntil([&] { return !local.isActiveWindow() || b->isActiveWindow(); }, 700));
    }
    EXPECT_FALSE(display.host->mayTakeKeyboard());
}

}  // namespace
