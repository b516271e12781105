// The user's pointer on host windows while Qt draws two device pixels a point
// (QT_SCALE_FACTOR=2, which ctest sets for this executable): real motion, clicks
// and wheel notches (xdotool on the harness's display) on the first and last
// device column and row of hosts of even and odd sizes reach xev at the X pixel
// under them, and never the X window beside it; a drag that ends there leaves
// X's pointer on the window.

#include "OVX11/Host/X11HostWindow.h"
#include "OVX11/Host/X11InputRouter.h"
#include "tests/OVX11Host/DeviceScreen.h"
#include "tests/OVX11Host/HostedDisplay.h"
#include "tests/OVX11Host/XevInputLog.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace {

constexpr int devicePixelsAPoint = 2;  // QT_SCALE_FACTOR

struct ShownXev {
    std::unique_ptr<Xev> xev;
    QPoint origin;      // the host's content on the harness's screen, device pixels
    QPoint rootOrigin;  // the X window's pixel (0, 0) on its root
};

ShownXev showXev(HostedDisplay& display, const QString& geometry)
{
    ShownXev shown{std::make_unique<Xev>(display, geometry), {}, {}};
    X11SurfaceView* surface = display.shownSurface(shown.xev->window);
    X11HostWindow* host = display.host->hostWindow(shown.xev->window);
    if (!surface || !host)
        return shown;
    if (const std::optional<QRect> geometry = deviceGeometry(*host))
        shown.origin = geometry->topLeft();
    const XGeometry g = display.manager->window(shown.xev->window)->geometry;
    shown.rootOrigin = QPoint(g.x + g.border, g.y + g.border);
    return shown;
}

// Two xev windows, the second beside the first in X: a click one pixel past the
// first window's edge lands in the second.
void showSideBySide(HostedDisplay& display, const QString& even, const QString& odd, ShownXev (&windows)[2])
{
    windows[0] = showXev(display, even);
    windows[1] = showXev(display, odd);
    for (const ShownXev& w : windows)
        ASSERT_NE(w.origin, QPoint()) << "no host shown";
    const XGeometry left = display.manager->window(windows[0].xev->window)->geometry;
    const XGeometry right = display.manager->window(windows[1].xev->window)->geometry;
    ASSERT_EQ(right.x, left.x + left.width) << "the windows are not side by side in X";
}

struct EdgeCase {
    int window;     // 0: the even-sized window, 1: the odd-sized one beside it
    QPoint device;  // within the host, device pixels
    QPoint pixel;   // the X pixel under it
};

// Two xev windows side by side in X, the first `even` in size, the second one
// pixel wider and taller: each case moves the pointer there, clicks, and checks
// where X has the pointer and which window logged the click where.
void clickEdges(HostedDisplay& display, const QString& even, const QString& odd, const QList<EdgeCase>& cases)
{
    const PointerKept pointerKept;
    ShownXev windows[2];
    showSideBySide(display, even, odd, windows);
    if (::testing::Test::HasFatalFailure())
        return;

    for (const EdgeCase& c : cases) {
        ShownXev& w = windows[c.window];
        const QPoint screen = w.origin + c.device;
        const QPoint root = w.rootOrigin + c.pixel;
        // Somewhere else first, so the pointer arrives with a motion of its own.
        DesktopTools::xdotool(
            {QStringLiteral("mousemove"), QString::number(w.origin.x() + 40), QString::number(w.origin.y() + 100)});
        DesktopTools::xdotool({QStringLiteral("mousemove"), QString::number(screen.x()), QString::number(screen.y())});
        EXPECT_TRUE(waitUntil([&] { return display.host->input().pointer() == root; }))
            << "motion to device " << c.device.x() << "," << c.device.y() << " of window " << c.window
            << " put X's pointer at " << display.host->input().pointer().value_or(QPoint(-1, -1)).x() - w.rootOrigin.x()
            << "," << display.host->input().pointer().value_or(QPoint(-1, -1)).y() - w.rootOrigin.y();
        DesktopTools::xdotool({QStringLiteral("click"), QStringLiteral("1")});
        EXPECT_EQ(w.xev->expect(clicks(1, c.pixel)), clicks(1, c.pixel))
            << "device " << c.device.x() << "," << c.device.y() << " of window " << c.window;
    }
    // From the first window's last pixel onto no host at all (the desktop below
    // it): X has the pointer below the window too.
    {
        const ShownXev& w = windows[0];
        const XGeometry left = display.manager->window(w.xev->window)->geometry;
        const X11SurfaceView* surface = display.host->surface(w.xev->window);
        const int below = int(surface->height() * devicePixelsAPoint) + 30;
        DesktopTools::xdotool({QStringLiteral("mousemove"),
                               QString::number(w.origin.x() + int(surface->width() * devicePixelsAPoint) - 1),
                               QString::number(w.origin.y() + int(surface->height() * devicePixelsAPoint) - 1)});
        ASSERT_TRUE(waitUntil(
            [&] { return display.host->input().pointer() == w.rootOrigin + QPoint(left.width - 1, left.height - 1); }));
        DesktopTools::xdotool(
            {QStringLiteral("mousemove"), QString::number(w.origin.x() + 40), QString::number(w.origin.y() + below)});
        EXPECT_TRUE(waitUntil([&] { return display.host->input().pointer()->y() >= w.rootOrigin.y() + left.height; }))
            << "X has the pointer at " << display.host->input().pointer()->y() - w.rootOrigin.y();
    }
    // A wheel notch at the last device pixel of each window, after which a click
    // on each in turn shows that nothing else reached either of them.
    for (int i : {0, 1}) {
        ShownXev& w = windows[i];
        const XGeometry g = display.manager->window(w.xev->window)->geometry;
        const X11SurfaceView* surface = display.host->surface(w.xev->window);
        const QPoint lastDevice(int(surface->width() * devicePixelsAPoint) - 1,
                                int(surface->height() * devicePixelsAPoint) - 1);
        const QPoint lastPixel(g.width - 1, g.height - 1);
        const QPoint screen = w.origin + lastDevice;
        DesktopTools::xdotool({QStringLiteral("mousemove"), QString::number(screen.x()), QString::number(screen.y()),
                               QStringLiteral("click"), QStringLiteral("5")});
        EXPECT_EQ(w.xev->expect(clicks(5, lastPixel)), clicks(5, lastPixel)) << "wheel on window " << i;
    }
    for (int i : {0, 1}) {
        ShownXev& w = windows[i];
        const QPoint middle(200, 160);  // clear of xev's inner window
        const QPoint screen = w.origin + middle;
        DesktopTools::xdotool({QStringLiteral("mousemove"), QString::number(screen.x()), QString::number(screen.y()),
                               QStringLiteral("click"), QStringLiteral("1")});
        const QPoint pixel = middle * display.scale / devicePixelsAPoint;
        EXPECT_EQ(w.xev->expect(clicks(1, pixel)), clicks(1, pixel)) << "window " << i;
    }
}

