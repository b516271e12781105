// XConnection's reading side: the reader thread, callers that read for themselves
// while it steps aside, and the delivery of replies, errors and events.

#include "OVX11/Wire/XConnection.h"

#include "OVX11/Wire/XWire.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The largest reply or generic event accepted. Big enough for a GetImage of an
// 8K screen; a larger length can only come from a broken or hostile peer and
// would otherwise turn into an allocation of up to 16 GiB.
constexpr uint64_t kMaxPacketBytes = uint64_t(256) << 20;

// The read buffer is kept between reads up to this capacity.
constexpr qsizetype kKeptReadBuffer = 64 * 1024;

// How long the reader thread stays aside after a caller read for itself, before
// it looks whether callers still read; events wait at most two such intervals
// when no caller reads them.
constexpr int kStepAsideMilliseconds = 2;

}  // namespace

void XConnection::bringReaderBack()
{
    // A reader that stepped aside comes back at once, to see the end.
    m_readerWanted.store(true);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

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
