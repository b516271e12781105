// The manager on a desktop of two screens, side by side with different visible
// areas: where new windows open and which work area X clients read. The hosts
// are a stand-in that keeps frames as the desktop would; the X side is a real
// Xvfb with raw clients of our own.

#include "OVX11/WM/X11HostFrames.h"
#include "OVX11/WM/X11WindowManager.h"
#include "OVX11/Wire/XConnection.h"
#include "tests/OVX11WM/ManagedDisplay.h"

#include <gtest/gtest.h>

namespace {

// Two 1024 x 768 screens, the second to the right of the primary; the primary
// has a panel at its top, the second one at its bottom. Qt coordinates.
const X11HostScreen primary{QRectF(0, 0, 1024, 768), QRectF(0, 30, 1024, 738), 1};
const X11HostScreen second{QRectF(1024, 0, 1024, 768), QRectF(1024, 0, 1024, 700), 1};
const QList<uint32_t> primaryArea{0, 30, 1024, 738};
const QList<uint32_t> secondArea{1024, 0, 1024, 700};

// Rectangles on a screen, in the y-up global points the manager works in.
QRectF onScreen(const X11HostScreen& screen, double x, double y, double w, double h)
{
    return X11ScreenSpace::forScreens({primary, second})
        .toGlobal(QRectF(screen.geometry.x() + x, screen.geometry.y() + y, w, h));
}

// Host frames as the desktop keeps them: a host where it was put, the
// application's active window where the test says.
class DesktopStandIn : public X11HostFrames {
public:
    QHash<uint32_t, QRectF> hosts;
    std::optional<QRectF> active;

    std::optional<QRectF> hostContentRect(uint32_t window) const override
    {
        return hosts.contains(window) ? std::optional<QRectF>(hosts.value(window)) : std::nullopt;
    }
    bool hostIsMinimized(uint32_t) const override { return false; }
    void setHostContentRect(uint32_t window, const QRectF& contentRect) override { hosts.insert(window, contentRect); }
    QList<uint32_t> hostsFrontToBack() const override { return hosts.keys(); }
    void activateHost(uint32_t, uint32_t) override {}
    void minimizeHost(uint32_t) override {}
    bool activeWindowIsHost() const override { return false; }
    std::optional<QRectF> activeWindowFrame() const override { return active; }
};

struct TwoScreens : ManagedDisplay {
    DesktopStandIn desktopStandIn;

