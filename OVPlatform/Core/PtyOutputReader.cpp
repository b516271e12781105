#include "OVPlatform/Core/PtyOutputReader.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <memory>

PtyOutputReader::PtyOutputReader(int fd, std::function<void()> wake, Sink sink)
    : m_fd(fd), m_wake(std::move(wake)), m_sink(std::move(sink))
{
    m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_thread = std::thread([this] { run(); });
}

PtyOutputReader::~PtyOutputReader()
{
    stop();
    if (m_stopFd >= 0)
        ::close(m_stopFd);
}

void PtyOutputReader::stop()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_room.notify_all();
    if (m_stopFd >= 0) {
        uint64_t one = 1;
        ssize_t ignored = ::write(m_stopFd, &one, sizeof one);
        (void)ignored;
    }
    m_thread.join();
}

PtyOutputReader::Batch PtyOutputReader::take()
{
    Batch batch;
    {
        std::lock_guard lock(m_mutex);
        if (!m_queue.empty()) {
            batch.bytes = std::move(m_queue.front());
            m_queue.pop_front();
            m_queued -= batch.bytes.size();
        }
        batch.more = !m_queue.empty();
        batch.hungUp = m_hungUp && m_queue.empty();
        if (!batch.more)
            m_wakePending = false;
    }
    m_room.notify_one();
    return batch;
}

void PtyOutputReader::resume()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_sinkFull) {
            m_resumePending = true;
            return;
        }
        m_sinkFull = false;
    }
    m_room.notify_one();
}

bool PtyOutputReader::handOver(const char* bytes, qsizetype length)
{
    if (m_sink) {
        if (m_sink(bytes, length))
            return false;
        std::lock_guard lock(m_mutex);
        if (m_resumePending)
            m_resumePending = false;
        else
            m_sinkFull = true;
        return false;
    }
    std::lock_guard lock(m_mutex);
    if (m_queue.empty() || m_queue.back().size() + length > BlockSize)
        m_queue.emplace_back();
    m_queue.back().append(bytes, length);
    m_queued += length;
    const bool wake = !m_wakePending;
    m_wakePending = true;
    return wake;
}

void PtyOutputReader::run()
{
    // Reads from a terminal return what it holds, rarely more than a few
    // kilobytes. Left uninitialised, the buffer's pages become resident only as
    // far as reads fill them, not all 64 KiB for every idle tab.
    constexpr size_t kBufferSize = 64 * 1024;
    const std::unique_ptr<char[]> buffer(new char[kBufferSize]);
    // Polled only once a read found nothing: while output floods in, every read
    // returns some, and a poll before each would double the system calls.
    bool readable = false;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_room.wait(lock, [this] { return m_stopping || (m_sink ? !m_sinkFull : m_queued < QueueLimit); });
            if (m_stopping)
                return;
        }
        ssize_t n = -1;
        if (!readable) {
            // Without the wake-up descriptor, stop() is noticed at the next timeout.
            pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
            int ready = m_stopFd >= 0 ? ::poll(fds, 2, -1) : ::poll(fds, 1, 100);
            if (ready == 0 || (ready < 0 && errno == EINTR))
                continue;
            if (ready > 0 && fds[1].revents)
                return;
            if (ready > 0)
                n = ::read(m_fd, buffer.get(), kBufferSize);
        } else {
            n = ::read(m_fd, buffer.get(), kBufferSize);
        }
        if (n < 0 && errno == EINTR)
            continue;
        readable = n > 0;
        if (n < 0 && errno == EAGAIN)
            continue;

        bool wake = false;
        if (n > 0) {
            wake = handOver(buffer.get(), qsizetype(n));
        } else {
            // EIO or end of file: no process has the terminal open any more.
            std::lock_guard lock(m_mutex);
            m_hungUp = true;
            wake = !m_wakePending;
            m_wakePending = true;
        }
        if (wake)
            m_wake();
        if (n <= 0)
            return;
    }
}
