/*
 * Streams the standard output of a remote command line by line. lines() starts ssh and a reader
 * thread. The reader polls the pipe, cuts its bytes at LF and pushes each line into a bounded
 * queue in the shared State under its mutex. next() waits on the condition variable until there is
 * a line, the end, or a cancelled token. stop(), the destructor and cancellation all terminate
 * ssh; the reader then reaps it and sets finished, which lets next() return nullopt once the queue
 * is empty.
 */
#include "OVSSH/RemoteStream.h"

#include "OVPlatform/Core/ChildProcess.h"
#include "OVPlatform/Core/WorkerPool.h"

#include <QStringDecoder>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

// Held by shared_ptr so that a cancellation callback from next() can keep it alive; the reader
// thread only gets a raw pointer.
struct RemoteStream::State {
    ChildProcess child;
    std::thread reader;
    std::mutex mutex;
    std::condition_variable changed;
    // The oldest lines are dropped beyond RemoteStream::bufferedLines.
    std::deque<QString> lines;
    // Set only by the reader, after its loop has ended.
    bool finished = false;
    // Lets the reader leave even while the pipe is still held open.
    bool stopRequested = false;
};

namespace {

void readLines(RemoteStream::State* state);

}  // namespace

RemoteStream::RemoteStream() : m_state(std::make_shared<State>()) {}

RemoteStream::~RemoteStream()
{
    // The reader works through a raw pointer into State, so it has to be joined before this object
    // lets go of m_state.
    stop();
    if (m_state->reader.joinable())
        m_state->reader.join();
}

std::shared_ptr<RemoteStream> RemoteStream::lines(const QString& command, const Session& session,
                                                  const SSHCommandBuilder& builder)
{
    ChildProcess::Options options;
    options.program = builder.sshPath;
    options.arguments = builder.muxArguments(session, std::nullopt, QStringList{command});
    options.stdoutMode = ChildProcess::Output::Pipe;
    std::shared_ptr<RemoteStream> stream(new RemoteStream());
    // If start throws, no reader exists yet, and the destructor only calls stop.
    stream->m_state->child.start(options);
    // The raw pointer stays valid because the destructor joins this thread.
    stream->m_state->reader = std::thread(readLines, stream->m_state.get());
    return stream;
}

bool RemoteStream::hasEnded() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->finished;
}

void RemoteStream::stop()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopRequested = true;
    }
    m_state->child.terminate();
}

std::optional<QString> RemoteStream::next(const CancellationToken& token)
{
    // This copy keeps State alive for the callback even if the stream is destroyed meanwhile.
    std::shared_ptr<State> state = m_state;
    // The callback may run on another thread. It sets the flag, terminates ssh and wakes the wait
    // below so the token is checked again.
    CancellationRegistration registration(token, [state] {
        {
            std::lock_guard lock(state->mutex);
            state->stopRequested = true;
        }
        state->child.terminate();
        state->changed.notify_all();
    });
    std::unique_lock lock(state->mutex);
    // Queued lines are still handed out after the end; nullopt comes only once the stream has
    // finished and is empty.
    state->changed.wait(lock, [&] { return !state->lines.empty() || state->finished || token.isCancelled(); });
    // Cancellation takes precedence over lines still waiting in the queue.
    if (token.isCancelled())
        throw CancelledError();
    if (state->lines.empty())
        return std::nullopt;
    QString line = std::move(state->lines.front());
    state->lines.pop_front();
    return line;
}

QCoro::Task<std::optional<QString>> RemoteStream::nextLine(std::shared_ptr<RemoteStream> stream,
                                                           CancellationToken token)
{
    auto task = WorkerPool::run([stream, token] { return stream->next(token); });
    co_return co_await std::move(task);
}

namespace {

void deliver(RemoteStream::State* state, const QByteArray& bytes)
{
    // The LF is not part of bytes, but a CR before it stays in the line.
    QString line = QString::fromUtf8(bytes);  // invalid sequences become U+FFFD
    std::lock_guard lock(state->mutex);
    state->lines.push_back(std::move(line));
    while (state->lines.size() > static_cast<size_t>(RemoteStream::bufferedLines))
        state->lines.pop_front();
    state->changed.notify_all();
}

void readLines(RemoteStream::State* state)
{
    const int fd = state->child.stdoutFd();
    QByteArray buffer;
    char chunk[65536];
    int quietTicksAfterStop = 0;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // 200 ms ticks; ten quiet ticks after a stop request add up to the 2 s before kill.
        const int ready = ::poll(&p, 1, 200);
        if (ready == 0) {
            // ssh may have ended while something it started still holds the pipe.
            bool stop;
            {
                std::lock_guard lock(state->mutex);
                stop = state->stopRequested;
            }
            if (stop && !state->child.isRunning())
                break;
            // A child that ignores the request to terminate is killed after ~2 s.
            if (stop && ++quietTicksAfterStop == 10)
                state->child.kill();
            continue;
        }
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        // Interrupted or not-ready reads are retried. End of file (0) or any other error ends the
        // loop.
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        buffer.append(chunk, n);
        qsizetype start = 0;
        for (;;) {
            const qsizetype lf = buffer.indexOf('\n', start);
            if (lf < 0)
                break;
            // Each complete line is handed over; the bytes after the last LF stay in the buffer
            // for the next read.
            deliver(state, buffer.mid(start, lf - start));
            start = lf + 1;
        }
        buffer.remove(0, start);
        // A partial line longer than partialLineLimit is thrown away, so the line delivered after
        // it starts somewhere in the middle.
        if (buffer.size() > RemoteStream::partialLineLimit)
            buffer.clear();
    }
    // ssh is stopped and waited for (up to 2000 ms) before finished is reported, also when the
    // pipe reached its end on its own.
    state->child.terminate();
    state->child.waitFor(2000);
    {
        std::lock_guard lock(state->mutex);
        state->finished = true;
    }
    // Wakes every next() waiting, so each one returns its queued lines and then nullopt.
    state->changed.notify_all();
}

}  // namespace
