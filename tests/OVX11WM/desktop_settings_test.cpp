// Desktop geometry, the screen-space adapter, and the XSETTINGS and resource texts.

#include "OVX11/WM/X11Desktop.h"
#include "OVX11/WM/X11Settings.h"

#include <gtest/gtest.h>

namespace {

TEST(X11Desktop, MapsGlobalRectanglesToRootPixels)
{
    const X11Desktop desktop{QRectF(0, 0, 1440, 900), 2};
    // At scale 2, x 100 doubles to 200, and the width and height double to 600 and 400. y counts
    // down from the frame's top edge: (900 − (500 + 200)) × 2 = 400.
    EXPECT_EQ(desktop.geometry(QRectF(100, 500, 300, 200)), (XGeometry{200, 400, 600, 400, 0}));

    const X11Desktop single{QRectF(0, 0, 1440, 900), 1};
    // A side of 0.2 at scale 1 would round to 0, yet the result is still at least one pixel.
    EXPECT_EQ(single.geometry(QRectF(10, 10, 0.2, 0.2)).width, 1);
    EXPECT_EQ(single.geometry(QRectF(10, 10, 0.2, 0.2)).height, 1);
    // The top edge above the desktop's top edge: negative y.
    EXPECT_EQ(single.geometry(QRectF(0, 850, 100, 100)).y, -50);
    // Halves round away from zero.
    EXPECT_EQ(single.geometry(QRectF(0.5, 0, 10, 10)).x, 1);
    EXPECT_EQ(single.geometry(QRectF(-0.5, 0, 10, 10)).x, -1);
}

TEST(X11Desktop, RecentersOntoARectangle)
{
    const X11Desktop desktop{QRectF(0, 0, 1440, 900), 2};
    // The 800x600 rectangle's centre is (2400, 400). A 1440x900 frame centred there starts at 2400
    // − 720 = 1680 and 400 − 450 = −50, and the scale of 2 is kept.
    EXPECT_EQ(desktop.recentered(QRectF(2000, 100, 800, 600)), (X11Desktop{QRectF(1680, -50, 1440, 900), 2}));
    // Centring would give x 280. The larger rectangle instead holds the frame at its left edge and
    // at its top edge y + height = 1000, so y = 1000 − 900 = 100.
    EXPECT_EQ(desktop.recentered(QRectF(0, 0, 2000, 1000)).frame, QRectF(0, 100, 1440, 900));
}

TEST(X11Desktop, SettingsScaleIsClampedWhateverTheHostReports)
{
    struct Case {
        double scale;
        int expected;
    } cases[] = {{1, 1}, {1.49, 1}, {1.5, 2}, {0, 1}, {-3, 1}, {21845, 21845}, {1e12, 21845}, {1e300, 21845}};
    for (const Case& c : cases)
        EXPECT_EQ((X11Desktop{QRectF(0, 0, 10, 10), c.scale}.settingsScale()), c.expected) << c.scale;
    // x11Round stops at the int limits instead of overflowing the conversion.
    EXPECT_EQ(x11Round(1e300), INT_MAX);
    EXPECT_EQ(x11Round(-1e300), INT_MIN);
}

TEST(X11ScreenSpace, ConvertsQtRectanglesBothWays)
{
    // A 1920x1080 primary screen and a second screen above it in Qt's y-down space.
    const X11ScreenSpace space = X11ScreenSpace::forScreens(
        {X11HostScreen{QRectF(0, 0, 1920, 1080), QRectF(0, 30, 1920, 1050), 1},
         X11HostScreen{QRectF(0, -900, 1440, 900), QRectF(0, -900, 1440, 900), 1}});
    // Global y counts up from the bottom edge at 1080, as y = 1080 − (qtY + height), so the
    // primary screen maps onto itself.
    EXPECT_EQ(space.toGlobal(QRectF(0, 0, 1920, 1080)), QRectF(0, 0, 1920, 1080));
    // The screen above the primary starts at Qt y −900 and is 900 tall, so it lands at 1080 − 0 =
    // 1080.
    EXPECT_EQ(space.toGlobal(QRectF(0, -900, 1440, 900)), QRectF(0, 1080, 1440, 900));
    // 1080 − (50 + 200) = 830.
    EXPECT_EQ(space.toGlobal(QRectF(100, 50, 300, 200)), QRectF(100, 830, 300, 200));
    // The flip undoes itself, so a round trip gives back the same rectangle, negative y included.
    EXPECT_EQ(space.toQt(space.toGlobal(QRectF(7, -13, 5, 9))), QRectF(7, -13, 5, 9));
}

TEST(X11Settings, DesktopValuesFollowTheScale)
{
    const X11Settings two = X11Settings::desktop(2);
    // 196608 is twice the 98304 per unit of scale used in the clamped case below. Likewise the
    // cursor size of 48 is 24 per unit.
    EXPECT_EQ(two.values.value(QStringLiteral("Xft/DPI")), X11Settings::Value(int32_t(196608)));
    EXPECT_EQ(two.values.value(QStringLiteral("Gdk/WindowScalingFactor")), X11Settings::Value(int32_t(2)));
    EXPECT_EQ(two.values.value(QStringLiteral("Gtk/CursorThemeSize")), X11Settings::Value(int32_t(48)));
    EXPECT_EQ(two.values.value(QStringLiteral("Xft/HintStyle")), X11Settings::Value(QStringLiteral("hintslight")));
    // The table holds exactly eight names, the same eight whose order the blob test checks.
    EXPECT_EQ(two.values.size(), 8);
    // Out-of-range scales cannot overflow the 32-bit DPI value.
    EXPECT_EQ(X11Settings::desktop(1 << 30).values.value(QStringLiteral("Xft/DPI")),
              X11Settings::Value(int32_t(98304 * 21845)));
    // A negative scale clamps to 1, so it gives the same table as scale 1.
    EXPECT_EQ(X11Settings::desktop(-5), X11Settings::desktop(1));
}

TEST(X11Settings, EncodesTheSettingsBlob)
{
    const QByteArray one = X11Settings::desktop(1).encoded(1);
    ASSERT_EQ(one.size(), 244);
    const QByteArray head = QByteArray::fromHex("000000000100000008000000"
                                                "00000f00")
                            + "Gdk/UnscaledDPI"
                            + QByteArray::fromHex("00"
                                                  "01000000"
                                                  "00800100");
    // Only the start of the blob is compared byte for byte. The names after it are checked by
    // where they sit.
    EXPECT_EQ(one.left(head.size()).toHex(), head.toHex());
    // Every name in ascending order.
    qsizetype last = 0;
    for (const char* name : {"Gdk/UnscaledDPI", "Gdk/WindowScalingFactor", "Gtk/CursorThemeSize", "Xft/Antialias",
                             "Xft/DPI", "Xft/HintStyle", "Xft/Hinting", "Xft/RGBA"}) {
        const qsizetype at = one.indexOf(name);
        // indexOf finds the first match, so each name must start later than the one before, and
        // the first after offset 0. This is plain byte order: "HintStyle" comes before "Hinting"
        // because 'S' sorts before 'i'.
        EXPECT_GT(at, last) << name;
        last = at;
    }
    // The string value "hintslight" with its length and padding.
    EXPECT_TRUE(one.contains(QByteArray::fromHex("0a000000") + "hintslight" + QByteArray(2, '\0')));

    const QByteArray two = X11Settings::desktop(2).encoded(1);
    // Scale 2 changes only integer values, so the length stays the same while the bytes differ.
    EXPECT_EQ(two.size(), one.size());
    EXPECT_NE(two, one);
    // The argument to encoded is written at bytes 4 to 7, least significant byte first.
    EXPECT_EQ(X11Settings::desktop(1).encoded(0x01020304).mid(4, 4), QByteArray::fromHex("04030201"));
}

TEST(X11Settings, ResourceText)
{
    const QString one = X11Settings::resources(1);
    EXPECT_EQ(one.toUtf8().size(), 147);
    const QStringList lines = one.split(QLatin1Char('\n'));
    // Each of the eight lines ends in a newline, so splitting leaves an empty ninth piece.
    ASSERT_EQ(lines.size(), 9);
    EXPECT_EQ(lines.last(), QString());
    EXPECT_EQ(lines[0], QStringLiteral("Xft.dpi:\t96"));
    EXPECT_EQ(lines[7], QStringLiteral("XTerm*faceSize:\t10"));
    const QStringList two = X11Settings::resources(2).split(QLatin1Char('\n'));
    // Xft.dpi is 96 per unit of scale and Xcursor.size is 24 per unit.
    EXPECT_EQ(two[0], QStringLiteral("Xft.dpi:\t192"));
    EXPECT_EQ(two[5], QStringLiteral("Xcursor.size:\t48"));
    // A scale of 2^30 is first clamped to 21845, and 96 × 21845 = 2097120.
    EXPECT_TRUE(X11Settings::resources(1 << 30).startsWith(QStringLiteral("Xft.dpi:\t2097120\n")));
}

}  // namespace
