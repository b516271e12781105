#include "OVPlatform/Core/FileReplacement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using FileReplacement::Failure;

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    // close(2) may report a write that failed late (a full disk on NFS).
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

// A hidden name beside `path` for a file on its way in.
QByteArray temporaryName(const QString& path)
{
    const QFileInfo info(path);
    const QString name = u'.' + info.fileName().left(200) + u'.'
                         + QString::number(QRandomGenerator::system()->generate64(), 36) + QStringLiteral(".tmp");
    return QFile::encodeName(info.dir().filePath(name));
}

struct TemporaryFile {
    QByteArray path;
    int fd = -1;
};

// Created exclusively: nothing already at the name is ever opened or followed.
std::optional<TemporaryFile> createTemporary(const QString& path, int& error)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray candidate = temporaryName(path);
        const int fd = ::open(candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0)
            return TemporaryFile{candidate, fd};
        if (errno != EEXIST) {
            error = errno;
            return std::nullopt;
        }
    }
    error = EEXIST;
    return std::nullopt;
}

bool writeAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// Writes `bytes` (or, with `source` >= 0, what that descriptor reads) into a new
// temporary file beside `path` and flushes it to the disk. The path of the whole
// file, or none with `error` set and nothing left behind.
std::optional<QByteArray> writeTemporary(const QString& path, const QByteArray& bytes, int source,
                                         std::optional<mode_t> mode, int& error)
{
    const std::optional<TemporaryFile> temporary = createTemporary(path, error);
    if (!temporary)
        return std::nullopt;
    Descriptor file(temporary->fd);
    const auto fail = [&] {
        error = errno;
        ::unlink(temporary->path.constData());
        return std::nullopt;
    };
    if (mode)
        ::fchmod(file.get(), *mode);  // the old permissions are kept where possible
    if (source < 0) {
        if (!writeAll(file.get(), bytes.constData(), bytes.size()))
            return fail();
    } else {
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::read(source, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return fail();
            if (n == 0)
                break;
            if (!writeAll(file.get(), chunk, n))
                return fail();
        }
    }
    if (::fsync(file.get()) != 0 || !file.close())
        return fail();
    return temporary->path;
}

// The current file under the backup's name. A hard link costs no space, so it
// works on a full disk; a copy serves where the file system has no links.
void makeBackup(const QString& path, const QString& backupPath, bool regularFile)
{
    const QByteArray native = QFile::encodeName(path);
    QByteArray staged;
    for (int attempt = 0; regularFile && attempt < 16; ++attempt) {
        const QByteArray candidate = temporaryName(backupPath);
        if (::link(native.constData(), candidate.constData()) == 0) {
            staged = candidate;
            break;
        }
        if (errno != EEXIST)
            break;
    }
    if (staged.isEmpty()) {
        Descriptor source(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        struct stat info;
        if (source.get() < 0 || ::fstat(source.get(), &info) != 0 || !S_ISREG(info.st_mode))
            return;
        int error = 0;
        const std::optional<QByteArray> copy = writeTemporary(backupPath, {}, source.get(), info.st_mode & 07777,
                                                              error);
        if (!copy)
            return;
        staged = *copy;
    }
    if (::rename(staged.constData(), QFile::encodeName(backupPath).constData()) != 0)
        ::unlink(staged.constData());
}

void flushFolder(const QString& path)
{
    const Descriptor folder(
        ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The rename is done; a folder that cannot be flushed is no reason to claim
    // the old file is still there.
    if (folder.get() >= 0)
        ::fsync(folder.get());
}

}  // namespace

namespace FileReplacement {

std::optional<Failure> replace(const QString& path, const QByteArray& bytes, const QString& backupPath)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat entry;
    const bool exists = ::lstat(native.constData(), &entry) == 0;
    struct stat target;
    const bool regularTarget = exists && ::stat(native.constData(), &target) == 0 && S_ISREG(target.st_mode);

    int error = 0;
    const std::optional<QByteArray> staged = writeTemporary(
        path, bytes, -1, regularTarget ? std::optional<mode_t>(target.st_mode & 07777) : std::nullopt, error);
    if (!staged)
        return Failure{error};

    if (!backupPath.isEmpty() && regularTarget)
        makeBackup(path, backupPath, S_ISREG(entry.st_mode));

    if (::rename(staged->constData(), native.constData()) != 0) {
        const int renameError = errno;
        ::unlink(staged->constData());
        return Failure{renameError};
    }
    flushFolder(path);
    return std::nullopt;
}

}  // namespace FileReplacement
