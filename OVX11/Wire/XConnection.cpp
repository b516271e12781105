#include "OVX11/Wire/XConnection.h"

#include "OVX11/Wire/XCoreRequests.h"
#include "OVX11/Wire/XWire.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The largest reply or generic event accepted. Big enough for a GetImage of an
// 8K screen; a larger length can only come from a broken or hostile peer and
// would otherwise turn into an allocation of up to 16 GiB.
constexpr uint64_t kMaxPacketBytes = uint64_t(256) << 20;

// The read buffer is kept between reads up to this capacity.
constexpr qsizetype kKeptReadBuffer = 64 * 1024;

QString systemMessage(int error)
{
    char buffer[256];
    // GNU strerror_r returns the message, which may or may not live in buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return QString::fromLocal8Bit(text);
}

bool readExactly(int fd, char* into, qsizetype count)
{
    qsizetype done = 0;
    while (done < count) {
        const ssize_t n = ::recv(fd, into + done, size_t(count - done), 0);
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

bool writeAll(int fd, const char* data, qsizetype count)
{
    qsizetype done = 0;
    while (done < count) {
        const ssize_t n = ::send(fd, data + done, size_t(count - done), MSG_NOSIGNAL);
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

XConnection::XConnection(const QString& socketPath, QByteArrayView cookie)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw XConnectionError::connectFailed(systemMessage(errno));

    const QByteArray path = socketPath.toUtf8();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() > 103) {
        ::close(fd);
        throw XConnectionError::connectFailed(QStringLiteral("socket path is too long"));
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        const int error = errno;
        ::close(fd);
        throw XConnectionError::connectFailed(systemMessage(error));
    }

    try {
        m_setup = handshake(fd, cookie);
    } catch (...) {
        ::close(fd);
        throw;
    }
    // The reader thread waits here rather than in poll() so that a caller
    // reading for itself can switch the reader's interest off (watchSocket).
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event interest{};
    interest.events = EPOLLIN;
    if (epoll < 0 || ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &interest) < 0) {
        const int error = errno;
        if (epoll >= 0)
            ::close(epoll);
        ::close(fd);
        throw XConnectionError::connectFailed(systemMessage(error));
    }
    m_epoll = epoll;
    m_fd = fd;

    const uint32_t mask = m_setup.resourceIDMask;
    m_idIncrement = mask ? (mask & (~mask + 1)) : 1;
    m_idNext = m_idIncrement;
    m_idLast = mask;  // an empty range when the mask is 0

    m_reader = std::thread([this] {
        pthread_setname_np(pthread_self(), "orv-x11-reader");
        readLoop();
    });
    m_writer = std::thread([this] {
        pthread_setname_np(pthread_self(), "orv-x11-writer");
        writeLoop();
    });
}

XConnection::~XConnection()
{
    close();
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_writerWake.notify_all();
    m_writer.join();
    m_reader.join();
    // Closed only once both threads are gone, so no thread can touch a reused
    // descriptor number.
    ::close(m_epoll);
    ::close(m_fd);
}

XSetup XConnection::handshake(int fd, QByteArrayView cookie)
{
    static constexpr char kScheme[] = "MIT-MAGIC-COOKIE-1";
    ByteWriter w;
    w.u8('l');
    w.u8(0);
    w.u16(11);
    w.u16(0);
    w.u16(18);
    w.u16(uint16_t(cookie.size()));
    w.zeros(2);
    w.append(QByteArrayView(kScheme, 18));
    w.zeros(2);
    w.append(cookie);
    w.zeros((4 - cookie.size() % 4) % 4);

    const ssize_t sent = ::send(fd, w.bytes.constData(), size_t(w.bytes.size()), MSG_NOSIGNAL);
    if (sent < 0)
        throw XConnectionError::connectFailed(systemMessage(errno));
    if (sent != w.bytes.size())
        throw XConnectionError::connectFailed(QStringLiteral("short write"));

    QByteArray head(8, Qt::Uninitialized);
    if (!readExactly(fd, head.data(), 8))
        throw XConnectionError::connectFailed(QStringLiteral("no setup reply"));
    QByteArray data(4 * qsizetype(XBytes::u16(head, 6)), Qt::Uninitialized);
    if (!readExactly(fd, data.data(), data.size()))
        throw XConnectionError::connectFailed(QStringLiteral("no setup reply"));

    if (XBytes::u8(head, 0) != 1) {
        QString reason = QString::fromUtf8(XBytes::slice(data, 0, XBytes::u8(head, 1)));
        if (reason.isEmpty())
            reason = QStringLiteral("authentication failed");
        throw XConnectionError::setupRefused(reason);
    }

    XSetup setup;
    setup.resourceIDBase = XBytes::u32(data, 4);
    setup.resourceIDMask = XBytes::u32(data, 8);
    const qsizetype vendorLength = XBytes::u16(data, 16);
    const qsizetype formats = XBytes::u8(data, 21);
    setup.minKeycode = XBytes::u8(data, 26);
    setup.maxKeycode = XBytes::u8(data, 27);
    const qsizetype screen = 32 + (vendorLength + 3) / 4 * 4 + 8 * formats;
    setup.root = XBytes::u32(data, screen);
    setup.width = XBytes::u16(data, screen + 20);
    setup.height = XBytes::u16(data, screen + 22);
    setup.rootVisual = XBytes::u32(data, screen + 32);
    setup.rootDepth = XBytes::u8(data, screen + 38);
    const int depths = XBytes::u8(data, screen + 39);
    qsizetype at = screen + 40;
    for (int d = 0; d < depths && at < data.size(); ++d) {
        const uint8_t depth = XBytes::u8(data, at);
        const qsizetype visuals = XBytes::u16(data, at + 2);
        at += 8;
        for (qsizetype v = 0; v < visuals; ++v, at += 24) {
            if (depth == 32 && at + 4 <= data.size())
                setup.argbVisuals.insert(XBytes::u32(data, at));
        }
    }
    return setup;
}

// ---------------------------------------------------------------- queueing

bool XConnection::enqueueLocked(QByteArray&& bytes)
{
    if (m_closed)
        return false;
    ++m_sequence;  // wraps at 16 bits, as the server counts
    if (m_outbox.isEmpty())
        m_outbox = std::move(bytes);
    else
        m_outbox.append(bytes);
    return true;
}

void XConnection::send(QByteArray request)
{
    if (request.isEmpty())
        return;
    bool wake = false;
    {
        std::lock_guard lock(m_lock);
        if (!enqueueLocked(std::move(request)))
            return;
        if (!m_flushScheduled) {
            m_flushScheduled = true;
            m_writerTurn = true;
            wake = true;
        }
    }
    if (wake)
        m_writerWake.notify_one();
}

void XConnection::send(XRequest& request)
{
    send(request.finish());
}

XReply XConnection::reply(QByteArray request)
{
    auto slot = std::make_shared<XReplySlot>(static_cast<XReplyPump*>(this));
    std::shared_ptr<XReplySlot> displaced;
    bool flushHere = false;
    {
        std::lock_guard lock(m_lock);
        if (request.isEmpty() || !enqueueLocked(std::move(request))) {
            slot->fail(std::make_exception_ptr(XConnectionError::closed()));
            return XReply(slot);
        }
        // Queued and registered in one critical section: the reader cannot see
        // the reply before its waiter exists.
        auto [it, inserted] = m_waiting.try_emplace(m_sequence, slot);
        if (!inserted) {
            // 65536 requests later the number comes round again while the older
            // reply is still due. The older waiter fails; its reply, which
            // arrives first, is dropped so the newer one gets its own.
            displaced = std::exchange(it->second, slot);
            ++m_orphans[m_sequence];
        }
        if (!m_flushScheduled) {
            m_flushScheduled = true;
            flushHere = true;
        }
    }
    if (displaced)
        displaced->fail(std::make_exception_ptr(XConnectionError::replyLost()));
    if (flushHere)
        flushInline();
    return XReply(slot);
}

void XConnection::flushInline()
{
    for (;;) {
        QByteArray pending;
        {
            std::lock_guard lock(m_lock);
            pending = std::exchange(m_outbox, {});
            if (pending.isEmpty()) {
                m_flushScheduled = false;
                return;
            }
        }
        qsizetype done = 0;
        while (done < pending.size()) {
            const ssize_t n = ::send(m_fd, pending.constData() + done, size_t(pending.size() - done),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += n;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            } else {
                {
                    std::lock_guard lock(m_lock);
                    m_flushScheduled = false;
                }
                failWrite();
                return;
            }
        }
        if (done < pending.size()) {
            // The socket is full: the caller never blocks, the writer thread
            // finishes the job, ahead of anything queued meanwhile.
            {
                std::lock_guard lock(m_lock);
                m_outbox.prepend(pending.constData() + done, pending.size() - done);
                m_writerTurn = true;
            }
            m_writerWake.notify_one();
            return;
        }
    }
}

void XConnection::writeLoop()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        m_writerWake.wait(lock, [this] { return m_writerTurn || m_stopping; });
        if (m_writerTurn) {
            m_writerTurn = false;
            for (;;) {
                QByteArray pending = std::exchange(m_outbox, {});
                if (pending.isEmpty()) {
                    m_flushScheduled = false;
                    break;
                }
                lock.unlock();
                const bool written = writeAll(m_fd, pending.constData(), pending.size());
                lock.lock();
                if (!written) {
                    m_flushScheduled = false;
                    m_outbox.clear();
                    lock.unlock();
                    failWrite();
                    lock.lock();
                    break;
                }
            }
        }
        if (m_stopping)
            return;
    }
}

