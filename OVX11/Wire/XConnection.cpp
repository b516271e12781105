#include "OVX11/Wire/XConnection.h"

#include "OVX11/Wire/XCoreRequests.h"
#include "OVX11/Wire/XWire.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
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

// Requests queued beyond this many bytes are written without waiting for a
// caller to wait on a reply.
constexpr qsizetype kEagerFlushBytes = 64 * 1024;

// Tags of the reader's epoll entries.
constexpr uint32_t kSocketTag = 0;
constexpr uint32_t kWakeTag = 1;

// How long the reader thread stays aside after a caller read for itself, before
// it looks whether callers still read; events wait at most two such intervals
// when no caller reads them.
constexpr int kStepAsideMilliseconds = 2;

// Requests per sendmsg; the kernel takes at most IOV_MAX (1024).
constexpr size_t kChunksPerWrite = 256;

enum class WriteResult { Done, WouldBlock, Failed };

// Writes the chunks in order with as few sendmsg calls as the socket allows. On
// WouldBlock (only with MSG_DONTWAIT) `chunks` keeps what is still unwritten.
WriteResult writeChunks(int fd, std::vector<QByteArray>& chunks, int flags)
{
    size_t first = 0;
    qsizetype offset = 0;  // bytes of chunks[first] already written
    iovec vectors[kChunksPerWrite];
    while (first < chunks.size()) {
        size_t count = 0;
        for (size_t i = first; i < chunks.size() && count < kChunksPerWrite; ++i, ++count) {
            const qsizetype skip = i == first ? offset : 0;
            vectors[count].iov_base = const_cast<char*>(chunks[i].constData() + skip);
            vectors[count].iov_len = size_t(chunks[i].size() - skip);
        }
        msghdr message{};
        message.msg_iov = vectors;
        message.msg_iovlen = count;
        const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | flags);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return WriteResult::Failed;
            chunks.erase(chunks.begin(), chunks.begin() + qsizetype(first));
            if (offset > 0)
                chunks.front() = chunks.front().mid(offset);
            return WriteResult::WouldBlock;
        }
        size_t left = size_t(sent);
        while (left > 0) {
            const size_t rest = size_t(chunks[first].size() - offset);
            if (left >= rest) {
                left -= rest;
                ++first;
                offset = 0;
            } else {
                offset += qsizetype(left);
                left = 0;
            }
        }
    }
    chunks.clear();
    return WriteResult::Done;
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
    // reading for itself can switch the reader's interest off (watchSocket); the
    // event descriptor wakes it to take up its time-out when that happens.
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event interest{};
    interest.events = EPOLLIN;
    interest.data.u32 = kSocketTag;
    epoll_event wakeInterest{};
    wakeInterest.events = EPOLLIN;
    wakeInterest.data.u32 = kWakeTag;
    if (epoll < 0 || wake < 0 || ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &interest) < 0
        || ::epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &wakeInterest) < 0) {
        const int error = errno;
        if (epoll >= 0)
            ::close(epoll);
        if (wake >= 0)
            ::close(wake);
        ::close(fd);
        throw XConnectionError::connectFailed(systemMessage(error));
    }
    m_epoll = epoll;
    m_wakeFd = wake;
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
    ::close(m_wakeFd);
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
    m_outboxBytes += bytes.size();
    m_outbox.push_back(std::move(bytes));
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
    XReplySlotRef slot = m_slots->acquire(this);
    XReplySlotRef displaced;
    bool flushHere = false;
    {
        std::lock_guard lock(m_lock);
        if (request.isEmpty() || !enqueueLocked(std::move(request))) {
            slot->fail(std::make_exception_ptr(XConnectionError::closed()));
            return XReply(std::move(slot));
        }
        // Queued and registered in one critical section: the reader cannot see
        // the reply before its waiter exists. Every waiter is younger than 65536
        // requests (an older one was displaced when its number came round), so a
        // waiter with the same number can only be the oldest.
        if (!m_waiting.empty() && m_waiting.front().sequence == m_sequence) {
            // 65536 requests later the number comes round again while the older
            // reply is still due. The older waiter fails; its reply, which
            // arrives first, is dropped so the newer one gets its own.
            displaced = std::move(m_waiting.front().slot);
            m_waiting.pop_front();
            ++m_orphans[m_sequence];
        }
        m_waiting.push_back({m_sequence, slot});
        // The request waits for its caller to wait; a long queue is written now
        // so the server can start on it.
        if (!m_flushScheduled && m_outboxBytes >= kEagerFlushBytes) {
            m_flushScheduled = true;
            flushHere = true;
        }
    }
    if (displaced)
        displaced->fail(std::make_exception_ptr(XConnectionError::replyLost()));
    if (flushHere)
        flushInline();
    return XReply(std::move(slot));
}

