/*
 * Turns fixed keys and characters into X keysyms. One lazily built table holds the keys whose
 * keysym ignores the layout, and another holds the Cyrillic letters that have legacy keysyms. The
 * conversion from a Unicode scalar tries control keys, Latin-1, the Cyrillic table and then the
 * Unicode keysym range.
 */
#include "OVX11/Input/X11Keysym.h"

#include <QHash>

namespace {

// Built once on first call; keys not listed take their keysym from the layout.
const QHash<uint16_t, uint32_t>& specialTable()
{
    static const QHash<uint16_t, uint32_t> table{
        {36, 0xFF0D},  {48, 0xFF09},  {49, 0x20},    {51, 0xFF08},  {53, 0xFF1B},  {76, 0xFF8D},  {117, 0xFFFF},
        {114, 0xFF63}, {115, 0xFF50}, {119, 0xFF57}, {116, 0xFF55}, {121, 0xFF56}, {123, 0xFF51}, {124, 0xFF53},
        {125, 0xFF54}, {126, 0xFF52}, {122, 0xFFBE}, {120, 0xFFBF}, {99, 0xFFC0},  {118, 0xFFC1}, {96, 0xFFC2},
        {97, 0xFFC3},  {98, 0xFFC4},  {100, 0xFFC5}, {101, 0xFFC6}, {109, 0xFFC7}, {103, 0xFFC8}, {111, 0xFFC9},
        {105, 0xFFCA}, {107, 0xFFCB}, {113, 0xFFCC}, {106, 0xFFCD}, {64, 0xFFCE},  {79, 0xFFCF},  {80, 0xFFD0},
        {56, 0xFFE1},  {60, 0xFFE2},  {59, 0xFFE3},  {62, 0xFFE4},  {57, 0xFFE5},  {58, 0xFFE9},  {61, 0xFFEA},
        {55, 0xFFEB},  {54, 0xFFEC},  {82, 0xFFB0},  {83, 0xFFB1},  {84, 0xFFB2},  {85, 0xFFB3},  {86, 0xFFB4},
        {87, 0xFFB5},  {88, 0xFFB6},  {89, 0xFFB7},  {91, 0xFFB8},  {92, 0xFFB9},  {65, 0xFFAE},  {67, 0xFFAA},
        {69, 0xFFAB},  {75, 0xFFAF},  {78, 0xFFAD},  {81, 0xFFBD},  {71, 0xFF7F},
    };
    return table;
}

const QHash<char32_t, uint32_t>& cyrillicTable()
{
    static const QHash<char32_t, uint32_t> table = [] {
        QHash<char32_t, uint32_t> t;
        // KOI8-R order, which the legacy Cyrillic keysyms follow.
        const char32_t lower[] = U"юабцдефгхийклмнопярстужвьызшэщчъ";
        const char32_t upper[] = U"ЮАБЦДЕФГХИЙКЛМНОПЯРСТУЖВЬЫЗШЭЩЧЪ";
        // Each array holds 32 letters plus the terminating zero, which the loop never reads; the
        // letter at index i gets 0x6C0 + i and its capital 0x6E0 + i, so index 1 gives 0x6C1 and
        // 0x6E1.
        for (uint32_t i = 0; i < 32; ++i) {
            t.insert(lower[i], 0x6C0 + i);
            t.insert(upper[i], 0x6E0 + i);
        }
        // Cyrillic letters and the numero sign outside the 32-letter run, each with its own
        // keysym.
        const std::pair<char32_t, uint32_t> extra[] = {
            {U'ё', 0x6A3}, {U'Ё', 0x6B3}, {U'є', 0x6A4}, {U'Є', 0x6B4}, {U'і', 0x6A6}, {U'І', 0x6B6}, {U'ї', 0x6A7},
            {U'Ї', 0x6B7}, {U'ґ', 0x6AD}, {U'Ґ', 0x6BD}, {U'ў', 0x6AE}, {U'Ў', 0x6BE}, {U'№', 0x6B0},
        };
        for (const auto& [c, k] : extra)
            t.insert(c, k);
        return t;
    }();
    return table;
}

}  // namespace

namespace X11Keysym {

std::optional<uint32_t> special(uint16_t key)
{
    const auto it = specialTable().constFind(key);
    if (it == specialTable().constEnd())
        return std::nullopt;
    return *it;
}

std::optional<uint32_t> specialShifted(uint16_t key)
{
    // Key 48 is Tab; every other fixed key keeps its keysym with Shift.
    if (key == 48)
        return 0xFE20;  // ISO_Left_Tab
    return special(key);
}

uint32_t from(char32_t scalar)
{
    switch (scalar) {
    case 0x08:
        return 0xFF08;
    case 0x09:
        return 0xFF09;
    // Line feed and carriage return both give the Return keysym.
    case 0x0A:
    case 0x0D:
        return 0xFF0D;
    case 0x1B:
        return 0xFF1B;
    case 0x7F:
        return 0xFFFF;
    default:
        break;
    }
    if ((scalar >= 0x20 && scalar <= 0x7E) || (scalar >= 0xA0 && scalar <= 0xFF))
        return scalar;
    // Remaining C0 controls have no keysym.
    if (scalar < 0x20)
        return 0;
    const auto it = cyrillicTable().constFind(scalar);
    if (it != cyrillicTable().constEnd())
        return *it;
    if (scalar >= 0xE000 && scalar <= 0xF8FF)
        return 0;
    // Unicode keysyms are the scalar plus 0x1000000: U+20AC gives 0x10020AC.
    return 0x1000000 + scalar;
}

}  // namespace X11Keysym
