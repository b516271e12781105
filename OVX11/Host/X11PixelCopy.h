#pragma once

// Copies rectangles of one X window's Composite pixmap into its surface: through
// MIT-SHM, into a shared segment of the window's own as large as the window,
// where the server offers it, and with GetImage over the socket otherwise. The
// requests of a round are pipelined: all of them go out before the first reply
// is awaited. A server that will not fill the segment sends the window over the
// socket from then on.
//
// GUI-thread object, one per shown window. The connection must stay open while
// `owner` lives; release() gives the segment up before the connection closes.
// The object must outlive the tasks it starts.

#include "OVX11/Wire/XExtensions.h"
#include "OVX11/Wire/XReply.h"
#include "OVX11/Wire/XTypes.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <memory>

class X11SurfaceView;
class XConnection;
class XShmSegment;

class X11PixelCopy {
public:
    // One round's reads, in the order they were sent.
    struct Round {
        // What was read: over the socket large rectangles go as bands; rectangles
        // that would overflow the segment are read as their bounding box.
        QList<XRect> rects;
        bool shared = false;        // through the segment
        bool complete = false;      // every reply arrived
        QList<qsizetype> offsets;   // shared: where each rectangle lies in the segment
        QList<QByteArray> answers;  // over the socket: each GetImage reply
    };

    X11PixelCopy(XConnection& connection, QObject* owner);
    ~X11PixelCopy();
    X11PixelCopy(const X11PixelCopy&) = delete;
    X11PixelCopy& operator=(const X11PixelCopy&) = delete;

    // Attaches a segment of windowBytes when shared memory is wanted, the server
    // offers it, has not refused it before, and the segment there is smaller.
    // Answers false when the owner went while the server attached it: the
    // connection may have gone with it, so the caller stops at once.
    QCoro::Task<bool> prepare(XExtensions ext, qsizetype windowBytes, bool usesSharedMemory);
    // Sends the reads of `rects` of `pixmap` and awaits their replies; once it
    // waits it touches nothing but the round, so the owner may go meanwhile.
    QCoro::Task<Round> read(uint32_t pixmap, QList<XRect> rects, qsizetype windowBytes, bool usesSharedMemory);
    // A shared round that did not complete: the server would not fill the segment,
    // so every later round goes over the socket.
    void refuseSegment();
    // Copies a complete round into the surface; answers how many pixels it copied.
    long long blit(const Round& round, X11SurfaceView& surface);

    // Whether the last round copied came through shared memory.
    bool lastRoundWasShared() const { return m_lastShared; }
    // Gives the segment up at once (its window or the host goes).
    void release();

private:
    XConnection& m_connection;
    QPointer<QObject> m_owner;
    std::unique_ptr<XShmSegment> m_shm;
    bool m_shmRefused = false;  // no segment to be had, or the server would not fill it
    bool m_lastShared = false;
};