    TwoScreens()
    {
        desktop = X11Desktop{QRectF(0, 0, 2048, 768), 1};
        screens = {primary, second};
    }
    ~TwoScreens()
    {
        if (manager)
            manager->setHostFrames(nullptr);
    }
};

TEST(X11WindowManagerScreens, TheWorkAreaIsTheActiveWindowsScreenThenTheFocusedHostsWherever)
{
    TwoScreens display;
    ORV_START_MANAGED(display);
    X11WindowManager& manager = *display.manager;
    // Nothing is known of the application's windows yet: the primary screen.
    EXPECT_EQ(manager.publishedWorkarea(), primaryArea);

    // The host layer comes while the application's active window is on the
    // second screen: the work area is that screen's, also on the server.
    display.desktopStandIn.active = onScreen(second, 100, 100, 600, 400);
    manager.setHostFrames(&display.desktopStandIn);
    EXPECT_EQ(manager.publishedWorkarea(), secondArea);
    auto client = connectTo(display.server);
    const auto read = [&] {
        const auto property = waitTask(
            client->property(client->setup().root, manager.atoms().id(XAtom::netWorkarea), false, 64));
        return property ? property->longs() : QList<uint32_t>();
    };
    waitTask(display.connection->sync());
    EXPECT_EQ(read(), secondArea);

    // An X window whose host is on the primary screen takes the focus: its screen.
    const uint32_t id = createWindow(*client, client->setup().root, 0, 0, 200, 150);
    client->mapWindow(id);
    waitTask(client->sync());
    ASSERT_TRUE(waitUntil([&] { return manager.window(id) && manager.window(id)->isMapped; }));
    display.desktopStandIn.hosts.insert(id, onScreen(primary, 200, 200, 200, 150));
    manager.hostBecameKey(id);
    EXPECT_EQ(manager.publishedWorkarea(), primaryArea);

    // The user drags that host onto the second screen: the work area follows it.
    display.desktopStandIn.hosts.insert(id, onScreen(second, 300, 200, 200, 150));
    manager.hostGeometryChanged(id);
    EXPECT_EQ(manager.publishedWorkarea(), secondArea);
    waitTask(display.connection->sync());
    EXPECT_EQ(read(), secondArea);
    // And back.
    display.desktopStandIn.hosts.insert(id, onScreen(primary, 20, 200, 200, 150));
    manager.hostGeometryChanged(id);
    EXPECT_EQ(manager.publishedWorkarea(), primaryArea);
}

TEST(X11WindowManagerScreens, NewWindowsOpenOnTheActiveWindowsScreen)
{
    TwoScreens display;
    ORV_START_MANAGED(display);
    X11WindowManager& manager = *display.manager;
    manager.setHostFrames(&display.desktopStandIn);
    auto client = connectTo(display.server);
    const uint32_t root = client->setup().root;

    // Which screen an X window opened on, from where the server has it.
    const auto openAndPlace = [&](int w, int h) {
        const uint32_t id = createWindow(*client, root, 0, 0, w, h);
        client->mapWindow(id);
        waitTask(client->sync());
        EXPECT_TRUE(waitUntil([&] { return manager.window(id) && manager.window(id)->isMapped; }));
        return waitTask(client->geometry(id)).geometry;
    };

    // The active window on the second screen: centred on its visible area, and
    // the next one cascaded from there.
    display.desktopStandIn.active = onScreen(second, 50, 50, 800, 600);
    const XGeometry first = openAndPlace(300, 200);
    EXPECT_EQ(first.x, 1024 + (1024 - 300) / 2);
    EXPECT_GE(first.y, 0);
    EXPECT_LE(first.y + first.height, 700);
    const XGeometry next = openAndPlace(300, 200);
    EXPECT_EQ(next.x, first.x + 26);
    EXPECT_EQ(next.y, first.y + 26);

    // The user works on the primary screen now: the next window opens there,
    // not cascaded from the other screen's.
    display.desktopStandIn.active = onScreen(primary, 100, 100, 500, 400);
    const XGeometry third = openAndPlace(300, 200);
    EXPECT_EQ(third.x, (1024 - 300) / 2);
    EXPECT_GE(third.y, 30);

    // Without an active window: the primary screen.
    display.desktopStandIn.active.reset();
    const XGeometry fourth = openAndPlace(300, 200);
    EXPECT_LT(fourth.x + fourth.width, 1024);
}

TEST(X11WindowManagerScreens, AHostTheDesktopMovesAwayAndBackBeforeXAnswersEndsWhereTheHostIsOnX)
{
    TwoScreens display;
    ORV_START_MANAGED(display);
    X11WindowManager& manager = *display.manager;
    manager.setHostFrames(&display.desktopStandIn);
    auto client = connectTo(display.server);
    const uint32_t id = createWindow(*client, client->setup().root, 0, 0, 400, 300);
    client->mapWindow(id);
    waitTask(client->sync());
    ASSERT_TRUE(waitUntil([&] { return manager.window(id) && manager.window(id)->isMapped; }));
    const auto placeOnX = [&] {
        const XGeometry g = waitTask(client->geometry(id)).geometry;
        return QRect(g.x, g.y, g.width, g.height);
    };
    // The host on the second screen, and the X window with it.
    const QRect place(1024 + 300, 200, 400, 300);
    display.desktopStandIn.hosts.insert(id, onScreen(second, 300, 200, 400, 300));
    manager.hostGeometryChanged(id);
    ASSERT_TRUE(waitUntil([&] { return placeOnX() == place; }));
    ASSERT_TRUE(waitUntil([&] { return manager.window(id)->geometry.x == place.x(); }));

    // The desktop reports the host somewhere else for a moment (as while it
    // brings a window back from the task bar), then where it is, before X has
    // answered the first: X ends where the host is.
    for (const QRect& away : {QRect(1024 + 493, 1020, 400, 300), QRect(100, 100, 400, 300)}) {
        display.desktopStandIn.hosts.insert(id, X11ScreenSpace::forScreens({primary, second}).toGlobal(QRectF(away)));
        manager.hostGeometryChanged(id);
        display.desktopStandIn.hosts.insert(id, onScreen(second, 300, 200, 400, 300));
        manager.hostGeometryChanged(id);
        waitTask(display.connection->sync());
        EXPECT_TRUE(waitUntil([&] { return placeOnX() == place; }))
            << placeOnX().x() << "," << placeOnX().y() << " after " << away.x() << "," << away.y();
    }
}

}  // namespace
