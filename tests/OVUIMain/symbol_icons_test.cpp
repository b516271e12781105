/*
 * Checks that SymbolIcons yields a drawable icon for each symbol name listed here, and that an
 * unknown name still draws something. It also checks that the folder icon comes from the installed
 * Adwaita theme's symbolic PNG masks: each size is read as it is drawn, and it is tinted with the
 * palette's text colour. The second test compares the rendered pixmap with the theme's own mask
 * file pixel by pixel at 16 and 48 pixels. Both tests start with ORV_REQUIRE_HARNESS().
 */
#include "OVUI/Support/SymbolIcons.h"
#include "tests/support/TestHarness.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPalette>

#include <gtest/gtest.h>

namespace {

TEST(SymbolIconsTest, EverySymbolTheViewsNameHasAnIcon)
{
    ORV_REQUIRE_HARNESS();
    // The list is the coverage: a name a view uses but that is missing here is never checked.
    const char* symbols[] = {
        // offered for sessions, in the editor's order
        "terminal", "server.rack", "desktopcomputer", "laptopcomputer", "cloud", "cpu", "network", "externaldrive",
        "house", "building.2", "shield", "globe", "flask", "hammer", "gamecontroller", "display",
        // tabs, banners, sidebar, dialogs, status bar
        "apple.terminal", "bolt.horizontal.circle", "exclamationmark.triangle.fill", "xmark", "plus", "folder",
        "folder.badge.plus", "chevron.right", "star.fill", "gearshape", "key.fill", "checkmark.circle.fill",
        "person.crop.circle", "memorychip", "arrow.up", "arrow.down", "clock", "internaldrive"};
    for (const char* symbol : symbols) {
        // Tags each failure with its symbol, so a failing entry in the loop can be told apart.
        SCOPED_TRACE(symbol);
        EXPECT_TRUE(SymbolIcons::isKnown(QString::fromLatin1(symbol)));
        const QIcon icon = SymbolIcons::icon(QString::fromLatin1(symbol));
        // A null pixmap at 16×16 means the icon has nothing to draw at that size.
        EXPECT_FALSE(icon.pixmap(16, 16).isNull());
    }
    // The installed icon theme supplies them, not the drawn stand-in.
    EXPECT_FALSE(SymbolIcons::icon(QStringLiteral("folder")).name().isEmpty());
    // An unknown name still draws something.
    EXPECT_FALSE(SymbolIcons::isKnown(QStringLiteral("no.such.symbol")));
    // isKnown is false here, yet icon() still gives a non-null pixmap, so a caller can draw
    // without checking isKnown first.
    EXPECT_FALSE(SymbolIcons::icon(QStringLiteral("no.such.symbol")).pixmap(16, 16).isNull());
}

TEST(SymbolIconsTest, ThemeMasksAreReadForTheSizeDrawnAndTakeTheTextColour)
{
    ORV_REQUIRE_HARNESS();
    // %1 appears twice, so arg(16) fills both and gives
    // .../16x16/places/folder-symbolic.symbolic.png.
    const QString theme = QStringLiteral("/usr/share/icons/Adwaita/%1x%1/places/folder-symbolic.symbolic.png");
    // Without the theme's 16-pixel file, the test stops here rather than compare against null
    // images.
    ASSERT_TRUE(QFile::exists(theme.arg(16)));
    const QIcon icon = SymbolIcons::icon(QStringLiteral("folder"));
    // Every size of the theme is offered, though none is read until drawn.
    const QList<QSize> sizes = icon.availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    EXPECT_TRUE(sizes.contains(QSize(96, 96)));
    // The colour that every fully opaque mask pixel must come out as in the drawn icon.
    const QColor ink = QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText);
    for (const int size : {16, 48}) {
        SCOPED_TRACE(size);
        // Both images are converted to ARGB32, so pixel() and qAlpha read the same layout from
        // each.
        const QImage mask = QImage(theme.arg(size)).convertToFormat(QImage::Format_ARGB32);
        const QImage drawn = icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
        // Asserted because the pixel loop indexes both images up to size in each direction.
        ASSERT_EQ(drawn.size(), mask.size());
        int opaque = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                // ASSERT stops at the first differing pixel rather than report up to 48×48
                // failures.
                ASSERT_EQ(qAlpha(drawn.pixel(x, y)), qAlpha(mask.pixel(x, y))) << x << "," << y;
                // Colour is checked only where the mask is fully opaque; partly transparent edge
                // pixels are checked for alpha alone.
                if (qAlpha(mask.pixel(x, y)) == 255) {
                    ++opaque;
                    EXPECT_EQ(QColor(drawn.pixel(x, y)).rgb(), ink.rgb());
                }
            }
        // Keeps a fully transparent mask from passing the colour loop with no pixel checked.
        EXPECT_GT(opaque, 0);
    }
}

}  // namespace
