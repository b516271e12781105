#pragma once

#include <QColor>
#include <QRect>

class QPainter;

// Box-drawing and block characters (U+2500...U+259F) drawn as lines and blocks that
// fill their cell, so frames join between cells and rows whatever the font's glyphs.
namespace TerminalBoxDrawing {

constexpr bool covers(char32_t ch)
{
    return ch >= 0x2500 && ch <= 0x259F;
}

// Draws `ch` into `cell` in `color`; false when it is not one this draws.
bool draw(QPainter& painter, const QRect& cell, char32_t ch, const QColor& color);

}  // namespace TerminalBoxDrawing
