/*
 * Maps a session colour to an RGB tone, choosing the dark-palette tone when the palette's window
 * colour is dark.
 */
#include "OVUI/Support/SessionColorPalette.h"

#include <QApplication>

namespace SessionColorPalette {

QColor color(SessionColor c, const QPalette& palette)
{
    // Lightness runs from 0 to 255: a window colour of lightness 127 or below takes each pair's
    // second tone, 128 and above its first.
    const bool dark = palette.color(QPalette::Window).lightness() < 128;
    struct Tones {
        QRgb light;
        QRgb dark;
    };
    static const Tones tones[] = {
        {0xFF3B30, 0xFF453A},  // red
        {0xFF9500, 0xFF9F0A},  // orange
        {0xFFCC00, 0xFFD60A},  // yellow
        {0x28CD41, 0x32D74B},  // green
        {0x00C7BE, 0x63E6E2},  // mint
        {0x30B0C7, 0x40C8E0},  // teal
        {0x007AFF, 0x0A84FF},  // blue
        {0x5856D6, 0x5E5CE6},  // indigo
        {0xAF52DE, 0xBF5AF2},  // purple
        {0xFF2D55, 0xFF375F},  // pink
        {0x8E8E93, 0x98989D},  // gray
    };
    const Tones& tone = tones[int(c)];
    return QColor::fromRgb(dark ? tone.dark : tone.light);
}

}  // namespace SessionColorPalette
