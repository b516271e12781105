#include "OVSSH/UnixSocketServer.h"

#include "OVAskpassProtocol/UnixSocket.h"
#include "OVPlatform/Core/WorkerPool.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
    std::thread(acceptLoop, m_state).detach();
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
    // On Linux closing a descriptor does not wake a thread blocked in accept();
    // shutting the socket down does. The accept thread closes the descriptor
    // itself once it has left accept(), so the number cannot be reused under it.
    ::shutdown(m_state->listenFD, SHUT_RDWR);
    ::unlink(m_state->path.toUtf8().constData());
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

void acceptLoop(std::shared_ptr<UnixSocketServer::State> state)
{
    pthread_setname_np(pthread_self(), "Orvalis.askpass");
    for (;;) {
        const int fd = ::accept4(state->listenFD, nullptr, nullptr, SOCK_CLOEXEC);
        if (state->stopping.load()) {
            if (fd >= 0)
                ::close(fd);
            break;
        }
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            break;
        }
        if (!peerIsOurUser(fd)) {
            ::close(fd);
            continue;
        }
        timeval timeout{UnixSocketServer::receiveTimeoutSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        QByteArray request;
        try {
            request = UnixSocket::readLine(fd, UnixSocketServer::requestLimit);
        } catch (const SocketError&) {
            request.clear();
        }
        // A request longer than the limit is dropped rather than cut and acted on.
        const qsizetype lineFeed = request.indexOf('\n');
        const qsizetype lineLength = lineFeed < 0 ? request.size() : lineFeed;
        if (request.isEmpty() || lineLength >= UnixSocketServer::requestLimit) {
            ::close(fd);
            continue;
        }
        // Answering may wait for the user for minutes: hand it to the project's
        // pool and go back to accepting at once.
        WorkerPool::pool()->start([state, fd, request] { answer(state, fd, request); });
    }
    ::close(state->listenFD);
    {
        std::lock_guard lock(state->mutex);
        state->loopEnded = true;
    }
    state->ended.notify_all();
}

}  // namespace
