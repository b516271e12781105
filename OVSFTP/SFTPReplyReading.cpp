#include "OVSFTP/SFTPConnection.h"

#include "OVSFTP/SFTPFraming.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>

// Replies reach their waiters without a thread switch each: the thread that waits
// for a reply reads the output itself (leader and followers). At most one thread
// reads at a time, the holder of m_readMutex; the other waiting callers sleep on
// their own slot until their reply comes or the reading is handed to them.

namespace {

constexpr size_t kReadSize = 256 * 1024;
// As many spare buffers as a download keeps replies in flight: one reading may take
// in many replies before their reader lets go of the first. They are dropped as
// soon as nothing is in flight.
constexpr size_t kSpareBuffers = 32;
constexpr qsizetype kLargestSpareBuffer = 1024 * 1024 + 64;

void signalEventFD(int fd)
{
    if (fd < 0)
        return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(fd, &one, sizeof one);
}

void clearEventFD(int fd)
{
    uint64_t value = 0;
    [[maybe_unused]] ssize_t ignored = ::read(fd, &value, sizeof value);
}

}  // namespace

// ---- SFTPPendingReply ---------------------------------------------------------

void SFTPPendingReply::resolve(SFTPResponse response)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_done)
            return;
        m_response = std::move(response);
        m_done = true;
    }
    m_ready.notify_all();
}

void SFTPPendingReply::reject(const SFTPError& error)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_done)
            return;
        m_error = error;
        m_done = true;
    }
    m_ready.notify_all();
}

bool SFTPPendingReply::finishedLocked() const
{
    return m_done || m_cancelled || (m_deadline && Clock::now() >= *m_deadline);
}

bool SFTPPendingReply::settled()
{
    std::lock_guard lock(m_mutex);
    return finishedLocked();
}

int SFTPPendingReply::pollTimeout()
{
    std::lock_guard lock(m_mutex);
    if (!m_deadline)
        return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*m_deadline - Clock::now()).count();
    return int(std::clamp<int64_t>(left, 0, 60 * 60 * 1000));
}

SFTPResponse SFTPPendingReply::take()
{
    if (m_error)
        throw *m_error;
    return std::move(*m_response);
}

SFTPResponse SFTPPendingReply::wait()
{
    if (std::shared_ptr<SFTPConnection> connection = m_connection.lock())
        connection->awaitReply(*this);
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, [this] { return m_done; });
    return take();
}

SFTPResponse SFTPPendingReply::wait(const CancellationToken& cancel)
{
    return wait(SFTPWait{cancel, {}});
}

SFTPResponse SFTPPendingReply::wait(const SFTPWait& wait)
{
    if (wait.answerTimeout.count() > 0) {
        std::lock_guard lock(m_mutex);
        m_deadline = Clock::now() + wait.answerTimeout;
    }
    // The callback may run on the cancelling thread after this wait has returned
    // and the slot is gone, so it holds the slot and the connection only weakly.
    std::weak_ptr<SFTPPendingReply> weak = weak_from_this();
    std::weak_ptr<SFTPConnection> weakConnection = m_connection;
    CancellationRegistration registration(wait.cancel, [weak, weakConnection] {
        if (std::shared_ptr<SFTPPendingReply> slot = weak.lock()) {
            {
                std::lock_guard lock(slot->m_mutex);
                slot->m_cancelled = true;
            }
            slot->m_ready.notify_all();
        }
        // A caller reading the output for this slot sleeps in poll, not on the slot.
        if (std::shared_ptr<SFTPConnection> connection = weakConnection.lock())
            connection->wakeReadingCaller();
    });
    if (std::shared_ptr<SFTPConnection> connection = m_connection.lock())
        connection->awaitReply(*this);
    std::unique_lock lock(m_mutex);
    if (m_deadline)
        m_ready.wait_until(lock, *m_deadline, [this] { return m_done || m_cancelled; });
    else
        m_ready.wait(lock, [this] { return m_done || m_cancelled; });
    if (m_done)
        return take();
    const bool cancelled = m_cancelled;
    lock.unlock();
    // Nobody waits any more: a reply that never comes must not keep its slot.
    if (std::shared_ptr<SFTPConnection> connection = m_connection.lock())
        connection->abandon(*this);
    if (cancelled)
        throw CancelledError();
    throw SFTPNotAnsweringError();
}

