/*
 * Checks decodeXEvent against 32-byte event packets built field by field. The Packet builder
 * zero-fills a packet, sets its code byte and writes fields at their offsets. Each test decodes
 * the packet with fixed extension event bases and compares the XEvent variant it gets. Cases cover
 * the core events, the extension events placed relative to their bases, the sent-by-client bit
 * 0x80 on every code, and packets shorter than 32 bytes.
 */
#include "OVX11/Wire/XEvent.h"
#include "OVX11/Wire/XWire.h"

#include <gtest/gtest.h>

namespace {

// A 32-byte packet with the given code and fields written at their offsets.
struct Packet {
    // The setters below write into this writer's bytes by index, so zeros(32) in the constructor
    // must size the packet first.
    ByteWriter w;
    explicit Packet(uint8_t code)
    {
        // Zero-filling first means any field a case leaves unset decodes as 0.
        w.zeros(32);
        // Byte 0 is the event code; callers set bit 0x80 in it to mark a packet sent by a client.
        w.bytes[0] = char(code);
    }
    Packet& u8(int at, uint8_t v)
    {
        w.bytes[at] = char(v);
        return *this;
    }
    Packet& u16(int at, uint16_t v)
    {
        // setU16 takes the value first, then the offset.
        w.setU16(v, at);
        return *this;
    }
    Packet& u32(int at, uint32_t v)
    {
        // Writes the low half at at and the high half at at + 2, so 32-bit fields use the same
        // byte order as the 16-bit writes.
        w.setU16(uint16_t(v), at);
        w.setU16(uint16_t(v >> 16), at + 2);
        return *this;
    }
    QByteArray bytes() const { return w.bytes; }
};

// First event codes of DAMAGE, XFIXES and the shape extension. XFIXES cursor events come one above
// its base, at 88.
const XEventBases kBases{91, 87, 64};

TEST(XEventDecoding, CoreEvents)
{
    using namespace XEvents;
    struct Case {
        QByteArray packet;
        XEvent expected;
    };
    // 0x92 and 0x80 | 22 are codes 18 and 22 with the sent bit set. Codes 2 and 35 have no decoder
    // and come back as Other with their code.
    const Case cases[] = {
        {Packet(9).u8(1, 3).u32(4, 0x123).u8(8, 2).bytes(), FocusIn{0x123, 2, 3}},
        {Packet(10).u8(1, 5).u32(4, 0x123).u8(8, 1).bytes(), FocusOut{0x123, 1, 5}},
        {Packet(16)
             .u32(4, 0x100)
             .u32(8, 0x123)
             .u16(12, 0xFFF6)
             .u16(14, 20)
             .u16(16, 300)
             .u16(18, 200)
             .u16(20, 1)
             .u8(22, 1)
             .bytes(),
         CreateNotify{0x123, 0x100, XGeometry{-10, 20, 300, 200, 1}, true}},
        {Packet(17).u32(4, 0x100).u32(8, 0x123).bytes(), DestroyNotify{0x123}},
        {Packet(0x92).u32(4, 0x100).u32(8, 0x123).bytes(), UnmapNotify{0x123, 0x100, true}},
        {Packet(0x12).u32(4, 0x123).u32(8, 0x123).bytes(), UnmapNotify{0x123, 0x123, false}},
        {Packet(19).u32(8, 0x123).u8(12, 1).bytes(), MapNotify{0x123, true}},
        {Packet(20).u32(4, 0x100).u32(8, 0x123).bytes(), MapRequest{0x123, 0x100}},
        {Packet(21).u32(8, 0x123).u32(12, 0x200).bytes(), ReparentNotify{0x123, 0x200}},
        // A sent ConfigureNotify has a real one's fields and says it was sent;
        // x 0xFFF6 is -10.
        {Packet(0x80 | 22)
             .u32(8, 0x123)
             .u32(12, 0x99)
             .u16(16, 0xFFF6)
             .u16(18, 5)
             .u16(20, 640)
             .u16(22, 480)
             .u16(24, 0)
             .u8(26, 0)
             .bytes(),
         ConfigureNotify{0x123, 0x99, XGeometry{-10, 5, 640, 480, 0}, false, true}},
        {Packet(23)
             .u8(1, 1)
             .u32(8, 0x123)
             .u32(12, 0x99)
             .u16(16, 1)
             .u16(18, 2)
             .u16(20, 3)
             .u16(22, 4)
             .u16(24, 5)
             .u16(26, 0x4F)
             .bytes(),
         ConfigureRequest{0x123, 0x99, 1, XGeometry{1, 2, 3, 4, 5}, XConfigureMask{0x4F}}},
        {Packet(28).u32(4, 0x123).u32(8, 39).u32(12, 777).u8(16, 1).bytes(), PropertyNotify{0x123, 39, 777, true}},
        {Packet(28).u32(4, 0x123).u32(8, 39).u32(12, 777).u8(16, 0).bytes(), PropertyNotify{0x123, 39, 777, false}},
        {Packet(28 | 0x80).u32(4, 0x123).u32(8, 39).u32(12, 777).bytes(), PropertyNotify{0x123, 39, 777, false, true}},
        {Packet(29).u32(4, 5).u32(8, 0x123).u32(12, 1).bytes(), SelectionClear{5, 0x123, 1}},
        {Packet(30).u32(4, 5).u32(8, 1).u32(12, 2).u32(16, 3).u32(20, 4).u32(24, 6).bytes(),
         SelectionRequest{5, 1, 2, 3, 4, 6}},
        {Packet(31).u32(4, 5).u32(8, 1).u32(12, 2).u32(16, 3).u32(20, 4).bytes(), SelectionNotify{5, 1, 2, 3, 4}},
        // Format 8 still yields five 32-bit words.
        {Packet(33).u8(1, 8).u32(4, 0x123).u32(8, 300).u32(12, 0x64636261).u32(28, 9).bytes(),
         ClientMessage{0x123, 300, 8, {0x64636261, 0, 0, 0, 9}}},
        {Packet(34).bytes(), MappingNotify{}},
        {Packet(34).u8(4, 1).u8(5, 38).u8(6, 2).bytes(), MappingNotify{1, 38, 2}},
        {Packet(2).bytes(), Other{2}},
        {Packet(35).bytes(), Other{35}},
    };
    // A failure prints the code byte, because cases of one event type differ only in their fields.
    for (const Case& c : cases)
        EXPECT_EQ(decodeXEvent(c.packet, kBases), c.expected) << "code " << int(uint8_t(c.packet[0]));
}

TEST(XEventDecoding, ExtensionEventsFollowTheirBases)
{
    using namespace XEvents;
    // DamageNotify at base 91: drawable at 4, damage at 8 and area from 16, with 0xFFFE read as x
    // -2.
    const QByteArray damage =
        Packet(91).u32(4, 0x123).u32(8, 0x400009).u16(16, 0xFFFE).u16(18, 3).u16(20, 10).u16(22, 20).bytes();
    EXPECT_EQ(decodeXEvent(damage, kBases), XEvent(DamageNotify{0x123, 0x400009, XRect{-2, 3, 10, 20}}));

    const QByteArray selection = Packet(87).u32(8, 0x555).u32(12, 1).u32(16, 4242).u32(20, 4200).bytes();
    EXPECT_EQ(decodeXEvent(selection, kBases), XEvent(XfixesSelectionNotify{0x555, 1, 4242, 4200}));
    // One a client sent itself says so: the bridge must not take it for the server's.
    const QByteArray forged = Packet(87 | 0x80).u32(8, 0x555).u32(12, 1).u32(16, 4242).bytes();
    EXPECT_EQ(decodeXEvent(forged, kBases), XEvent(XfixesSelectionNotify{0x555, 1, 4242, 0, true}));
    // Code 88 is one past the XFIXES base, so it decodes as a cursor notify, with 17 at offset 8
    // and 300 at 16.
    const QByteArray cursor = Packet(88).u32(8, 17).u32(16, 300).bytes();
    EXPECT_EQ(decodeXEvent(cursor, kBases), XEvent(XfixesCursorNotify{17, 300}));

    const QByteArray shape = Packet(64).u8(1, 2).u32(4, 0x123).u8(20, 1).bytes();
    EXPECT_EQ(decodeXEvent(shape, kBases), XEvent(ShapeNotify{0x123, 2, true}));

    // Absent extensions (base 0) never match, not even code 0.
    const XEventBases none{};
    EXPECT_EQ(decodeXEvent(shape, none), XEvent(Other{64}));
    EXPECT_EQ(decodeXEvent(Packet(0).bytes(), none), XEvent(Other{0}));
    // Only DAMAGE is absent here, so code 91 falls through to Other.
    EXPECT_EQ(decodeXEvent(damage, XEventBases{0, 87, 0}), XEvent(Other{91}));
}

TEST(XEventDecoding, EveryEventSaysWhetherAClientSentIt)
{
    // Every code, core and extension alike: the one sent with SendEvent has the
    // same fields as the server's own and only differs in being marked sent.
    for (int code = 0; code < 128; ++code) {
        Packet own{uint8_t(code)};
        // Fills bytes 1 to 31 with at * 7, values 7 to 217, so every field gets a distinct
        // non-zero byte.
        for (int at = 1; at < 32; ++at)
            own.u8(at, uint8_t(at * 7));
        QByteArray sentBytes = own.bytes();
        sentBytes[0] = char(code | 0x80);
        const XEvent fromServer = decodeXEvent(own.bytes(), kBases);
        XEvent fromClient = decodeXEvent(sentBytes, kBases);
        EXPECT_FALSE(isSynthetic(fromServer)) << "code " << code;
        EXPECT_TRUE(isSynthetic(fromClient)) << "code " << code;
        // The generic lambda is instantiated for every alternative of XEvent, so each one needs a
        // synthetic member. Clearing it lets the two decodes be compared field by field.
        std::visit([](auto& e) { e.synthetic = false; }, fromClient);
        EXPECT_EQ(fromClient, fromServer) << "code " << code;
    }
}

TEST(XEventDecoding, ShortPacketsReadZeroes)
{
    // A one-byte packet with code 22 reads zeroes for the missing bytes and gives a default
    // ConfigureNotify. An empty packet reads code 0.
    EXPECT_EQ(decodeXEvent(QByteArray(1, char(22)), kBases), XEvent(XEvents::ConfigureNotify{}));
    EXPECT_EQ(decodeXEvent(QByteArray(), kBases), XEvent(XEvents::Other{0}));
}

}  // namespace