void XConnection::failWrite()
{
    close();
}

void XConnection::close()
{
    std::lock_guard lock(m_lock);
    if (m_closed)
        return;
    m_closed = true;
    m_outbox.clear();
    // The reader meets the end of the stream and fails every waiter.
    ::shutdown(m_fd, SHUT_RDWR);
}

bool XConnection::isClosed() const
{
    std::lock_guard lock(m_lock);
    return m_closed;
}

uint16_t XConnection::sequence() const
{
    std::lock_guard lock(m_lock);
    return m_sequence;
}

void XConnection::setAsyncErrorHandler(std::function<void(const XProtocolError&)> handler)
{
    std::lock_guard lock(m_lock);
    m_onAsyncError = std::move(handler);
}

// ---------------------------------------------------------------- reading

void XConnection::readLoop()
{
    for (;;) {
        epoll_event ready{};
        const int n = ::epoll_wait(m_epoll, &ready, 1, -1);
        if (n < 0 && errno != EINTR)
            break;
        if (n <= 0)
            continue;
        std::lock_guard reading(m_readMutex);
        m_readerHoldsRead.store(true);
        const bool open = !m_streamEnded.load() && readAndDispatch(false);
        m_readerHoldsRead.store(false);
        if (!open)
            break;
    }
    endOfStream();
}