bool SFTPPendingReply::waitUntilDone(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_ready.wait_for(lock, timeout, [this] { return m_done; });
}

// ---- taking turns at reading ----------------------------------------------------

void SFTPConnection::awaitReply(SFTPPendingReply& slot)
{
    // A caller that could not be woken from its poll would miss its cancellation:
    // without the eventfd the reader thread does all the reading.
    if (m_callerWakeFD < 0)
        return;
    for (;;) {
        if (slot.settled() || m_outputEnded.load())
            return;  // the reader thread fails every slot once the output has ended
        if (!m_readerThreadWantsOutput.load() && m_readMutex.try_lock()) {
            if (!readFor(slot))
                return;
            continue;
        }
        {
            std::lock_guard lock(m_stateMutex);
            m_state.waitingToRead.push_back(&slot);
        }
        // The reading thread may have let go before this caller was listed, and then
        // nobody would hand the reading over.
        if (!m_readerThreadWantsOutput.load() && m_readMutex.try_lock()) {
            {
                std::lock_guard lock(m_stateMutex);
                std::erase(m_state.waitingToRead, &slot);
                std::lock_guard slotLock(slot.m_mutex);
                slot.m_mayRead = false;
            }
            if (!readFor(slot))
                return;
            continue;
        }
        {
            std::unique_lock lock(slot.m_mutex);
            const auto woken = [&] { return slot.finishedLocked() || slot.m_mayRead; };
            if (slot.m_deadline)
                slot.m_ready.wait_until(lock, *slot.m_deadline, woken);
            else
                slot.m_ready.wait(lock, woken);
        }
        bool handedOver = false;
        {
            // Listed slots are handed the reading only under the state lock, so once
            // unlisted here the flag can no longer change.
            std::lock_guard lock(m_stateMutex);
            std::erase(m_state.waitingToRead, &slot);
            std::lock_guard slotLock(slot.m_mutex);
            handedOver = std::exchange(slot.m_mayRead, false);
        }
        if (handedOver && slot.settled()) {
            // Its reply came with the turn: pass the turn on.
            handOverReading();
            return;
        }
    }
}

bool SFTPConnection::readFor(SFTPPendingReply& slot)
{
    m_callerReading.store(true);
    m_callerReads.fetch_add(1);
    bool canRead = true;
    while (!slot.settled() && !m_readerThreadWantsOutput.load() && !m_outputEnded.load()) {
        pollfd fds[2] = {{m_outputFD, POLLIN, 0}, {m_callerWakeFD, POLLIN, 0}};
        const int ready = ::poll(fds, 2, slot.pollTimeout());
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            canRead = false;  // the reader thread takes over after a quiet moment
            break;
        }
        if (fds[1].revents & POLLIN)
            clearEventFD(m_callerWakeFD);
        if (fds[0].revents)
            readAvailable();
    }
    m_callerReading.store(false);
    releaseReading();
    return canRead;
}

void SFTPConnection::releaseReading()
{
    m_readMutex.unlock();
    handOverReading();
}

void SFTPConnection::handOverReading()
{
    std::lock_guard lock(m_stateMutex);
    if (m_state.waitingToRead.empty())
        return;
    SFTPPendingReply* next = m_state.waitingToRead.front();
    m_state.waitingToRead.erase(m_state.waitingToRead.begin());
    {
        std::lock_guard slotLock(next->m_mutex);
        next->m_mayRead = true;
    }
    next->m_ready.notify_all();
}

void SFTPConnection::wakeReadingCaller()
{
    signalEventFD(m_callerWakeFD);
}

void SFTPConnection::wakeReaderThread()
{
    signalEventFD(m_wakeFD);
}

void SFTPConnection::abandon(const SFTPPendingReply& slot)
{
    std::lock_guard lock(m_stateMutex);
    auto it = m_state.pending.find(slot.m_id);
    if (it != m_state.pending.end() && it->second.get() == &slot)
        m_state.pending.erase(it);
}