void XConnection::flushQueued()
{
    {
        std::lock_guard lock(m_lock);
        // Whoever holds the turn writes until the queue is empty, ours included.
        if (m_flushScheduled || m_outbox.empty())
            return;
        m_flushScheduled = true;
    }
    flushInline();
}

void XConnection::flushInline()
{
    for (;;) {
        std::vector<QByteArray> pending;
        {
            std::lock_guard lock(m_lock);
            pending.swap(m_outbox);
            m_outboxBytes = 0;
            if (pending.empty()) {
                m_flushScheduled = false;
                return;
            }
        }
        const WriteResult result = writeChunks(m_fd, pending, MSG_DONTWAIT);
        if (result == WriteResult::Failed) {
            {
                std::lock_guard lock(m_lock);
                m_flushScheduled = false;
            }
            failWrite();
            return;
        }
        if (result == WriteResult::WouldBlock) {
            // The socket is full: the caller never blocks, the writer thread
            // finishes the job, ahead of anything queued meanwhile.
            {
                std::lock_guard lock(m_lock);
                for (const QByteArray& chunk : pending)
                    m_outboxBytes += chunk.size();
                pending.insert(pending.end(), std::make_move_iterator(m_outbox.begin()),
                               std::make_move_iterator(m_outbox.end()));
                m_outbox = std::move(pending);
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
                std::vector<QByteArray> pending;
                pending.swap(m_outbox);
                m_outboxBytes = 0;
                if (pending.empty()) {
                    m_flushScheduled = false;
                    break;
                }
                lock.unlock();
                const bool written = writeChunks(m_fd, pending, 0) == WriteResult::Done;
                lock.lock();
                if (!written) {
                    m_flushScheduled = false;
                    m_outbox.clear();
                    m_outboxBytes = 0;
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
    {
        std::lock_guard lock(m_lock);
        if (m_closed)
            return;
        m_closed = true;
        m_outbox.clear();
        m_outboxBytes = 0;
        // The reader meets the end of the stream and fails every waiter.
        ::shutdown(m_fd, SHUT_RDWR);
    }
    bringReaderBack();
}

void XConnection::bringReaderBack()
{
    // A reader that stepped aside comes back at once, to see the end.
    m_readerWanted.store(true);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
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
        const int timeout = m_readerAside.load(std::memory_order_acquire) ? kStepAsideMilliseconds : -1;
        const int n = ::epoll_wait(m_epoll, &ready, 1, timeout);
        if (n < 0 && errno != EINTR)
            break;
        if (n < 0)
            continue;
        if (n == 0) {
            comeBackIfCallersLeft();
            continue;
        }
        if (ready.data.u32 == kWakeTag) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t drained = ::read(m_wakeFd, &count, sizeof count);
            comeBackIfWanted();
            continue;
        }
        std::unique_lock reading(m_readMutex);
        m_readerHoldsRead.store(true);
        const bool open = !m_streamEnded.load() && readAndDispatch(false) != ReadResult::Closed;
        m_readerHoldsRead.store(false);
        releaseRead(reading);
        if (!open)
            break;
    }
    endOfStream();
}

void XConnection::watchSocket(bool enabled)
{
    // Level-triggered: adding it back reports bytes (and a hang-up) that are
    // already waiting, so nothing that arrived meanwhile goes unnoticed. While
    // the socket is out of the set, the server's writes to it wake only the
    // thread that reads.
    epoll_event interest{};
    interest.events = EPOLLIN;
    interest.data.u32 = kSocketTag;
    ::epoll_ctl(m_epoll, enabled ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, m_fd, &interest);
}

void XConnection::stepAsideLocked()
{
    if (!m_readerWatching)
        return;
    watchSocket(false);
    m_readerWatching = false;
    m_readerAside.store(true, std::memory_order_release);
    // The reader may be asleep without a time-out: have it take one up.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

void XConnection::comeBackLocked()
{
    if (m_readerWatching)
        return;
    m_readerWatching = true;
    m_readerAside.store(false, std::memory_order_release);
    watchSocket(true);
}

void XConnection::releaseRead(std::unique_lock<std::mutex>& reading)
{
    if (m_readerWanted.exchange(false))
        comeBackLocked();
    reading.unlock();
}

void XConnection::comeBackIfWanted()
{
    std::unique_lock reading(m_readMutex, std::try_to_lock);
    if (reading.owns_lock())
        releaseRead(reading);
}

void XConnection::comeBackIfCallersLeft()
{
    std::unique_lock reading(m_readMutex, std::try_to_lock);
    if (!reading.owns_lock())
        return;  // a caller is reading: look again after the next time-out
    // A caller that read during the last interval is likely to read again.
    if (!m_callerRead.exchange(false))
        comeBackLocked();
    releaseRead(reading);
}

void XConnection::handToReader()
{
    flushQueued();
    if (!m_readerAside.load(std::memory_order_acquire))
        return;
    // No waiting thread reads this reply: bring the reader back now. When the
    // lock is taken, its holder does so as it lets go (at worst the reader's
    // own time-out does).
    m_readerWanted.store(true);
    std::unique_lock reading(m_readMutex, std::try_to_lock);
    if (reading.owns_lock())
        releaseRead(reading);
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
            // it. Another waiter may block in recv: it settles us if our reply
            // comes first; it stops at its own, and then the reader thread comes
            // back for ours as that waiter lets go.
            if (!m_readerHoldsRead.load()) {
                flushQueued();
                m_readerWanted.store(true);
                if (!m_readMutex.try_lock())
                    return;
                reading = std::unique_lock(m_readMutex, std::adopt_lock);  // it let go meanwhile
            } else {
                reading.lock();
            }
        }
        if (m_streamEnded.load() || slot.isDone()) {
            releaseRead(reading);
            flushQueued();
            return;
        }
        // The reader thread steps aside before our queue is written, so the
        // replies wake nobody but us. It stays aside while callers keep
        // reading, which spares each round trip switching it off and on, and
        // comes back within two intervals of the last one.
        stepAsideLocked();
        flushQueued();
        ReadResult result = ReadResult::Data;
        do {
            result = readAndDispatch(true);
        } while (result != ReadResult::Closed && !slot.isDone());
        m_callerRead.store(true);
        releaseRead(reading);
        if (result == ReadResult::Closed) {
            endOfStream();
            return;
        }
    }
}

XConnection::ReadResult XConnection::readAndDispatch(bool block)
{
    qsizetype want = 4096;
    if (m_partial.size() >= 32) {
        const uint8_t kind = uint8_t(m_partial[0]);
        if (kind == 1 || kind == 35) {
            const uint64_t extra = 4 * uint64_t(XBytes::u32(m_partial, 4));
            if (extra > kMaxPacketBytes)
                return ReadResult::Closed;  // no way to stay in step with such a peer
            want = std::max<qsizetype>(want, 32 + qsizetype(extra) - m_partial.size());
        }
    }
    const qsizetype had = m_partial.size();
    m_partial.resize(had + want);
    if (block) {
        // Waiting in poll() and then taking what is there, as libxcb does, goes
        // to sleep less often per round trip than a recv() that blocks
        // (bench/x11). A hang-up or error also ends the wait; recv() reports it.
        pollfd readable{m_fd, POLLIN, 0};
        while (::poll(&readable, 1, -1) < 0 && errno == EINTR) {}
    }
    ssize_t n;
    do {
        n = ::recv(m_fd, m_partial.data() + had, size_t(want), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        m_partial.resize(had);
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? ReadResult::Empty : ReadResult::Closed;
    }
    m_partial.resize(had + n);

    qsizetype at = 0;
    while (m_partial.size() - at >= 32) {
        const uint8_t kind = uint8_t(m_partial[at]);
        uint64_t length = 32;
        if (kind == 1 || kind == 35) {
            const uint64_t extra = 4 * uint64_t(XBytes::u32(m_partial, at + 4));
            if (extra > kMaxPacketBytes)
                return ReadResult::Closed;
            length += extra;
        }
        if (uint64_t(m_partial.size() - at) < length)
            break;
        if (kind == 1) {
            m_replyRun.push_back({XBytes::u16(m_partial, at + 2), m_partial.mid(at, qsizetype(length))});
        } else {
            deliverReplyRun();  // in order: what the server sent before this packet first
            dispatch(m_partial.mid(at, qsizetype(length)));
        }
        at += qsizetype(length);
    }
    deliverReplyRun();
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
    return ReadResult::Data;
}

void XConnection::dispatch(QByteArray packet)
{
    // Replies go through deliverReplyRun().
    const uint8_t kind = uint8_t(packet[0]);
    const uint16_t sequence = XBytes::u16(packet, 2);
    if (kind == 0) {
        deliverError(sequence, XProtocolError(XBytes::u8(packet, 1), XBytes::u8(packet, 10), XBytes::u16(packet, 8),
                                              XBytes::u32(packet, 4)));
    } else {
        m_events->push(std::move(packet));  // synthetic events keep bit 7
    }
}

XReplySlotRef XConnection::takeWaiterLocked(uint16_t sequence)
{
    for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
        if (it->sequence == sequence) {
            XReplySlotRef slot = std::move(it->slot);
            m_waiting.erase(it);
            return slot;
        }
    }
    return {};
}

bool XConnection::dropOrphanLocked(uint16_t sequence)
{
    const auto orphan = m_orphans.find(sequence);
    if (orphan == m_orphans.end())
        return false;
    if (--orphan->second == 0)
        m_orphans.erase(orphan);
    return true;
}

void XConnection::deliverReplyRun()
{
    // One look at the waiters for every reply a read brought, then each is
    // settled outside the lock.
    if (m_replyRun.empty())
        return;
    {
        std::lock_guard lock(m_lock);
        for (PendingReply& reply : m_replyRun) {
            if (!dropOrphanLocked(reply.sequence))
                reply.waiter = takeWaiterLocked(reply.sequence);
        }
    }
    for (PendingReply& reply : m_replyRun) {
        if (reply.waiter)
            reply.waiter->resolve(std::move(reply.packet));
    }
    m_replyRun.clear();
}

void XConnection::deliverError(uint16_t sequence, const XProtocolError& error)
{
    XReplySlotRef waiter;
    std::function<void(const XProtocolError&)> handler;
    {
        std::lock_guard lock(m_lock);
        if (dropOrphanLocked(sequence))
            return;
        waiter = takeWaiterLocked(sequence);
        if (!waiter)
            handler = m_onAsyncError;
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
    std::deque<Waiter> waiting;
    {
        std::lock_guard lock(m_lock);
        if (!m_closed) {
            m_closed = true;
            m_outbox.clear();
            m_outboxBytes = 0;
            ::shutdown(m_fd, SHUT_RDWR);
        }
        waiting.swap(m_waiting);
        m_orphans.clear();
    }
    const auto closed = std::make_exception_ptr(XConnectionError::closed());
    for (Waiter& waiter : waiting)
        waiter.slot->fail(closed);
    m_events->finish();
    bringReaderBack();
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
