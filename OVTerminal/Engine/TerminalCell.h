#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One colour as a cell stores it. Indexed colours stay indexed, so a palette change
// recolours what is already on the screen, as in other terminals.
namespace TerminalColor {
constexpr uint32_t Default = 0;  // the terminal's default foreground or background
constexpr uint32_t IndexedTag = 0x01000000u;
constexpr uint32_t RGBTag = 0x02000000u;
constexpr uint32_t TagMask = 0xFF000000u;

constexpr uint32_t indexed(uint8_t index)
{
    return IndexedTag | index;
}
constexpr uint32_t rgb(uint8_t r, uint8_t g, uint8_t b)
{
    return RGBTag | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}
constexpr bool isDefault(uint32_t c)
{
    return (c & TagMask) == 0;
}
constexpr bool isIndexed(uint32_t c)
{
    return (c & TagMask) == IndexedTag;
}
constexpr bool isRGB(uint32_t c)
{
    return (c & TagMask) == RGBTag;
}
}  // namespace TerminalColor

namespace TerminalAttr {
constexpr uint8_t Bold = 1 << 0;
constexpr uint8_t Italic = 1 << 1;
constexpr uint8_t Underline = 1 << 2;
constexpr uint8_t DoubleUnderline = 1 << 3;
constexpr uint8_t Blink = 1 << 4;
constexpr uint8_t Inverse = 1 << 5;
constexpr uint8_t Strike = 1 << 6;
}  // namespace TerminalAttr

// The pen the program draws with: attributes, colours and the open hyperlink.
struct TerminalPen {
    uint32_t fg = TerminalColor::Default;
    uint32_t bg = TerminalColor::Default;
    uint16_t link = 0;  // 0: no hyperlink
    uint8_t attrs = 0;

    bool operator==(const TerminalPen&) const = default;
};

// 16 bytes per cell: 10,000 lines of scrollback at 200 columns stay near 32 MB.
struct TerminalCell {
    char32_t ch = 0;  // 0: blank
    uint32_t fg = TerminalColor::Default;
    uint32_t bg = TerminalColor::Default;
    uint16_t link = 0;
    uint8_t attrs = 0;
    uint8_t width = 1;  // 2 for the left half of a wide character, 0 for its right half

    bool sameStyle(const TerminalCell& o) const
    {
        return fg == o.fg && bg == o.bg && attrs == o.attrs && link == o.link;
    }
    static TerminalCell blank(const TerminalPen& pen)
    {
        TerminalCell c;
        c.bg = pen.bg;
        return c;
    }
};

struct TerminalRow {
    std::vector<TerminalCell> cells;
    // Combining marks that follow the base character of a column; rare, so kept aside.
    std::vector<std::pair<int, std::u32string>> marks;
    // The line continues on the next row (the program's text wrapped at the margin).
    bool wrapped = false;

    void reset(int columns, const TerminalCell& fill)
    {
        cells.assign(size_t(columns), fill);
        marks.clear();
        wrapped = false;
    }
    const std::u32string* marksAt(int column) const
    {
        for (const auto& m : marks)
            if (m.first == column)
                return &m.second;
        return nullptr;
    }
    void clearMarks(int from, int to)
    {
        if (marks.empty())
            return;
        std::erase_if(marks, [&](const auto& m) { return m.first >= from && m.first < to; });
    }
};
