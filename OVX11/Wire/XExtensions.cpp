/*
 * Builds the byte encodings of the Composite, DAMAGE, XFIXES, XTEST, BIG-REQUESTS, XKEYBOARD and
 * MIT-SHM requests, decodes the XFIXES cursor image reply, and negotiates which extensions the
 * server offers. The XExt functions are pure: each takes the major opcode found by negotiate() and
 * returns a finished request, or an empty array when XKEYBOARD is absent. negotiate() must run
 * first, since the XExtensions it returns holds those opcodes and event bases. The XConnection
 * wrappers then pass its stored opcodes to the encoders and send the result.
 */
#include "OVX11/Wire/XExtensions.h"

#include "OVX11/Wire/XConnection.h"
#include "OVX11/Wire/XCoreRequests.h"
#include "OVX11/Wire/XWire.h"

#include <algorithm>

XExtensions::MissingExtension::MissingExtension(const QString& name)
    : OVError(QStringLiteral("The X server lacks the ") + name + QStringLiteral(" extension")), name(name)
{
}

namespace XExt {

namespace {

// Encodes the layout several requests share: the major and minor opcode header followed by two
// 32-bit words, written a then b.
QByteArray twoWords(uint8_t major, uint8_t minor, uint32_t a, uint32_t b)
{
    XRequest r(major, minor);
    r.w.u32(a);
    r.w.u32(b);
    return r.finish();
}

}  // namespace

QByteArray compositeQueryVersion(uint8_t composite)
{
    // Announces client version 0.4 of Composite.
    return twoWords(composite, 0, 0, 4);
}

QByteArray compositeRedirectSubwindows(uint8_t composite, uint32_t window)
{
    XRequest r(composite, 2);
    r.w.u32(window);
    r.w.u8(1);  // Manual: the window manager fetches the pixels itself
    // Pads the one-byte mode out to a whole 32-bit word.
    r.w.zeros(3);
    return r.finish();
}

QByteArray compositeNameWindowPixmap(uint8_t composite, uint32_t window, uint32_t pixmap)
{
    return twoWords(composite, 6, window, pixmap);
}

QByteArray damageQueryVersion(uint8_t damage)
{
    // Announces client version 1.1 of DAMAGE.
    return twoWords(damage, 0, 1, 1);
}

QByteArray damageCreate(uint8_t damage, uint32_t id, uint32_t drawable)
{
    XRequest r(damage, 1);
    r.w.u32(id);
    r.w.u32(drawable);
    r.w.u8(1);  // DeltaRectangles
    r.w.zeros(3);
    return r.finish();
}

QByteArray damageDestroy(uint8_t damage, uint32_t id)
{
    XRequest r(damage, 2);
    r.w.u32(id);
    return r.finish();
}

QByteArray damageSubtract(uint8_t damage, uint32_t id)
{
    XRequest r(damage, 3);
    r.w.u32(id);
    r.w.u32(0);  // repair: None
    r.w.u32(0);  // parts: None
    return r.finish();
}

QByteArray xfixesQueryVersion(uint8_t xfixes)
{
    // Announces client version 5.0 of XFIXES.
    return twoWords(xfixes, 0, 5, 0);
}

QByteArray xfixesSelectSelectionInput(uint8_t xfixes, uint32_t window, uint32_t selection, uint32_t mask)
{
    XRequest r(xfixes, 2);
    r.w.u32(window);
    r.w.u32(selection);
    r.w.u32(mask);
    return r.finish();
}

QByteArray xfixesSelectCursorInput(uint8_t xfixes, uint32_t window, uint32_t mask)
{
    return twoWords(xfixes, 3, window, mask);
}

QByteArray xfixesSetCursorName(uint8_t xfixes, uint32_t cursor, QByteArrayView name)
{
    // The name length field is 16 bits, so a longer name is cut: a 70000-byte name sends only its
    // first 65535 bytes.
    const QByteArrayView sent = name.first(std::min<qsizetype>(name.size(), 0xFFFF));
    XRequest r(xfixes, 23);
    r.w.u32(cursor);
    r.w.u16(uint16_t(sent.size()));
    r.w.zeros(2);
    r.w.append(sent);
    // pad() rounds the name up to a multiple of four bytes so the request length counts whole
    // words.
    return r.pad().finish();
}

QByteArray xfixesGetCursorImageAndName(uint8_t xfixes)
{
    return XRequest(xfixes, 25).finish();
}

QByteArray xtestFakeInput(uint8_t xtest, uint8_t type, uint8_t detail, int x, int y)
{
    const bool motion = type == 6;
    XRequest r(xtest, 2);
    r.w.u8(type);
    r.w.u8(detail);
    r.w.zeros(2);
    r.w.u32(0);  // CurrentTime
    r.w.u32(0);  // root: the default
    r.w.zeros(8);
    // The coordinates are clamped before narrowing, so x = 40000 is sent as 32767 rather than
    // wrapping to a negative value.
    r.w.i16(motion ? int16_t(std::clamp(x, -32768, 32767)) : 0);
    r.w.i16(motion ? int16_t(std::clamp(y, -32768, 32767)) : 0);
    r.w.zeros(8);
    return r.finish();
}

QByteArray bigRequestsEnable(uint8_t bigRequests)
{
    return XRequest(bigRequests, 0).finish();
}

QByteArray xkbUseExtension(uint8_t xkb)
{
    XRequest r(xkb, 0);
    // Asks for XKEYBOARD version 1.0; the server must accept this before the other XKB requests
    // are used.
    r.w.u16(1);
    r.w.u16(0);
    return r.finish();
}

QByteArray xkbLockGroup(uint8_t xkb, uint8_t group)
{
    // With no XKEYBOARD opcode there is nothing to encode, so the result is empty.
    if (xkb == 0)
        return {};
    XRequest r(xkb, 5);  // LatchLockState
    r.w.u16(0x0100);     // the core keyboard
    r.w.u8(0);           // affect-mod-locks
    r.w.u8(0);           // mod-locks
    r.w.u8(1);           // lock-group
    r.w.u8(group);
    r.w.u8(0);  // affect-mod-latches
    r.w.u8(0);
    r.w.u8(0);
    r.w.u8(0);   // latch-group
    r.w.u16(0);  // group-latch
    return r.finish();
}

QByteArray xkbSelectMapChanges(uint8_t xkb)
{
    if (xkb == 0)
        return {};
    // mapNotify selects the event kind; keySymsAndModifierMap is written both as the affect mask
    // and as the values, so exactly those two map details are turned on.
    constexpr uint16_t mapNotify = 0x2;
    constexpr uint16_t keySymsAndModifierMap = 0x2 | 0x4;
    XRequest r(xkb, 1);              // SelectEvents
    r.w.u16(0x0100);                 // the core keyboard
    r.w.u16(mapNotify);              // affect-which
    r.w.u16(0);                      // clear
    r.w.u16(0);                      // select-all
    r.w.u16(keySymsAndModifierMap);  // affect-map
    r.w.u16(keySymsAndModifierMap);  // map
    return r.finish();
}

// Reads fixed offsets of the reply: the size, hotspot and serial from the header, then the name
// length at 28. Pixels start at 32, four bytes each, and the name follows them. For a 32 x 32
// cursor the pixels take bytes 32 to 4127 and the name starts at 4128.
XCursorImage parseCursorImage(QByteArrayView reply)
{
    XCursorImage image;
    image.width = XBytes::u16(reply, 12);
    image.height = XBytes::u16(reply, 14);
    image.hotX = XBytes::u16(reply, 16);
    image.hotY = XBytes::u16(reply, 18);
    image.serial = XBytes::u32(reply, 20);
    const qsizetype nameLength = XBytes::u16(reply, 28);
    const qsizetype pixelBytes = 4 * qsizetype(image.width) * qsizetype(image.height);
    image.pixels = XBytes::slice(reply, 32, pixelBytes);
    image.name = QString::fromUtf8(XBytes::slice(reply, 32 + pixelBytes, nameLength));
    return image;
}

QByteArray shmQueryVersion(uint8_t shm)
{
    return XRequest(shm, 0).finish();
}

QByteArray shmAttach(uint8_t shm, uint32_t segment, uint32_t shmid, bool readOnly)
{
    XRequest r(shm, 1);
    r.w.u32(segment);
    r.w.u32(shmid);
    r.w.u8(readOnly ? 1 : 0);
    r.w.zeros(3);
    return r.finish();
}

QByteArray shmDetach(uint8_t shm, uint32_t segment)
{
    XRequest r(shm, 2);
    r.w.u32(segment);
    return r.finish();
}

QByteArray shmGetImage(uint8_t shm, uint32_t drawable, const XRect& rect, uint32_t segment, uint32_t offset)
{
    XRequest r(shm, 4);
    r.w.u32(drawable);
    r.w.i16(int16_t(std::clamp(rect.x, -32768, 32767)));
    r.w.i16(int16_t(std::clamp(rect.y, -32768, 32767)));
    r.w.u16(uint16_t(std::clamp(rect.width, 0, 65535)));
    r.w.u16(uint16_t(std::clamp(rect.height, 0, 65535)));
    r.w.u32(0xFFFFFFFF);  // every plane
    r.w.u8(2);            // ZPixmap
    r.w.zeros(3);
    r.w.u32(segment);
    r.w.u32(offset);
    return r.finish();
}

}  // namespace XExt

