// Host windows while Qt draws one and a half device pixels a point
// (QT_SCALE_FACTOR=1.5, which ctest sets for this executable) and X one pixel a
// point, under a window manager that holds hosts to the size steps they ask for
// (openbox): a host covers its X window's pixels to the last device pixel,
// whatever the window's size, and a click on its first and last device column
// and row reaches the X pixel under it. An xterm wider than the screen is told
// its host's width, at one X pixel a point and at two. A host keeps its size
// when its client changes its size hints.

#include "OVX11/Host/X11HostWindow.h"
#include "tests/OVX11Host/DeviceScreen.h"
#include "tests/OVX11Host/HostedDisplay.h"
#include "tests/OVX11Host/WideXterm.h"
#include "tests/OVX11Host/XevInputLog.h"
#include "tests/support/OpenboxSession.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double devicePixelsAPoint = 1.5;  // QT_SCALE_FACTOR

// The device pixels a side of `pixels` X pixels covers, the last one in part.
int deviceSide(int pixels)
{
    return int(std::ceil(pixels * devicePixelsAPoint));
}

// WM_NORMAL_HINTS with a minimum size, size steps and a base size, as a
// terminal sets them: flags PMinSize | PResizeInc | PBaseSize, four obsolete
// values, min, max, increment, aspect, base, gravity.
QByteArray cellHints(QSize minimum, QSize step, QSize base)
{
    ByteWriter w;
    w.u32(0x10 | 0x40 | 0x100);
    for (int i = 0; i < 4; ++i)
        w.u32(0);
    w.u32(uint32_t(minimum.width()));
    w.u32(uint32_t(minimum.height()));
    w.u32(0);
    w.u32(0);
    w.u32(uint32_t(step.width()));
    w.u32(uint32_t(step.height()));
    for (int i = 0; i < 4; ++i)
        w.u32(0);
    w.u32(uint32_t(base.width()));
    w.u32(uint32_t(base.height()));
    w.u32(1);
    return w.bytes;
}

class X11FractionalScale : public OpenboxSuite {
protected:
    void SetUp() override
    {
        OpenboxSuite::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(QGuiApplication::primaryScreen()
                    && QGuiApplication::primaryScreen()->devicePixelRatio() == devicePixelsAPoint)
            << "runs with QT_SCALE_FACTOR=1.5 (set by ctest)";
    }
};

}  // namespace

TEST_F(X11FractionalScale, HostsCoverTheirWindowsToTheLastDevicePixel)
{
    HostedDisplay display;
    display.scale = 1;
    ORV_START_HOSTED(display);
    const PointerKept pointerKept;
    // Sizes of each remainder by four: at 1.5 a multiple of four points is a
    // whole number of device pixels with nothing to round.
    for (const QString& geometry : {QStringLiteral("300x200+20+40"), QStringLiteral("301x201+20+40"),
                                    QStringLiteral("302x202+20+40"), QStringLiteral("303x203+20+40")}) {
        SCOPED_TRACE(geometry.toStdString());
        Xev xev(display, geometry);
        ASSERT_NE(display.shownSurface(xev.window), nullptr) << "no host shown";
        const X11HostWindow* host = display.host->hostWindow(xev.window);
        const std::optional<QRect> device = deviceGeometry(*host);
        ASSERT_TRUE(device.has_value());
        const XGeometry g = display.manager->window(xev.window)->geometry;
        EXPECT_EQ(device->size(), QSize(deviceSide(g.width), deviceSide(g.height)));
        // Where the host's last device column and row should be.
        const QPoint last(deviceSide(g.width) - 1, deviceSide(g.height) - 1);
        for (const QPoint at : {QPoint(0, 0), QPoint(last.x(), 0), QPoint(0, last.y()), last}) {
            const QPoint pixel(std::min(int(at.x() / devicePixelsAPoint), g.width - 1),
                               std::min(int(at.y() / devicePixelsAPoint), g.height - 1));
            // Somewhere else first, so the pointer arrives with a motion of its own.
            devicePointerTo(device->topLeft() + QPoint(60, 90));
            devicePointerTo(device->topLeft() + at, {QStringLiteral("click"), QStringLiteral("1")});
            EXPECT_EQ(xev.expect(clicks(1, pixel)), clicks(1, pixel))
                << "device " << at.x() << "," << at.y() << " of the host";
        }
    }
}

