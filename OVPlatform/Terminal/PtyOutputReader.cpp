/*
 * Reads a terminal's output on a background thread into a bounded queue of byte blocks, which the
 * owning thread empties with take(). The reader thread appends to the last block until it would
 * pass BlockSize, waits while queued_ has reached QueueLimit, and calls the wake callback only
 * when no earlier wake is still pending. take() clears that pending flag once the queue is empty,
 * so after each wake the owner should keep taking until `more` is false. stop() sets stopping_,
 * signals the eventfd and joins the thread.
 */
#include "OVPlatform/Terminal/PtyOutputReader.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <vector>

PtyOutputReader::PtyOutputReader(int fd, std::function<void()> wake) : fd_(fd), wake_(std::move(wake))
{
    // If eventfd fails, stopFd_ stays negative and run() falls back to polling with a timeout.
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
}

PtyOutputReader::~PtyOutputReader()
{
    stop();
    if (stopFd_ >= 0)
        ::close(stopFd_);
}

void PtyOutputReader::stop()
{
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    room_.notify_all();
    if (stopFd_ >= 0) {
        uint64_t one = 1;
        ssize_t ignored = ::write(stopFd_, &one, sizeof one);
        (void)ignored;
    }
    thread_.join();
}

PtyOutputReader::Batch PtyOutputReader::take()
{
    Batch batch;
    {
        std::lock_guard lock(mutex_);
        if (!queue_.empty()) {
            batch.bytes = std::move(queue_.front());
            queue_.pop_front();
            queued_ -= batch.bytes.size();
        }
        batch.more = !queue_.empty();
        // Hang-up is reported only with the last queued block, so no output is lost behind it.
        batch.hungUp = hungUp_ && queue_.empty();
        if (!batch.more)
            wakePending_ = false;
    }
    // Lets a reader blocked at QueueLimit check again for room.
    room_.notify_one();
    return batch;
}

void PtyOutputReader::run()
{
    // Reads from a terminal return what it holds, rarely more than a few kilobytes.
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            room_.wait(lock, [this] { return stopping_ || queued_ < QueueLimit; });
            if (stopping_)
                return;
        }
        // Without the wake-up descriptor, stop() is noticed at the next timeout.
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        int ready = stopFd_ >= 0 ? ::poll(fds, 2, -1) : ::poll(fds, 1, 100);
        // A timeout or an interrupted poll just starts another round.
        if (ready == 0 || (ready < 0 && errno == EINTR))
            continue;
        if (ready > 0 && fds[1].revents)
            return;
        ssize_t n = ready < 0 ? -1 : ::read(fd_, buffer.data(), buffer.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;

        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            if (n > 0) {
                // Small reads are joined into the last block, so a stream of tiny reads does not
                // become one block each.
                if (queue_.empty() || queue_.back().size() + n > BlockSize)
                    queue_.emplace_back();
                queue_.back().append(buffer.data(), qsizetype(n));
                queued_ += n;
            } else {
                // EIO or end of file: no process has the terminal open any more.
                hungUp_ = true;
            }
            // Only the first data since the last drain wakes the owner.
            wake = !wakePending_;
            wakePending_ = true;
        }
        if (wake)
            wake_();
        if (n <= 0)
            return;
    }
}
