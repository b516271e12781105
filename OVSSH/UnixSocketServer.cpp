#include "OVSSH/UnixSocketServer.h"

#include "OVAskpassProtocol/UnixSocket.h"
#include "OVPlatform/Core/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

struct UnixSocketServer::State {
    QString path;
    Handler handler;
    int listenFD = -1;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::condition_variable ended;
    bool loopEnded = false;
};

namespace {

bool peerIsOurUser(int fd)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    return cred.uid == ::getuid();
}

void acceptLoop(std::shared_ptr<UnixSocketServer::State> state);

}  // namespace

UnixSocketServer::UnixSocketServer(const QString& path, Handler handler) : m_state(std::make_shared<State>())
{
    m_state->path = path;
    m_state->handler = std::move(handler);

    const sockaddr_un addr = UnixSocket::address(path);
    const QByteArray fsPath = path.toUtf8();
    ::unlink(fsPath.constData());

    // Non-blocking, so a connection that vanishes between poll() and accept()
    // cannot park the accept thread.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        throw SocketError(QStringLiteral("socket"), errno);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    const int bindErrno = errno;
    if (bound != 0) {
        ::close(fd);
        throw SocketError(QStringLiteral("bind"), bindErrno);
    }
    ::chmod(fsPath.constData(), 0600);
    if (::listen(fd, 16) != 0) {
        const int code = errno;
        ::close(fd);
        ::unlink(fsPath.constData());
        throw SocketError(QStringLiteral("listen"), code);
    }
    m_state->listenFD = fd;
    m_acceptThread = std::thread(acceptLoop, m_state);
}

UnixSocketServer::~UnixSocketServer()
{
    stop();
}

QString UnixSocketServer::path() const
{
    return m_state->path;
}

void UnixSocketServer::stop()
{
    if (m_state->stopping.exchange(true))
        return;
    // On Linux closing a descriptor does not wake a thread blocked in poll() or
    // accept(); shutting the socket down does. The descriptor is closed only once
    // the loop has left, so its number cannot be reused under the thread.
    ::shutdown(m_state->listenFD, SHUT_RDWR);
    ::unlink(m_state->path.toUtf8().constData());
    // The loop never blocks for long once the socket is shut down.
    m_acceptThread.join();
    ::close(m_state->listenFD);
}

bool UnixSocketServer::waitUntilStopped(int timeoutMs)
{
    std::unique_lock lock(m_state->mutex);
    return m_state->ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_state->loopEnded; });
}