TEST_F(X11FractionalScale, AnXtermWiderThanTheScreenIsToldItsHostsWidth)
{
    // X at one pixel a point, and at two, as the application has it on such a
    // screen with sharp X windows on.
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale == 1 ? "X at one pixel a point" : "X at two pixels a point");
        HostedDisplay display;
        display.scale = scale;
        ORV_START_HOSTED(display);
        expectFittedXterm(display, 300, 20);
        // The host covers the fitted window to its last device pixel.
        const auto window = display.shownWindow(QStringLiteral("XTerm"));
        if (scale == 1 && window) {
            // Once the host has followed the window's last size: a fitted window
            // may still be settling when it is first shown.
            std::optional<QRect> device;
            const bool covered = waitUntil([&] {
                device = deviceGeometry(*display.host->hostWindow(window->id));
                return device && device->width() == deviceSide(window->geometry.width);
            });
            ASSERT_TRUE(device.has_value());
            EXPECT_TRUE(covered) << "the host is " << device->width() << " device pixels wide for an X window of "
                                 << window->geometry.width << " pixels";
        }
    }
}

TEST_F(X11FractionalScale, AHostKeepsItsSizeWhenItsWindowsSizeHintsChange)
{
    HostedDisplay display;
    display.scale = 1;
    ORV_START_HOSTED(display);
    auto client = display.connectClient();
    const uint32_t hints = display.manager->atoms().id(XAtom::wmNormalHints);
    // Cells of 7 by 11 pixels from a base of 2 (as a terminal has them), the
    // window a whole number of cells: neither side is a whole number of steps
    // counted from nothing, in points or in device pixels.
    const QSize size(2 + 43 * 7, 2 + 18 * 11);
    const uint32_t id = createWindow(*client, 0, 0, size.width(), size.height());
    client->changeProperty(id, hints, 41 /* WM_SIZE_HINTS */, 32, cellHints({16, 16}, {7, 11}, {2, 2}));
    client->mapWindow(id);
    waitTask(client->sync());
    X11HostWindow* host = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        host = display.host->hostWindow(id);
        return host && host->frameGeometry() != host->geometry();
    })) << "no framed host shown";
    const QSize device(deviceSide(size.width()), deviceSide(size.height()));
    std::optional<QRect> shown = deviceGeometry(*host);
    ASSERT_TRUE(shown.has_value());
    ASSERT_EQ(shown->size(), device);

    // The client changes its hints, as a terminal does around a size it asks
    // for itself. Once the desktop has the host's new hints, another program
    // moves the host: the window manager holds it to its steps from its base
    // size as it stands then.
    client->changeProperty(id, hints, 41 /* WM_SIZE_HINTS */, 32, cellHints({30, 30}, {7, 11}, {2, 2}));
    waitTask(client->sync());
    const QString hostID = QString::number(host->winId());
    const QString minimum = QStringLiteral("minimum size: %1 by %1").arg(deviceSide(30));
    QString desktopHints;
    ASSERT_TRUE(waitUntil([&] {
        desktopHints = DesktopTools::xprop({QStringLiteral("-id"), hostID, QStringLiteral("WM_NORMAL_HINTS")});
        return desktopHints.contains(minimum);
    })) << desktopHints.toStdString();
    const int xBefore = display.manager->window(id)->geometry.x;
    DesktopTools::xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), hostID,
                           QString::number(shown->x() + 60), QString::number(shown->y())});
    shown = deviceGeometry(*host);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->size(), device) << "the desktop read " << desktopHints.toStdString();
    // X follows the host's move and keeps its size.
    std::shared_ptr<X11Window> window;
    EXPECT_TRUE(waitUntil([&] {
        window = display.manager->window(id);
        return window && window->geometry.x != xBefore;
    })) << "X never followed the host's move";
    ASSERT_TRUE(window);
    EXPECT_EQ(QSize(window->geometry.width, window->geometry.height), size);
}
