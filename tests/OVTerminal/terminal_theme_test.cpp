/*
 * Checks TerminalTheme's two fixed colour sets and how one of them is chosen. The first test pins
 * the background, foreground, caret and some of the sixteen ANSI entries of each set to exact
 * values. The second checks that current() hands back the very same dark or light object, compared
 * by address, whether it is asked with a QPalette or with an Appearance value.
 */
#include "OVTerminal/TerminalTheme.h"

#include <QPalette>

#include <gtest/gtest.h>

TEST(TerminalTheme, FixedColourSets)
{
    const TerminalTheme& dark = TerminalTheme::dark();
    const TerminalTheme& light = TerminalTheme::light();
    EXPECT_EQ(dark.background.rgb(), qRgb(0x1C, 0x1C, 0x1E));
    EXPECT_EQ(dark.foreground.rgb(), qRgb(0xE5, 0xE5, 0xEA));
    EXPECT_EQ(dark.caret.rgb(), qRgb(0x64, 0xB5, 0xFF));
    EXPECT_EQ(light.background.rgb(), qRgb(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(light.foreground.rgb(), qRgb(0x1D, 0x1D, 0x1F));
    EXPECT_EQ(light.caret.rgb(), qRgb(0x0A, 0x6C, 0xFF));

    // Palette entries carry 16-bit channels: each byte repeated.
    QRgba64 red = dark.ansi[1].rgba64();
    EXPECT_EQ(red.red(), 0xFFFF);
    EXPECT_EQ(red.green(), 0x6B6B);
    EXPECT_EQ(red.blue(), 0x6B6B);
    EXPECT_EQ(dark.ansi[0].rgb(), qRgb(0x2E, 0x2E, 0x30));
    EXPECT_EQ(dark.ansi[15].rgb(), qRgb(0xF5, 0xF5, 0xF7));
    // Light "white" entries are greys so they stay readable on white.
    EXPECT_EQ(light.ansi[7].rgb(), qRgb(0x6E, 0x6E, 0x73));
    EXPECT_EQ(light.ansi[15].rgb(), qRgb(0x3A, 0x3A, 0x3C));
    // At 16 bits per channel, 0xF0F0 is the byte 0xF0 repeated, so the 8-bit blue of light bright
    // blue is 0xF0.
    EXPECT_EQ(light.ansi[12].rgba64().blue(), 0xF0F0);
}

TEST(TerminalTheme, PicksTheSetForTheAppearance)
{
    QPalette darkPalette(QColor(0x20, 0x20, 0x20));
    QPalette lightPalette(QColor(0xF0, 0xF0, 0xF0));
    // A dark window colour picks the dark set and a light one picks the light set; comparing
    // addresses shows that current() returns a reference to the shared set, not a copy.
    EXPECT_EQ(&TerminalTheme::current(darkPalette), &TerminalTheme::dark());
    EXPECT_EQ(&TerminalTheme::current(lightPalette), &TerminalTheme::light());
    EXPECT_EQ(&TerminalTheme::current(TerminalTheme::Appearance::Dark), &TerminalTheme::dark());
    EXPECT_EQ(&TerminalTheme::current(TerminalTheme::Appearance::Light), &TerminalTheme::light());
}
