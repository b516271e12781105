// Framing what the child writes into packets and handing each reply to its waiter;
// large replies are read straight into their own buffers, used again when free.

#include "OVSFTP/SFTPConnection.h"

#include "OVSFTP/SFTPFraming.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <sys/uio.h>
#include <utility>

namespace {

constexpr size_t kReadSize = 256 * 1024;
// As many spare buffers as a download keeps replies in flight: one reading may take
// in many replies before their reader lets go of the first. They are dropped as
// soon as nothing is in flight.
constexpr size_t kSpareBuffers = 32;
constexpr qsizetype kLargestSpareBuffer = 1024 * 1024 + 64;

}  // namespace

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
            m_liveness->heard();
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
            leftPendingLocked(*slot, true);
        }
    }
    if (slot)
        slot->resolve(std::move(reply.response));
}
