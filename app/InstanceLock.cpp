#include "app/InstanceLock.h"

#include "OVAskpassProtocol/UnixSocket.h"
#include "OVSSH/UnixSocketServer.h"

#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QObject>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

// What the socket's worker threads reach the GUI thread through: cleared under
// its lock before the target goes, so no request touches a dead object.
struct InstanceLock::Relay {
    std::mutex mutex;
    QObject* target = nullptr;
    std::function<void()> activate;
};

namespace {

constexpr auto retryInterval = std::chrono::milliseconds(100);
constexpr int answerTimeoutSeconds = 5;

QString systemText(int error)
{
    const char* text = strerrordesc_np(error);
    return QString::fromUtf8(text ? text : "unknown error");
}

// True when the running copy answered the request.
bool askToActivate(const QString& socketPath)
{
    int fd = -1;
    try {
        fd = UnixSocket::connect(socketPath);
    } catch (const SocketError&) {
        return false;  // not listening (yet, or any more)
    }
    bool answered = false;
    ucred peer{};
    socklen_t length = sizeof peer;
    const timeval timeout{answerTimeoutSeconds, 0};
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof peer
        && peer.uid == ::getuid()) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        try {
            UnixSocket::writeAll(fd, InstanceLock::activateRequest);
            answered = UnixSocket::readLine(fd, 64) == InstanceLock::activatedResponse;
        } catch (const SocketError&) {
            answered = false;
        }
    }
    ::close(fd);
    return answered;
}

// The lock in the data folder: its descriptor when this copy got it (-1 without),
// and a description of the other copy when one holds it.
int lockDataFolder(const QString& dataDirectory, QString& shared)
{
    if (dataDirectory.isEmpty())
        return -1;
    const QByteArray path = QFile::encodeName(
        QDir(dataDirectory).filePath(QString::fromLatin1(InstanceLock::lockName)));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return fd;
    if (errno == EWOULDBLOCK)
        shared = QStringLiteral("another copy of Orvalis that does not share this runtime folder (another computer, "
                                "or a /tmp of its own) uses ")
                 + dataDirectory + QStringLiteral("; each save merges its changes instead of writing over them");
    ::close(fd);  // without locks on this file system, or held elsewhere
    return -1;
}

}  // namespace

InstanceLock::Claim InstanceLock::claim(const QString& runtimeDirectory, const QString& dataDirectory,
                                        std::chrono::milliseconds patience)
{
    const QDir folder(runtimeDirectory);
    const QByteArray lockPath = QFile::encodeName(folder.filePath(QString::fromLatin1(lockName)));
    const QString socketPath = folder.filePath(QString::fromLatin1(socketName));
    // Close-on-exec: a child that outlived us (an ssh master) must not hold it.
    const auto open = [&lockPath] {
        return ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    };
    int fd = open();
    if (fd < 0) {
        const int error = errno;
        return Claim{Outcome::unavailable, nullptr,
                     QString::fromLocal8Bit(lockPath) + QStringLiteral(": ") + systemText(error)};
    }

    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // The holder removes the file as it quits: a lock on the file it
            // removed is no lock on the one a later launch makes at the name.
            struct stat held;
            struct stat named;
            if (::fstat(fd, &held) == 0
                && (::stat(lockPath.constData(), &named) != 0 || named.st_dev != held.st_dev
                    || named.st_ino != held.st_ino)) {
                ::close(fd);
                fd = open();
                if (fd < 0) {
                    const int error = errno;
                    return Claim{Outcome::unavailable, nullptr,
                                 QString::fromLocal8Bit(lockPath) + QStringLiteral(": ") + systemText(error)};
                }
                continue;
            }
            Claim claimed{
                Outcome::first,
                std::unique_ptr<InstanceLock>(new InstanceLock(fd, QString::fromLocal8Bit(lockPath), socketPath)),
                {},
                {}};
            claimed.lock->m_dataLockFD = lockDataFolder(dataDirectory, claimed.sharedDataFolder);
            return claimed;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            const int error = errno;
            ::close(fd);
            return Claim{Outcome::unavailable, nullptr,
                         QString::fromLocal8Bit(lockPath) + QStringLiteral(": ") + systemText(error)};
        }
        if (askToActivate(socketPath)) {
            ::close(fd);
            return Claim{Outcome::handedOver, nullptr, {}};
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            return Claim{Outcome::unanswered, nullptr,
                         QStringLiteral("another copy is running but does not answer on ") + socketPath};
        }
        std::this_thread::sleep_for(retryInterval);
    }
}

InstanceLock::InstanceLock(int lockFD, QString lockPath, QString socketPath)
    : m_lockFD(lockFD), m_lockPath(std::move(lockPath)), m_socketPath(std::move(socketPath)),
      m_relay(std::make_shared<Relay>())
{
}

InstanceLock::~InstanceLock()
{
    stopListening();
    // Closing the descriptors lets the locks go.
    if (m_dataLockFD >= 0)
        ::close(m_dataLockFD);
    // The runtime folder keeps nothing of a copy that quit. Removed while still
    // held: a launch waiting on this file finds it gone and makes its own.
    ::unlink(QFile::encodeName(m_lockPath).constData());
    ::close(m_lockFD);
}

void InstanceLock::listen(QObject* target, std::function<void()> activate)
{
    {
        std::lock_guard guard(m_relay->mutex);
        m_relay->target = target;
        m_relay->activate = std::move(activate);
    }
    // Replaces whatever a killed copy left at the path: holding the lock, this
    // copy is the only one that may listen there.
    m_server = std::make_unique<UnixSocketServer>(
        m_socketPath, [relay = m_relay](const QByteArray& request) -> QByteArray {
            if (request.left(request.indexOf('\n') + 1) != activateRequest)
                return {};
            std::lock_guard guard(relay->mutex);
            if (!relay->target)
                return {};
            QMetaObject::invokeMethod(relay->target, relay->activate, Qt::QueuedConnection);
            return activatedResponse;
        });
}

void InstanceLock::stopListening()
{
    {
        std::lock_guard guard(m_relay->mutex);
        m_relay->target = nullptr;
    }
    if (m_server) {
        m_server->stop();
        m_server.reset();
    }
}
