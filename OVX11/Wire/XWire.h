#pragma once

// The byte layer of the X11 client. Everything on the wire is little-endian: the
// connection announces byte order 'l' in its set-up request.

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

// Growing little-endian output.
struct ByteWriter {
    QByteArray bytes;

    void u8(uint8_t value) { bytes.append(char(value)); }
    void u16(uint16_t value);
    void u32(uint32_t value);
    // Coordinates: a signed 16-bit value as its two's-complement bit pattern.
    void i16(int16_t value) { u16(uint16_t(value)); }
    void zeros(qsizetype count) { bytes.append(count, '\0'); }
    void append(QByteArrayView data) { bytes.append(data.data(), data.size()); }
    // Overwrites two bytes that already exist; an offset outside is a programming
    // error and asserts.
    void setU16(uint16_t value, qsizetype at);
};

// Tolerant readers over received bytes: a field that lies past the end (or at a
// negative offset) reads as 0, so decoders never fail on short input.
namespace XBytes {
uint8_t u8(QByteArrayView data, qsizetype offset);
uint16_t u16(QByteArrayView data, qsizetype offset);
int16_t i16(QByteArrayView data, qsizetype offset);
uint32_t u32(QByteArrayView data, qsizetype offset);
// The bytes from start for length, cut off at the end; empty when start is
// negative, at or past the end, or length is not positive.
QByteArray slice(QByteArrayView data, qsizetype start, qsizetype length);
}  // namespace XBytes

// One request being built: header (major opcode, data or minor opcode, length),
// then the body the caller appends through `w`. Built by one caller, finished once.
class XRequest {
public:
    XRequest(uint8_t major, uint8_t dataOrMinor);

    ByteWriter w;

    // Appends zero bytes up to a multiple of four (after a string, for example).
    XRequest& pad();
    // Pads and fills in the length; requests of 262144 bytes or more take the
    // BIG-REQUESTS form (length 0, then a 32-bit length including the extra word).
    QByteArray finish();
};
