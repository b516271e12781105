#pragma once

// The part of the host desktop the X root stands for, and the conversion between
// the two coordinate systems.
//
// Global desktop coordinates here are y-up: points, origin at the bottom left of
// the primary screen, y growing upwards. Qt's screen coordinates are y-down with
// the origin at the primary screen's top left; X11ScreenSpace is the one place
// that converts between them, so the geometry rules stay in a single convention.

#include "OVX11/Wire/XTypes.h"

#include <QList>
#include <QRectF>

struct X11Desktop {
    QRectF frame;      // y-up global points covered by the X root
    double scale = 1;  // X pixels per point

    bool operator==(const X11Desktop&) const = default;

    // A y-up global rectangle as X root geometry (pixels, y down from the root's top).
    XGeometry geometry(const QRectF& contentRect) const;
    // The same size and scale, moved onto `rect` (centres aligned, or the left and
    // top edges when `rect` is larger).
    X11Desktop recentered(const QRectF& rect) const;

    // The root's size in pixels.
    int pixelWidth() const;
    int pixelHeight() const;
    // The integer scale the X settings are published with: rounded, 1...21845, so
    // 98304 times it still fits a signed 32-bit value whatever the host reports.
    int settingsScale() const;
};

// Rounds to the nearest whole number, halves away from zero, saturating at the
// int range so a hostile or absurd value never overflows.
int x11Round(double value);

// One host screen as the caller read it from QScreen (y-down Qt coordinates).
struct X11HostScreen {
    QRectF geometry;
    QRectF availableGeometry;
    double devicePixelRatio = 1;

    bool operator==(const X11HostScreen&) const = default;
};

// Converts between Qt's y-down screen coordinates and the y-up global space.
// The primary screen's height is the pivot: its top left in Qt is (0, height) in
// y-up, and y-up's origin is its bottom left.
class X11ScreenSpace {
public:
    explicit X11ScreenSpace(double primaryHeight = 0) : m_primaryHeight(primaryHeight) {}
    // The first screen is the primary one.
    static X11ScreenSpace forScreens(const QList<X11HostScreen>& screens);

    QRectF toGlobal(const QRectF& qtRect) const;
    QRectF toQt(const QRectF& globalRect) const;

private:
    double m_primaryHeight;
};
