// Downloads: the local file is written under a temporary name and takes the
// destination's place only when whole, with modes no wider than the server's.

#include "OVSFTP/SFTPClient.h"

#include "OVL10n/L10n.h"
#include "OVL10n/L10nLocale.h"
#include "OVPlatform/Core/FileDescriptor.h"
#include "OVPlatform/Core/FileReplacement.h"
#include "OVPlatform/Core/ScopeExit.h"
#include "OVSFTP/SFTPKeptCopies.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Exact counts: a file short by a few bytes must not read as two equal sizes.
QString byteCount(uint64_t bytes)
{
    return L10nLocale::current().toString(qulonglong(bytes));
}

void writeAll(int fd, const char* data, size_t length, uint64_t offset, const QString& path)
{
    while (length > 0) {
        const ssize_t n = ::pwrite(fd, data, length, off_t(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw SFTPLocalFileError(errno, path);
        }
        data += n;
        length -= size_t(n);
        offset += uint64_t(n);
    }
}

// A name beside the destination that nobody else uses, so a download never touches
// the destination until it is complete.
int createTemporaryBeside(const QString& destination, mode_t mode, QString& temporaryPath)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = SFTPClient::hiddenSibling(destination, QStringLiteral(".part-"));
        const int fd = ::open(QFile::encodeName(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            temporaryPath = candidate;
            return fd;
        }
        if (errno != EEXIST)
            throw SFTPLocalFileError(errno, destination);
    }
    throw SFTPLocalFileError(EEXIST, destination);
}

// The download's file in the application's own folder of copies, private to the
// user, noted so that one left by a crash is removed by the next connection to
// the server.
int createTemporaryApart(const QString& destination, const QString& server, QString& temporaryPath, QString& record)
{
    const QString folder = SFTPKeptCopies::localCopyFolder();
    for (int attempt = 0; !folder.isEmpty() && attempt < 100; ++attempt) {
        SFTPKeptCopies::Entry entry;
        entry.server = server;
        entry.target = destination;
        entry.local = folder + QLatin1Char('/')
                      + SFTPClient::name(SFTPClient::hiddenSibling(destination, QStringLiteral(".part-"))).mid(1);
        const QString id = SFTPKeptCopies::note(entry);
        const int fd = ::open(QFile::encodeName(entry.local).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            temporaryPath = entry.local;
            record = id;
            return fd;
        }
        const int error = errno;
        SFTPKeptCopies::forget(id);
        if (error != EEXIST)
            throw SFTPLocalFileError(error, entry.local);
    }
    return -1;
}

// Puts the complete download in place without ever replacing what is there: a
// file someone made at its name during the download stays, and the download takes
// a free name beside it. Returns the path it took.
QString placeWithoutReplacing(const QByteArray& temporary, const QString& destination)
{
    const qsizetype slash = destination.lastIndexOf(QLatin1Char('/'));
    const QString folder = destination.left(slash + 1);
    const QString wanted = destination.mid(slash + 1);
    // Only a name seen in use counts as taken: a look that fails otherwise (a name
    // too long) leaves it to the rename to say why it cannot be had.
    const auto taken = [&folder](const QString& name) {
        struct stat info {};
        return ::lstat(QFile::encodeName(folder + name).constData(), &info) == 0;
    };
    QString target = destination;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray to = QFile::encodeName(target);
        if (::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
            return target;
        int error = errno;
        if (error == EINVAL || error == ENOSYS) {
            // A file system that cannot rename without replacing: a second name,
            // which link never puts over an existing one, then the first goes.
            if (::link(temporary.constData(), to.constData()) == 0) {
                ::unlink(temporary.constData());
                return target;
            }
            error = errno;
            if (error == EPERM || error == EOPNOTSUPP || error == EMLINK) {
                // Nor hard links (FAT, some network mounts): the name is looked at
                // just before the rename, which leaves the smallest gap there is.
                if (!taken(target.mid(slash + 1))) {
                    if (::rename(temporary.constData(), to.constData()) == 0)
                        return target;
                    error = errno;
                } else {
                    error = EEXIST;
                }
            }
        }
        if (error != EEXIST)
            throw SFTPLocalFileError(error, destination);
        target = folder + SFTPClient::freeLocalName(wanted, taken);
    }
    throw SFTPLocalFileError(EEXIST, destination);
}

}  // namespace

mode_t SFTPClient::localFileMode(const SFTPAttributes& attrs, const QString& replaced)
{
    // Not the server's modes as such (no execute bits, the owner may always write
    // the copy), but nobody gets in locally whom the server's file kept out, or
    // the user's own file it replaces: a private key fetched into a home that
    // others may enter stays the user's alone. The umask still applies on top.
    mode_t mode = 0666;
    if (attrs.permissions)
        mode &= mode_t(*attrs.permissions) | 0600;
    struct stat existing {};
    if (::stat(QFile::encodeName(replaced).constData(), &existing) == 0 && S_ISREG(existing.st_mode))
        mode &= existing.st_mode | 0600;
    return mode;
}

mode_t SFTPClient::localFolderMode(const SFTPAttributes& attrs)
{
    return attrs.permissions ? 0777 & (mode_t(*attrs.permissions) | 0700) : 0777;
}