namespace {

void answer(std::shared_ptr<UnixSocketServer::State> state, int fd, QByteArray request)
{
    QByteArray response;
    try {
        response = state->handler(request);
    } catch (...) {
        response.clear();
    }
    try {
        UnixSocket::writeAll(fd, response);
    } catch (const SocketError&) {
        // The asker went away; nothing to tell it.
    }
    ::close(fd);
}

using Clock = std::chrono::steady_clock;

// A connection whose request is still arriving.
struct PendingRequest {
    int fd = -1;
    QByteArray bytes;
    Clock::time_point deadline;
};

enum class ReadState { Waiting, Complete, Failed };

// Takes what the peer has sent so far, never blocking. Complete once a chunk
// holds a line feed, the peer closes or the limit is reached, as a blocking
// line read would.
ReadState readAvailable(PendingRequest& request)
{
    char chunk[4096];
    for (;;) {
        if (request.bytes.size() >= UnixSocketServer::requestLimit)
            return ReadState::Complete;
        const ssize_t n = ::recv(request.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? ReadState::Waiting : ReadState::Failed;
        }
        if (n == 0)
            return ReadState::Complete;
        request.bytes.append(chunk, n);
        if (std::memchr(chunk, '\n', static_cast<size_t>(n)))
            return ReadState::Complete;
    }
}

void handOver(const std::shared_ptr<UnixSocketServer::State>& state, PendingRequest request)
{
    // A request longer than the limit is dropped rather than cut and acted on.
    const qsizetype lineFeed = request.bytes.indexOf('\n');
    const qsizetype lineLength = lineFeed < 0 ? request.bytes.size() : lineFeed;
    if (request.bytes.isEmpty() || lineLength >= UnixSocketServer::requestLimit) {
        ::close(request.fd);
        return;
    }
    // Answering may wait for the user for minutes: hand it to the project's pool.
    // From here the task alone owns the descriptor; a pool that has ended (the
    // program is quitting) takes no more work, and the asker gets no answer.
    const int fd = request.fd;
    if (WorkerPool::start([state, fd, bytes = std::move(request.bytes)] { answer(state, fd, bytes); }).isCanceled())
        ::close(fd);
}

bool isShortOfResources(int code)
{
    return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM;
}

int millisecondsUntil(Clock::time_point when, Clock::time_point now)
{
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
    return static_cast<int>(std::clamp<decltype(ms)>(ms, 0, 60000));
}

// Accepts and reads on one thread with poll(): each connection gets one
// deadline for its whole request, however its bytes trickle in, and never
// holds up the others.
void acceptLoop(std::shared_ptr<UnixSocketServer::State> state)
{
    pthread_setname_np(pthread_self(), "Orvalis.askpass");
    std::vector<PendingRequest> pending;
    std::optional<Clock::time_point> acceptResumes;  // set while backing off
    std::vector<pollfd> fds;
    bool listening = true;
    while (listening && !state->stopping.load()) {
        Clock::time_point now = Clock::now();
        std::erase_if(pending, [&](const PendingRequest& request) {
            if (request.deadline > now)
                return false;
            ::close(request.fd);
            return true;
        });
        if (acceptResumes && now >= *acceptResumes)
            acceptResumes.reset();
        const bool accepting = !acceptResumes
                               && pending.size() < static_cast<size_t>(UnixSocketServer::concurrentReads);

        // The listening socket stays in the set even while not accepting: its
        // shutdown by stop() still wakes the loop through POLLHUP.
        fds.assign(1, pollfd{state->listenFD, static_cast<short>(accepting ? POLLIN : 0), 0});
        std::optional<Clock::time_point> wake = acceptResumes;
        for (const PendingRequest& request : pending) {
            fds.push_back(pollfd{request.fd, POLLIN, 0});
            wake = wake ? std::min(*wake, request.deadline) : request.deadline;
        }
        const int ready = ::poll(fds.data(), fds.size(), wake ? millisecondsUntil(*wake, now) : -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ENOMEM) {
                std::this_thread::sleep_for(std::chrono::milliseconds(UnixSocketServer::acceptBackoffMs));
                continue;
            }
            break;
        }
        if (state->stopping.load() || (fds[0].revents & POLLNVAL))
            break;

        // Requests first: their slots free up room for new connections.
        std::vector<PendingRequest> stillWaiting;
        stillWaiting.reserve(pending.size());
        for (size_t i = 0; i < pending.size(); ++i) {
            PendingRequest& request = pending[i];
            if (fds[i + 1].revents == 0) {
                stillWaiting.push_back(std::move(request));
                continue;
            }
            switch (readAvailable(request)) {
            case ReadState::Waiting:
                stillWaiting.push_back(std::move(request));
                break;
            case ReadState::Complete:
                handOver(state, std::move(request));
                break;
            case ReadState::Failed:
                ::close(request.fd);
                break;
            }
        }
        pending = std::move(stillWaiting);

        if (!accepting || !(fds[0].revents & POLLIN))
            continue;
        now = Clock::now();
        while (pending.size() < static_cast<size_t>(UnixSocketServer::concurrentReads)) {
            const int fd = ::accept4(state->listenFD, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                if (isShortOfResources(errno)) {
                    // The connection stays queued; try again shortly rather than
                    // spinning on a listening socket that keeps polling ready.
                    acceptResumes = now + std::chrono::milliseconds(UnixSocketServer::acceptBackoffMs);
                } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    listening = false;  // the socket was shut down or is unusable
                }
                break;
            }
            if (!peerIsOurUser(fd)) {
                ::close(fd);
                continue;
            }
            pending.push_back(
                PendingRequest{fd, {}, now + std::chrono::seconds(UnixSocketServer::receiveTimeoutSeconds)});
        }
    }
    for (const PendingRequest& request : pending)
        ::close(request.fd);
    {
        std::lock_guard lock(state->mutex);
        state->loopEnded = true;
    }
    state->ended.notify_all();
}

}  // namespace
