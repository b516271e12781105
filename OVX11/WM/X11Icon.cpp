/*
 * Parses the client-supplied _NET_WM_ICON item list and turns the chosen image into a QImage.
 * best() walks the entries as width, height and pixels, checking the sizes and the remaining
 * length before advancing, and copies only the winner's pixels. makeImage() checks the size and
 * pixel count again before premultiplying.
 */
#include "OVX11/WM/X11Icon.h"

std::optional<X11Icon> X11Icon::best(const QList<uint32_t>& items)
{
    const qsizetype count = items.size();
    qsizetype at = 0;
    qsizetype bestAt = -1;
    qint64 bestArea = 0;
    int bestWidth = 0, bestHeight = 0;
    // Each entry needs its two size items. Example: items [2, 1, p, p, 1, 1, q] give areas 2 and
    // then 1, so the 2 × 1 image starting at index 2 is kept.
    while (count - at >= 2) {
        const uint32_t w = items[at];
        const uint32_t h = items[at + 1];
        if (w < 1 || w > uint32_t(maxSide) || h < 1 || h > uint32_t(maxSide))
            break;
        const qint64 area = qint64(w) * qint64(h);  // at most 2^20: no overflow, bounded copy
        if (count - at - 2 < area)
            break;
        if (area > bestArea) {
            bestArea = area;
            bestAt = at + 2;
            bestWidth = int(w);
            bestHeight = int(h);
        }
        at += 2 + area;
    }
    if (bestAt < 0)
        return std::nullopt;
    X11Icon icon;
    icon.width = bestWidth;
    icon.height = bestHeight;
    icon.pixels = items.mid(bestAt, bestArea);
    return icon;
}

QImage X11Icon::makeImage() const
{
    if (width < 1 || height < 1 || width > maxSide || height > maxSide
        || pixels.size() != qsizetype(width) * qsizetype(height))
        return {};
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    for (int y = 0; y < height; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const uint32_t p = pixels[qsizetype(y) * width + x];
            const uint32_t a = p >> 24;
            const uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            uchar* out = row + 4 * x;
            // Integer premultiplying truncates: a = 128 and r = 255 give 255 × 128 / 255 = 128;
            // the product never exceeds 255 × 255.
            out[0] = uchar(b * a / 255);
            out[1] = uchar(g * a / 255);
            out[2] = uchar(r * a / 255);
            out[3] = uchar(a);
        }
    }
    return image;
}