// Queries and awaits one extension at a time. The four required ones come first, so a missing one
// throws before anything else is asked. Next come the optional ones, then BIG-REQUESTS is enabled,
// and only then are the version requests sent.
QCoro::Task<XExtensions> XExtensions::negotiate(XConnection& connection)
{
    XExtensions ext;
    static const char* const required[] = {"Composite", "DAMAGE", "XFIXES", "XTEST"};
    // Each index matches the required array: 0 Composite, 1 DAMAGE, 2 XFIXES, 3 XTEST.
    std::optional<XExtensionInfo> found[4];
    for (int i = 0; i < 4; ++i) {
        auto query = connection.queryExtension(QString::fromLatin1(required[i]));
        found[i] = co_await query;
        if (!found[i])
            throw MissingExtension(QString::fromLatin1(required[i]));
    }
    auto shapeQuery = connection.queryExtension(QStringLiteral("SHAPE"));
    const std::optional<XExtensionInfo> shape = co_await shapeQuery;
    auto xkbQuery = connection.queryExtension(QStringLiteral("XKEYBOARD"));
    const std::optional<XExtensionInfo> xkb = co_await xkbQuery;
    auto bigQuery = connection.queryExtension(QStringLiteral("BIG-REQUESTS"));
    const std::optional<XExtensionInfo> big = co_await bigQuery;
    auto shmQuery = connection.queryExtension(QStringLiteral("MIT-SHM"));
    const std::optional<XExtensionInfo> shm = co_await shmQuery;

    // The enable reply is awaited before the opcodes are stored and the version requests are sent.
    if (big) {
        XReply enable = connection.reply(XExt::bigRequestsEnable(big->majorOpcode));
        co_await enable;
    }
    ext.composite = found[0]->majorOpcode;
    ext.damage = found[1]->majorOpcode;
    ext.xfixes = found[2]->majorOpcode;
    ext.xtest = found[3]->majorOpcode;
    // The optional extensions default to 0, the value XExt's XKEYBOARD encoders and the rest of
    // the code read as absent.
    ext.xkb = xkb ? xkb->majorOpcode : 0;
    ext.shape = shape ? shape->majorOpcode : 0;
    // The event bases come from DAMAGE, XFIXES and SHAPE, in that order; SHAPE contributes 0 when
    // the server lacks it.
    ext.events = XEventBases{found[1]->firstEvent, found[2]->firstEvent, shape ? shape->firstEvent : uint8_t(0)};

    // The server's versions are taken to suffice; the replies are not examined.
    XReply composite = connection.reply(XExt::compositeQueryVersion(ext.composite));
    co_await composite;
    XReply damage = connection.reply(XExt::damageQueryVersion(ext.damage));
    co_await damage;
    XReply xfixes = connection.reply(XExt::xfixesQueryVersion(ext.xfixes));
    co_await xfixes;
    // ext.shm is set only after its version request succeeds, so MIT-SHM counts as present only
    // when both the query and the version answer worked.
    if (shm) {
        // A server that lists MIT-SHM but refuses its version is read over the socket.
        XReply version = connection.reply(XExt::shmQueryVersion(shm->majorOpcode));
        try {
            co_await version;
            ext.shm = shm->majorOpcode;
        } catch (const XProtocolError&) {
            ext.shm = 0;
        }
    }
    // The XKEYBOARD opcode stays set even when UseExtension fails, so the later lock and select
    // requests are still encoded for it.
    if (ext.xkb) {
        XReply use = connection.reply(XExt::xkbUseExtension(ext.xkb));
        try {
            co_await use;
        } catch (const XProtocolError&) {
            // Without XKB group locking the keyboard still works on group 1.
        }
    }
    co_return ext;
}

