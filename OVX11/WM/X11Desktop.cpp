/*
 * Converts y-up global points to X root pixels for a desktop, and converts between Qt's y-down
 * screen coordinates and that y-up space. Every pixel value here goes through x11Round, so NaN
 * becomes 0 and absurd values saturate instead of overflowing int. X11Desktop measures rectangles
 * from its frame's left and upper edges (frame.bottom() in y-up) and multiplies by scale.
 * X11ScreenSpace flips y around the primary screen's height.
 */
#include "OVX11/WM/X11Desktop.h"

#include <algorithm>
#include <climits>
#include <cmath>

int x11Round(double value)
{
    if (std::isnan(value))
        return 0;
    const double rounded = std::round(value);  // halves away from zero
    if (rounded >= double(INT_MAX))
        return INT_MAX;
    if (rounded <= double(INT_MIN))
        return INT_MIN;
    return int(rounded);
}

XGeometry X11Desktop::geometry(const QRectF& r) const
{
    // Example: frame (0, 0, 1000, 800) at scale 2 and r (100, 500, 200, 100) give x = 200, y =
    // (800 − 600) × 2 = 400 and a size of 400 × 200.
    XGeometry g;
    g.x = x11Round((r.left() - frame.left()) * scale);
    // y-up: top edges are the maximum y.
    g.y = x11Round((frame.bottom() - r.bottom()) * scale);
    // Sizes are at least one pixel, so a rectangle under half a pixel wide or high still gives a
    // nonzero X size.
    g.width = std::max(1, x11Round(r.width() * scale));
    g.height = std::max(1, x11Round(r.height() * scale));
    g.border = 0;
    return g;
}

X11Desktop X11Desktop::recentered(const QRectF& r) const
{
    const double w = frame.width();
    const double h = frame.height();
    // A rectangle wider than the frame keeps its left edge. A taller one keeps its upper edge: y +
    // h equals r.bottom(). Centred positions are rounded to whole points.
    const double x = r.width() > w ? r.left() : double(x11Round(r.center().x() - w / 2));
    const double y = r.height() > h ? r.bottom() - h : double(x11Round(r.center().y() - h / 2));
    return X11Desktop{QRectF(x, y, w, h), scale};
}

int X11Desktop::pixelWidth() const
{
    return std::max(0, x11Round(scale * frame.width()));
}

int X11Desktop::pixelHeight() const
{
    return std::max(0, x11Round(scale * frame.height()));
}

int X11Desktop::settingsScale() const
{
    return std::clamp(x11Round(scale), 1, 21845);
}

X11ScreenSpace X11ScreenSpace::forScreens(const QList<X11HostScreen>& screens)
{
    // With no screens the pivot is 0, so toGlobal only negates the y of the upper edge.
    return X11ScreenSpace(screens.isEmpty() ? 0 : screens.first().geometry.height());
}

QRectF X11ScreenSpace::toGlobal(const QRectF& q) const
{
    // In y-up coordinates QRectF's "bottom" (top + height) is the upper edge.
    return QRectF(q.left(), m_primaryHeight - (q.top() + q.height()), q.width(), q.height());
}

QRectF X11ScreenSpace::toQt(const QRectF& g) const
{
    // The mapping is its own inverse.
    return toGlobal(g);
}
