/*
 * Checks the X11 request encoders and reply parsers byte for byte against hand-written hex. Each
 * encoder is called once, when its parameterized suite is built, and its output is stored in an
 * EncodingCase beside the expected bytes. One parameterized test compares the two as spaced hex
 * and checks the framing every request shares. Plain tests then feed hand-built reply buffers to
 * the parse functions, some of them shorter than the reply announces, and check the fields and
 * flags that come back.
 */
#include "OVX11/Wire/XCoreRequests.h"
#include "OVX11/Wire/XExtensions.h"
#include "OVX11/Wire/XWire.h"

#include <gtest/gtest.h>

namespace {

// Turns spaced hex such as "2b 00 01 00" into raw bytes; the spaces are removed before decoding so
// multi-part literals can be joined.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// One request case: name identifies a failing case, produced holds the encoder's output, and an
// empty expected means the encoder must return nothing.
struct EncodingCase {
    const char* name;
    QByteArray produced;
    QByteArray expected;
};

// GoogleTest picks up this overload for the parameter type and prints only the case name, so a
// failure names the request instead of dumping the structure.
void PrintTo(const EncodingCase& c, std::ostream* os)
{
    *os << c.name;
}

class RequestBytes : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(RequestBytes, MatchExactly)
{
    const EncodingCase& c = GetParam();
    // Comparing hex strings instead of byte arrays makes a mismatch show both byte sequences in
    // readable form.
    EXPECT_EQ(c.produced.toHex(' ').toStdString(), c.expected.toHex(' ').toStdString());
    // An empty result has no length field, so the framing checks apply only to real requests.
    // Every request is a whole number of 4-byte units.
    if (!c.expected.isEmpty()) {
        EXPECT_EQ(c.produced.size() % 4, 0);
        // Bytes 2 and 3 hold the length in 4-byte units, least significant byte first. For
        // GetProperty the field is 6 and the request is 24 bytes.
        EXPECT_EQ(4 * XBytes::u16(c.produced, 2), c.produced.size());
    }
}

// Forty bytes of filler, eight more than the fixed 32 that SendEvent carries.
QByteArray event40()
{
    return QByteArray(40, char(0xAB));
}

// Keysyms 1 to 10, shared by the ChangeKeyboardMapping cases; ten is not a multiple of four.
QList<uint32_t> oneToTen()
{
    QList<uint32_t> keysyms;
    for (uint32_t i = 1; i <= 10; ++i)
        keysyms.append(i);
    return keysyms;
}

// Byte 0 is the core opcode, byte 1 a per-request data byte, then the length. Variable parts are
// padded to four bytes: InternAtom's seven-byte name takes eight, for a length of 4.
// ChangeProperty counts in units of the format, so five bytes at format 8 give 5 and eight bytes
// at format 32 give 2. The helper window is a 1x1 InputOnly child at (-10,-10) with value mask
// 0x0A00: override-redirect 1, then the event mask. Both empty cases are keyboard mappings the
// encoder refuses.
INSTANTIATE_TEST_SUITE_P(
    CoreRequests, RequestBytes,
    ::testing::Values(
        // GetProperty: delete flag in the data byte, maxBytes 10 asks for 2 units.
        EncodingCase{"GetProperty", XCore::getProperty(0x400001, 39, true, 10),
                     hex("14 01 06 00 01 00 40 00 27 00 00 00 00 00 00 00 00 00 00 00 02 00 00 00")},
        // GetImage: x and width clamped to what 16 bits carry, negative height to 0.
        EncodingCase{"GetImage", XCore::getImage(0x200, XRect{-40000, 5, 70000, -3}),
                     hex("49 02 05 00 00 02 00 00 00 80 05 00 ff ff 00 00 ff ff ff ff")},
        EncodingCase{"GetWindowAttributes", XCore::getWindowAttributes(0x123), hex("03 00 02 00 23 01 00 00")},
        EncodingCase{"GetGeometry", XCore::getGeometry(0x123), hex("0e 00 02 00 23 01 00 00")},
        EncodingCase{"QueryTree", XCore::queryTree(0x123), hex("0f 00 02 00 23 01 00 00")},
        EncodingCase{"InternAtom", XCore::internAtom("WM_NAME"),
                     hex("10 00 04 00 07 00 00 00 57 4d 5f 4e 41 4d 45 00")},
        EncodingCase{"QueryExtension", XCore::queryExtension("XTEST"),
                     hex("62 00 04 00 05 00 00 00 58 54 45 53 54 00 00 00")},
        EncodingCase{"SetModifierMapping", XCore::setModifierMapping(2, hex("323e42002569406c0000000085860000")),
                     hex("76 02 05 00 32 3e 42 00 25 69 40 6c 00 00 00 00 85 86 00 00")},
        EncodingCase{"GetInputFocus", XCore::getInputFocus(), hex("2b 00 01 00")},
        EncodingCase{"CreateWindow helper", XCore::createHelperWindow(0x400001, 0x100, 0x420000),
                     hex("01 00 0a 00 01 00 40 00 00 01 00 00 f6 ff f6 ff 01 00 01 00 00 00 02 00"
                         " 00 00 00 00 00 0a 00 00 01 00 00 00 00 00 42 00")},
        EncodingCase{"OpenFont", XCore::openFont(5, "cursor"),
                     hex("2d 00 05 00 05 00 00 00 06 00 00 00 63 75 72 73 6f 72 00 00")},
        // The mask glyph is the next one; black on white.
        EncodingCase{"CreateGlyphCursor", XCore::createGlyphCursor(6, 5, 68),
                     hex("5e 00 08 00 06 00 00 00 05 00 00 00 05 00 00 00 44 00 45 00"
                         " 00 00 00 00 00 00 ff ff ff ff ff ff")},
        EncodingCase{"CloseFont", XCore::closeFont(5), hex("2e 00 02 00 05 00 00 00")},
        EncodingCase{"ChangeWindowAttributes event mask", XCore::changeWindowEventMask(0x100, 0x180000),
                     hex("02 00 04 00 00 01 00 00 00 08 00 00 00 00 18 00")},
        EncodingCase{"ChangeWindowAttributes cursor", XCore::changeWindowCursor(0x100, 6),
                     hex("02 00 04 00 00 01 00 00 00 40 00 00 06 00 00 00")},
        EncodingCase{"MapWindow", XCore::mapWindow(0x123), hex("08 00 02 00 23 01 00 00")},
        EncodingCase{"UnmapWindow", XCore::unmapWindow(0x123), hex("0a 00 02 00 23 01 00 00")},
        // Positions clamped to 16-bit signed, sizes raised to 1 and capped at 65535,
        // a negative border raised to 0.
        EncodingCase{"ConfigureWindow geometry",
                     XCore::configureWindow(0x123, XConfigureMask{0x1F}, {-40000, 10, 0, 70000, -2}),
                     hex("0c 00 08 00 23 01 00 00 1f 00 00 00 00 80 ff ff 0a 00 00 00 01 00 00 00"
                         " ff ff 00 00 00 00 00 00")},
        EncodingCase{"ConfigureWindow stacking", XCore::configureWindow(0x123, XConfigureMask{0x60}, {0x456, 0}),
                     hex("0c 00 05 00 23 01 00 00 60 00 00 00 56 04 00 00 00 00 00 00")},
        EncodingCase{"ChangeProperty format 8", XCore::changeProperty(0x123, 39, 31, 8, "hello"),
                     hex("12 00 08 00 23 01 00 00 27 00 00 00 1f 00 00 00 08 00 00 00 05 00 00 00"
                         " 68 65 6c 6c 6f 00 00 00")},
        EncodingCase{"ChangeProperty format 32", XCore::changeProperty(0x123, 40, 6, 32, hex("0100000002000000")),
                     hex("12 00 08 00 23 01 00 00 28 00 00 00 06 00 00 00 20 00 00 00 02 00 00 00"
                         " 01 00 00 00 02 00 00 00")},
        EncodingCase{"DeleteProperty", XCore::deleteProperty(0x123, 39), hex("13 00 03 00 23 01 00 00 27 00 00 00")},
        EncodingCase{"SetSelectionOwner", XCore::setSelectionOwner(9, 1),
                     hex("16 00 04 00 09 00 00 00 01 00 00 00 00 00 00 00")},
        EncodingCase{"ConvertSelection", XCore::convertSelection(9, 1, 31, 0x50, 0x1234),
                     hex("18 00 06 00 09 00 00 00 01 00 00 00 1f 00 00 00 50 00 00 00 34 12 00 00")},
        // Only the first 32 bytes of a longer event are sent; a short one is zero-filled.
        EncodingCase{"SendEvent long", XCore::sendEvent(0x123, 0x400000, event40()),
                     hex("19 00 0b 00 23 01 00 00 00 00 40 00") + QByteArray(32, char(0xAB))},
        EncodingCase{"SendEvent short", XCore::sendEvent(0x123, 0, "\x21\x20"),
                     hex("19 00 0b 00 23 01 00 00 00 00 00 00 21 20") + QByteArray(30, '\0')},
        EncodingCase{"SetInputFocus", XCore::setInputFocus(0x123, 1), hex("2a 01 03 00 23 01 00 00 00 00 00 00")},
        EncodingCase{"FreePixmap", XCore::freePixmap(0x77), hex("36 00 02 00 77 00 00 00")},
        EncodingCase{"KillClient", XCore::killClient(0x400001), hex("71 00 02 00 01 00 40 00")},
        // 10 keysyms at 4 per keycode: 2 whole keycodes, 8 keysyms.
        EncodingCase{"ChangeKeyboardMapping", XCore::changeKeyboardMapping(8, 4, oneToTen()),
                     hex("64 02 0a 00 08 04 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00"
                         " 05 00 00 00 06 00 00 00 07 00 00 00 08 00 00 00")},
        EncodingCase{"ChangeKeyboardMapping without keysyms per keycode",
                     XCore::changeKeyboardMapping(8, 0, oneToTen()), QByteArray()},
        EncodingCase{"ChangeKeyboardMapping short of one keycode", XCore::changeKeyboardMapping(8, 4, {1, 2, 3}),
                     QByteArray()}));

// Byte 0 is the major opcode passed in and byte 1 the minor opcode. The version queries ask for
// Composite 0.4, DAMAGE 1.1 and XFIXES 5.0. SetCursorName's eight-byte name needs no padding,
// giving length 5. In the motion case x 40000 becomes 0x7FFF and y -5 is fb ff. For XKB, a major
// opcode of 0 yields an empty request.
INSTANTIATE_TEST_SUITE_P(
    ExtensionRequests, RequestBytes,
    ::testing::Values(
        EncodingCase{"Composite QueryVersion", XExt::compositeQueryVersion(142),
                     hex("8e 00 03 00 00 00 00 00 04 00 00 00")},
        EncodingCase{"Composite RedirectSubwindows", XExt::compositeRedirectSubwindows(142, 0x100),
                     hex("8e 02 03 00 00 01 00 00 01 00 00 00")},
        EncodingCase{"Composite NameWindowPixmap", XExt::compositeNameWindowPixmap(142, 0x123, 0x400002),
                     hex("8e 06 03 00 23 01 00 00 02 00 40 00")},
        EncodingCase{"DAMAGE QueryVersion", XExt::damageQueryVersion(143), hex("8f 00 03 00 01 00 00 00 01 00 00 00")},
        EncodingCase{"DAMAGE Create", XExt::damageCreate(143, 0x400003, 0x123),
                     hex("8f 01 04 00 03 00 40 00 23 01 00 00 01 00 00 00")},
        EncodingCase{"DAMAGE Destroy", XExt::damageDestroy(143, 0x400003), hex("8f 02 02 00 03 00 40 00")},
        EncodingCase{"DAMAGE Subtract", XExt::damageSubtract(143, 0x400003),
                     hex("8f 03 04 00 03 00 40 00 00 00 00 00 00 00 00 00")},
        EncodingCase{"XFIXES QueryVersion", XExt::xfixesQueryVersion(138), hex("8a 00 03 00 05 00 00 00 00 00 00 00")},
        EncodingCase{"XFIXES SelectSelectionInput", XExt::xfixesSelectSelectionInput(138, 9, 1, 7),
                     hex("8a 02 04 00 09 00 00 00 01 00 00 00 07 00 00 00")},
        EncodingCase{"XFIXES SelectCursorInput", XExt::xfixesSelectCursorInput(138, 0x100, 1),
                     hex("8a 03 03 00 00 01 00 00 01 00 00 00")},
        EncodingCase{"XFIXES SetCursorName", XExt::xfixesSetCursorName(138, 6, "left_ptr"),
                     hex("8a 17 05 00 06 00 00 00 08 00 00 00 6c 65 66 74 5f 70 74 72")},
        EncodingCase{"XFIXES GetCursorImageAndName", XExt::xfixesGetCursorImageAndName(138), hex("8a 19 01 00")},
        // Motion carries the position, clamped to 16 bits.
        EncodingCase{"XTEST FakeInput motion", XExt::xtestFakeInput(132, 6, 0, 40000, -5),
                     hex("84 02 09 00 06 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                         " ff 7f fb ff 00 00 00 00 00 00 00 00")},
        // Keys and buttons never carry one.
        EncodingCase{"XTEST FakeInput key", XExt::xtestFakeInput(132, 2, 38, 5, 5),
                     hex("84 02 09 00 02 26 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                         " 00 00 00 00 00 00 00 00 00 00 00 00")},
        EncodingCase{"BIG-REQUESTS Enable", XExt::bigRequestsEnable(133), hex("85 00 01 00")},
        EncodingCase{"XKB UseExtension", XExt::xkbUseExtension(135), hex("87 00 02 00 01 00 00 00")},
        EncodingCase{"XKB LatchLockState", XExt::xkbLockGroup(135, 1),
                     hex("87 05 04 00 00 01 00 00 01 01 00 00 00 00 00 00")},
        EncodingCase{"XKB absent sends nothing", XExt::xkbLockGroup(0, 1), QByteArray()}));

// Code 33, format 32, sequence 0, window and message type, then the two given words followed by
// three zero words: 32 bytes in all.
TEST(ClientMessageBody, IsFormat32WithFiveWords)
{
    EXPECT_EQ(XCore::clientMessage(0x123, 0x99, {1, 2}),
              hex("21 20 00 00 23 01 00 00 99 00 00 00 01 00 00 00 02 00 00 00") + QByteArray(12, '\0'));
}

TEST(CoreReplies, PropertyReadsFormatDataAndWhatIsLeft)
{
    // No such property: format 0.
    EXPECT_FALSE(XCore::parseProperty(QByteArray(32, '\0')).has_value());

    // Reply 1, format 32, sequence 7, reply length 3 units (12 data bytes), type 6, 8 bytes after
    // and 3 items. Twelve pad bytes complete the 32-byte header before the three longs.
    QByteArray reply = hex("01 20 07 00 03 00 00 00 06 00 00 00 08 00 00 00 03 00 00 00") + QByteArray(12, '\0');
    reply += hex("0a 00 00 00 0b 00 00 00 0c 00 00 00");
    const auto property = XCore::parseProperty(reply);
    ASSERT_TRUE(property.has_value());
    EXPECT_EQ(property->type, 6u);
    EXPECT_EQ(property->format, 32);
    EXPECT_EQ(property->bytesAfter, 8u);
    EXPECT_TRUE(property->isTruncated());
    EXPECT_EQ(property->longs(), (QList<uint32_t>{10, 11, 12}));

    // The announced length is cut to what arrived.
    const auto cut = XCore::parseProperty(reply.left(36));
    ASSERT_TRUE(cut.has_value());
    // 36 bytes leave four of the twelve announced data bytes.
    EXPECT_EQ(cut->data.size(), 4);
}

TEST(CoreReplies, LongsUseWholeGroupsOfFourAndOnlyFormat32)
{
    // Ten bytes hold two whole 32-bit words; the last two bytes are dropped.
    EXPECT_EQ((XProperty{6, 32, QByteArray(10, '\1'), 0}.longs().size()), 2);
    // Format 8 data yields no longs even though eight bytes would fill two.
    EXPECT_TRUE((XProperty{31, 8, QByteArray(8, 'a'), 0}.longs().isEmpty()));
}

TEST(CoreReplies, AttributesGeometryTreeExtension)
{
    // Only offsets 8 (visual), 12, 26 and 27 are set; the rest of the 44-byte reply stays zero.
    QByteArray attributes(44, '\0');
    attributes[8] = 0x21;
    attributes[12] = 2;  // InputOnly
    attributes[26] = 2;  // IsViewable
    attributes[27] = 1;  // override-redirect
    EXPECT_EQ(XCore::parseWindowAttributes(attributes), (XWindowAttributes{0x21, true, true, true}));
    // An 8-byte buffer parses to default-constructed attributes.
    EXPECT_EQ(XCore::parseWindowAttributes(QByteArray(8, '\0')), XWindowAttributes{});

    // Depth 24 in byte 1, root 0x100 at 8, x 0xFFF6 read as -10, y 20, width 0x320 = 800, height
    // 0x258 = 600 and border 2, padded to 32 bytes.
    const QByteArray geometry = hex("01 18 00 00 00 00 00 00 00 01 00 00 f6 ff 14 00 20 03 58 02 02 00")
                                + QByteArray(10, '\0');
    EXPECT_EQ(XCore::parseGeometry(geometry), (XCore::DepthGeometry{24, XGeometry{-10, 20, 800, 600, 2}}));

    EXPECT_TRUE(XCore::parseQueryTree(QByteArray(32, '\0')).isEmpty());
    QByteArray tree(32, '\0');
    // Two children are announced at offset 16, and their ids follow the 32-byte header.
    tree[16] = 2;
    tree += hex("01 00 40 00 02 00 40 00");
    EXPECT_EQ(XCore::parseQueryTree(tree), (QList<uint32_t>{0x400001, 0x400002}));

    // Byte 8 is the present flag; zero means the extension is absent.
    EXPECT_FALSE(XCore::parseQueryExtension(QByteArray(32, '\0')).has_value());
    QByteArray extension(32, '\0');
    // Present, with major opcode 142, first event 91 and first error 150 in bytes 9 to 11.
    extension[8] = 1;
    extension[9] = char(142);
    extension[10] = 91;
    extension[11] = char(150);
    EXPECT_EQ(XCore::parseQueryExtension(extension), (XExtensionInfo{142, 91, 150}));
}

TEST(ExtensionReplies, CursorImageReadsPixelsThenName)
{
    // Width and height are zero, so there are no pixels. Offset 28 gives the name length 8, and
    // the name follows the header directly.
    QByteArray empty(32, '\0');
    empty[28] = 8;
    empty += "left_ptr";
    const XCursorImage none = XExt::parseCursorImage(empty);
    EXPECT_EQ(none.width, 0);
    EXPECT_TRUE(none.pixels.isEmpty());
    EXPECT_EQ(none.name, QStringLiteral("left_ptr"));

    // Width 2 at offset 12, height 1 at 14, hot x 1 at 16, serial 7 at 20 and name length 4 at 28.
    QByteArray reply = hex(
        "01 00 00 00 00 00 00 00 00 00 00 00 02 00 01 00 01 00 00 00 07 00 00 00 00 00 00 00 04 00 00 00");
    // The 2 x 1 pixels of four bytes each come first, then the name. "x\xC3\xA9y" is four bytes
    // but three characters once read as UTF-8.
    reply += hex("ff 00 00 ff 80 80 80 80") + QByteArray("x\xC3\xA9y");
    const XCursorImage image = XExt::parseCursorImage(reply);
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.height, 1);
    EXPECT_EQ(image.hotX, 1);
    EXPECT_EQ(image.serial, 7u);
    EXPECT_EQ(image.pixels, hex("ff 00 00 ff 80 80 80 80"));
    EXPECT_EQ(image.name, QString::fromUtf8("xéy"));
}

}  // namespace