size_t SFTPConnection::pendingCount() const
{
    std::lock_guard lock(m_stateMutex);
    return m_state.pending.size();
}

void SFTPConnection::readAvailable()
{
    try {
        if (drainOutput())
            return;
    } catch (const SFTPError& e) {
        // A bad length word: nothing after it can be framed again.
        fail(e);
        m_framingBroken.store(true);
    }
    // The reader thread gathers the child's last words and fails what still waits.
    m_outputEnded.store(true);
    wakeReaderThread();
}

// ---- framing and dispatch -------------------------------------------------------

// Reads whatever the child's output holds and dispatches every whole packet.
// Returns false once the output has ended (or the stream broke).
bool SFTPConnection::drainOutput()
{
    for (;;) {
        if (m_direct && m_direct->target) {
            const int moved = readIntoFile();
            if (moved > 0)
                continue;
            if (moved < 0) {
                dropSpareBuffersWhenIdle();
                return true;
            }
            return false;
        }
        // While READs name their files, a packet's head is read with the first word
        // of its body (a DATA reply's byte count), and nothing beyond: the rest of
        // a DATA reply can then go to its file from the start.
        const size_t headRead = SFTPPacketFramer::kHeadSize + (m_readTargetsInUse.load() ? 4 : 0);
        iovec parts[2];
        int count = 0;
        if (!m_direct && m_readTargetsInUse.load() && m_framer->buffered() < headRead) {
            const size_t missing = headRead - m_framer->buffered();
            parts[count++] = {m_framer->writableSpace(missing), missing};
        } else if (m_direct) {
            // The rest of the large reply goes straight into its own buffer; beside
            // it only the next packet's head is read, so that a large reply after it
            // can be taken over before any of its body lands in the shared buffer.
            DirectReply& direct = *m_direct;
            parts[count++] = {direct.payload.data() + direct.filled, size_t(direct.payload.size() - direct.filled)};
            parts[count++] = {m_framer->writableSpace(headRead), headRead};
        } else {
            parts[count++] = {m_framer->writableSpace(kReadSize), kReadSize};
        }
        const size_t asked = parts[0].iov_len + (count > 1 ? parts[1].iov_len : 0);
        const ssize_t n = ::readv(m_outputFD, parts, count);
        if (n > 0) {
            size_t rest = size_t(n);
            if (m_direct) {
                const size_t into = std::min(rest, parts[0].iov_len);
                m_direct->filled += qsizetype(into);
                rest -= into;
                if (m_direct->filled == m_direct->payload.size()) {
                    keepForReuse(m_direct->payload);
                    SFTPInboundReply reply;
                    reply.id = m_direct->id;
                    reply.response = SFTPResponse{m_direct->type, std::move(m_direct->payload)};
                    m_direct.reset();
                    deliver(std::move(reply));
                }
            }
            if (rest > 0)
                m_framer->commit(rest);
            for (;;) {
                std::optional<QByteArrayView> packet = m_framer->next();
                if (!packet)
                    break;
                dispatch(*packet);
            }
            if (!m_direct)
                takeOverLargePacket();
            // A pipe that filled less than was asked for was empty: asking again
            // would only cost a system call that finds nothing.
            if (size_t(n) < asked) {
                dropSpareBuffersWhenIdle();
                return true;
            }
            continue;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            dropSpareBuffersWhenIdle();
            return true;
        }
        return false;
    }
}

// A fresh 64 KiB block for every reply costs the page faults of memory the
// allocator gave back to the system in between, about one for every 4 KiB
// downloaded; a buffer whose reader has dropped its copy is used again instead.
QByteArray SFTPConnection::replyBuffer(qsizetype size)
{
    for (auto it = m_spareBuffers.begin(); it != m_spareBuffers.end(); ++it) {
        if (it->isDetached() && it->capacity() >= size) {
            // The reader's last use of the bytes comes before it let go of them.
            std::atomic_thread_fence(std::memory_order_acquire);
            QByteArray buffer = std::move(*it);
            m_spareBuffers.erase(it);
            buffer.resize(size);
            return buffer;
        }
    }
    return QByteArray(size, Qt::Uninitialized);
}

