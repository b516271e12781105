/*
 * Builds the dark and light terminal palettes, each once as a function-local static, and picks one
 * by appearance. Background, foreground and caret go through QRgb, while the sixteen ANSI entries
 * are widened to 16-bit channels. The appearance is judged from the palette's window colour.
 */
#include "OVTerminal/TerminalTheme.h"

#include <QPalette>

namespace {

// 0x00RRGGBB widened to 16-bit channels by repeating each byte (0xRR -> 0xRRRR).
QColor ansiColor(quint32 word)
{
    // Times 257 keeps the ends exact: 0xFF gives 0xFFFF and 0 stays 0.
    auto widen = [](quint32 byte) { return quint16(byte * 257); };
    return QColor::fromRgba64(widen((word >> 16) & 0xFF), widen((word >> 8) & 0xFF), widen(word & 0xFF), 0xFFFF);
}

TerminalTheme make(quint32 background, quint32 foreground, quint32 caret, const std::array<quint32, 16>& ansi)
{
    TerminalTheme theme;
    // The QRgb constructor ignores the top byte, so these colours come out opaque.
    theme.background = QColor(QRgb(background));
    theme.foreground = QColor(QRgb(foreground));
    theme.caret = QColor(QRgb(caret));
    for (size_t i = 0; i < 16; ++i)
        theme.ansi[i] = ansiColor(ansi[i]);
    return theme;
}

}  // namespace

const TerminalTheme& TerminalTheme::dark()
{
    static const TerminalTheme theme = make(0x1C1C1E, 0xE5E5EA, 0x64B5FF,
                                            {0x2E2E30, 0xFF6B6B, 0x5FD38D, 0xF5C451, 0x5AA9FF, 0xD68CFF, 0x4FD1D9,
                                             0xD0D0D5, 0x6E6E73, 0xFF8A8A, 0x7EE2A8, 0xFFD873, 0x85C1FF, 0xE3A9FF,
                                             0x7BE3EA, 0xF5F5F7});
    return theme;
}

const TerminalTheme& TerminalTheme::light()
{
    // Entries 7 and 15 are greys, not white: white text would vanish on the white background.
    static const TerminalTheme theme = make(0xFFFFFF, 0x1D1D1F, 0x0A6CFF,
                                            {0x1D1D1F, 0xC8282B, 0x1F8A3D, 0x9A6A00, 0x1F5FD1, 0x9B2FAE, 0x0F7C8C,
                                             0x6E6E73, 0x636366, 0xE0393C, 0x2BA24F, 0xB88400, 0x2F74F0, 0xB34BC7,
                                             0x1497AA, 0x3A3A3C});
    return theme;
}

const TerminalTheme& TerminalTheme::current(Appearance appearance)
{
    return appearance == Appearance::Dark ? dark() : light();
}

TerminalTheme::Appearance TerminalTheme::appearanceOf(const QPalette& palette)
{
    // Lightness runs from 0 to 255: a window of 0x1C1C1E has lightness 29 and picks Dark, and a
    // white one has 255 and picks Light.
    return palette.color(QPalette::Window).lightness() < 128 ? Appearance::Dark : Appearance::Light;
}

const TerminalTheme& TerminalTheme::current(const QPalette& palette)
{
    return current(appearanceOf(palette));
}
