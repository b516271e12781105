// Host windows while Qt draws one and a half device pixels a point
// (QT_SCALE_FACTOR=1.5, which ctest sets for this executable) and X one pixel a
// point, under a window manager that holds hosts to the size steps they ask for
// (openbox): a host covers its X window's pixels to the last device pixel,
// whatever the window's size, and a click on its first and last device column
// and row reaches the X pixel under it. An xterm wider than the screen is told
// its host's width, at one X pixel a point and at two.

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

class X11FractionalScale : public OpenboxSuite {};

}  // namespace

TEST_F(X11FractionalScale, HostsCoverTheirWindowsToTheLastDevicePixel)
{
    ASSERT_TRUE(QGuiApplication::primaryScreen()
                && QGuiApplication::primaryScreen()->devicePixelRatio() == devicePixelsAPoint)
        << "runs with QT_SCALE_FACTOR=1.5 (set by ctest)";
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
    ASSERT_TRUE(QGuiApplication::primaryScreen()
                && QGuiApplication::primaryScreen()->devicePixelRatio() == devicePixelsAPoint)
        << "runs with QT_SCALE_FACTOR=1.5 (set by ctest)";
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
