#pragma once

// Event packets as the server (or a client's SendEvent) puts them on the wire.

#include <QByteArray>

#include <cstdint>
#include <initializer_list>
#include <utility>

// A 32-byte event with these 32-bit and 16-bit little-endian fields at their
// offsets, zero elsewhere.
inline QByteArray eventPacket(uint8_t code, std::initializer_list<std::pair<int, uint32_t>> u32s,
                              std::initializer_list<std::pair<int, uint16_t>> u16s = {})
{
    QByteArray p(32, '\0');
    p[0] = char(code);
    for (const auto& [at, value] : u32s)
        for (int i = 0; i < 4; ++i)
            p[at + i] = char((value >> (8 * i)) & 0xFF);
    for (const auto& [at, value] : u16s) {
        p[at] = char(value & 0xFF);
        p[at + 1] = char(value >> 8);
    }
    return p;
}
