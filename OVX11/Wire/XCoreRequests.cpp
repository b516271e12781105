/*
 * Encodes core X11 requests into byte arrays with XRequest, and reads fields out of their replies
 * at fixed byte offsets. Arguments wider than their wire fields are clamped or cut short rather
 * than rejected, so every encoder except changeKeyboardMapping returns a request.
 * changeKeyboardMapping can return an empty array, which XConnection::send drops and
 * XConnection::reply fails as closed. Each parser is given the whole reply packet with its 32-byte
 * header, so the offsets count from the packet's first byte. clientMessage builds a bare 32-byte
 * event body for sendEvent rather than a request.
 */
#include "OVX11/Wire/XCoreRequests.h"

#include "OVX11/Wire/XWire.h"

#include <algorithm>

namespace XCore {

namespace {

// Builds the shortest request form: the header with data byte 0, followed by one 32-bit resource
// ID.
QByteArray simple(uint8_t opcode, uint32_t resource)
{
    XRequest r(opcode, 0);
    r.w.u32(resource);
    return r.finish();
}

// The name length goes into a 16-bit field, so both the length and the bytes sent stop at 65535; a
// 70000-byte name sends its first 65535. pad() then aligns the body to 4 bytes, so a 7-byte name
// gets 1 zero byte.
QByteArray withName(uint8_t opcode, uint8_t data, QByteArrayView name)
{
    XRequest r(opcode, data);
    r.w.u16(uint16_t(std::min<qsizetype>(name.size(), 0xFFFF)));
    r.w.zeros(2);
    r.w.append(name.first(std::min<qsizetype>(name.size(), 0xFFFF)));
    return r.pad().finish();
}

// Expects low <= high; std::min is applied last, so high wins if they are swapped.
int64_t clamp(int64_t value, int64_t low, int64_t high)
{
    return std::min(std::max(value, low), high);
}

}  // namespace

// The child count is at offset 16 and the IDs start at 32. The loop stops at the end of the reply,
// so a short packet yields fewer children instead of a read past the end.
QList<uint32_t> parseQueryTree(QByteArrayView reply)
{
    const uint16_t count = XBytes::u16(reply, 16);
    QList<uint32_t> children;
    children.reserve(count);
    for (int i = 0; i < count; ++i) {
        const qsizetype at = 32 + 4 * qsizetype(i);
        if (at + 4 > reply.size())
            break;
        children.append(XBytes::u32(reply, at));
    }
    return children;
}

QByteArray getProperty(uint32_t window, uint32_t property, bool deleteAfter, int maxBytes)
{
    XRequest r(GetProperty, deleteAfter ? 1 : 0);
    r.w.u32(window);
    r.w.u32(property);
    r.w.u32(0);  // any type
    r.w.u32(0);  // long-offset
    // The length is counted in 4-byte units, rounded down: maxBytes 10 asks for 2 units (8 bytes),
    // and a negative value asks for 0.
    r.w.u32(uint32_t(std::max(maxBytes, 0) / 4));
    return r.finish();
}

QByteArray getImage(uint32_t drawable, const XRect& rect)
{
    XRequest r(GetImage, 2);  // ZPixmap
    r.w.u32(drawable);
    // Values are clamped to the 16-bit wire fields: a width of 70000 is sent as 65535 and an x of
    // -40000 as -32768.
    r.w.i16(int16_t(clamp(rect.x, -32768, 32767)));
    r.w.i16(int16_t(clamp(rect.y, -32768, 32767)));
    r.w.u16(uint16_t(clamp(rect.width, 0, 65535)));
    r.w.u16(uint16_t(clamp(rect.height, 0, 65535)));
    r.w.u32(0xFFFFFFFF);
    return r.finish();
}

QByteArray getWindowAttributes(uint32_t window)
{
    return simple(GetWindowAttributes, window);
}

QByteArray getGeometry(uint32_t drawable)
{
    return simple(GetGeometry, drawable);
}

QByteArray queryTree(uint32_t window)
{
    return simple(QueryTree, window);
}

QByteArray internAtom(QByteArrayView name)
{
    return withName(InternAtom, 0, name);
}

QByteArray queryExtension(QByteArrayView name)
{
    return withName(QueryExtension, 0, name);
}

QByteArray setModifierMapping(uint8_t perModifier, QByteArrayView keycodes)
{
    XRequest r(SetModifierMapping, perModifier);
    // Exactly eight groups: missing keycodes are 0 (none), extra ones are not sent.
    const qsizetype count = 8 * qsizetype(perModifier);
    // With perModifier 2 the body is 16 bytes: 10 keycodes are padded with 6 zeros, and 20
    // keycodes are cut to their first 16.
    QByteArray body = keycodes.first(std::min(count, keycodes.size())).toByteArray();
    body.resize(count, '\0');
    r.w.append(body);
    return r.finish();
}

QByteArray getInputFocus()
{
    return XRequest(GetInputFocus, 0).finish();
}

QByteArray createHelperWindow(uint32_t id, uint32_t parent, uint32_t eventMask)
{
    // An InputOnly 1x1 window placed at -10,-10. Values follow the mask bits in ascending order,
    // so the 1 for override-redirect (0x200) must come before the event mask (0x800).
    XRequest r(CreateWindow, 0);  // depth copied from the parent
    r.w.u32(id);
    r.w.u32(parent);
    r.w.i16(-10);
    r.w.i16(-10);
    r.w.u16(1);
    r.w.u16(1);
    r.w.u16(0);      // border width
    r.w.u16(2);      // InputOnly
    r.w.u32(0);      // visual copied from the parent
    r.w.u32(0xA00);  // override-redirect, event mask
    r.w.u32(1);
    r.w.u32(eventMask);
    return r.finish();
}

QByteArray openFont(uint32_t font, QByteArrayView name)
{
    XRequest r(OpenFont, 0);
    r.w.u32(font);
    r.w.u16(uint16_t(name.size()));
    r.w.zeros(2);
    r.w.append(name);
    return r.pad().finish();
}

QByteArray createGlyphCursor(uint32_t cursor, uint32_t font, uint16_t glyph)
{
    XRequest r(CreateGlyphCursor, 0);
    r.w.u32(cursor);
    r.w.u32(font);  // source font
    r.w.u32(font);  // mask font
    r.w.u16(glyph);
    // The mask uses the next glyph because each shape in the standard cursor font has its mask at
    // glyph + 1. The foreground is black (0,0,0) and the background is white (all 0xFFFF).
    r.w.u16(uint16_t(glyph + 1));
    r.w.u16(0);
    r.w.u16(0);
    r.w.u16(0);
    r.w.u16(0xFFFF);
    r.w.u16(0xFFFF);
    r.w.u16(0xFFFF);
    return r.finish();
}

QByteArray closeFont(uint32_t font)
{
    return simple(CloseFont, font);
}

QByteArray changeWindowEventMask(uint32_t window, uint32_t eventMask)
{
    XRequest r(ChangeWindowAttributes, 0);
    r.w.u32(window);
    // 0x800 is the event-mask bit of ChangeWindowAttributes; changeWindowCursor uses 0x4000, the
    // cursor bit.
    r.w.u32(0x800);
    r.w.u32(eventMask);
    return r.finish();
}

QByteArray changeWindowCursor(uint32_t window, uint32_t cursor)
{
    XRequest r(ChangeWindowAttributes, 0);
    r.w.u32(window);
    r.w.u32(0x4000);
    r.w.u32(cursor);
    return r.finish();
}

QByteArray destroyWindow(uint32_t window)
{
    return simple(DestroyWindow, window);
}

QByteArray mapWindow(uint32_t window)
{
    return simple(MapWindow, window);
}

QByteArray unmapWindow(uint32_t window)
{
    return simple(UnmapWindow, window);
}

QByteArray configureWindow(uint32_t window, XConfigureMask mask, const QList<int64_t>& values)
{
    XRequest r(ConfigureWindow, 0);
    r.w.u32(window);
    // The mask is written as 0 here and filled in after the loop, because a bit whose value is
    // missing is left out. Example: mask x|width with values {5, 0} sends x=5 and width clamped to
    // 1, mask 0x5; with values {5} only width is dropped and the mask is 0x1.
    const qsizetype start = r.w.bytes.size();
    r.w.u16(0);
    r.w.zeros(2);
    uint16_t sent = 0;
    qsizetype next = 0;
    // Values are taken in ascending bit order, one per set bit, which matches the order
    // geometryValues produces.
    for (int bit = 0; bit < 7; ++bit) {
        const uint16_t flag = uint16_t(1u << bit);
        if (!(mask.rawValue & flag))
            continue;
        if (next >= values.size())
            break;  // a bit without a value is not sent
        int64_t v = values[next++];
        switch (flag) {
        case XConfigureMask::x:
        case XConfigureMask::y:
            v = clamp(v, -32768, 32767);
            break;
        case XConfigureMask::width:
        case XConfigureMask::height:
            v = clamp(v, 1, 65535);
            break;
        case XConfigureMask::borderWidth:
            v = clamp(v, 0, 65535);
            break;
        case XConfigureMask::sibling:
            v = clamp(v, 0, 0xFFFFFFFF);
            break;
        case XConfigureMask::stackMode:
            v = clamp(v, 0, 4);
            break;
        }
        r.w.u32(uint32_t(v));
        sent |= flag;
    }
    r.w.setU16(sent, start);
    return r.finish();
}

// Adds values in the bit order configureWindow reads them. Sibling and stackMode are never added,
// so if those bits are set, configureWindow runs out of values at them.
QList<int64_t> geometryValues(const XGeometry& g, XConfigureMask mask)
{
    QList<int64_t> values;
    if (mask.rawValue & XConfigureMask::x)
        values.append(g.x);
    if (mask.rawValue & XConfigureMask::y)
        values.append(g.y);
    if (mask.rawValue & XConfigureMask::width)
        values.append(g.width);
    if (mask.rawValue & XConfigureMask::height)
        values.append(g.height);
    if (mask.rawValue & XConfigureMask::borderWidth)
        values.append(g.border);
    return values;
}

QByteArray changeProperty(uint32_t window, uint32_t property, uint32_t type, uint8_t format, QByteArrayView data)
{
    // Any format other than 16 or 32 is sent as 8. Only whole units are sent: format 32 with 10
    // bytes gives 2 units and sends 8 bytes.
    const int unit = format == 32 ? 4 : format == 16 ? 2 : 1;
    const qsizetype units = data.size() / unit;
    XRequest r(ChangeProperty, 0);  // Replace
    r.w.u32(window);
    r.w.u32(property);
    r.w.u32(type);
    r.w.u8(uint8_t(unit * 8));
    r.w.zeros(3);
    r.w.u32(uint32_t(units));
    r.w.append(data.first(units * unit));
    return r.finish();
}

QByteArray deleteProperty(uint32_t window, uint32_t property)
{
    XRequest r(DeleteProperty, 0);
    r.w.u32(window);
    r.w.u32(property);
    return r.finish();
}

QByteArray setSelectionOwner(uint32_t owner, uint32_t selection, uint32_t time)
{
    XRequest r(SetSelectionOwner, 0);
    r.w.u32(owner);
    r.w.u32(selection);
    r.w.u32(time);
    return r.finish();
}

QByteArray convertSelection(uint32_t requestor, uint32_t selection, uint32_t target, uint32_t property, uint32_t time)
{
    XRequest r(ConvertSelection, 0);
    r.w.u32(requestor);
    r.w.u32(selection);
    r.w.u32(target);
    r.w.u32(property);
    r.w.u32(time);
    return r.finish();
}

QByteArray sendEvent(uint32_t destination, uint32_t eventMask, QByteArrayView event)
{
    XRequest r(SendEvent, 0);  // no propagation
    r.w.u32(destination);
    r.w.u32(eventMask);
    // The event is always 32 bytes on the wire: longer input is cut, shorter input is padded with
    // zeros.
    const QByteArrayView head = event.first(std::min<qsizetype>(event.size(), 32));
    r.w.append(head);
    r.w.zeros(32 - head.size());
    return r.finish();
}

QByteArray setInputFocus(uint32_t window, uint8_t revertTo)
{
    XRequest r(SetInputFocus, revertTo);
    r.w.u32(window);
    r.w.u32(0);  // CurrentTime
    return r.finish();
}

QByteArray freePixmap(uint32_t pixmap)
{
    return simple(FreePixmap, pixmap);
}

QByteArray killClient(uint32_t resource)
{
    return simple(KillClient, resource);
}

QByteArray changeKeyboardMapping(uint8_t firstKeycode, uint8_t perKeycode, const QList<uint32_t>& keysyms)
{
    // An empty array is returned when nothing would be sent; send() ignores it.
    if (perKeycode == 0)
        return {};
    // Only whole groups are sent, at most 255 because the count is an 8-bit field. Example: 10
    // keysyms with perKeycode 3 gives 3 keycodes and 9 keysyms, and the tenth keysym is ignored.
    const qsizetype count = std::min<qsizetype>(keysyms.size() / perKeycode, 255);
    if (count == 0)
        return {};
    XRequest r(ChangeKeyboardMapping, uint8_t(count));
    r.w.u8(firstKeycode);
    r.w.u8(perKeycode);
    r.w.zeros(2);
    for (qsizetype i = 0; i < count * perKeycode; ++i)
        r.w.u32(keysyms[i]);
    return r.finish();
}

QByteArray clientMessage(uint32_t window, uint32_t type, const QList<uint32_t>& data)
{
    ByteWriter w;
    w.bytes.reserve(32);
    // Builds a ClientMessage body with format 32. The sequence field is left 0, and the list is
    // fixed at five longs: missing values are 0 and any beyond five are dropped.
    w.u8(33);  // ClientMessage
    w.u8(32);  // format
    w.u16(0);
    w.u32(window);
    w.u32(type);
    for (int i = 0; i < 5; ++i)
        w.u32(i < data.size() ? data[i] : 0);
    return w.bytes;
}

std::optional<XProperty> parseProperty(QByteArrayView reply)
{
    const uint8_t format = XBytes::u8(reply, 1);
    // Format 0 in a GetProperty reply means the property does not exist.
    if (format == 0)
        return std::nullopt;
    XProperty p;
    p.type = XBytes::u32(reply, 8);
    p.format = format;
    p.bytesAfter = XBytes::u32(reply, 12);
    // The value count at offset 16 is in format-sized units: format 16 with 3 items gives 6 bytes,
    // sliced from offset 32.
    const qsizetype length = qsizetype(format / 8) * qsizetype(XBytes::u32(reply, 16));
    p.data = XBytes::slice(reply, 32, length);
    return p;
}

XWindowAttributes parseWindowAttributes(QByteArrayView reply)
{
    XWindowAttributes a;
    a.visual = XBytes::u32(reply, 8);
    // Class 2 is InputOnly, and map state 2 is Viewable.
    a.isInputOnly = XBytes::u8(reply, 12) == 2;
    a.isViewable = XBytes::u8(reply, 26) == 2;
    a.overrideRedirect = XBytes::u8(reply, 27) != 0;
    return a;
}

DepthGeometry parseGeometry(QByteArrayView reply)
{
    DepthGeometry g;
    g.depth = XBytes::u8(reply, 1);
    g.geometry.x = XBytes::i16(reply, 12);
    g.geometry.y = XBytes::i16(reply, 14);
    g.geometry.width = XBytes::u16(reply, 16);
    g.geometry.height = XBytes::u16(reply, 18);
    g.geometry.border = XBytes::u16(reply, 20);
    return g;
}

uint32_t parseInternAtom(QByteArrayView reply)
{
    return XBytes::u32(reply, 8);
}

std::optional<XExtensionInfo> parseQueryExtension(QByteArrayView reply)
{
    if (XBytes::u8(reply, 8) == 0)
        return std::nullopt;
    return XExtensionInfo{XBytes::u8(reply, 9), XBytes::u8(reply, 10), XBytes::u8(reply, 11)};
}

bool parseSetModifierMapping(QByteArrayView reply)
{
    // Status 0 is Success; any other status means the server did not change the mapping.
    return XBytes::u8(reply, 1) == 0;
}

}  // namespace XCore

// Returns an empty list unless the format is 32. Trailing bytes that do not fill a whole 32-bit
// value are ignored.
QList<uint32_t> XProperty::longs() const
{
    QList<uint32_t> values;
    if (format != 32)
        return values;
    values.reserve(data.size() / 4);
    for (qsizetype at = 0; at + 4 <= data.size(); at += 4)
        values.append(XBytes::u32(data, at));
    return values;
}
