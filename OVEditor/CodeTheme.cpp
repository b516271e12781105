/*
 * Turns packed 0xRRGGBB values into QColors for the editor: a DynamicColor holds a light and a
 * dark value, and resolving it against a palette picks one by the lightness of the palette's
 * window colour, the same test text() uses to keep the palette's text colour only when it stands
 * out on the chosen background.
 */
#include "OVEditor/CodeTheme.h"

namespace {

// Splits a packed value into bytes with full alpha: 0x123456 gives red 0x12, green 0x34 and blue
// 0x56, and any bits above the lowest 24 are ignored.
QColor fromRGB(uint32_t rgb)
{
    return QColor(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF));
}

}  // namespace

QColor DynamicColor::resolve(bool darkAppearance) const
{
    return fromRGB(darkAppearance ? dark : light);
}

QColor DynamicColor::resolve(const QPalette& palette) const
{
    return resolve(CodeTheme::isDark(palette));
}

namespace CodeTheme {

bool isDark(const QPalette& palette)
{
    // Lightness runs from 0 to 255, so a window colour below the midpoint counts as dark.
    return palette.color(QPalette::Window).lightness() < 128;
}

DynamicColor background()
{
    return dynamic(0xFFFFFF, 0x1F1F24);
}

QColor text(const QPalette& palette)
{
    // The background is fixed per appearance while a palette's text colour may
    // belong to another one (a custom palette); keep the text readable on it.
    const QColor color = palette.color(QPalette::Active, QPalette::Text);
    const bool darkText = color.lightness() < 128;
    // The palette's colour is kept only when it contrasts: on a dark palette a text of lightness
    // 40 makes darkText true against a false !isDark, so the fixed light colour is returned
    // instead.
    if (darkText == !isDark(palette))
        return color;
    return isDark(palette) ? QColor(0xDF, 0xDF, 0xE0) : QColor(0x1D, 0x1D, 0x1F);
}

QColor gutterText(const QPalette& palette)
{
    QColor color = text(palette);
    color.setAlphaF(0.35f);
    return color;
}

DynamicColor color(TokenKind kind)
{
    switch (kind) {
    case TokenKind::comment:
        return dynamic(0x6E7781, 0x7F8C98);
    case TokenKind::string:
        return dynamic(0xC41A16, 0xFC6A5D);
    case TokenKind::keyword:
        return dynamic(0x9B2393, 0xFC5FA3);
    case TokenKind::builtin:
        return dynamic(0x3E8087, 0x67B7A4);
    case TokenKind::constant:
        return dynamic(0x9B2393, 0xFC5FA3);
    case TokenKind::number:
        return dynamic(0x1C00CF, 0xD0BF69);
    case TokenKind::variable:
        return dynamic(0x6C36A9, 0xA167E6);
    case TokenKind::key:
        return dynamic(0x0B4F79, 0x5DD8FF);
    case TokenKind::type:
        return dynamic(0x0B4F79, 0x5DD8FF);
    case TokenKind::function:
        return dynamic(0x326D74, 0x67B7A4);
    case TokenKind::section:
        return dynamic(0x643820, 0xFD8F3F);
    case TokenKind::tag:
        return dynamic(0x0B4F79, 0x5DD8FF);
    case TokenKind::attribute:
        return dynamic(0x815F03, 0xBF8555);
    }
    // Reached only for a kind value that matches no case.
    return dynamic(0x000000, 0xFFFFFF);
}

}  // namespace CodeTheme