void XConnection::watchSocket(bool enabled)
{
    // Level-triggered: switching it back on reports bytes that are already
    // waiting, so nothing that arrived meanwhile goes unnoticed. Hang-ups are
    // reported even while it is off, which only costs the reader a look at a
    // closed stream.
    epoll_event interest{};
    interest.events = enabled ? uint32_t(EPOLLIN) : 0u;
    ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, m_fd, &interest);
}

void XConnection::pumpUntilSettled(const XReplySlot& slot)
{
    // Read for ourselves while nobody else does: the reply then reaches this
    // thread straight from the socket, as in a single-threaded client. When the
    // reader thread (or another waiter) is reading, it settles the slot instead.
    while (!slot.isDone()) {
        std::unique_lock reading(m_readMutex, std::try_to_lock);
        if (!reading.owns_lock()) {
            // The reader thread never blocks while it holds the lock: wait for
            // it. Another waiter may block in recv: let it settle us instead.
            if (!m_readerHoldsRead.load())
                return;
            reading.lock();
        }
        if (m_streamEnded.load())
            return;
        if (slot.isDone())
            return;
        // The reader thread need not wake for what this thread reads; the
        // interest is armed again before the lock is given up.
        watchSocket(false);
        bool open = true;
        do {
            open = readAndDispatch(true);
        } while (open && !slot.isDone());
        watchSocket(true);
        if (!open) {
            endOfStream();
            return;
        }
    }
}

