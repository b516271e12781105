// A tree upload's small files, sent a batch at a time.

#include "OVSFTP/SFTPClient.h"

#include "OVPlatform/Core/ByteNames.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

size_t SFTPClient::uploadFiles(const QStringList& children, size_t from, const QString& localFolder,
                               const QString& remoteFolder, bool madeFolder, Counter& base,
                               const SFTPProgress& progress, const CancellationToken& cancel)
{
    // A small file costs several round trips (what its name holds, the OPEN of its
    // temporary file, the WRITE and CLOSE, the rename), so a folder of them is bound
    // by latency. The next few small files are read here first; then each step's
    // requests go out together for the whole batch. What the caller sees still
    // happens one file after another in the upload's order: each file's error,
    // progress and cancellation check come where the plain walk puts them. Each
    // file is replaced as upload() replaces it, by a complete temporary file; a file
    // whose OPEN went out is always written in full and closed, and after an error
    // or a cancellation the temporary files not yet in place are removed, so the
    // batch never leaves a file truncated; it may leave later files of the batch
    // already replaced. Anything the batch cannot take as it stands (a folder, a
    // large file, a link on the server, a local error, a file it cannot replace
    // whole) ends it or goes through upload() at its turn.
    const size_t ahead = size_t(window / 2);

    struct File {
        bool skipped = false;  // a FIFO, socket, device, or a link to one or to a folder
        QString local;
        QString remote;
        uint32_t permissions = 0;
        QByteArray contents;
        std::shared_ptr<SFTPPendingReply> lstat;
        std::shared_ptr<SFTPPendingReply> probe;  // OPEN for writing: does the file refuse it?
        std::optional<SFTPAttributes> original;   // the file replaced
        QString temporary;                        // while it exists on the server
        std::shared_ptr<SFTPPendingReply> open;
        QByteArray handle;
        std::exception_ptr failure;  // thrown at the file's turn
        bool alone = false;          // sent by upload() at its turn instead
        bool acknowledged = false;
        std::shared_ptr<SFTPPendingReply> owner;
        std::shared_ptr<SFTPPendingReply> write;
        std::shared_ptr<SFTPPendingReply> mode;
        std::shared_ptr<SFTPPendingReply> closing;
        std::shared_ptr<SFTPPendingReply> rename;
    };
    std::vector<File> files;
    size_t taken = 0;
    while (from + files.size() < size_t(children.size()) && taken < ahead) {
        const QString& child = children[qsizetype(from + files.size())];
        File file;
        file.local = join(localFolder, child);
        const QByteArray local = ByteNames::encode(file.local);
        struct stat info {};
        if (::lstat(local.constData(), &info) != 0 || S_ISDIR(info.st_mode))
            break;
        if (S_ISLNK(info.st_mode)) {
            // A link is sent with its target's contents, when that is a regular file.
            struct stat target {};
            if (::stat(local.constData(), &target) != 0 || !S_ISREG(target.st_mode))
                file.skipped = true;
            else
                info = target;
        } else if (!S_ISREG(info.st_mode)) {
            file.skipped = true;
        }
        if (!file.skipped) {
            if (info.st_size > chunkSize)
                break;
            const int fd = ::open(local.constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                break;
            file.permissions = uint32_t(info.st_mode) & 0777;
            file.contents.resize(qsizetype(info.st_size));
            qsizetype filled = 0;
            bool readable = true;
            while (filled < file.contents.size()) {
                const ssize_t n = ::read(fd, file.contents.data() + filled, size_t(file.contents.size() - filled));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    readable = false;
                if (n <= 0)
                    break;
                filled += n;
            }
            ::close(fd);
            if (!readable)
                break;
            file.contents.truncate(filled);
            file.remote = join(remoteFolder, child);
            ++taken;
        }
        files.push_back(std::move(file));
    }
    if (taken == 0)
        return from;
    cancel.throwIfCancelled();

    // What each name holds now. A file that refuses to be written fails at its turn
    // as writing it in place would; a link or a folder there ends the batch.
    for (File& file : files) {
        if (file.skipped || madeFolder)
            continue;
        SFTPWriter path;
        path.string(file.remote);
        file.lstat = m_connection->send(SFTPPacketType::lstat, path.data);
        SFTPWriter open;
        open.string(file.remote).u32(SFTPOpenFlags::write).attrs(std::nullopt);
        file.probe = m_connection->send(SFTPPacketType::open, open.data);
    }
    size_t kept = files.size();
    for (size_t i = 0; i < files.size(); ++i) {
        File& file = files[i];
        if (!file.lstat)
            continue;
        std::optional<QByteArray> probed;
        std::exception_ptr refused;
        try {
            probed = parseHandle(file.probe->wait(), file.remote);
        } catch (const SFTPError&) {
            refused = std::current_exception();
        }
        if (probed)
            closeInBackground(*probed);
        if (i >= kept)
            continue;
        try {
            const SFTPAttributes attrs = parseAttrs(file.lstat->wait(), file.remote);
            if (!attrs.isRegularFile())
                kept = i;
            else if (refused)
                file.failure = refused;
            else
                file.original = attrs;
        } catch (const SFTPError& error) {
            if (error.status != SFTPStatus::noSuchFile)
                kept = i;  // upload() meets the same error at the file's turn
        }
    }
    files.resize(kept);
    const size_t end = from + files.size();
    if (files.empty())
        return from;

    for (File& file : files) {
        if (file.skipped || file.failure)
            continue;
        file.temporary = hiddenSibling(file.remote, QStringLiteral(".orv-"));
        SFTPWriter body;
        body.string(file.temporary)
            .u32(SFTPOpenFlags::write | SFTPOpenFlags::create | SFTPOpenFlags::exclusive)
            .attrs(file.original ? 0600u : file.permissions);
        file.open = m_connection->send(SFTPPacketType::open, body.data);
    }
    // Every OPEN is answered before anything is thrown, so every handle gets its
    // WRITE and its CLOSE. A replacing file takes the original's owner first and its
    // mode after the data.
    for (File& file : files) {
        if (!file.open)
            continue;
        try {
            file.handle = parseHandle(file.open->wait(), file.remote);
        } catch (const SFTPError& error) {
            file.temporary.clear();
            if (connectionGone(error))
                file.failure = std::current_exception();
            else
                file.alone = true;  // upload() writes it in place
            continue;
        }
        if (file.original)
            file.owner = sendFileAttributes(file.handle, {std::nullopt, file.original->uid, file.original->gid});
        if (!file.contents.isEmpty())
            file.write = sendWrite(file.handle, 0, file.contents);
        if (file.original && file.original->permissions) {
            SFTPAttributes mode;
            mode.permissions = *file.original->permissions & 07777;
            file.mode = sendFileAttributes(file.handle, mode);
        }
        file.closing = sendClose(file.handle);
    }

    // A file's replies, its CLOSE's included, whatever fails; false when the new file
    // cannot take the owner of the one it replaces (its temporary file is then gone
    // and upload() sends it at its turn).
    auto acknowledge = [&](File& file) {
        std::exception_ptr failure;
        bool ownerRefused = false;
        auto check = [&](std::shared_ptr<SFTPPendingReply>& reply) {
            if (!reply)
                return;
            try {
                checkStatus(std::exchange(reply, nullptr)->wait(), file.remote);
            } catch (...) {
                if (!failure)
                    failure = std::current_exception();
            }
        };
        if (file.owner) {
            try {
                checkStatus(std::exchange(file.owner, nullptr)->wait(), file.remote);
            } catch (const SFTPError& error) {
                if (connectionGone(error))
                    failure = std::current_exception();
                else
                    ownerRefused = true;
            }
        }
        check(file.write);
        check(file.mode);
        closeAfterWrite(file.handle, failure, std::exchange(file.closing, nullptr));
        file.acknowledged = true;
        if (!ownerRefused)
            return true;
        removeQuietly(std::exchange(file.temporary, QString()));
        file.alone = true;
        return false;
    };

    // With posix-rename the files go into place together: each one's rename goes
    // out as soon as it is complete, up to the first that needs more.
    if (offersPosixRename()) {
        for (File& file : files) {
            if (file.skipped)
                continue;
            if (file.failure || file.alone || cancel.isCancelled())
                break;
            try {
                if (!acknowledge(file))
                    break;
            } catch (...) {
                file.failure = std::current_exception();
                break;
            }
            SFTPWriter body;
            body.string(QStringLiteral("posix-rename@openssh.com")).string(file.temporary).string(file.remote);
            file.rename = m_connection->send(SFTPPacketType::extended, body.data);
        }
    }

    try {
        for (File& file : files) {
            cancel.throwIfCancelled();
            if (file.skipped)
                continue;
            if (file.failure)
                std::rethrow_exception(file.failure);
            const uint64_t start = base.value;
            const SFTPProgress perFile = [&](uint64_t n) {
                if (progress)
                    progress(start + n);
            };
            if (!file.alone && !file.acknowledged)
                acknowledge(file);
            if (file.alone) {
                upload(file.local, file.remote, perFile, cancel);
            } else {
                if (file.rename) {
                    try {
                        checkStatus(std::exchange(file.rename, nullptr)->wait(), file.remote);
                    } catch (SFTPError& error) {
                        if (error.path)
                            error.path = file.remote;
                        throw;
                    }
                } else {
                    UploadPlan plan{file.remote, file.remote, file.temporary, file.original, !file.original};
                    finishUpload(plan);
                }
                file.temporary.clear();
                perFile(uint64_t(file.contents.size()));
            }
            base.value = start + localSize(file.local);
            if (progress)
                progress(base.value);
        }
    } catch (...) {
        // The files sent ahead are finished on the server before the error is
        // reported, so the caller sees the state the upload leaves behind: those
        // whose rename went out are in place, the others' temporary files go.
        for (File& file : files) {
            try {
                if (file.closing)
                    std::exchange(file.closing, nullptr)->wait();
                if (file.rename) {
                    checkStatus(std::exchange(file.rename, nullptr)->wait(), file.remote);
                    file.temporary.clear();
                }
            } catch (...) {
            }
        }
        for (File& file : files) {
            if (!file.temporary.isEmpty())
                removeQuietly(file.temporary);
        }
        throw;
    }
    return end;
}
