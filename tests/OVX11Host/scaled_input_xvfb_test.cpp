// The user's pointer on host windows while Qt draws two device pixels a point
// (QT_SCALE_FACTOR=2, which ctest sets for this executable): real motion, clicks
// and wheel notches (xdotool on the harness's display) on the first and last
// device column and row of hosts of even and odd sizes reach xev at the X pixel
// under them, and never the X window beside it.

#include "OVX11/Host/X11HostWindow.h"
#include "OVX11/Host/X11InputRouter.h"
#include "tests/OVX11Host/HostedDisplay.h"
#include "tests/OVX11Host/XevInputLog.h"
#include "tests/support/DesktopTools.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>

#include <gtest/gtest.h>

#include <optional>

namespace {

constexpr int devicePixelsAPoint = 2;  // QT_SCALE_FACTOR

// Where a host's content starts on the harness's screen in device pixels, as
// the desktop's X server has it, once the host is viewable there.
std::optional<QPoint> deviceOrigin(const X11HostWindow& host)
{
    static const QRegularExpression x(QStringLiteral("Absolute upper-left X:\\s+(-?\\d+)"));
    static const QRegularExpression y(QStringLiteral("Absolute upper-left Y:\\s+(-?\\d+)"));
    std::optional<QPoint> origin;
    waitUntil(
        [&] {
            const QString info = DesktopTools::run(DesktopTools::environment(), QStringLiteral("xwininfo"),
                                                   {QStringLiteral("-id"), QString::number(host.winId())});
            const auto mx = x.match(info);
            const auto my = y.match(info);
            if (info.contains(QLatin1String("IsViewable")) && mx.hasMatch() && my.hasMatch())
                origin = QPoint(mx.captured(1).toInt(), my.captured(1).toInt());
            return origin.has_value();
        },
        20000);
    return origin;
}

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
    if (const std::optional<QPoint> origin = deviceOrigin(*host))
        shown.origin = *origin;
    const XGeometry g = display.manager->window(shown.xev->window)->geometry;
    shown.rootOrigin = QPoint(g.x + g.border, g.y + g.border);
    return shown;
}

// The harness's pointer goes back where it was when the test ends: the tests
// after this one find it as they would have.
class PointerKept {
public:
    PointerKept()
    {
        static const QRegularExpression at(QStringLiteral("x:(-?\\d+) y:(-?\\d+)"));
        const auto m = at.match(DesktopTools::run(DesktopTools::environment(), QStringLiteral("xdotool"),
                                                  {QStringLiteral("getmouselocation")}));
        if (m.hasMatch())
            m_at = {m.captured(1), m.captured(2)};
    }
    ~PointerKept()
    {
        if (!m_at.isEmpty())
            DesktopTools::xdotool(QStringList{QStringLiteral("mousemove")} + m_at);
    }
    PointerKept(const PointerKept&) = delete;
    PointerKept& operator=(const PointerKept&) = delete;

private:
    QStringList m_at;
};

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
    ShownXev windows[2] = {showXev(display, even), showXev(display, odd)};
    for (const ShownXev& w : windows)
        ASSERT_NE(w.origin, QPoint()) << "no host shown";
    const XGeometry left = display.manager->window(windows[0].xev->window)->geometry;
    const XGeometry right = display.manager->window(windows[1].xev->window)->geometry;
    // Beside it in X: a click one pixel past the first window's edge lands in the second.
    ASSERT_EQ(right.x, left.x + left.width) << "the windows are not side by side in X";

    for (const EdgeCase& c : cases) {
        ShownXev& w = windows[c.window];
        const QPoint screen = w.origin + c.device;
        const QPoint root = w.rootOrigin + c.pixel;
        // Somewhere else first, so the pointer arrives with a motion of its own.
        DesktopTools::xdotool(
            {QStringLiteral("mousemove"), QString::number(w.origin.x() + 40), QString::number(w.origin.y() + 100)});
        DesktopTools::xdotool({QStringLiteral("mousemove"), QString::number(screen.x()), QString::number(screen.y())});
        EXPECT_TRUE(waitUntil([&] { return display.host->input().pointer() == root; }, 10000))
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
        const X11SurfaceView* surface = display.host->surface(w.xev->window);
        const int below = int(surface->height() * devicePixelsAPoint) + 30;
        DesktopTools::xdotool({QStringLiteral("mousemove"),
                               QString::number(w.origin.x() + int(surface->width() * devicePixelsAPoint) - 1),
                               QString::number(w.origin.y() + int(surface->height() * devicePixelsAPoint) - 1)});
        ASSERT_TRUE(waitUntil(
            [&] { return display.host->input().pointer() == w.rootOrigin + QPoint(left.width - 1, left.height - 1); },
            10000));
        DesktopTools::xdotool(
            {QStringLiteral("mousemove"), QString::number(w.origin.x() + 40), QString::number(w.origin.y() + below)});
        EXPECT_TRUE(
            waitUntil([&] { return display.host->input().pointer()->y() >= w.rootOrigin.y() + left.height; }, 10000))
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
