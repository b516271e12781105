#include "OVPlatform/Core/FileReplacement.h"

#include "OVPlatform/Core/FileDescriptor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using FileReplacement::Failure;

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
    FileDescriptor file(temporary->fd);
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
        FileDescriptor source(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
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
    // rename() of a name over another link of the same file succeeds and does
    // nothing (a save killed after its backup left the file and the backup one
    // file): the staged link would stay for ever.
    if (::rename(staged.constData(), QFile::encodeName(backupPath).constData()) != 0
        || ::access(staged.constData(), F_OK) == 0)
        ::unlink(staged.constData());
}

void flushFolder(const QString& path)
{
    const FileDescriptor folder(
        ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The rename is done; a folder that cannot be flushed is no reason to claim
    // the old file is still there.
    if (folder.get() >= 0)
        ::fsync(folder.get());
}

// A folder that takes no new file (no right to write it, or made immutable), or a
// name that cannot be replaced (a file mounted on its own, as containers and some
// dotfile managers do): the file itself may still take new contents.
bool refusesReplacing(int error)
{
    return error == EACCES || error == EPERM || error == EBUSY;
}

// What goes over a file in place: bytes held in memory, or a file read from its start.
struct Contents {
    const QByteArray* bytes = nullptr;
    int source = -1;
    off_t size = 0;

    // Copies [from, end) of the contents to the same offsets of `fd`.
    bool copyTo(int fd, off_t from, off_t end, int& error) const
    {
        char chunk[65536];
        while (from < end) {
            const char* data = nullptr;
            ssize_t length = 0;
            if (bytes) {
                data = bytes->constData() + from;
                length = ssize_t(end - from);
            } else {
                length = ::pread(source, chunk, size_t(std::min<off_t>(end - from, off_t(sizeof chunk))), from);
                if (length < 0 && errno == EINTR)
                    continue;
                if (length <= 0) {
                    error = length < 0 ? errno : EIO;  // shorter than it was a moment ago
                    return false;
                }
                data = chunk;
            }
            while (length > 0) {
                const ssize_t n = ::pwrite(fd, data, size_t(length), from);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    error = n < 0 ? errno : EIO;
                    return false;
                }
                data += n;
                length -= n;
                from += n;
            }
        }
        return true;
    }
};

// Takes the disk space the file needs to grow to `newSize`, where the file system
// can say in advance; false only when it said there is none.
bool reserveRoom(int fd, off_t oldSize, off_t newSize, int& error)
{
    if (newSize <= oldSize || ::fallocate(fd, FALLOC_FL_KEEP_SIZE, oldSize, newSize - oldSize) == 0)
        return true;
    if (errno != ENOSPC && errno != EDQUOT && errno != EFBIG)
        return true;  // no such call here: what goes past the end is still written first
    error = errno;
    return false;
}

// Writes `next` over the open file `fd` of `oldSize` bytes. Room for what goes past
// the old end is taken and written first, so a full disk stops the write before a
// byte of the old contents changes; `previous` (the old contents, when held) is put
// back if the rest fails.
bool overwriteInPlace(int fd, off_t oldSize, const Contents& next, const QByteArray* previous, int& error)
{
    if (!reserveRoom(fd, oldSize, next.size, error))
        return false;
    if (next.size > oldSize) {
        if (!next.copyTo(fd, oldSize, next.size, error)) {
            ::ftruncate(fd, oldSize);
            return false;
        }
    }
    if (!next.copyTo(fd, 0, std::min(oldSize, next.size), error)) {
        if (previous) {
            int ignored = 0;
            Contents{previous, -1, off_t(previous->size())}.copyTo(fd, 0, std::min(oldSize, next.size), ignored);
        }
        ::ftruncate(fd, oldSize);
        ::fsync(fd);
        return false;
    }
    if ((next.size < oldSize && ::ftruncate(fd, next.size) != 0) || ::fsync(fd) != 0) {
        error = errno;
        return false;
    }
    return true;
}