// ---------------------------------------------------------------- XConnection

void XConnection::compositeRedirectSubwindows(const XExtensions& ext, uint32_t window)
{
    send(XExt::compositeRedirectSubwindows(ext.composite, window));
}

uint32_t XConnection::compositeNameWindowPixmap(const XExtensions& ext, uint32_t window)
{
    // The pixmap id is allocated on the client and returned at once; the request is sent without
    // waiting for the server.
    const uint32_t pixmap = allocateID();
    send(XExt::compositeNameWindowPixmap(ext.composite, window, pixmap));
    return pixmap;
}

uint32_t XConnection::damageCreate(const XExtensions& ext, uint32_t drawable)
{
    // As with the pixmap, the damage id is chosen here and returned without a round trip.
    const uint32_t damage = allocateID();
    send(XExt::damageCreate(ext.damage, damage, drawable));
    return damage;
}

void XConnection::damageDestroy(const XExtensions& ext, uint32_t damage)
{
    send(XExt::damageDestroy(ext.damage, damage));
}

void XConnection::damageSubtract(const XExtensions& ext, uint32_t damage)
{
    send(XExt::damageSubtract(ext.damage, damage));
}

void XConnection::xfixesSelectSelectionInput(const XExtensions& ext, uint32_t window, uint32_t selection, uint32_t mask)
{
    send(XExt::xfixesSelectSelectionInput(ext.xfixes, window, selection, mask));
}

