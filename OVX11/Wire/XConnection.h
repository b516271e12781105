#pragma once

// The system's own X11 client connection over the server's Unix socket.
//
// Requests are numbered with the server's wrapping 16-bit sequence as they are
// queued, and written in batches, one sendmsg per batch. Requests without a reply
// wake a writer thread, which writes everything queued by then; a request with a
// reply stays queued until its caller waits or awaits (or the queue grows large),
// and that caller then writes the whole queue itself when no write is in progress
// (without ever blocking on a full socket), so a pipeline of requests costs one
// write, as with libxcb. A reader thread matches replies and errors to
// their waiters by sequence number and hands everything else to the event stream;
// a caller blocked in XReply::wait() reads the socket itself while the reader is
// idle, which spares a round trip one thread hand-off. Such a caller takes the
// socket out of the reader thread's epoll set before it writes, so its replies
// wake only the thread that waits for them; the reader stays aside while callers
// keep reading and comes back when a reply is awaited, when the stream ends, or
// within two short intervals after the last caller read.
//
// Closing (close(), end of stream, a failed write, destruction) is final: waiters
// fail with XConnectionError::closed(), later sends are dropped, later replies
// fail at once, and the event stream finishes.

#include "OVX11/Wire/XErrors.h"
#include "OVX11/Wire/XEventStream.h"
#include "OVX11/Wire/XReply.h"
#include "OVX11/Wire/XTypes.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <deque>
#include <thread>
#include <unordered_map>
#include <vector>

class XRequest;
struct XExtensions;

class XConnection : private XReplyPump {
public:
    // Connects and completes the set-up with an MIT-MAGIC-COOKIE-1 cookie. Throws
    // XConnectionError (connectFailed or setupRefused).
    XConnection(const QString& socketPath, QByteArrayView cookie);
    ~XConnection();

    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    const XSetup& setup() const { return m_setup; }
    // Raw event packets (32 bytes, or more for a GenericEvent); bit 7 of byte 0
    // marks a synthetic event. Shared so a consumer may outlive the connection.
    std::shared_ptr<XEventStream> events() const { return m_events; }

    // Queues a finished request without a reply. Dropped silently when closed.
    void send(QByteArray request);
    void send(XRequest& request);
    // Queues a finished request that has a reply and returns its pending answer.
    XReply reply(QByteArray request);

    // A fresh resource id. When the id range handed out at set-up is used up, asks
    // the server for a free range (XC-MISC); when there is none, closes the
    // connection and throws XConnectionError::outOfResourceIDs().
    uint32_t allocateID();

    void close();
    bool isClosed() const;

    // Receives X errors that nobody waits for, on the reader thread. Unset, they
    // are dropped: the window manager relies on the events that follow instead.
    void setAsyncErrorHandler(std::function<void(const XProtocolError&)> handler);

    // The number of the last queued request.
    uint16_t sequence() const;

    // --- core requests (encoders live in XCoreRequests.h)
    QCoro::Task<std::optional<XProperty>> property(uint32_t window, uint32_t property, bool deleteAfter, int maxBytes);
    // The whole GetImage reply: pixel data from byte 32 on.
    QCoro::Task<QByteArray> image(uint32_t drawable, XRect rect);
    QCoro::Task<XWindowAttributes> windowAttributes(uint32_t window);
    struct DepthAndGeometry {
        uint8_t depth = 0;
        XGeometry geometry;
    };
    QCoro::Task<DepthAndGeometry> geometry(uint32_t drawable);
    QCoro::Task<QList<uint32_t>> queryTree(uint32_t window);
    QCoro::Task<uint32_t> internAtom(QString name);
    QCoro::Task<std::optional<XExtensionInfo>> queryExtension(QString name);
    QCoro::Task<bool> setModifierMapping(uint8_t perModifier, QByteArray keycodes);
    // The window with the input focus: 0 for None, 1 for PointerRoot.
    QCoro::Task<uint32_t> inputFocus();
    // The barrier: once it returns, every earlier request has been processed and
    // any error it caused has been handled.
    QCoro::Task<void> sync();

    uint32_t createHelperWindow(uint32_t parent, uint32_t eventMask);
    uint32_t createFontCursor(uint16_t glyph);
    void changeWindowEventMask(uint32_t window, uint32_t eventMask);
    void changeWindowCursor(uint32_t window, uint32_t cursor);
    void destroyWindow(uint32_t window);
    void mapWindow(uint32_t window);
    void unmapWindow(uint32_t window);
    void configureWindow(uint32_t window, XConfigureMask mask, const QList<int64_t>& values);
    void changeProperty(uint32_t window, uint32_t property, uint32_t type, uint8_t format, QByteArrayView data);
    void deleteProperty(uint32_t window, uint32_t property);
    // `time` 0 is CurrentTime.
    void setSelectionOwner(uint32_t owner, uint32_t selection, uint32_t time = 0);
    void convertSelection(uint32_t requestor, uint32_t selection, uint32_t target, uint32_t property, uint32_t time);
    void sendEvent(uint32_t destination, uint32_t eventMask, QByteArrayView event);
    void setInputFocus(uint32_t window, uint8_t revertTo);
    void freePixmap(uint32_t pixmap);
    void killClient(uint32_t resource);
    void changeKeyboardMapping(uint8_t firstKeycode, uint8_t perKeycode, const QList<uint32_t>& keysyms);