bool XConnection::readAndDispatch(bool block)
{
    qsizetype want = 4096;
    if (m_partial.size() >= 32) {
        const uint8_t kind = uint8_t(m_partial[0]);
        if (kind == 1 || kind == 35) {
            const uint64_t extra = 4 * uint64_t(XBytes::u32(m_partial, 4));
            if (extra > kMaxPacketBytes)
                return false;  // no way to stay in step with such a peer
            want = std::max<qsizetype>(want, 32 + qsizetype(extra) - m_partial.size());
        }
    }
    const qsizetype had = m_partial.size();
    m_partial.resize(had + want);
    ssize_t n;
    do {
        n = ::recv(m_fd, m_partial.data() + had, size_t(want), block ? 0 : MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        m_partial.resize(had);
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    m_partial.resize(had + n);

    qsizetype at = 0;
    while (m_partial.size() - at >= 32) {
        const uint8_t kind = uint8_t(m_partial[at]);
        uint64_t length = 32;
        if (kind == 1 || kind == 35) {
            const uint64_t extra = 4 * uint64_t(XBytes::u32(m_partial, at + 4));
            if (extra > kMaxPacketBytes)
                return false;
            length += extra;
        }
        if (uint64_t(m_partial.size() - at) < length)
            break;
        dispatch(m_partial.mid(at, qsizetype(length)));
        at += qsizetype(length);
    }
    if (at == m_partial.size()) {
        // Keeps an ordinary buffer for the next read instead of allocating one
        // per packet; a huge one (a big image) is given back.
        if (m_partial.capacity() > kKeptReadBuffer)
            m_partial = QByteArray();
        else
            m_partial.truncate(0);
    } else if (at > 0) {
        m_partial.remove(0, at);
    }
    return true;
}

void XConnection::dispatch(QByteArray packet)
{
    const uint8_t kind = uint8_t(packet[0]);
    const uint16_t sequence = XBytes::u16(packet, 2);
    if (kind == 1) {
        deliverReply(sequence, std::move(packet));
    } else if (kind == 0) {
        deliverError(sequence, XProtocolError(XBytes::u8(packet, 1), XBytes::u8(packet, 10), XBytes::u16(packet, 8),
                                              XBytes::u32(packet, 4)));
    } else {
        m_events->push(std::move(packet));  // synthetic events keep bit 7
    }
}

void XConnection::deliverReply(uint16_t sequence, QByteArray packet)
{
    std::shared_ptr<XReplySlot> waiter;
    {
        std::lock_guard lock(m_lock);
        if (auto orphan = m_orphans.find(sequence); orphan != m_orphans.end()) {
            if (--orphan->second == 0)
                m_orphans.erase(orphan);
            return;
        }
        auto it = m_waiting.find(sequence);
        if (it == m_waiting.end())
            return;
        waiter = std::move(it->second);
        m_waiting.erase(it);
    }
    waiter->resolve(std::move(packet));
}

void XConnection::deliverError(uint16_t sequence, const XProtocolError& error)
{
    std::shared_ptr<XReplySlot> waiter;
    std::function<void(const XProtocolError&)> handler;
    {
        std::lock_guard lock(m_lock);
        if (auto orphan = m_orphans.find(sequence); orphan != m_orphans.end()) {
            if (--orphan->second == 0)
                m_orphans.erase(orphan);
            return;
        }
        auto it = m_waiting.find(sequence);
        if (it != m_waiting.end()) {
            waiter = std::move(it->second);
            m_waiting.erase(it);
        } else {
            handler = m_onAsyncError;
        }
    }
    if (waiter)
        waiter->fail(std::make_exception_ptr(error));
    else if (handler)
        handler(error);
}

void XConnection::endOfStream()
{
    if (m_streamEnded.exchange(true))
        return;
    std::unordered_map<uint16_t, std::shared_ptr<XReplySlot>> waiting;
    {
        std::lock_guard lock(m_lock);
        if (!m_closed) {
            m_closed = true;
            m_outbox.clear();
            ::shutdown(m_fd, SHUT_RDWR);
        }
        waiting.swap(m_waiting);
        m_orphans.clear();
    }
    const auto closed = std::make_exception_ptr(XConnectionError::closed());
    for (auto& [sequence, waiter] : waiting)
        waiter->fail(closed);
    m_events->finish();
}

// ---------------------------------------------------------------- resource ids

uint32_t XConnection::allocateID()
{
    std::lock_guard ids(m_idLock);
    if (isClosed())
        throw XConnectionError::closed();
    if (m_idNext <= m_idLast) {
        const uint64_t value = m_idNext;
        m_idNext += m_idIncrement;
        return m_idFromServerRange ? uint32_t(value) : (m_setup.resourceIDBase | uint32_t(value));
    }
    return allocateFromNewRange();
}

uint32_t XConnection::allocateFromNewRange()
{
    // Handing out an id twice would make the server refuse the new resource
    // (BadIDChoice, unseen by anyone), so ask it for ids it knows to be free.
    try {
        if (!m_xcMiscQueried) {
            XReply query = reply(XCore::queryExtension("XC-MISC"));
            const auto info = XCore::parseQueryExtension(query.wait());
            m_xcMiscOpcode = info ? info->majorOpcode : 0;
            m_xcMiscQueried = true;
        }
        if (m_xcMiscOpcode) {
            XReply range = reply(XRequest(m_xcMiscOpcode, 1).finish());  // GetXIDRange
            const QByteArray answer = range.wait();
            const uint32_t start = XBytes::u32(answer, 8);
            const uint32_t count = XBytes::u32(answer, 12);
            // A server out of ids answers with start 0 (and count 1 or 0).
            if (start != 0 && count > 0) {
                m_idFromServerRange = true;
                m_idNext = uint64_t(start) + m_idIncrement;
                m_idLast = uint64_t(start) + uint64_t(count - 1) * m_idIncrement;
                return start;
            }
        }
    } catch (const XProtocolError&) {
        // treated as no range below
    }
    if (isClosed())
        throw XConnectionError::closed();
    close();
    throw XConnectionError::outOfResourceIDs();
}
