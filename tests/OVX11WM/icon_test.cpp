// Choosing the best _NET_WM_ICON image and turning it into a premultiplied image.

#include "OVX11/WM/X11Icon.h"

#include <gtest/gtest.h>

namespace {

// Builds an icon entry in the property's layout: width, height, then width × height copies of one
// pixel value. The product is taken in qsizetype so that large sides do not wrap in 32 bits.
QList<uint32_t> entry(uint32_t w, uint32_t h, uint32_t fill)
{
    QList<uint32_t> items{w, h};
    items.append(QList<uint32_t>(qsizetype(w) * h, fill));
    return items;
}

TEST(X11Icon, PicksTheLargestWellFormedEntry)
{
    struct Case {
        const char* name;
        QList<uint32_t> items;
        int width;  // 0: no icon
        uint32_t fill;
    };
    // A 4x4 header needs 16 pixels, but only 15 follow, so the entry is not well formed.
    const QList<uint32_t> short4 = QList<uint32_t>{4, 4} + QList<uint32_t>(15, 1);
    const Case cases[] = {
        {"empty", {}, 0, 0},
        {"zero header", {0, 0}, 0, 0},
        {"short entry", short4, 0, 0},
        {"16 then 32", entry(16, 16, 1) + entry(32, 32, 2), 32, 2},
        {"two of 16", entry(16, 16, 1) + entry(16, 16, 2), 16, 1},
        {"bad width hides the rest", entry(16, 16, 1) + QList<uint32_t>{2000, 2} + entry(48, 48, 3), 16, 1},
        {"stray item", entry(2, 2, 5) + QList<uint32_t>{7}, 2, 5},
        // Hostile sizes: huge, wrapping products, lengths that run past the list.
        {"huge sides", {0xFFFFFFFF, 0xFFFFFFFF, 1, 2, 3}, 0, 0},
        {"wrapping product", {0x10000, 0x10000, 1}, 0, 0},
        {"1025 wide", {1025, 1, 1}, 0, 0},
        {"claims more than it has", entry(1, 1, 9) + QList<uint32_t>{1024, 1024, 1, 1}, 1, 9},
        {"only a width", {16}, 0, 0},
    };
    // An entry is told apart by its width and by the fill of its first pixel. That is how the
    // cases show three things: of equal sizes the earlier entry is kept, a malformed entry ends
    // the scan so later entries are never reached, and trailing values that fill no entry are
    // ignored.
    for (const Case& c : cases) {
        const std::optional<X11Icon> icon = X11Icon::best(c.items);
        if (c.width == 0) {
            EXPECT_FALSE(icon.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(icon.has_value()) << c.name;
        EXPECT_EQ(icon->width, c.width) << c.name;
        EXPECT_EQ(icon->pixels.size(), qsizetype(icon->width) * icon->height) << c.name;
        EXPECT_EQ(icon->pixels.first(), c.fill) << c.name;
    }
    // 1024 × 1024 is accepted, while the 1025-wide case above yields no icon.
    const auto maxIcon = X11Icon::best(entry(1024, 1024, 0xFF000000));
    ASSERT_TRUE(maxIcon.has_value());
    EXPECT_EQ(maxIcon->height, 1024);
}

TEST(X11Icon, ImageBytesArePremultipliedBGRA)
{
    // Pixels are given as 0xAARRGGBB values, three of them for a 3x1 icon.
    const X11Icon icon{3, 1, {0x80FF0000, 0x00FFFFFF, 0xFF336699}};
    const QImage image = icon.makeImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
    const QByteArray bytes(reinterpret_cast<const char*>(image.constScanLine(0)), 12);
    // Each pixel is stored as blue, green, red, alpha, with the colour scaled by alpha. 0x80FF0000
    // gives red 0xFF × 0x80 / 0xFF = 0x80. A fully transparent pixel becomes all zeros, and an
    // opaque one keeps its channels.
    EXPECT_EQ(bytes.toHex(' '), QByteArray("00 00 80 80 00 00 00 00 99 66 33 ff"));

    // A value whose pixel count does not match its size makes no image.
    EXPECT_TRUE((X11Icon{2, 2, {1, 2, 3}}.makeImage().isNull()));
    // Zero sides make no image either.
    EXPECT_TRUE((X11Icon{0, 0, {}}.makeImage().isNull()));
}

}  // namespace
