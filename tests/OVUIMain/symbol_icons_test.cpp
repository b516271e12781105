#include "OVUI/Support/SymbolIcons.h"
#include "tests/support/TestHarness.h"

#include <gtest/gtest.h>

namespace {

TEST(SymbolIconsTest, EverySymbolTheViewsNameHasAnIcon)
{
    ORV_REQUIRE_HARNESS();
    const char* symbols[] = {
        // offered for sessions, in the editor's order
        "terminal", "server.rack", "desktopcomputer", "laptopcomputer", "cloud", "cpu", "network", "externaldrive",
        "house", "building.2", "shield", "globe", "flask", "hammer", "gamecontroller", "display",
        // tabs, banners, sidebar, dialogs, status bar
        "apple.terminal", "bolt.horizontal.circle", "exclamationmark.triangle.fill", "xmark", "plus", "folder",
        "folder.badge.plus", "chevron.right", "star.fill", "gearshape", "key.fill", "checkmark.circle.fill",
        "person.crop.circle", "memorychip", "arrow.up", "arrow.down", "clock", "internaldrive"};
    for (const char* symbol : symbols) {
        SCOPED_TRACE(symbol);
        EXPECT_TRUE(SymbolIcons::isKnown(QString::fromLatin1(symbol)));
        const QIcon icon = SymbolIcons::icon(QString::fromLatin1(symbol));
        EXPECT_FALSE(icon.pixmap(16, 16).isNull());
    }
    // The installed icon theme supplies them, not the drawn stand-in.
    EXPECT_FALSE(SymbolIcons::icon(QStringLiteral("folder")).name().isEmpty());
    // An unknown name still draws something.
    EXPECT_FALSE(SymbolIcons::isKnown(QStringLiteral("no.such.symbol")));
    EXPECT_FALSE(SymbolIcons::icon(QStringLiteral("no.such.symbol")).pixmap(16, 16).isNull());
}

}  // namespace
