#pragma once

#include "OVEditor/Syntax/SyntaxToken.h"

#include <QColor>
#include <QPalette>

#include <cstdint>

// A colour with a light and a dark value, resolved against the palette of the
// widget that draws it, so a switch of appearance only needs a repaint.
struct DynamicColor {
    uint32_t light = 0;
    uint32_t dark = 0;

    QColor resolve(bool darkAppearance) const;
    QColor resolve(const QPalette& palette) const;
    bool operator==(const DynamicColor&) const = default;
};

// The code editor's colours.
namespace CodeTheme {

// Dark when the palette's window colour is dark: the toolkit here has no
// appearance setting of its own to ask.
bool isDark(const QPalette& palette);

DynamicColor background();
// The palette's text colour.
QColor text(const QPalette& palette);
// The dimmed colour of the line numbers.
QColor gutterText(const QPalette& palette);
DynamicColor color(TokenKind kind);
constexpr DynamicColor dynamic(uint32_t light, uint32_t dark)
{
    return {light, dark};
}

}  // namespace CodeTheme
