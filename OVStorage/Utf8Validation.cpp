/*
 * Walks the bytes once, taking ASCII bytes singly and checking each longer sequence's lead byte,
 * length and continuation bytes.
 */
#include "OVStorage/Utf8Validation.h"

bool isValidUtf8(QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int length;
        unsigned lowest;  // smallest second byte, to refuse overlong forms and surrogates
        unsigned highest;
        // Leads C0 and C1 could only start overlong two-byte forms, and leads above F4 go past
        // U+10FFFF, so both fall to the final else.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2, lowest = 0x80, highest = 0xBF;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            // E0 needs a second byte of at least A0 (E0 80 80 is an overlong form), ED at most 9F
            // to keep out surrogates, and F4 at most 8F to stay within U+10FFFF.
            lowest = c == 0xE0 ? 0xA0 : 0x80;
            highest = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            lowest = c == 0xF0 ? 0x90 : 0x80;
            highest = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        // A sequence cut off by the end of the buffer is refused before any byte past the end is
        // read.
        if (i + length > n)
            return false;
        if (p[i + 1] < lowest || p[i + 1] > highest)
            return false;
        for (int k = 2; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
        }
        i += length;
    }
    return true;
}
