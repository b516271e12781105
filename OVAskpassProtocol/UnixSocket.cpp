/*
 * Blocking helpers for Unix-domain stream sockets that turn a failing system call into a
 * SocketError carrying the operation name and errno. address builds the sockaddr_un that connect
 * uses. writeAll and readLine then move bytes on the descriptor that connect returns, and the
 * caller owns that descriptor. Calls interrupted by EINTR are retried.
 */
#include "OVAskpassProtocol/UnixSocket.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString systemMessage(int code)
{
    // strerrordesc_np is not translated, so the text is the same whatever the
    // process locale.
    const char* text = strerrordesc_np(code);
    // strerrordesc_np gives null for an unknown code, hence the numeric fallback.
    return text ? QString::fromUtf8(text) : QStringLiteral("Unknown error %1").arg(code);
}

}  // namespace

SocketError::SocketError(QString operation, int code)
    : OVError(operation + QStringLiteral(": ") + systemMessage(code)), m_operation(std::move(operation)), m_code(code)
{
}

namespace UnixSocket {

sockaddr_un address(const QString& path)
{
    sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const QByteArray bytes = path.toUtf8();
    // The structure was zeroed and sun_path is longer than 103 bytes, so the copied path always
    // keeps a terminating NUL.
    if (bytes.size() > maxPathBytes)
        throw SocketError(QStringLiteral("path too long"), ENAMETOOLONG);
    std::memcpy(addr.sun_path, bytes.constData(), static_cast<size_t>(bytes.size()));
    return addr;
}

int connect(const QString& path)
{
    const sockaddr_un addr = address(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw SocketError(QStringLiteral("socket"), errno);
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        // errno is saved first because close may overwrite it.
        const int code = errno;
        ::close(fd);
        throw SocketError(QStringLiteral("connect"), code);
    }
    return fd;
}

void writeAll(int fd, const QByteArray& data)
{
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        // MSG_NOSIGNAL: a peer that went away must give EPIPE, never SIGPIPE.
        ssize_t n = ::send(fd, p, static_cast<size_t>(left), MSG_NOSIGNAL);
        // When the descriptor is not a socket, such as a pipe, the data goes through write
        // instead, which has no MSG_NOSIGNAL.
        if (n < 0 && errno == ENOTSOCK)
            n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw SocketError(QStringLiteral("write"), errno);
        }
        p += n;
        left -= n;
    }
}

QByteArray readLine(int fd, int limit)
{
    QByteArray result;
    char chunk[4096];
    for (;;) {
        // The limit is checked before each read. With a limit of 10, one 4096-byte chunk without a
        // line feed is returned whole.
        if (result.size() >= limit)
            return result;
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw SocketError(QStringLiteral("read"), errno);
        }
        // End of stream returns whatever has arrived, possibly nothing.
        if (n == 0)
            return result;
        result.append(chunk, n);
        // The result may hold bytes past the line feed; the decoders ignore them.
        if (std::memchr(chunk, '\n', static_cast<size_t>(n)))
            return result;
    }
}

}  // namespace UnixSocket
