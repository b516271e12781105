/*
 * Reads a file into memory only when it is a regular file, checking the path with stat before
 * opening and the descriptor with fstat after, and turns system failures into RegularFileError. A
 * missing entry, or a missing folder along the path, gives no value instead of an error. The read
 * loop ends at end of file or at the optional byte limit, not at the size stat reported, so a file
 * that grows or shrinks meanwhile is read to its actual end.
 */
#include "OVPlatform/Core/RegularFile.h"

#include "OVPlatform/Core/FileDescriptor.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void refuseNonRegular(const QString& path)
{
    // EINVAL is recorded as the error number for an entry that is not a regular file.
    throw RegularFileError(path, EINVAL, true);
}

[[noreturn]] void fail(const QString& path, int errorNumber)
{
    throw RegularFileError(path, errorNumber, false);
}

bool isMissing(int error)
{
    // ENOTDIR counts as missing, since a path through a plain file names nothing.
    return error == ENOENT || error == ENOTDIR;
}

}  // namespace

RegularFileError::RegularFileError(QString path, int errorNumber, bool notRegular)
    : OVError(notRegular ? path + QStringLiteral(" is not a regular file")
                         : path + QStringLiteral(": ") + systemErrorText(errorNumber)),
      m_path(std::move(path)), m_errno(errorNumber), m_notRegular(notRegular)
{
}

namespace RegularFile {

std::optional<QByteArray> read(const QString& path, qsizetype limit)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat before;
    if (::stat(native.constData(), &before) != 0) {
        if (isMissing(errno))
            return std::nullopt;
        fail(path, errno);
    }
    if (!S_ISREG(before.st_mode))
        refuseNonRegular(path);

    // O_NONBLOCK keeps the open from waiting should a FIFO replace the file after the stat;
    // O_NOCTTY keeps a terminal device from becoming the controlling terminal.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (isMissing(errno))
            return std::nullopt;
        fail(path, errno);
    }
    const FileDescriptor file(fd);
    struct stat opened;
    if (::fstat(file.get(), &opened) != 0)
        fail(path, errno);
    if (!S_ISREG(opened.st_mode))
        refuseNonRegular(path);

    QByteArray bytes;
    const qsizetype expected = static_cast<qsizetype>(opened.st_size);
    // Only a hint: the loop reads until end of file or the limit, whatever size fstat gave.
    bytes.reserve(limit == wholeFile ? expected : std::min(limit, expected));
    char chunk[65536];
    for (;;) {
        qsizetype wanted = sizeof chunk;
        // With a limit of 100000, the first read asks for 65536, the second for 34464, and then
        // wanted is 0 and the bytes are returned.
        if (limit != wholeFile)
            wanted = std::min(wanted, limit - bytes.size());
        if (wanted == 0)
            return bytes;
        const ssize_t n = ::read(file.get(), chunk, static_cast<size_t>(wanted));
        if (n < 0) {
            // A read interrupted by a signal is retried.
            if (errno == EINTR)
                continue;
            fail(path, errno);
        }
        if (n == 0)
            return bytes;
        bytes.append(chunk, n);
    }
}

}  // namespace RegularFile