struct DragCase {
    int window;     // as in EdgeCase
    QPoint device;  // where the drag ends within the host, device pixels
    QPoint pixel;   // the X pixel under it
};

// A drag from the middle of a window that ends on the edge of its host: the
// release there is inside the host, so X keeps the pointer on the window's last
// pixel, and a wheel notch that follows without a motion reaches that window,
// not the one beside it.
void dragToEdges(HostedDisplay& display, const QString& even, const QString& odd, const QList<DragCase>& cases)
{
    const PointerKept pointerKept;
    ShownXev windows[2];
    showSideBySide(display, even, odd, windows);
    if (::testing::Test::HasFatalFailure())
        return;
    // A click in each, the second last: what the pointer's way here logged is left behind.
    for (ShownXev* w : {&windows[1], &windows[0]}) {
        const QPoint screen = w->origin + QPoint(40, 100);
        DesktopTools::xdotool({QStringLiteral("mousemove"), QString::number(screen.x()), QString::number(screen.y()),
                               QStringLiteral("click"), QStringLiteral("1")});
        const QPoint pixel = QPoint(40, 100) * display.scale / devicePixelsAPoint;
        ASSERT_EQ(w->xev->expect(clicks(1, pixel)), clicks(1, pixel));
    }

    for (const DragCase& c : cases) {
        ShownXev& w = windows[c.window];
        const XGeometry g = display.manager->window(w.xev->window)->geometry;
        const QPoint middle(g.width / 2, g.height / 2);
        const QPoint middleOnScreen = w.origin + middle * devicePixelsAPoint / display.scale;
        const QPoint end = w.origin + c.device;
        const std::string where = "drag to device " + std::to_string(c.device.x()) + "," + std::to_string(c.device.y())
                                  + " of window " + std::to_string(c.window);
        // A click in the middle first: the pointer's way in is logged and left behind.
        DesktopTools::xdotool({QStringLiteral("mousemove"), QString::number(middleOnScreen.x()),
                               QString::number(middleOnScreen.y()), QStringLiteral("click"), QStringLiteral("1")});
        ASSERT_EQ(w.xev->expect(clicks(1, middle)), clicks(1, middle)) << where;
        DesktopTools::xdotool({QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
                               QString::number(end.x()), QString::number(end.y()), QStringLiteral("mouseup"),
                               QStringLiteral("1")});
        const QStringList drag = {QStringLiteral("press 1 at %1,%2").arg(middle.x()).arg(middle.y()),
                                  QStringLiteral("release 1 at %1,%2").arg(c.pixel.x()).arg(c.pixel.y())};
        const QStringList released = w.xev->expect(drag, Xev::Crossings::logged);
        EXPECT_EQ(released, drag) << where;
        // Qt follows the release with a leave, which the surface looks at once
        // what follows it is delivered: a moment for that to reach X.
        waitUntil([] { return false; }, 300);
        const QPoint root = w.rootOrigin + c.pixel;
        EXPECT_EQ(display.host->input().pointer().value_or(QPoint(-1, -1)) - w.rootOrigin, c.pixel)
            << where << ": X's pointer moved after the release";
        DesktopTools::xdotool({QStringLiteral("click"), QStringLiteral("5")});
        EXPECT_EQ(w.xev->expect(clicks(5, c.pixel), Xev::Crossings::logged), clicks(5, c.pixel))
            << where << ", then the wheel";
        EXPECT_EQ(display.host->input().pointer(), root) << where;
        // The pointer left the other window on its way here; it never came back.
        ShownXev& other = windows[1 - c.window];
        QStringList reached = other.xev->events(Xev::Crossings::logged);
        reached.removeIf([](const QString& e) { return e.startsWith(QLatin1String("leave")); });
        EXPECT_EQ(reached, QStringList()) << where << ": the other window";
    }
}

