// READ replies whose data moves from the child's output straight into the file
// the READ named.

#include "OVSFTP/SFTPConnection.h"

#include "OVSFTP/SFTPFraming.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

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
    size_t asked = 0;
    bool intoFile = false;
    if (direct.wantLeft > 0 && !m_spliceRefused) {
        std::unique_lock lock(direct.target->lock);
        if (direct.target->armed && direct.error == 0) {
            intoFile = true;
            loff_t offset = loff_t(direct.fileOffset);
            asked = size_t(direct.wantLeft);
            n = ::splice(m_outputFD, nullptr, direct.target->fd, &offset, asked, SPLICE_F_NONBLOCK);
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
        asked = size_t(std::min<uint64_t>(limit, kScratchSize));
        n = ::read(m_outputFD, m_scratch.data(), asked);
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
    m_liveness->heard();
    direct.bodyLeft -= uint64_t(n);
    if (direct.bodyLeft == 0) {
        finishFileReply();
        return 1;
    }
    // Fewer bytes than asked for: the pipe is empty now (a splice from a pipe stops
    // only there), and asking again would only cost a system call that finds nothing.
    return size_t(n) < asked ? -1 : 1;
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
