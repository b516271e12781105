#pragma once

#include "OVPlatform/Core/OVError.h"

#include <QByteArray>
#include <QString>

#include <sys/un.h>

// A failed socket step: the operation ("socket", "connect", "write", "read",
// "path too long", and on the server "bind", "listen") and its errno.
class SocketError : public OVError {
public:
    SocketError(QString operation, int code);

    QString operation() const { return m_operation; }
    int code() const { return m_code; }

private:
    QString m_operation;
    int m_code;
};

// Blocking helpers for Unix-domain stream sockets. They keep no descriptor; only
// a failed connect closes the socket it created.
namespace UnixSocket {

// Longest path accepted, in UTF-8 bytes. Kept below Linux's 107 so a path that
// works here also works wherever sun_path is shorter.
inline constexpr int maxPathBytes = 103;

sockaddr_un address(const QString& path);
int connect(const QString& path);
void writeAll(int fd, const QByteArray& data);
// Reads in 4096-byte chunks until a chunk holds a line feed, the peer closes, or
// at least `limit` bytes are buffered (so up to limit + 4095 bytes).
QByteArray readLine(int fd, int limit);

}  // namespace UnixSocket
