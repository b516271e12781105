#pragma once

// Decoded X events: the core events a window manager and selection owner need,
// the DAMAGE, XFIXES and SHAPE events located through their negotiated first
// event codes, and a catch-all. Decoding never fails: a field past the end of the
// packet reads as 0 or false.
//
// Every event says whether a client sent it (SendEvent sets bit 7 of its code):
// any client may send any event, with any fields, to the root or to anyone's
// window, so only events with `synthetic` false tell what the server did.

#include "OVX11/Wire/XTypes.h"

#include <QByteArrayView>

#include <array>
#include <cstdint>
#include <variant>

// The first event code of each extension; 0 when the server lacks it.
struct XEventBases {
    uint8_t damage = 0;
    uint8_t xfixes = 0;
    uint8_t shape = 0;
    bool operator==(const XEventBases&) const = default;
};

namespace XEvents {

struct CreateNotify {
    uint32_t window = 0, parent = 0;
    XGeometry geometry;
    bool overrideRedirect = false;
    bool synthetic = false;
    bool operator==(const CreateNotify&) const = default;
};
struct DestroyNotify {
    uint32_t window = 0;
    bool synthetic = false;
    bool operator==(const DestroyNotify&) const = default;
};
struct UnmapNotify {
    uint32_t window = 0, event = 0;  // event: the window it was reported to
    bool synthetic = false;
    bool operator==(const UnmapNotify&) const = default;
};
struct MapNotify {
    uint32_t window = 0;
    bool overrideRedirect = false;
    bool synthetic = false;
    bool operator==(const MapNotify&) const = default;
};
struct MapRequest {
    uint32_t window = 0, parent = 0;
    bool synthetic = false;
    bool operator==(const MapRequest&) const = default;
};
struct ReparentNotify {
    uint32_t window = 0, parent = 0;
    bool synthetic = false;
    bool operator==(const ReparentNotify&) const = default;
};
struct ConfigureNotify {
    uint32_t window = 0, aboveSibling = 0;
    XGeometry geometry;
    bool overrideRedirect = false;
    bool synthetic = false;
    bool operator==(const ConfigureNotify&) const = default;
};
struct ConfigureRequest {
    uint32_t window = 0, sibling = 0;
    uint8_t stackMode = 0;
    XGeometry geometry;
    XConfigureMask mask;
    bool synthetic = false;
    bool operator==(const ConfigureRequest&) const = default;
};
struct PropertyNotify {
    uint32_t window = 0, atom = 0, time = 0;
    bool deleted = false;
    bool synthetic = false;
    bool operator==(const PropertyNotify&) const = default;
};
struct SelectionClear {
    uint32_t time = 0, owner = 0, selection = 0;
    bool synthetic = false;
    bool operator==(const SelectionClear&) const = default;
};
struct SelectionRequest {
    uint32_t time = 0, owner = 0, requestor = 0, selection = 0, target = 0, property = 0;
    bool synthetic = false;
    bool operator==(const SelectionRequest&) const = default;
};
struct SelectionNotify {
    uint32_t time = 0, requestor = 0, selection = 0, target = 0, property = 0;
    bool synthetic = false;
    bool operator==(const SelectionNotify&) const = default;
};
struct ClientMessage {
    uint32_t window = 0, type = 0;
    uint8_t format = 0;
    std::array<uint32_t, 5> data{};  // always five words, whatever the format
    bool synthetic = false;
    bool operator==(const ClientMessage&) const = default;
};
struct FocusIn {
    uint32_t window = 0;
    uint8_t mode = 0, detail = 0;
    bool synthetic = false;
    bool operator==(const FocusIn&) const = default;
};
struct FocusOut {
    uint32_t window = 0;
    uint8_t mode = 0, detail = 0;
    bool synthetic = false;
    bool operator==(const FocusOut&) const = default;
};
struct DamageNotify {
    uint32_t drawable = 0, damage = 0;
    XRect area;  // relative to the drawable
    bool synthetic = false;
    bool operator==(const DamageNotify&) const = default;
};
struct XfixesSelectionNotify {
    uint32_t owner = 0, selection = 0, time = 0;
    uint32_t selectionTime = 0;  // the selection's last-change time, as a later SetSelectionOwner must name it
    bool synthetic = false;
    bool operator==(const XfixesSelectionNotify&) const = default;
};
struct XfixesCursorNotify {
    uint32_t serial = 0, name = 0;
    bool synthetic = false;
    bool operator==(const XfixesCursorNotify&) const = default;
};
struct ShapeNotify {
    uint32_t window = 0;
    uint8_t kind = 0;
    bool shaped = false;
    bool synthetic = false;
    bool operator==(const ShapeNotify&) const = default;
};
struct Other {
    uint8_t code = 0;  // bit 7 cleared
    bool synthetic = false;
    bool operator==(const Other&) const = default;
};
// Which map changed: 0 the modifier map, 1 the keyboard map (keycodes
// firstKeycode and the count after it), 2 the pointer's buttons.
struct MappingNotify {
    uint8_t request = 0, firstKeycode = 0, count = 0;
    bool synthetic = false;
    bool operator==(const MappingNotify&) const = default;
};

}  // namespace XEvents

using XEvent = std::variant<XEvents::CreateNotify, XEvents::DestroyNotify, XEvents::UnmapNotify, XEvents::MapNotify,
                            XEvents::MapRequest, XEvents::ReparentNotify, XEvents::ConfigureNotify,
                            XEvents::ConfigureRequest, XEvents::PropertyNotify, XEvents::SelectionClear,
                            XEvents::SelectionRequest, XEvents::SelectionNotify, XEvents::ClientMessage,
                            XEvents::FocusIn, XEvents::FocusOut, XEvents::DamageNotify, XEvents::XfixesSelectionNotify,
                            XEvents::XfixesCursorNotify, XEvents::ShapeNotify, XEvents::Other, XEvents::MappingNotify>;

XEvent decodeXEvent(QByteArrayView packet, const XEventBases& bases);
// Whether a client sent the event rather than the server.
bool isSynthetic(const XEvent& event);
