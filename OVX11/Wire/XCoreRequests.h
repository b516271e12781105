#pragma once

// Encoders of the core requests the system uses, as pure functions producing the
// finished request bytes, and decoders of their replies. XConnection wraps them
// (allocating ids, queueing, awaiting the reply); keeping them pure lets each one
// be checked byte for byte.

#include "OVX11/Wire/XTypes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <cstdint>
#include <optional>

namespace XCore {

enum Opcode : uint8_t {
    CreateWindow = 1,
    ChangeWindowAttributes = 2,
    GetWindowAttributes = 3,
    DestroyWindow = 4,
    MapWindow = 8,
    UnmapWindow = 10,
    ConfigureWindow = 12,
    GetGeometry = 14,
    QueryTree = 15,
    InternAtom = 16,
    ChangeProperty = 18,
    DeleteProperty = 19,
    GetProperty = 20,
    SetSelectionOwner = 22,
    ConvertSelection = 24,
    SendEvent = 25,
    SetInputFocus = 42,
    GetInputFocus = 43,
    OpenFont = 45,
    CloseFont = 46,
    FreePixmap = 54,
    GetImage = 73,
    CreateGlyphCursor = 94,
    QueryExtension = 98,
    ChangeKeyboardMapping = 100,
    KillClient = 113,
    SetModifierMapping = 118,
};

// --- requests with a reply
QByteArray getProperty(uint32_t window, uint32_t property, bool deleteAfter, int maxBytes);
QByteArray getImage(uint32_t drawable, const XRect& rect);
QByteArray getWindowAttributes(uint32_t window);
QByteArray getGeometry(uint32_t drawable);
QByteArray queryTree(uint32_t window);
QByteArray internAtom(QByteArrayView name);
QByteArray queryExtension(QByteArrayView name);
QByteArray setModifierMapping(uint8_t perModifier, QByteArrayView keycodes);
QByteArray getInputFocus();

// --- requests without a reply
// A 1 x 1 InputOnly, override-redirect window at (-10, -10): never seen, never
// managed, used as a check window and for selection traffic.
QByteArray createHelperWindow(uint32_t id, uint32_t parent, uint32_t eventMask);
QByteArray openFont(uint32_t font, QByteArrayView name);
// Black on white, the glyph as shape and the next glyph as mask.
QByteArray createGlyphCursor(uint32_t cursor, uint32_t font, uint16_t glyph);
QByteArray closeFont(uint32_t font);
QByteArray changeWindowEventMask(uint32_t window, uint32_t eventMask);
QByteArray changeWindowCursor(uint32_t window, uint32_t cursor);
QByteArray destroyWindow(uint32_t window);
QByteArray mapWindow(uint32_t window);
QByteArray unmapWindow(uint32_t window);
// One value per set bit in ascending bit order. Each value is clamped to what its
// field carries: x and y to 16-bit signed, width and height to 1...65535, the
// border to 0...65535, the stack mode to 0...4.
QByteArray configureWindow(uint32_t window, XConfigureMask mask, const QList<int64_t>& values);
// The values of the x, y, width, height and border bits of `mask`, in bit order.
QList<int64_t> geometryValues(const XGeometry& geometry, XConfigureMask mask);
// Replace mode. Format 8, 16 or 32; data beyond the last whole unit is not sent.
QByteArray changeProperty(uint32_t window, uint32_t property, uint32_t type, uint8_t format, QByteArrayView data);
QByteArray deleteProperty(uint32_t window, uint32_t property);
// `time` 0 is CurrentTime.
QByteArray setSelectionOwner(uint32_t owner, uint32_t selection, uint32_t time = 0);
QByteArray convertSelection(uint32_t requestor, uint32_t selection, uint32_t target, uint32_t property, uint32_t time);
// The event's first 32 bytes, zero-filled when shorter.
QByteArray sendEvent(uint32_t destination, uint32_t eventMask, QByteArrayView event);
QByteArray setInputFocus(uint32_t window, uint8_t revertTo);
QByteArray freePixmap(uint32_t pixmap);
QByteArray killClient(uint32_t resource);
// Whole keycodes only (at most 255); nothing at all (empty) when perKeycode is 0
// or fewer keysyms than one keycode's worth are given.
QByteArray changeKeyboardMapping(uint8_t firstKeycode, uint8_t perKeycode, const QList<uint32_t>& keysyms);

// A ClientMessage event body of format 32 with up to five data words.
QByteArray clientMessage(uint32_t window, uint32_t type, const QList<uint32_t>& data);

// --- replies
std::optional<XProperty> parseProperty(QByteArrayView reply);
XWindowAttributes parseWindowAttributes(QByteArrayView reply);
struct DepthGeometry {
    uint8_t depth = 0;
    XGeometry geometry;
    bool operator==(const DepthGeometry&) const = default;
};
DepthGeometry parseGeometry(QByteArrayView reply);
QList<uint32_t> parseQueryTree(QByteArrayView reply);
uint32_t parseInternAtom(QByteArrayView reply);
std::optional<XExtensionInfo> parseQueryExtension(QByteArrayView reply);
bool parseSetModifierMapping(QByteArrayView reply);

}  // namespace XCore