void SFTPConnection::keepForReuse(const QByteArray& buffer)
{
    // File data comes in replies of at most a megabyte; a larger reply (a server
    // sending huge packets) is not worth holding on to.
    if (m_spareBuffers.size() < kSpareBuffers && buffer.size() <= kLargestSpareBuffer)
        m_spareBuffers.push_back(buffer);  // shared with the reply until its reader is done
}

// Nothing in flight: the buffers would only hold memory while the connection idles.
void SFTPConnection::dropSpareBuffersWhenIdle()
{
    if (m_spareBuffers.empty() && !m_readTargetsInUse.load())
        return;
    bool idle = false;
    {
        std::lock_guard lock(m_stateMutex);
        idle = m_state.pending.empty();
    }
    if (idle) {
        m_spareBuffers.clear();
        m_readTargetsInUse.store(false);
    }
}

// File data arrives in replies of up to 64 KiB. Framing them in the shared buffer
// and copying each body out costs a copy of every byte downloaded; instead, once a
// large reply's head is known, its body is read into the buffer its reader gets.
void SFTPConnection::takeOverLargePacket()
{
    constexpr uint32_t kLargePacket = 8 * 1024;
    const std::optional<SFTPPacketFramer::Head> head = m_framer->incompleteHead();
    if (!head || head->length < kLargePacket)
        return;
    const std::optional<SFTPPacketType> type = sftpPacketType(head->type);
    if (!type || *type == SFTPPacketType::version)
        return;  // left to the ordinary decoder
    if (*type == SFTPPacketType::data && takeOverIntoFile(head->id, head->length))
        return;
    DirectReply direct;
    direct.id = head->id;
    direct.type = *type;
    direct.payload = replyBuffer(qsizetype(head->length - 5));
    direct.filled = qsizetype(m_framer->takeBody(direct.payload.data()));
    m_direct = std::move(direct);
}

// A download's data need not pass through our memory at all: the bytes move from
// the child's output into the file the READ named (splice), which saves copying
// every byte out of the pipe and back into the file.
bool SFTPConnection::takeOverIntoFile(uint32_t id, uint32_t length)
{
    std::shared_ptr<SFTPReadTarget> target;
    {
        std::lock_guard lock(m_stateMutex);
        auto it = m_state.pending.find(id);
        if (it != m_state.pending.end())
            target = it->second->m_target;
    }
    constexpr size_t kCountEnd = SFTPPacketFramer::kHeadSize + 4;
    if (!target || m_framer->buffered() < kCountEnd)
        return false;
    m_scratch.resize(m_framer->buffered() - SFTPPacketFramer::kHeadSize);
    const size_t taken = m_framer->takeBody(m_scratch.data());
    const auto* p = reinterpret_cast<const uint8_t*>(m_scratch.data());
    const uint32_t count = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    const uint64_t body = uint64_t(length) - 5;
    if (uint64_t(count) > body - 4) {
        // A count beyond its packet: the waiter's own decoding reports it, as for
        // any reply read into a buffer.
        DirectReply direct;
        direct.id = id;
        direct.type = SFTPPacketType::data;
        direct.payload = replyBuffer(qsizetype(body));
        std::memcpy(direct.payload.data(), m_scratch.data(), taken);
        direct.filled = qsizetype(taken);
        m_direct = std::move(direct);
        return true;
    }
    DirectReply direct;
    direct.id = id;
    direct.type = SFTPPacketType::data;
    direct.target = std::move(target);
    direct.fileOffset = direct.target->offset;
    direct.wantLeft = std::min<uint64_t>(count, direct.target->length);
    direct.bodyLeft = body - taken;
    // What was read with the head already: into the file as far as it is wanted.
    const size_t already = std::min<uint64_t>(taken - 4, direct.wantLeft);
    writeToTarget(direct, m_scratch.data() + 4, already);
    direct.wantLeft -= already;
    m_direct = std::move(direct);
    if (m_direct->bodyLeft == 0)
        finishFileReply();
    return true;
}

