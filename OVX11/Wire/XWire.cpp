/*
 * Builds little-endian request bytes and reads received fields without failing on short input.
 * XRequest writes a four-byte header with a zero length, the caller appends the body through `w`,
 * and finish() pads it, then writes the length in four-byte units or rebuilds the request in the
 * BIG-REQUESTS form.
 */
#include "OVX11/Wire/XWire.h"

#include <QtGlobal>

void ByteWriter::u16(uint16_t value)
{
    const char b[2] = {char(value & 0xFF), char(value >> 8)};
    bytes.append(b, 2);
}

void ByteWriter::u32(uint32_t value)
{
    const char b[4] = {char(value & 0xFF), char((value >> 8) & 0xFF), char((value >> 16) & 0xFF), char(value >> 24)};
    bytes.append(b, 4);
}

void ByteWriter::setU16(uint16_t value, qsizetype at)
{
    Q_ASSERT(at >= 0 && at + 2 <= bytes.size());
    bytes[at] = char(value & 0xFF);
    bytes[at + 1] = char(value >> 8);
}

namespace XBytes {

uint8_t u8(QByteArrayView data, qsizetype offset)
{
    if (offset < 0 || offset >= data.size())
        return 0;
    return uint8_t(data[offset]);
}

uint16_t u16(QByteArrayView data, qsizetype offset)
{
    if (offset < 0 || data.size() - offset < 2)
        return 0;
    // Each char goes through uint8_t first, so a byte of 0x80 or above is not sign-extended into
    // the upper bits.
    return uint16_t(uint8_t(data[offset]) | uint16_t(uint8_t(data[offset + 1])) << 8);
}

int16_t i16(QByteArrayView data, qsizetype offset)
{
    return int16_t(u16(data, offset));
}

uint32_t u32(QByteArrayView data, qsizetype offset)
{
    if (offset < 0 || data.size() - offset < 4)
        return 0;
    return uint32_t(uint8_t(data[offset])) | uint32_t(uint8_t(data[offset + 1])) << 8
           | uint32_t(uint8_t(data[offset + 2])) << 16 | uint32_t(uint8_t(data[offset + 3])) << 24;
}

QByteArray slice(QByteArrayView data, qsizetype start, qsizetype length)
{
    if (start < 0 || start >= data.size() || length <= 0)
        return {};
    return data.sliced(start, qMin(length, data.size() - start)).toByteArray();
}

}  // namespace XBytes

XRequest::XRequest(uint8_t major, uint8_t dataOrMinor)
{
    w.bytes.reserve(32);
    w.u8(major);
    w.u8(dataOrMinor);
    // Placeholder for the length in four-byte units; finish() overwrites these bytes at offset 2.
    w.u16(0);
}

XRequest& XRequest::pad()
{
    const qsizetype rest = w.bytes.size() % 4;
    if (rest)
        w.zeros(4 - rest);
    return *this;
}

QByteArray XRequest::finish()
{
    pad();
    const qsizetype n = w.bytes.size();
    // The 16-bit length counts four-byte units, so 262140 bytes (65535 units) is the largest that
    // fits.
    if (n < 262144) {
        w.setU16(uint16_t(n / 4), 2);
        // Moving out leaves `w` without its bytes, so finish() is meant for one call.
        return std::move(w.bytes);
    }
    // BIG-REQUESTS: the 16-bit length is 0 and a 32-bit length (counting the
    // inserted word) follows the header.
    QByteArray big;
    big.reserve(n + 4);
    big.append(w.bytes.constData(), 2);
    big.append(2, '\0');
    // The inserted word counts too: 262144 bytes give 65536 + 1 = 65537 units.
    const uint32_t units = uint32_t(n / 4 + 1);
    const char b[4] = {char(units & 0xFF), char((units >> 8) & 0xFF), char((units >> 16) & 0xFF), char(units >> 24)};
    big.append(b, 4);
    big.append(w.bytes.constData() + 4, n - 4);
    w.bytes.clear();
    return big;
}
