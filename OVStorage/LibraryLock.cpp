#include "OVStorage/LibraryLock.h"

#include "OVL10n/L10n.h"
#include "OVStorage/StorageError.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

LibraryLock::LibraryLock(const QString& libraryPath, std::chrono::milliseconds patience)
{
    const QString path = lockPath(libraryPath);
    // Close-on-exec: an ssh started meanwhile must not keep the lock alive.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY,
                          0600);
    if (fd < 0)
        return;  // a read-only folder or a link in the way: no lock to be had
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            m_fd = fd;
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            ::close(fd);  // ENOLCK, EOPNOTSUPP: the file system keeps no locks
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            throw StorageError(path, EWOULDBLOCK,
                               LLater(QStringLiteral("Another copy of Orvalis is still saving the session library "
                                                     "(%@ is locked). Your change was not saved yet."),
                                      path));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

LibraryLock::~LibraryLock()
{
    if (m_fd >= 0)
        ::close(m_fd);  // lets the lock go
}
