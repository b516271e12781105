#include "OVPlatform/Core/PtyOutputReader.h"

#include <cerrno>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <memory>

PtyOutputReader::PtyOutputReader(int fd, std::function<void()> wake) : m_fd(fd), m_wake(std::move(wake))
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

bool PtyOutputReader::handOver(const char* bytes, qsizetype length)
{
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
    pthread_setname_np(pthread_self(), "orv-pty-reader");
    // Reads from a terminal return what it holds, rarely more than a few
    // kilobytes. Left uninitialised, the buffer's pages become resident only as
    // far as reads fill them, not all 64 KiB for every idle tab.
    constexpr qsizetype kBufferSize = 64 * 1024;
    // While reads keep finding output, they fill the buffer one after the other and the
    // receiver gets it in one piece once less than a read's worth of room is left or
    // the terminal runs dry: a flood then wakes the receiver once per buffer, not once
    // per read of a few kilobytes. Output that comes alone (an echo, a prompt) is handed
    // over as soon as the read after it finds nothing, as before.
    constexpr qsizetype kReadRoom = 4096;
    const std::unique_ptr<char[]> buffer(new char[size_t(kBufferSize)]);
    qsizetype filled = 0;
    const auto handOverFilled = [&] {
        const bool wake = filled > 0 && handOver(buffer.get(), filled);
        filled = 0;
        if (wake)
            m_wake();
    };
    // Polled only once a read found nothing: while output floods in, every read
    // returns some, and a poll before each would double the system calls.
    bool readable = false;
    for (;;) {
        bool stopping = false;
        {
            std::unique_lock lock(m_mutex);
            // The room is asked for before the first read into an empty buffer; the
            // reads that gather behind it only look out for stop().
            if (filled == 0)
                m_room.wait(lock, [this] { return m_stopping || m_queued < QueueLimit; });
            stopping = m_stopping;
        }
        if (stopping) {
            // What was read stays to be taken, as every read before it.
            handOverFilled();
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
                n = ::read(m_fd, buffer.get() + filled, size_t(kBufferSize - filled));
        } else {
            n = ::read(m_fd, buffer.get() + filled, size_t(kBufferSize - filled));
        }
        if (n < 0 && errno == EINTR)
            continue;
        readable = n > 0;
        if (n < 0 && errno == EAGAIN) {
            // Nothing more for now: what was gathered goes before the reader waits.
            handOverFilled();
            continue;
        }
        if (n > 0) {
            filled += qsizetype(n);
            if (kBufferSize - filled < kReadRoom)
                handOverFilled();
            continue;
        }
        // EIO or end of file: no process has the terminal open any more. The output
        // read before it goes first.
        handOverFilled();
        bool wake = false;
        {
            std::lock_guard lock(m_mutex);
            m_hungUp = true;
            wake = !m_wakePending;
            m_wakePending = true;
        }
        if (wake)
            m_wake();
        return;
    }
}
