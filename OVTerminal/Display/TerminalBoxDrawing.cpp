/*
 * Paints box-drawing and block characters into a cell as filled rectangles, so neighbouring cells
 * meet edge to edge. draw() sends U+2580 and above to drawBlock and looks the rest up in the arms
 * table: a '/' entry goes to drawDiagonal, any other gives drawLines the four arm weights. Stroke
 * widths follow the cell height, so cells of equal height get equal strokes and lines continue
 * across them.
 */
#include "OVTerminal/Display/TerminalBoxDrawing.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

// U+2500...U+257F: the weight of the arm towards the left, right, top and bottom edge
// (0 none, 1 light, 2 heavy, 3 double). Dashed lines are drawn solid, rounded corners
// square, so every frame joins; '/' marks the diagonals.
constexpr const char* arms[128] = {
    "1100", "2200", "0011", "0022", "1100", "2200", "0011", "0022",  // 2500
    "1100", "2200", "0011", "0022", "0101", "0201", "0102", "0202",  // 2508
    "1001", "2001", "1002", "2002", "0110", "0210", "0120", "0220",  // 2510
    "1010", "2010", "1020", "2020", "0111", "0211", "0121", "0112",  // 2518
    "0122", "0221", "0212", "0222", "1011", "2011", "1021", "1012",  // 2520
    "1022", "2021", "2012", "2022", "1101", "2101", "1201", "2201",  // 2528
    "1102", "2102", "1202", "2202", "1110", "2110", "1210", "2210",  // 2530
    "1120", "2120", "1220", "2220", "1111", "2111", "1211", "2211",  // 2538
    "1121", "1112", "1122", "2121", "1221", "2112", "1212", "2221",  // 2540
    "2212", "2122", "1222", "2222", "1100", "2200", "0011", "0022",  // 2548
    "3300", "0033", "0301", "0103", "0303", "3001", "1003", "3003",  // 2550
    "0310", "0130", "0330", "3010", "1030", "3030", "0311", "0133",  // 2558
    "0333", "3011", "1033", "3033", "3301", "1103", "3303", "3310",  // 2560
    "1130", "3330", "3311", "1133", "3333", "0101", "1001", "1010",  // 2568
    "0110", "/",    "/",    "/",    "1000", "0010", "0100", "0001",  // 2570
    "2000", "0020", "0200", "0002", "1200", "0012", "2100", "0021",  // 2578
};

void drawLines(QPainter& p, const QRect& r, const char* a, const QColor& color)
{
    // Light strokes grow by a pixel per 17 of cell height, rounded: a 16-pixel cell gives
    // (16+8)/17 = 1, a 26-pixel one 2; heavy doubles that and adds one from 24 pixels up, so 26
    // gives 5.
    const int light = std::max(1, (r.height() + 8) / 17);
    const int heavy = light * 2 + (r.height() >= 24 ? 1 : 0);
    const int gap = std::max(light, 1);  // between the two strokes of a double line
    // cx and cy are where a light stroke starts so that it sits in the middle: a 9-pixel-wide cell
    // with light 1 gives cx = left + 4.
    const int cx = r.left() + (r.width() - light) / 2;
    const int cy = r.top() + (r.height() - light) / 2;
    auto thickness = [&](char w) { return w == '2' ? heavy : light; };
    // An arm runs from its edge to the middle and on across the crossing lines.
    auto horizontal = [&](int x0, int x1, char w) {
        // A double line is two light strokes, placed gap pixels before and after the middle
        // stroke's position.
        if (w == '3') {
            p.fillRect(QRect(x0, cy - gap, x1 - x0, light), color);
            p.fillRect(QRect(x0, cy + gap, x1 - x0, light), color);
        } else {
            int t = thickness(w);
            // Heavier strokes are centred on the light one: light 2 and heavy 5 give an offset of
            // (2-5)/2 = -1.
            p.fillRect(QRect(x0, cy + (light - t) / 2, x1 - x0, t), color);
        }
    };
    auto vertical = [&](int y0, int y1, char w) {
        if (w == '3') {
            p.fillRect(QRect(cx - gap, y0, light, y1 - y0), color);
            p.fillRect(QRect(cx + gap, y0, light, y1 - y0), color);
        } else {
            int t = thickness(w);
            p.fillRect(QRect(cx + (light - t) / 2, y0, t, y1 - y0), color);
        }
    };
    // When a double line crosses, a single arm has to reach the far edge of the far stroke, or it
    // would stop between the two strokes.
    const int reachX = cx + light + gap;  // far enough to meet a double vertical line
    const int reachY = cy + light + gap;
    // Right and bottom arms end at right()+1 and bottom()+1 because QRect's right() and bottom()
    // are the last pixels inside the cell.
    if (a[0] != '0')
        horizontal(r.left(), a[2] == '3' || a[3] == '3' ? reachX : cx + light, a[0]);
    // Against a double vertical line the right arm starts at its near stroke, cx - gap, so arm and
    // line meet without a hole.
    if (a[1] != '0')
        horizontal(a[2] == '3' || a[3] == '3' ? cx - gap : cx, r.right() + 1, a[1]);
    // Vertical arms mirror the horizontal ones, reaching the outer strokes of a double horizontal
    // line.
    if (a[2] != '0')
        vertical(r.top(), a[0] == '3' || a[1] == '3' ? reachY : cy + light, a[2]);
    if (a[3] != '0')
        vertical(a[0] == '3' || a[1] == '3' ? cy - gap : cy, r.bottom() + 1, a[3]);
}

