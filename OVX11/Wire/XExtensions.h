#pragma once

// The X extensions the window manager relies on (Composite, DAMAGE, XFIXES,
// XTEST) and those it uses when present (SHAPE for its event, XKEYBOARD to lock
// the keyboard group, BIG-REQUESTS for large requests, MIT-SHM to read window
// pixels through shared memory instead of the socket).

#include "OVPlatform/Core/OVError.h"
#include "OVX11/Wire/XEvent.h"
#include "OVX11/Wire/XTypes.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <cstdint>

class XConnection;

struct XExtensions {
    // Major opcodes the server assigned; 0 means absent (only xkb and shape can be).
    uint8_t composite = 0;
    uint8_t damage = 0;
    uint8_t xfixes = 0;
    uint8_t xtest = 0;
    uint8_t xkb = 0;
    uint8_t shape = 0;
    XEventBases events;
    uint8_t shm = 0;  // MIT-SHM; 0 when absent

    bool operator==(const XExtensions&) const = default;

    class MissingExtension : public OVError {
    public:
        explicit MissingExtension(const QString& name);
        QString name;
    };

    // Queries every extension, enables BIG-REQUESTS when offered and announces the
    // versions spoken; throws MissingExtension for the first required one absent,
    // or the connection's error. The connection must outlive the task.
    static QCoro::Task<XExtensions> negotiate(XConnection& connection);
};

// Pure encoders and decoders of the extension requests, checked byte for byte;
// XConnection wraps them.
namespace XExt {
QByteArray compositeQueryVersion(uint8_t composite);
QByteArray compositeRedirectSubwindows(uint8_t composite, uint32_t window);
QByteArray compositeNameWindowPixmap(uint8_t composite, uint32_t window, uint32_t pixmap);
QByteArray damageQueryVersion(uint8_t damage);
QByteArray damageCreate(uint8_t damage, uint32_t id, uint32_t drawable);
QByteArray damageDestroy(uint8_t damage, uint32_t id);
QByteArray damageSubtract(uint8_t damage, uint32_t id);
QByteArray xfixesQueryVersion(uint8_t xfixes);
QByteArray xfixesSelectSelectionInput(uint8_t xfixes, uint32_t window, uint32_t selection, uint32_t mask);
QByteArray xfixesSelectCursorInput(uint8_t xfixes, uint32_t window, uint32_t mask);
QByteArray xfixesSetCursorName(uint8_t xfixes, uint32_t cursor, QByteArrayView name);
QByteArray xfixesGetCursorImageAndName(uint8_t xfixes);
// Only motion (type 6) carries a position, clamped to 16 bits; other types send 0, 0.
QByteArray xtestFakeInput(uint8_t xtest, uint8_t type, uint8_t detail, int x, int y);
QByteArray bigRequestsEnable(uint8_t bigRequests);
QByteArray xkbUseExtension(uint8_t xkb);
// Empty when XKEYBOARD is absent (xkb 0): nothing is sent.
QByteArray xkbLockGroup(uint8_t xkb, uint8_t group);
// Asks for the core MappingNotify of every change of the keysyms and of the
// modifier map, which a client that uses XKEYBOARD otherwise does not get.
// Empty without XKEYBOARD.
QByteArray xkbSelectMapChanges(uint8_t xkb);

XCursorImage parseCursorImage(QByteArrayView reply);

// MIT-SHM: segments are SysV shared memory the server attaches by id.
QByteArray shmQueryVersion(uint8_t shm);
QByteArray shmAttach(uint8_t shm, uint32_t segment, uint32_t shmid, bool readOnly);
QByteArray shmDetach(uint8_t shm, uint32_t segment);
// ZPixmap, all planes, written at `offset` into the segment, rows packed at the
// rectangle's width (32-bit pixels need no padding).
QByteArray shmGetImage(uint8_t shm, uint32_t drawable, const XRect& rect, uint32_t segment, uint32_t offset);
}  // namespace XExt
