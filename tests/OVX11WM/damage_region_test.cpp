// Accumulating damaged rectangles and taking them clipped to the window.

#include "OVX11/WM/X11DamageRegion.h"

#include <climits>

#include <gtest/gtest.h>

namespace {

TEST(X11DamageRegion, MergesWhereItWastesLittle)
{
    X11DamageRegion region;
    // A rectangle with zero width or with negative height adds nothing, so after these two adds
    // the region is still empty.
    region.add({0, 0, 0, 10});
    region.add({0, 0, 10, -1});
    EXPECT_TRUE(region.isEmpty());

    region.add({0, 0, 10, 10});
    region.add({10, 0, 10, 10});  // side by side, same height
    // The two rectangles touch along x = 10 and have the same height, so they become one 20x10
    // rectangle and no area is wasted.
    EXPECT_EQ(region.rects, (QList<XRect>{{0, 0, 20, 10}}));

    X11DamageRegion apart;
    apart.add({0, 0, 10, 10});
    apart.add({100, 0, 10, 10});
    // These two are 90 pixels apart, so one box around them would waste most of its area, and they
    // stay separate.
    EXPECT_EQ(apart.rects.size(), 2);
    // A bridge that swallows the first grows enough to swallow the second too.
    apart.add({5, 0, 100, 10});
    // The bridge spans x 5 to 105 and overlaps the first (0 to 10). The merged box, 0 to 105, then
    // overlaps the second (100 to 110), so the result runs from 0 to 110.
    EXPECT_EQ(apart.rects, (QList<XRect>{{0, 0, 110, 10}}));
}

TEST(X11DamageRegion, ANinthRectangleCollapsesTheRegion)
{
    X11DamageRegion region;
    for (int i = 0; i < 8; ++i)
        region.add({i * 100, i * 100, 5, 5});
    ASSERT_EQ(region.rects.size(), 8);
    region.add({2000, 0, 5, 5});
    // The region keeps at most eight separate rectangles. The ninth turns it into their bounding
    // box, from the origin to x 2000 + 5 and y 700 + 5.
    EXPECT_EQ(region.rects, (QList<XRect>{{0, 0, 2005, 705}}));
}

TEST(X11DamageRegion, TakeClipsAndEmpties)
{
    X11DamageRegion region;
    region.add({-10, -10, 30, 30});
    region.add({500, 500, 10, 10});
    // The first rectangle is cut to the part inside 0..100, which is x and y from 0 to 20. The
    // second lies wholly outside and is dropped.
    EXPECT_EQ(region.take({0, 0, 100, 100}), (QList<XRect>{{0, 0, 20, 20}}));
    EXPECT_TRUE(region.isEmpty());

    region.add({200, 200, 10, 10});
    EXPECT_TRUE(region.take({0, 0, 100, 100}).isEmpty());
    EXPECT_TRUE(region.isEmpty());
}

TEST(X11DamageRegion, ExtremeRectanglesDoNotOverflow)
{
    X11DamageRegion region;
    // Here x + width is INT_MIN + INT_MAX = -1, and the next rectangle's far edge would pass
    // INT_MAX. The loop below checks that every kept rectangle still has a positive size.
    region.add({INT_MIN, INT_MIN, INT_MAX, INT_MAX});
    region.add({INT_MAX - 1, INT_MAX - 1, INT_MAX, INT_MAX});
    region.add({0, 0, 65535, 65535});
    for (const XRect& r : region.rects) {
        EXPECT_GE(r.width, 1);
        EXPECT_GE(r.height, 1);
    }
    const QList<XRect> taken = region.take({0, 0, 100, 100});
    ASSERT_FALSE(taken.isEmpty());
    for (const XRect& r : taken)
        EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.x + r.width <= 100 && r.y + r.height <= 100);
}

}  // namespace
