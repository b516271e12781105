// XConnection's writing side: requests numbered and queued, and the queue written
// in batches by a caller that waits for a reply or by the writer thread.

#include "OVX11/Wire/XConnection.h"

#include "OVX11/Wire/XWire.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/uio.h>

namespace {

// Requests queued beyond this many bytes are written without waiting for a
// caller to wait on a reply.
constexpr qsizetype kEagerFlushBytes = 64 * 1024;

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