void drawDiagonal(QPainter& p, const QRect& r, char32_t ch, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The pen scales like a light stroke but is never under one pixel; save and restore keep
    // antialiasing and the pen from affecting later cells.
    p.setPen(QPen(color, std::max(1.0, r.height() / 17.0)));
    QRectF f(r);
    // U+2571 draws only the rising diagonal, U+2572 only the falling one, and U+2573 both, since
    // each test excludes just the other single diagonal.
    if (ch != 0x2572)
        p.drawLine(f.bottomLeft(), f.topRight());
    if (ch != 0x2571)
        p.drawLine(f.topLeft(), f.bottomRight());
    p.restore();
}

void drawBlock(QPainter& p, const QRect& r, char32_t ch, const QColor& color)
{
    const int w = r.width(), h = r.height(), x = r.left(), y = r.top();
    // Eighths round to the nearest pixel: U+2584 in a 16-pixel cell fills (16*4+4)/8 = 8 rows at
    // the bottom.
    auto eighthsHigh = [&](int n) { return (h * n + 4) / 8; };
    auto eighthsWide = [&](int n) { return (w * n + 4) / 8; };
    if (ch == 0x2580) {
        p.fillRect(QRect(x, y, w, h / 2), color);
    } else if (ch >= 0x2581 && ch <= 0x2588) {
        int t = eighthsHigh(int(ch - 0x2580));
        p.fillRect(QRect(x, y + h - t, w, t), color);
    } else if (ch >= 0x2589 && ch <= 0x258F) {
        // Left blocks narrow as the code point grows: U+2589 is seven eighths wide and U+258F one
        // eighth.
        p.fillRect(QRect(x, y, eighthsWide(int(0x2590 - ch)), h), color);
    } else if (ch == 0x2590) {
        // Taking w - w/2 keeps the right half flush with the right edge when the width is odd.
        p.fillRect(QRect(x + w / 2, y, w - w / 2, h), color);
    } else if (ch >= 0x2591 && ch <= 0x2593) {
        QColor shade = color;
        // The three shades paint the colour at 25, 50 and 75 percent opacity over the whole cell.
        shade.setAlphaF(0.25 * double(ch - 0x2590));
        p.fillRect(r, shade);
    } else if (ch == 0x2594) {
        p.fillRect(QRect(x, y, w, eighthsHigh(1)), color);
    } else if (ch == 0x2595) {
        int t = eighthsWide(1);
        p.fillRect(QRect(x + w - t, y, t, h), color);
    } else {
        // Quadrants: upper left, upper right, lower left, lower right.
        static constexpr uint8_t quads[10] = {0b0010, 0b0001, 0b1000, 0b1011, 0b1001,
                                              0b1110, 0b1101, 0b0100, 0b0110, 0b0111};
        uint8_t q = quads[ch - 0x2596];
        // Right and lower quarters take the remainder of an odd width or height, so no row or
        // column is left unpainted.
        const int hw = w / 2, hh = h / 2;
        if (q & 0b1000)
            p.fillRect(QRect(x, y, hw, hh), color);
        if (q & 0b0100)
            p.fillRect(QRect(x + hw, y, w - hw, hh), color);
        if (q & 0b0010)
            p.fillRect(QRect(x, y + hh, hw, h - hh), color);
        if (q & 0b0001)
            p.fillRect(QRect(x + hw, y + hh, w - hw, h - hh), color);
    }
}

}  // namespace

namespace TerminalBoxDrawing {

bool draw(QPainter& painter, const QRect& cell, char32_t ch, const QColor& color)
{
    // Anything outside U+2500 to U+259F is left to the font and reported with false.
    if (!covers(ch))
        return false;
    if (ch >= 0x2580) {
        drawBlock(painter, cell, ch, color);
        return true;
    }
    // ch is below U+2580 here, so the index stays within the table's 128 entries.
    const char* a = arms[ch - 0x2500];
    if (a[0] == '/')
        drawDiagonal(painter, cell, ch, color);
    else
        drawLines(painter, cell, a, color);
    return true;
}

}  // namespace TerminalBoxDrawing
