/*
 * Checks whether the ssh master process has finished signing in, by connecting to its Unix control
 * socket. It also compares the kernel-reported peer process id with the given one.
 */
#include "OVSSH/SignInProbe.h"

#include <QFile>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace SignInProbe {

bool masterListens(const QString& controlPath, pid_t sshPid)
{
    const QByteArray path = QFile::encodeName(controlPath);
    sockaddr_un address{};
    // The path must fit in sun_path with room left for the terminating NUL, which the zeroed
    // address provides.
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    // Non-blocking: a master whose backlog is full must not stall the caller.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool listens = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // With no positive sshPid, any listener counts as signed in.
    if (listens && sshPid > 0) {
        ucred peer{};
        socklen_t size = sizeof peer;
        listens = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid == sshPid;
    }
    ::close(fd);
    return listens;
}

}  // namespace SignInProbe