void SFTPConnection::writeToTarget(DirectReply& direct, const char* data, size_t count)
{
    std::lock_guard lock(direct.target->lock);
    while (count > 0 && direct.target->armed && direct.error == 0) {
        const ssize_t n = ::pwrite(direct.target->fd, data, count, off_t(direct.fileOffset));
        if (n <= 0) {
            if (n == 0)
                direct.error = EIO;
            else if (errno != EINTR)
                direct.error = errno;
            continue;
        }
        data += n;
        count -= size_t(n);
        direct.fileOffset += uint64_t(n);
        direct.written += uint64_t(n);
    }
}

int SFTPConnection::readIntoFile()
{
    DirectReply& direct = *m_direct;
    ssize_t n = 0;
    bool intoFile = false;
    if (direct.wantLeft > 0 && !m_spliceRefused) {
        std::unique_lock lock(direct.target->lock);
        if (direct.target->armed && direct.error == 0) {
            intoFile = true;
            loff_t offset = loff_t(direct.fileOffset);
            n = ::splice(m_outputFD, nullptr, direct.target->fd, &offset, direct.wantLeft, SPLICE_F_NONBLOCK);
            if (n > 0) {
                direct.fileOffset += uint64_t(n);
                direct.written += uint64_t(n);
                direct.wantLeft -= uint64_t(n);
            } else if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
                m_spliceRefused = true;  // copied below from now on
                return 1;
            } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                direct.error = errno;  // the file's error; the reply's bytes are dropped
                return 1;
            }
        } else {
            direct.wantLeft = 0;  // its owner has gone, or the file failed: the rest is dropped
        }
    }
    if (!intoFile) {
        // Bytes copied into the file (where splice is refused) or dropped.
        constexpr size_t kScratchSize = 64 * 1024;
        m_scratch.resize(kScratchSize);
        const uint64_t limit = direct.wantLeft > 0 ? direct.wantLeft : direct.bodyLeft;
        n = ::read(m_outputFD, m_scratch.data(), size_t(std::min<uint64_t>(limit, kScratchSize)));
        if (n > 0 && direct.wantLeft > 0) {
            writeToTarget(direct, m_scratch.data(), size_t(n));
            direct.wantLeft -= uint64_t(n);
        }
    }
    if (n == 0)
        return 0;
    if (n < 0) {
        if (errno == EINTR)
            return 1;
        return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : 0;
    }
    direct.bodyLeft -= uint64_t(n);
    if (direct.bodyLeft == 0)
        finishFileReply();
    return 1;
}

void SFTPConnection::finishFileReply()
{
    DirectReply& direct = *m_direct;
    {
        std::lock_guard lock(direct.target->lock);
        direct.target->used = true;
        direct.target->written = direct.written;
        direct.target->error = direct.error;
    }
    SFTPInboundReply reply;
    reply.id = direct.id;
    reply.response = SFTPResponse{SFTPPacketType::data, {}};
    m_direct.reset();
    deliver(std::move(reply));
}

void SFTPConnection::dispatch(QByteArrayView packet)
{
    SFTPInbound inbound;
    try {
        inbound = sftpDecodeInbound(packet);
    } catch (const SFTPError& e) {
        // The framing still holds, so reading goes on; only this packet was bad.
        fail(e);
        return;
    }
    if (auto* version = std::get_if<SFTPInboundVersion>(&inbound)) {
        std::shared_ptr<SFTPPendingReply> waiter;
        {
            std::lock_guard lock(m_stateMutex);
            waiter = std::move(m_state.versionWaiter);
        }
        if (!waiter)
            return;  // a second VERSION
        m_serverVersion = version->version;
        m_extensions = std::move(version->extensions);
        waiter->resolve(SFTPResponse{SFTPPacketType::version, {}});
        return;
    }
    if (auto* reply = std::get_if<SFTPInboundReply>(&inbound))
        deliver(std::move(*reply));
}

void SFTPConnection::deliver(SFTPInboundReply reply)
{
    std::shared_ptr<SFTPPendingReply> slot;
    {
        std::lock_guard lock(m_stateMutex);
        auto it = m_state.pending.find(reply.id);
        if (it != m_state.pending.end()) {
            slot = std::move(it->second);
            m_state.pending.erase(it);
        }
    }
    if (slot)
        slot->resolve(std::move(reply.response));
}
