/*
 * Mounts a tmpfs of a given size over a temporary folder to play a full disk. It fills that disk
 * with a filler file and removes the file again. Every failure in setting up is kept as readable
 * text.
 */
#include "tests/support/SmallTmpfs.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

const char fillerName[] = ".filler";

}  // namespace

SmallTmpfs::SmallTmpfs(qint64 bytes)
{
    if (!m_dir.isValid()) {
        m_whyNot = QStringLiteral("no temporary folder");
        return;
    }
    // With the default of 1048576 bytes this gives "size=1048576,mode=0700".
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    if (::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.constData())
        != 0) {
        // errno is read right after the failed mount, before any other call can change it.
        m_whyNot = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    m_mounted = true;
}

SmallTmpfs::~SmallTmpfs()
{
    // A detached unmount still succeeds if a file inside is open. The member QTemporaryDir then
    // removes the folder once this body has run.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
}

bool SmallTmpfs::fill()
{
    const QByteArray path = QFile::encodeName(filePath(QString::fromLatin1(fillerName)));
    // O_APPEND lets a second fill after release start writing at the end of what is there.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Whole pages first, then single bytes until not even one fits.
    static const char block[4096] = {};
    bool full = false;
    // First 4096-byte writes run until one fails, then 1-byte writes take up the last part of a
    // page that a whole block could not fill.
    for (const size_t size : {sizeof block, size_t(1)}) {
        for (;;) {
            const ssize_t n = ::write(fd, block, size);
            if (n > 0)
                continue;
            if (n < 0 && errno == EINTR)
                continue;
            // Only ENOSPC counts as full. A zero-length write or any other error ends the loop as
            // not full.
            full = n < 0 && errno == ENOSPC;
            break;
        }
    }
    ::close(fd);
    return full;
}

// Errors are ignored, so releasing when nothing was filled does nothing.
void SmallTmpfs::release()
{
    ::unlink(QFile::encodeName(filePath(QString::fromLatin1(fillerName))).constData());
}