bool atTwoDevicePixelsAPoint()
{
    return QGuiApplication::primaryScreen()
           && QGuiApplication::primaryScreen()->devicePixelRatio() == devicePixelsAPoint;
}

}  // namespace

// X draws two pixels a point too: a device pixel is an X pixel, and the odd
// window's host is half a point wider and taller than its pixels.
TEST(X11ScaledInput, AtTwoPixelsAPointEveryDevicePixelClicksTheXPixelUnderIt)
{
    ORV_REQUIRE_HARNESS();
    ASSERT_TRUE(atTwoDevicePixelsAPoint()) << "runs with QT_SCALE_FACTOR=2 (set by ctest)";
    HostedDisplay display;
    display.scale = 2;
    ORV_START_HOSTED(display);
    clickEdges(display, QStringLiteral("300x200+100+80"), QStringLiteral("301x201+400+80"),
               {{0, {0, 0}, {0, 0}},
                {0, {299, 0}, {299, 0}},
                {0, {0, 199}, {0, 199}},
                {0, {299, 199}, {299, 199}},
                {0, {149, 99}, {149, 99}},
                {1, {0, 0}, {0, 0}},
                {1, {299, 199}, {299, 199}},
                {1, {300, 200}, {300, 200}},
                // The host's last half point: past the window's pixels, on its last one.
                {1, {301, 201}, {300, 200}}});
}

// X at one pixel a point (a desktop that does not want a high-density X
// display): each X pixel is two device pixels a side, the second of them
// included.
TEST(X11ScaledInput, AtOnePixelAPointEitherDevicePixelOfAnXPixelClicksIt)
{
    ORV_REQUIRE_HARNESS();
    ASSERT_TRUE(atTwoDevicePixelsAPoint()) << "runs with QT_SCALE_FACTOR=2 (set by ctest)";
    HostedDisplay display;
    display.scale = 1;
    ORV_START_HOSTED(display);
    clickEdges(display, QStringLiteral("300x200+20+40"), QStringLiteral("301x201+320+40"),
               {{0, {0, 0}, {0, 0}},
                {0, {1, 1}, {0, 0}},
                {0, {599, 0}, {299, 0}},
                {0, {598, 399}, {299, 199}},
                {0, {599, 399}, {299, 199}},
                {1, {1, 1}, {0, 0}},
                {1, {601, 401}, {300, 200}}});
}

// A drag that ends on a host's last device column or row, at either X density:
// the release is inside, X's pointer stays on the window's last pixel and the
// wheel after it reaches the same window.
TEST(X11ScaledInput, ADragEndingOnTheLastDevicePixelLeavesThePointerOnTheWindow)
{
    ORV_REQUIRE_HARNESS();
    ASSERT_TRUE(atTwoDevicePixelsAPoint()) << "runs with QT_SCALE_FACTOR=2 (set by ctest)";
    for (const double scale : {2.0, 1.0}) {
        SCOPED_TRACE(scale == 2 ? "X at two pixels a point" : "X at one pixel a point");
        HostedDisplay display;
        display.scale = scale;
        ORV_START_HOSTED(display);
        // The host's last device pixel on a side of `pixels` X pixels.
        const auto last = [scale](int pixels) { return int(std::ceil(pixels / scale)) * devicePixelsAPoint - 1; };
        const int perPixel = devicePixelsAPoint / int(scale);  // device pixels an X pixel a side
        // Where both fit on the harness's screen, as in the tests above.
        const bool dense = scale == 2;
        dragToEdges(display, dense ? QStringLiteral("300x200+100+80") : QStringLiteral("300x200+20+40"),
                    dense ? QStringLiteral("301x201+400+80") : QStringLiteral("301x201+320+40"),
                    {{0, {last(300), 100 * perPixel}, {299, 100}},
                     {0, {150 * perPixel, last(200)}, {150, 199}},
                     // The odd window's host ends half a point past its pixels
                     // when X draws two pixels a point.
                     {1, {last(301), 100 * perPixel}, {300, 100}},
                     {1, {150 * perPixel, last(201)}, {150, 200}}});
    }
}
