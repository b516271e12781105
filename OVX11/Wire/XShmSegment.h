#pragma once

// One SysV shared-memory segment that the X server attaches through MIT-SHM and
// writes images into, so window pixels cross from the server without passing
// through the socket. The segment is private (mode 0600) and marked for removal
// once the server has attached it, so it disappears with the last of the two
// attachments whatever way either side ends.
//
// Main-thread object. The connection must outlive it (or it is abandoned): the
// destructor sends the detach request (dropped silently once the connection is
// closed).

#include "OVX11/Wire/XExtensions.h"
#include "OVX11/Wire/XReply.h"
#include "OVX11/Wire/XTypes.h"

#include <QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>

class XConnection;

class XShmSegment {
public:
    // Large enough for a 4096 x 4096 window; larger windows are read over the socket.
    static constexpr qsizetype maxBytes = qsizetype(64) << 20;

    // A segment of `bytes` the server has processed the attach request for, or
    // null when the server offers no MIT-SHM, the size is out of range or the
    // system refuses the memory. A refusal by the server itself shows as a failed
    // image() reply.
    static QCoro::Task<std::unique_ptr<XShmSegment>> attach(XConnection& connection, XExtensions ext, qsizetype bytes);
    ~XShmSegment();
    XShmSegment(const XShmSegment&) = delete;
    XShmSegment& operator=(const XShmSegment&) = delete;

    qsizetype size() const { return m_size; }
    const uchar* data() const { return m_data; }

    // Asks for `rect` of `drawable` at `offset` bytes into the segment, rows packed
    // at the rectangle's width. The pixels are there once the reply has arrived.
    // Nothing is asked (nullopt) when the rectangle does not fit there.
    std::optional<XReply> image(uint32_t drawable, const XRect& rect, qsizetype offset);
    // Whether `rect` fits at `offset`.
    bool fits(const XRect& rect, qsizetype offset) const;
    // Forgets the server's side without asking it to detach, for an owner that can
    // no longer count on the connection; the server detaches when the client
    // connection ends.
    void abandon();

private:
    XShmSegment(XConnection& connection, uint8_t opcode, int shmid, uchar* data, qsizetype size);

    XConnection& m_connection;
    const uint8_t m_opcode;
    const int m_shmid;
    uchar* const m_data;
    const qsizetype m_size;
    uint32_t m_segment = 0;  // the server's id for it
};