// Opens the regular file at `path` to be written where it stands; a link, or
// anything but a regular file, is refused.
int openInPlace(const QByteArray& native, int flags, struct stat& info)
{
    const int fd = ::open(native.constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

std::optional<QByteArray> readAll(int fd, off_t size)
{
    QByteArray contents(qsizetype(size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < contents.size()) {
        const ssize_t n = ::pread(fd, contents.data() + done, size_t(contents.size() - done), done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        done += n;
    }
    return contents;
}

// The file cannot be replaced but may be written: it takes the new bytes where it
// stands. The old contents become the backup first, as a file of its own, so a
// crash in the middle of the write still leaves the previous version whole; a
// backup that shares the file (a hard link to it) would change with it, and then
// nothing is written. `refusal` is what the replacement failed with, reported
// when the file cannot be written in place either.
std::optional<Failure> writeInPlace(const QString& path, const QByteArray& bytes, const QString& backupPath,
                                    int refusal)
{
    struct stat info;
    const FileDescriptor file(openInPlace(QFile::encodeName(path), O_RDWR, info));
    if (file.get() < 0)
        return Failure{refusal};
    const std::optional<QByteArray> previous = readAll(file.get(), info.st_size);
    if (!previous)
        return Failure{EIO};
    // No room for the new contents: the backup stays as it was, too.
    int error = 0;
    if (!reserveRoom(file.get(), info.st_size, bytes.size(), error))
        return Failure{error};
    if (!backupPath.isEmpty()) {
        FileReplacement::replace(backupPath, *previous);
        struct stat backup;
        if (::stat(QFile::encodeName(backupPath).constData(), &backup) == 0 && backup.st_dev == info.st_dev
            && backup.st_ino == info.st_ino)
            return Failure{refusal};
    }
    if (!overwriteInPlace(file.get(), info.st_size, Contents{&bytes, -1, off_t(bytes.size())}, &*previous, error))
        return Failure{error};
    return std::nullopt;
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
    const bool regularEntry = exists && S_ISREG(entry.st_mode);

    int error = 0;
    const std::optional<QByteArray> staged = writeTemporary(
        path, bytes, -1, regularTarget ? std::optional<mode_t>(target.st_mode & 07777) : std::nullopt, error);
    if (!staged) {
        if (regularEntry && refusesReplacing(error))
            return writeInPlace(path, bytes, backupPath, error);
        return Failure{error};
    }

    if (!backupPath.isEmpty() && regularTarget)
        makeBackup(path, backupPath, regularEntry);

    if (::rename(staged->constData(), native.constData()) != 0) {
        const int renameError = errno;
        ::unlink(staged->constData());
        if (regularEntry && refusesReplacing(renameError))
            return writeInPlace(path, bytes, backupPath, renameError);
        return Failure{renameError};
    }
    flushFolder(path);
    return std::nullopt;
}

void removeLeftovers(const QString& path)
{
    const QFileInfo info(path);
    // temporaryName() of the path and of any companion named after it (the
    // backup "<name>.bak"): "." + name + "." ... ".tmp".
    const QString prefix = u'.' + info.fileName().left(200) + u'.';
    const QDir folder = info.dir();
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (name.startsWith(prefix) && name.endsWith(QLatin1String(".tmp")))
            ::unlink(QFile::encodeName(folder.filePath(name)).constData());
    }
}

bool writableInPlace(const QString& path, int refusal)
{
    if (!refusesReplacing(refusal))
        return false;
    struct stat info;
    const FileDescriptor file(openInPlace(QFile::encodeName(path), O_WRONLY, info));
    return file.isOpen();
}

std::optional<Failure> overwrite(const QString& path, int source)
{
    struct stat next;
    if (::fstat(source, &next) != 0)
        return Failure{errno};
    struct stat info;
    const FileDescriptor file(openInPlace(QFile::encodeName(path), O_WRONLY, info));
    if (file.get() < 0)
        return Failure{errno};
    int error = 0;
    if (!overwriteInPlace(file.get(), info.st_size, Contents{nullptr, source, next.st_size}, nullptr, error))
        return Failure{error};
    return std::nullopt;
}

}  // namespace FileReplacement
