/*
 * Checks the wire helpers' byte layout. ByteWriter appends little-endian values and patches
 * earlier bytes in place. XBytes readers yield zero or cut short instead of reading past the data.
 * XRequest::finish pads to four bytes, writes the length in words, and switches to the
 * big-requests form when that overflows 16 bits.
 */
#include "OVX11/Wire/XErrors.h"
#include "OVX11/Wire/XWire.h"

#include <gtest/gtest.h>

namespace {

// Builds bytes from int literals, so values above 0x7F need no char casts.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

TEST(ByteWriter, WritesLittleEndianAndPatchesInPlace)
{
    ByteWriter w;
    w.u32(0x11223344);
    w.u16(0xA1B2);
    w.i16(-10);
    w.u8(7);
    w.zeros(2);
    // Overwrites at offset 1 without growing: EF BE replace the 33 22 of the first word.
    w.setU16(0xBEEF, 1);
    EXPECT_EQ(w.bytes, bytes({0x44, 0xEF, 0xBE, 0x11, 0xB2, 0xA1, 0xF6, 0xFF, 7, 0, 0}));
}

TEST(XBytesReaders, ReadZeroOrCutOffPastTheEnd)
{
    QByteArray data(32, '\0');
    for (int i = 0; i < 32; ++i)
        data[i] = char(i + 1);
    // Offset 28 holds 29..32, read low byte first; offset 29 would need byte 32, so it reads 0.
    EXPECT_EQ(XBytes::u32(data, 28), 0x201F1E1Du);
    EXPECT_EQ(XBytes::u32(data, 29), 0u);
    EXPECT_EQ(XBytes::u32(data, -1), 0u);
    EXPECT_EQ(XBytes::u16(data, 31), 0u);
    EXPECT_EQ(XBytes::u8(data, 32), 0u);
    EXPECT_EQ(XBytes::i16(bytes({0xF6, 0xFF}), 0), -10);

    // A slice running off the end is cut to the two bytes there.
    EXPECT_EQ(XBytes::slice(data, 30, 10), bytes({31, 32}));
    EXPECT_TRUE(XBytes::slice(data, 32, 4).isEmpty());
    EXPECT_TRUE(XBytes::slice(data, -1, 4).isEmpty());
    EXPECT_TRUE(XBytes::slice(data, 0, 0).isEmpty());
    EXPECT_TRUE(XBytes::slice(data, 0, -3).isEmpty());
}

TEST(XRequestFinish, PadsAndFillsTheLength)
{
    XRequest odd(20, 1);
    odd.w.append("abcde");
    // 4 header bytes plus 5 make 9, padded to 12, so the length field is 3 words.
    const QByteArray nine = odd.finish();
    EXPECT_EQ(nine.size(), 12);
    EXPECT_EQ(XBytes::u16(nine, 2), 3u);
    EXPECT_EQ(nine.right(3), QByteArray(3, '\0'));
    EXPECT_EQ(nine.left(2), bytes({20, 1}));

    XRequest even(43, 0);
    even.w.u32(0xDEADBEEF);
    const QByteArray eight = even.finish();
    EXPECT_EQ(eight.size(), 8);
    EXPECT_EQ(XBytes::u16(eight, 2), 2u);
}

TEST(XRequestFinish, SwitchesToBigRequestsFormAtTheLimit)
{
    XRequest largest(18, 0);
    // With the 4 header bytes this makes 262140 bytes, 65535 words, the largest 16-bit length.
    largest.w.zeros(262140 - 4);
    const QByteArray normal = largest.finish();
    EXPECT_EQ(normal.size(), 262140);
    EXPECT_EQ(XBytes::u16(normal, 2), 65535u);

    XRequest over(18, 7);
    over.w.append("HEAD");
    over.w.zeros(262141 - 8);
    // 262141 bytes pad to 65536 words, so the length field is 0 and a 32-bit length of 65537,
    // counting the inserted word, follows.
    const QByteArray big = over.finish();
    ASSERT_EQ(big.size(), 262148);
    EXPECT_EQ(big.left(2), bytes({18, 7}));
    EXPECT_EQ(XBytes::u16(big, 2), 0u);
    EXPECT_EQ(XBytes::u32(big, 4), 65537u);
    // The body follows the inserted word unchanged.
    EXPECT_EQ(big.mid(8, 4), QByteArray("HEAD"));
}

TEST(XErrorTexts, DescribeThemselvesExactly)
{
    EXPECT_EQ(XProtocolError(3, 20, 0, 0x400001).description(),
              QStringLiteral("X error 3 (request 20.0, resource 0x400001)"));
    EXPECT_EQ(XProtocolError(10, 143, 25, 0).description(),
              QStringLiteral("X error 10 (request 143.25, resource 0x0)"));
    EXPECT_EQ(XConnectionError::connectFailed(QStringLiteral("short write")).description(),
              QStringLiteral("Cannot connect to the X server: short write"));
    EXPECT_EQ(XConnectionError::setupRefused(QStringLiteral("authentication failed")).description(),
              QStringLiteral("The X server refused the connection: authentication failed"));
    EXPECT_EQ(XConnectionError::closed().description(), QStringLiteral("The X server connection was closed"));
}

}  // namespace
