#include "OVX11/WM/X11DamageRegion.h"

#include <algorithm>
#include <climits>
#include <optional>

namespace {

// Areas and edges in 64 bits: rectangles may come from anywhere in int's range.
qint64 area(const XRect& r)
{
    return qint64(r.width) * qint64(r.height);
}

bool isEmptyRect(const XRect& r)
{
    return r.width < 1 || r.height < 1;
}

// floor(sum * 5 / 4) without overflow: areas are below 2^62, their sum below 2^63.
uint64_t fiveQuarters(qint64 sum)
{
    const uint64_t s = uint64_t(sum);
    return s / 4 * 5 + s % 4 * 5 / 4;
}

int clampToInt(qint64 value)
{
    return int(std::clamp<qint64>(value, INT_MIN, INT_MAX));
}

XRect bounding(const XRect& a, const XRect& b)
{
    const qint64 left = std::min<qint64>(a.x, b.x);
    const qint64 top = std::min<qint64>(a.y, b.y);
    const qint64 right = std::max(qint64(a.x) + a.width, qint64(b.x) + b.width);
    const qint64 bottom = std::max(qint64(a.y) + a.height, qint64(b.y) + b.height);
    return XRect{int(left), int(top), clampToInt(right - left), clampToInt(bottom - top)};
}

}  // namespace

void X11DamageRegion::add(const XRect& rect)
{
    if (isEmptyRect(rect))
        return;
    // The server reports 16-bit positions and sizes. Anything beyond is clamped to
    // a range twice as wide, so unions of stored rectangles are exact and never
    // lose area to overflow.
    constexpr int limit = 1 << 16;
    XRect n{std::clamp(rect.x, -limit, limit), std::clamp(rect.y, -limit, limit), std::min(rect.width, 2 * limit),
            std::min(rect.height, 2 * limit)};
    const qsizetype before = rects.size();
    qsizetype i = 0;
    while (i < rects.size()) {
        const XRect r = rects[i];
        const XRect u = isEmptyRect(r) ? n : bounding(n, r);
        if (fiveQuarters(area(n) + area(r)) < uint64_t(area(u))) {
            ++i;
            continue;
        }
        rects.removeAt(i);
        n = u;
        i = 0;  // the grown rectangle may now swallow earlier ones
    }
    rects.append(n);
    if (before >= maxRects) {
        std::optional<XRect> all;
        for (const XRect& r : std::as_const(rects)) {
            if (isEmptyRect(r))
                continue;
            all = all ? bounding(*all, r) : r;
        }
        rects = all ? QList<XRect>{*all} : QList<XRect>();
    }
}

QList<XRect> X11DamageRegion::take(const XRect& bounds)
{
    QList<XRect> out;
    for (const XRect& r : std::as_const(rects)) {
        const qint64 left = std::max<qint64>(r.x, bounds.x);
        const qint64 right = std::min(qint64(r.x) + r.width, qint64(bounds.x) + bounds.width);
        const qint64 top = std::max<qint64>(r.y, bounds.y);
        const qint64 bottom = std::min(qint64(r.y) + r.height, qint64(bounds.y) + bounds.height);
        if (right - left > 0 && bottom - top > 0)
            out.append(XRect{int(left), int(top), clampToInt(right - left), clampToInt(bottom - top)});
    }
    rects.clear();
    return out;
}
