#include "OVTerminal/Engine/VTCharWidth.h"

#include <unicode/uchar.h>

#include <array>
#include <cstdint>

namespace {

// Planes 0 to 3 hold every character with a width other than one; two bits each,
// worked out once from ICU's character properties (64 KiB for the process).
constexpr char32_t TableEnd = 0x40000;

int widthFromProperties(char32_t c)
{
    const auto cp = UChar32(c);
    if (c == 0x00AD)
        return 1;  // the soft hyphen shows
    if ((c >= 0x1160 && c <= 0x11FF) || c == 0x200B)
        return 0;  // Hangul vowels and finals join the syllable; the zero-width space
    const int8_t type = u_charType(cp);
    if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK)
        return 0;
    if (type == U_FORMAT_CHAR && !(c >= 0x0600 && c <= 0x0605) && c != 0x06DD && c != 0x070F && c != 0x08E2
        && c != 0x110BD)
        return 0;
    const int eaw = u_getIntPropertyValue(cp, UCHAR_EAST_ASIAN_WIDTH);
    if (eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH)
        return 2;
    return 1;
}

struct WidthTable {
    std::array<uint8_t, TableEnd / 4> bits{};
    WidthTable()
    {
        for (char32_t c = 0xA0; c < TableEnd; ++c)
            bits[c >> 2] = uint8_t(bits[c >> 2] | (widthFromProperties(c) << ((c & 3) * 2)));
    }
};

}  // namespace

int vtCharWidth(char32_t c)
{
    if (c < 0x300)
        return 1;
    if (c >= TableEnd)
        return c <= 0x10FFFF && u_charType(UChar32(c)) == U_FORMAT_CHAR ? 0 : 1;
    static const WidthTable table;
    return (table.bits[c >> 2] >> ((c & 3) * 2)) & 3;
}
