/*
 * Turns one raw event packet into the XEvent variant. The sent bit is split off the code, a switch
 * picks the core event struct and reads its fields at fixed offsets, and codes it doesn't know are
 * then checked against the extension bases in XEventBases, with Other as the fallback. Once a
 * struct is built, its `synthetic` flag is set from the sent bit.
 */
#include "OVX11/Wire/XEvent.h"

#include "OVX11/Wire/XWire.h"

using namespace XBytes;
using namespace XEvents;

namespace {

// Reads x and y as signed and width, height and border as unsigned 16-bit values at at, at + 2, at
// + 4, at + 6 and at + 8.
XGeometry geometryAt(QByteArrayView p, qsizetype at)
{
    return XGeometry{i16(p, at), i16(p, at + 2), u16(p, at + 4), u16(p, at + 6), u16(p, at + 8)};
}

XEvent decodeFields(QByteArrayView p, uint8_t code, const XEventBases& bases)
{
    switch (code) {
    case 9:
        return FocusIn{u32(p, 4), u8(p, 8), u8(p, 1)};
    case 10:
        return FocusOut{u32(p, 4), u8(p, 8), u8(p, 1)};
    case 16:
        return CreateNotify{u32(p, 8), u32(p, 4), geometryAt(p, 12), u8(p, 22) != 0};
    case 17:
        return DestroyNotify{u32(p, 8)};
    case 18:
        return UnmapNotify{u32(p, 8), u32(p, 4)};
    case 19:
        return MapNotify{u32(p, 8), u8(p, 12) != 0};
    case 20:
        return MapRequest{u32(p, 8), u32(p, 4)};
    case 21:
        return ReparentNotify{u32(p, 8), u32(p, 12)};
    case 22:
        return ConfigureNotify{u32(p, 8), u32(p, 12), geometryAt(p, 16), u8(p, 26) != 0};
    case 23:
        return ConfigureRequest{u32(p, 8), u32(p, 12), u8(p, 1), geometryAt(p, 16), XConfigureMask{u16(p, 26)}};
    case 28:
        // The state byte is 1 when the property was deleted and 0 when it got a new value.
        return PropertyNotify{u32(p, 4), u32(p, 8), u32(p, 12), u8(p, 16) == 1};
    case 29:
        return SelectionClear{u32(p, 4), u32(p, 8), u32(p, 12)};
    case 30:
        return SelectionRequest{u32(p, 4), u32(p, 8), u32(p, 12), u32(p, 16), u32(p, 20), u32(p, 24)};
    case 31:
        return SelectionNotify{u32(p, 4), u32(p, 8), u32(p, 12), u32(p, 16), u32(p, 20)};
    case 33:
        return ClientMessage{
            u32(p, 4), u32(p, 8), u8(p, 1), {u32(p, 12), u32(p, 16), u32(p, 20), u32(p, 24), u32(p, 28)}};
    case 34:
        return MappingNotify{u8(p, 4), u8(p, 5), u8(p, 6)};
    default:
        break;
    }
    // Extension codes are tried only after the core switch. Each guard skips an extension whose
    // base is 0, meaning the server lacks it, so a packet code can never match an absent
    // extension.
    if (bases.damage && code == bases.damage)
        return DamageNotify{u32(p, 4), u32(p, 8), XRect{i16(p, 16), i16(p, 18), u16(p, 20), u16(p, 22)}};
    if (bases.xfixes && code == bases.xfixes)
        return XfixesSelectionNotify{u32(p, 8), u32(p, 12), u32(p, 16), u32(p, 20)};
    // The cursor event is the XFIXES base plus one: with base 87, code 87 decodes as a selection
    // event and 88 as a cursor event.
    if (bases.xfixes && code == uint8_t(bases.xfixes + 1))
        return XfixesCursorNotify{u32(p, 8), u32(p, 16)};
    if (bases.shape && code == bases.shape)
        return ShapeNotify{u32(p, 4), u8(p, 1), u8(p, 20) != 0};
    return Other{code};
}

}  // namespace

XEvent decodeXEvent(QByteArrayView p, const XEventBases& bases)
{
    // Bit 7 is masked off before choosing the struct: first byte 0x96 decodes as code 22,
    // ConfigureNotify, with `synthetic` true.
    XEvent event = decodeFields(p, u8(p, 0) & 0x7F, bases);
    const bool sent = (u8(p, 0) & 0x80) != 0;
    // Every alternative has a `synthetic` field, so this one generic lambda covers them all.
    std::visit([sent](auto& e) { e.synthetic = sent; }, event);
    return event;
}

bool isSynthetic(const XEvent& event)
{
    return std::visit([](const auto& e) { return e.synthetic; }, event);
}
