/*
 * Picks the status colours from the palette: a window lightness below one half counts as dark and
 * selects the brighter orange and red, and disk fill levels choose among them by threshold.
 */
#include "OVUI/Monitor/StatusColors.h"

namespace StatusColors {

bool isDark(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QColor orange(const QPalette& palette)
{
    return isDark(palette) ? QColor(255, 159, 10) : QColor(230, 126, 0);
}

QColor red(const QPalette& palette)
{
    return isDark(palette) ? QColor(255, 69, 58) : QColor(215, 38, 30);
}

QColor accent(const QPalette& palette)
{
    return palette.color(QPalette::Highlight);
}

QColor secondary(const QPalette& palette)
{
    return palette.color(QPalette::PlaceholderText);
}

QColor quaternaryFill(const QPalette& palette)
{
    QColor c = palette.color(QPalette::WindowText);
    c.setAlphaF(0.1f);
    return c;
}

std::optional<QColor> diskTint(int percent, const QPalette& palette)
{
    // 95 and above is red and 85 to 94 orange; 84 gets no tint, so its bar takes the accent
    // colour.
    if (percent >= 95)
        return red(palette);
    if (percent >= 85)
        return orange(palette);
    return std::nullopt;
}

QColor diskBarTint(int percent, const QPalette& palette)
{
    return diskTint(percent, palette).value_or(accent(palette));
}

}  // namespace StatusColors
