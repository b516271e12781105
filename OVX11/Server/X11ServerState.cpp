/*
 * Handles the embedded server's files in the runtime folder: path helpers, replacing a file
 * through a temporary file and a rename, the saved "display cookie" state and its parse, the order
 * of displays to try, the log's last useful line and a probe of a display's socket. saveState
 * writes through writeAtomically, and loadState reads back that text through parseState.
 */
#include "OVX11/Server/X11ServerState.h"

#include "OVPlatform/Core/RegularFile.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// strerrordesc_np gives null for a number it does not know, and then the message becomes "<path>:
// Error <number>".
X11ServerFileError::X11ServerFileError(const QString& path, int errorNumber)
    : OVError(path + QStringLiteral(": ")
              + (strerrordesc_np(errorNumber) ? QString::fromUtf8(strerrordesc_np(errorNumber))
                                              : QStringLiteral("Error %1").arg(errorNumber)))
{
}

namespace X11ServerFiles {

QString authorityPath(const QString& directory)
{
    return directory + QStringLiteral("/x11-authority");
}

QString logPath(const QString& directory)
{
    return directory + QStringLiteral("/x11-server.log");
}

QString statePath(const QString& directory)
{
    return directory + QStringLiteral("/x11-state");
}

QString xauthPath(const QString& directory)
{
    return directory + QStringLiteral("/orv-xauth");
}

void writeAtomically(const QString& path, const QByteArray& bytes, int mode)
{
    const QByteArray target = QFile::encodeName(path);
    // The pid in the temporary name keeps two processes from writing one temporary file. Keeping
    // it beside the target keeps the rename on one filesystem, so the target is replaced in one
    // step.
    const QByteArray temporary = target + ".tmp-" + QByteArray::number(::getpid());
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        throw X11ServerFileError(path, errno);
    // Closes and removes the temporary file before throwing, so a failed write leaves the target
    // as it was.
    auto fail = [&](int code) {
        ::close(fd);
        ::unlink(temporary.constData());
        throw X11ServerFileError(path, code);
    };
    // The umask must not loosen or tighten what the file is for.
    if (::fchmod(fd, static_cast<mode_t>(mode)) < 0)
        fail(errno);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(errno);
        done += n;
    }
    // The bytes reach the disk before the rename makes them visible under the target's name.
    if (::fsync(fd) < 0)
        fail(errno);
    ::close(fd);
    if (::rename(temporary.constData(), target.constData()) < 0) {
        const int code = errno;
        ::unlink(temporary.constData());
        throw X11ServerFileError(path, code);
    }
}

std::optional<X11ServerEndpoint> parseState(QStringView text)
{
    const QList<QStringView> pieces = text.split(u' ', Qt::SkipEmptyParts);
    // Empty parts are skipped, so extra spaces between or around the two pieces still give two
    // pieces; a third piece rejects the text.
    if (pieces.size() != 2)
        return std::nullopt;
    bool ok = false;
    const int display = pieces[0].toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    std::optional<X11Authority> cookie = X11Authority::fromHex(pieces[1]);
    if (!cookie)
        return std::nullopt;
    return X11ServerEndpoint{display, *cookie};
}

std::optional<X11ServerEndpoint> loadState(const QString& directory)
{
    // A real state file is a few dozen bytes; a huge one is not ours. Anything but
    // a regular file there (a FIFO would block the start) counts as no state.
    std::optional<QByteArray> bytes;
    try {
        bytes = RegularFile::read(statePath(directory), 4096);
    } catch (const RegularFileError&) {
        return std::nullopt;
    }
    if (!bytes)
        return std::nullopt;
    return parseState(QString::fromUtf8(*bytes));
}

void saveState(const QString& directory, const X11ServerEndpoint& endpoint)
{
    const QString text = QString::number(endpoint.display) + u' ' + endpoint.cookie.hex();
    writeAtomically(statePath(directory), text.toUtf8(), 0600);
    // The state file is written first, so if this second write throws, the new state file is
    // already in place.
    writeAtomically(xauthPath(directory), endpoint.cookie.xauthShim(endpoint.display).toUtf8(), 0700);
}

QList<int> candidateDisplays(std::optional<int> saved)
{
    QList<int> displays;
    for (int n = firstDisplay; n <= lastDisplay; ++n)
        displays.append(n);
    if (saved) {
        // Removing first keeps the saved display from appearing twice: saved 45 gives 45, 41…44,
        // 46…60, and saved 7 gives 7 followed by 41…60, which is 21 entries.
        displays.removeAll(*saved);
        displays.prepend(*saved);
    }
    return displays;
}

QString lastLogLine(const QByteArray& log)
{
    const QStringList lines = QString::fromUtf8(log).split(u'\n', Qt::SkipEmptyParts);
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        for (QChar c : *it) {
            if (c != u' ' && c != u'\t')
                return *it;
        }
    }
    return {};
}

bool isListening(int display)
{
    const QByteArray path = "/tmp/.X11-unix/X" + QByteArray::number(display);
    sockaddr_un address{};
    // The zeroed address needs room for a terminating NUL; a path too long for that counts as not
    // listening.
    if (path.size() >= qsizetype(sizeof address.sun_path))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc < 0 && errno == EINTR);
    ::close(fd);
    // A socket file left by a dead server refuses the connect, so only a live listener gives true.
    return rc == 0;
}

}  // namespace X11ServerFiles