    // --- extension requests (XExtensions.cpp)
    void compositeRedirectSubwindows(const XExtensions& ext, uint32_t window);
    uint32_t compositeNameWindowPixmap(const XExtensions& ext, uint32_t window);
    uint32_t damageCreate(const XExtensions& ext, uint32_t drawable);
    void damageDestroy(const XExtensions& ext, uint32_t damage);
    void damageSubtract(const XExtensions& ext, uint32_t damage);
    void xfixesSelectSelectionInput(const XExtensions& ext, uint32_t window, uint32_t selection, uint32_t mask);
    void xfixesSelectCursorInput(const XExtensions& ext, uint32_t window, uint32_t mask);
    void xfixesSetCursorName(const XExtensions& ext, uint32_t cursor, QString name);
    QCoro::Task<XCursorImage> xfixesCursorImage(XExtensions ext);
    void xtestFakeInput(const XExtensions& ext, uint8_t type, uint8_t detail, int x, int y);
    void xkbLockGroup(const XExtensions& ext, uint8_t group);
    void xkbSelectMapChanges(const XExtensions& ext);

private:
    static XSetup handshake(int fd, QByteArrayView cookie);
    void readLoop();
    void flushQueued();
    void handToReader() override;
    void pumpUntilSettled(const XReplySlot& slot) override;
    enum class ReadResult { Data, Empty, Closed };
    ReadResult readAndDispatch(bool block);
    void watchSocket(bool enabled);
    void stepAsideLocked();
    void comeBackLocked();
    void comeBackIfCallersLeft();
    void comeBackIfWanted();
    void bringReaderBack();
    void releaseRead(std::unique_lock<std::mutex>& reading);
    void dispatch(QByteArray packet);
    void writeLoop();
    void flushInline();
    bool enqueueLocked(QByteArray&& bytes);
    void failWrite();
    XReplySlotRef takeWaiterLocked(uint16_t sequence);
    void deliverReplyRun();
    bool dropOrphanLocked(uint16_t sequence);
    void deliverError(uint16_t sequence, const XProtocolError& error);
    void endOfStream();
    uint32_t allocateFromNewRange();

    XSetup m_setup;
    int m_fd = -1;
    std::shared_ptr<XEventStream> m_events = std::make_shared<XEventStream>();

    mutable std::mutex m_lock;  // never held during I/O or while settling a waiter
    std::condition_variable m_writerWake;
    uint16_t m_sequence = 0;
    // Waiters in the order of their requests, which is the order their answers
    // arrive in: the answer looked for is almost always at the front.
    struct Waiter {
        uint16_t sequence;
        XReplySlotRef slot;
    };
    std::deque<Waiter> m_waiting;
    std::shared_ptr<XReplySlotPool> m_slots = std::make_shared<XReplySlotPool>();
    // Replies still due to waiters that were failed because a newer request took
    // their sequence number: they are dropped when they arrive.
    std::unordered_map<uint16_t, int> m_orphans;
    std::vector<QByteArray> m_outbox;  // queued requests, each written as it stands
    qsizetype m_outboxBytes = 0;
    bool m_flushScheduled = false;  // some thread owns writing the outbox
    bool m_writerTurn = false;      // the writer thread is to take over writing
    bool m_closed = false;
    bool m_stopping = false;
    std::function<void(const XProtocolError&)> m_onAsyncError;

    // Resource ids: the set-up range first, then ranges from XC-MISC. Guarded by
    // m_idLock, which may be held across the XC-MISC round trip.
    std::mutex m_idLock;
    uint32_t m_idIncrement = 1;
    uint64_t m_idNext = 0;  // next id value (before OR-ing the base)
    uint64_t m_idLast = 0;  // last usable id value of the current range
    bool m_idFromServerRange = false;
    uint8_t m_xcMiscOpcode = 0;
    bool m_xcMiscQueried = false;

    // Reading: the reader thread, or a caller blocked on its reply while the
    // reader is idle, holds m_readMutex while it reads and dispatches packets.
    // A caller holding it switches the reader's socket interest off (the reader
    // steps aside); the reader switches it back on once callers stopped reading
    // for an interval, and at once when a reply is awaited.
    std::mutex m_readMutex;
    // Tags of the reader's epoll entries.
    static constexpr uint32_t kSocketTag = 0;
    static constexpr uint32_t kWakeTag = 1;
    int m_epoll = -1;
    int m_wakeFd = -1;
    bool m_readerWatching = true;             // guarded by m_readMutex
    std::atomic<bool> m_readerAside{false};   // !m_readerWatching, for lock-free looks
    std::atomic<bool> m_callerRead{false};    // a caller read since the reader last looked
    std::atomic<bool> m_readerWanted{false};  // an awaited reply needs the reader back
    QByteArray m_partial;                     // bytes of a packet not yet complete
    // Consecutive replies of one read, delivered together (reading side only).
    struct PendingReply {
        uint16_t sequence;
        QByteArray packet;
        XReplySlotRef waiter = {};
    };
    std::vector<PendingReply> m_replyRun;
    std::atomic<bool> m_streamEnded{false};
    std::atomic<bool> m_readerHoldsRead{false};

    std::thread m_reader;
    std::thread m_writer;
};
