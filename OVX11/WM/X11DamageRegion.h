#pragma once

// The area of a window the X server reported as drawn but not yet copied to its
// surface: a short list of rectangles (window pixels, origin at the outer top
// left including the border), merged wherever merging wastes at most a quarter
// more area than the parts cover, and never more than eight.

#include "OVX11/Wire/XTypes.h"

#include <QList>

struct X11DamageRegion {
    static constexpr int maxRects = 8;

    QList<XRect> rects;

    bool operator==(const X11DamageRegion&) const = default;
    bool isEmpty() const { return rects.isEmpty(); }

    // Rectangles narrower or lower than 1 are ignored.
    void add(const XRect& rect);
    // The rectangles clipped to `bounds`, in stored order, without empty results;
    // the region is left empty.
    QList<XRect> take(const XRect& bounds);
};