void XConnection::xfixesSelectCursorInput(const XExtensions& ext, uint32_t window, uint32_t mask)
{
    send(XExt::xfixesSelectCursorInput(ext.xfixes, window, mask));
}

void XConnection::xfixesSetCursorName(const XExtensions& ext, uint32_t cursor, QString name)
{
    // The name is sent as UTF-8; the encoder cuts it at 65535 bytes.
    send(XExt::xfixesSetCursorName(ext.xfixes, cursor, name.toUtf8()));
}

// ext is taken by value, so the coroutine frame keeps its own copy across the suspension rather
// than a reference that could dangle.
QCoro::Task<XCursorImage> XConnection::xfixesCursorImage(XExtensions ext)
{
    XReply pending = reply(XExt::xfixesGetCursorImageAndName(ext.xfixes));
    const QByteArray answer = co_await pending;
    co_return XExt::parseCursorImage(answer);
}

void XConnection::xtestFakeInput(const XExtensions& ext, uint8_t type, uint8_t detail, int x, int y)
{
    send(XExt::xtestFakeInput(ext.xtest, type, detail, x, y));
}

void XConnection::xkbLockGroup(const XExtensions& ext, uint8_t group)
{
    // Without XKEYBOARD the encoder yields an empty request.
    send(XExt::xkbLockGroup(ext.xkb, group));
}

void XConnection::xkbSelectMapChanges(const XExtensions& ext)
{
    send(XExt::xkbSelectMapChanges(ext.xkb));
}