uint64_t SFTPClient::downloadOverrun(uint64_t reportedSize)
{
    return std::max<uint64_t>(1024 * 1024, reportedSize / 100);
}

QString SFTPClient::download(const QString& remotePath, const QString& localPath, const SFTPProgress& progress,
                             const CancellationToken& cancel, bool replaceExisting)
{
    const SFTPTransferScope transfer;
    // The limits are asked for beside the first requests, at no round trip's cost.
    const std::shared_ptr<SFTPPendingReply> limits = askLimits();
    QByteArray handle;
    try {
        handle = openFile(remotePath, SFTPOpenFlags::read, std::nullopt);
    } catch (...) {
        takeLimits(limits, cancel);
        throw;
    }
    ScopeExit closer([this, handle] { closeInBackground(handle); });
    takeLimits(limits, cancel);
    const SFTPAttributes attrs = fstat(handle, remotePath);
    return receiveFile(handle, attrs, remotePath, localPath, progress, cancel, {}, replaceExisting);
}

QString SFTPClient::receiveFile(const QByteArray& handle, const SFTPAttributes& attrs, const QString& remotePath,
                                const QString& localPath, const SFTPProgress& progress, const CancellationToken& cancel,
                                PrefetchedRead first, bool replaceExisting)
{
    // A file (or a link, or anything) already there is the one the caller asked to
    // write over; a name that was free is never taken from whoever takes it meanwhile.
    struct stat existing {};
    const bool replacing = replaceExisting && ::lstat(QFile::encodeName(localPath).constData(), &existing) == 0;
    QString temporaryPath;
    QString record;  // for a download that goes over its destination in place
    FileDescriptor file;
    try {
        file.reset(createTemporaryBeside(localPath, SFTPClient::localFileMode(attrs, localPath), temporaryPath));
    } catch (const SFTPLocalFileError& refused) {
        // Only a file the caller asked to write over is written where it stands: one
        // at a name that was free took it since, and is not the download's.
        if (!replacing || !FileReplacement::writableInPlace(localPath, refused.error))
            throw;
        file.reset(createTemporaryApart(localPath, serverKey(), temporaryPath, record));
        if (!file.isOpen())
            throw;
    }
    const QByteArray temporary = QFile::encodeName(temporaryPath);
    try {
        const Sink sink = [&](uint64_t offset, QByteArrayView bytes) {
            writeAll(file.get(), bytes.data(), size_t(bytes.size()), offset, localPath);
        };
        // What the server reported when the file was opened is what the user asked
        // for: a file that ends before it changed meanwhile, and one that runs far
        // past it may never end (a reported size of 0 only means unknown).
        const uint64_t reported = attrs.size.value_or(0);
        const uint64_t received = readPipelined(
            handle, reported, remotePath, sink, progress, cancel, downloadReadWindow(m_connection->linkRoundTrip()),
            std::move(first), LocalTarget{file.get(), localPath}, reported + downloadOverrun(reported));
        if (received > reported + downloadOverrun(reported))
            throw SFTPError(SFTPStatus::failure,
                            LLater(QStringLiteral("Download stopped: the file kept growing on the server (%1$@ bytes "
                                                  "received, %2$@ expected)"),
                                   byteCount(received), byteCount(reported)),
                            remotePath);
        if (reported > 0 && received != reported)
            throw SFTPError(SFTPStatus::failure,
                            LLater(QStringLiteral("The file changed on the server during the download (%1$@ of %2$@ "
                                                  "bytes received)"),
                                   byteCount(received), byteCount(reported)),
                            remotePath);
        const timespec times[2] = {{0, UTIME_OMIT}, {time_t(attrs.modificationTime.value_or(0)), 0}};
        if (attrs.modificationTime)
            ::futimens(file.get(), times);
        if (!file.close())
            throw SFTPLocalFileError(errno, localPath);
        // Only now is the old file (if any) replaced. A folder of that name stays:
        // renaming a file onto it fails.
        const QByteArray destination = QFile::encodeName(localPath);
        if (record.isEmpty() && !replacing)
            return placeWithoutReplacing(temporary, localPath);
        if (record.isEmpty()) {
            if (::rename(temporary.constData(), destination.constData()) == 0)
                return localPath;
            const int refusal = errno;
            if (!FileReplacement::writableInPlace(localPath, refusal))
                throw SFTPLocalFileError(refusal, localPath);
        }
        // A file that may be written but not replaced takes the whole download
        // where it stands, and keeps its own modes.
        file.reset(::open(temporary.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!file.isOpen())
            throw SFTPLocalFileError(errno, temporaryPath);
        if (const auto failure = FileReplacement::overwrite(localPath, file.get()))
            throw SFTPLocalFileError(failure->errorNumber, localPath);
        if (attrs.modificationTime)
            ::utimensat(AT_FDCWD, destination.constData(), times, AT_SYMLINK_NOFOLLOW);
        file.reset();
        ::unlink(temporary.constData());
        SFTPKeptCopies::forget(record);
        return localPath;
    } catch (...) {
        file.reset();
        ::unlink(temporary.constData());
        SFTPKeptCopies::forget(record);
        throw;
    }
}
