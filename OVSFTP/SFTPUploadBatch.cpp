// A tree upload's small files, sent a batch at a time.
//
// A small file costs several round trips (what its name holds, the OPEN of its
// temporary file, the WRITE and CLOSE, the rename), so a folder of them is bound by
// latency. The next few small files are read here first; then each step's requests
// go out for the whole batch, as the link's pace has room for them (SFTPBatchPace:
// what it answers in about a second, giving way to other requests). What the caller sees still happens one file
// after another in the upload's order: each file's error, progress and cancellation
// check come where the plain walk puts them. Each file is replaced as upload()
// replaces it, by a complete temporary file; a file whose OPEN went out is always
// written in full and closed, and after an error or a cancellation the temporary
// files not yet in place are removed, so the batch never leaves a file truncated;
// it may leave later files of the batch already replaced. Anything the batch cannot
// take as it stands (a folder, a large file, a link on the server, a local error, a
// file it cannot replace whole) ends it or goes through upload() at its turn. A name
// that held nothing is never taken from a file made there meanwhile.

#include "OVSFTP/SFTPClient.h"

#include "OVPlatform/Core/ByteNames.h"
#include "OVSFTP/SFTPBatchPace.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

class SFTPClient::UploadBatch {
public:
    UploadBatch(SFTPClient& client, SFTPBatchPace& pace, const QString& localFolder, const QString& remoteFolder,
                bool madeFolder)
        : m_client(client), m_pace(pace), m_localFolder(localFolder), m_remoteFolder(remoteFolder),
          m_madeFolder(madeFolder)
    {
    }

    // Reads the run of small files that starts at `from`, at most `most` of them;
    // returns how many it read (entries passed over do not count).
    size_t read(const QStringList& children, size_t from, size_t most);
    // Asks what each name holds and keeps the files up to the first the batch
    // cannot take; false when none is left.
    bool checkTargets();
    void openTemporaries();
    // Every OPEN is answered before anything is thrown, so every handle gets its
    // WRITE and its CLOSE.
    void sendContents();
    // With posix-rename the files go into place together: each one's rename goes out
    // as soon as it is complete, up to the first that needs more.
    void renameWhenComplete(const CancellationToken& cancel);
    // Each file's turn, in order: its error, its rename, its progress.
    void finish(Counter& base, const SFTPProgress& progress, const CancellationToken& cancel);
    size_t size() const { return m_files.size(); }

private:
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
    // False when the entry ends the run (a folder, a large file, a local error).
    bool readFile(File& file, const QString& child);
    // A file's replies, its CLOSE's included, whatever fails; false when the new file
    // cannot take the owner of the one it replaces (its temporary file is then gone
    // and upload() sends it at its turn).
    bool acknowledge(File& file);
    void finishFile(File& file, Counter& base, const SFTPProgress& progress, const CancellationToken& cancel);
    // After an error: the files sent ahead are finished on the server before it is
    // reported, so the caller sees the state the upload leaves behind: those whose
    // rename went out are in place, the others' temporary files go.
    void settleAfterFailure();

    SFTPClient& m_client;
    SFTPBatchPace& m_pace;
    const QString m_localFolder;
    const QString m_remoteFolder;
    const bool m_madeFolder;  // nothing on the server has any of the names yet
    std::vector<File> m_files;
};

size_t SFTPClient::UploadBatch::read(const QStringList& children, size_t from, size_t most)
{
    size_t taken = 0;
    while (from + m_files.size() < size_t(children.size()) && taken < most) {
        File file;
        if (!readFile(file, children[qsizetype(from + m_files.size())]))
            break;
        if (!file.skipped)
            ++taken;
        m_files.push_back(std::move(file));
    }
    return taken;
}

bool SFTPClient::UploadBatch::readFile(File& file, const QString& child)
{
    file.local = join(m_localFolder, child);
    const QByteArray local = ByteNames::encode(file.local);
    struct stat info {};
    if (::lstat(local.constData(), &info) != 0 || S_ISDIR(info.st_mode))
        return false;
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
    if (file.skipped)
        return true;
    if (info.st_size > m_client.chunkSize)
        return false;
    const int fd = ::open(local.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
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
    // Read while it changed (cut short, grown, written over): upload() sends it at
    // its turn, which fails by name when the file changes under it.
    struct stat after {};
    const bool unchanged = ::fstat(fd, &after) == 0 && after.st_size == info.st_size
                           && after.st_mtim.tv_sec == info.st_mtim.tv_sec
                           && after.st_mtim.tv_nsec == info.st_mtim.tv_nsec && filled == info.st_size;
    ::close(fd);
    if (!readable || !unchanged)
        return false;
    file.contents.truncate(filled);
    file.remote = join(m_remoteFolder, child);
    return true;
}

bool SFTPClient::UploadBatch::checkTargets()
{
    // A file that refuses to be written fails at its turn as writing it in place
    // would; a link or a folder there ends the batch.
    SFTPConnection& connection = *m_client.m_connection;
    for (File& file : m_files) {
        if (file.skipped || m_madeFolder)
            continue;
        SFTPWriter path;
        path.string(file.remote);
        file.lstat = m_pace.send([&] { return connection.send(SFTPPacketType::lstat, path.data); });
        SFTPWriter open;
        open.string(file.remote).u32(SFTPOpenFlags::write).attrs(std::nullopt);
        file.probe = m_pace.send([&] { return connection.send(SFTPPacketType::open, open.data); });
    }
    size_t kept = m_files.size();
    for (size_t i = 0; i < m_files.size(); ++i) {
        File& file = m_files[i];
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
            m_pace.send([&] { return m_client.sendClose(*probed); });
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
    m_files.resize(kept);
    return !m_files.empty();
}

void SFTPClient::UploadBatch::openTemporaries()
{
    for (File& file : m_files) {
        if (file.skipped || file.failure)
            continue;
        file.temporary = hiddenSibling(file.remote, QStringLiteral(".orv-"));
        SFTPWriter body;
        body.string(file.temporary)
            .u32(SFTPOpenFlags::write | SFTPOpenFlags::create | SFTPOpenFlags::exclusive)
            .attrs(file.original ? 0600u : file.permissions);
        file.open = m_pace.send([&] { return m_client.m_connection->send(SFTPPacketType::open, body.data); });
    }
}

void SFTPClient::UploadBatch::sendContents()
{
    // A replacing file takes the original's owner first and its mode after the data.
    for (File& file : m_files) {
        if (!file.open)
            continue;
        try {
            file.handle = parseHandle(file.open->wait(), file.remote);
        } catch (const SFTPError& error) {
            file.temporary.clear();
            if (m_client.connectionGone(error))
                file.failure = std::current_exception();
            else
                file.alone = true;  // upload() writes it in place
            continue;
        }
        if (file.original) {
            const SFTPAttributes owner{std::nullopt, file.original->uid, file.original->gid};
            file.owner = m_pace.send([&] { return m_client.sendFileAttributes(file.handle, owner); });
        }
        if (!file.contents.isEmpty())
            file.write = m_pace.send([&] { return m_client.sendWrite(file.handle, 0, file.contents); });
        if (file.original && file.original->permissions) {
            SFTPAttributes mode;
            mode.permissions = *file.original->permissions & 07777;
            file.mode = m_pace.send([&] { return m_client.sendFileAttributes(file.handle, mode); });
        }
        file.closing = m_pace.send([&] { return m_client.sendClose(file.handle); });
    }
}

bool SFTPClient::UploadBatch::acknowledge(File& file)
{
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
            if (m_client.connectionGone(error))
                failure = std::current_exception();
            else
                ownerRefused = true;
        }
    }
    check(file.write);
    check(file.mode);
    m_client.closeAfterWrite(file.handle, failure, std::exchange(file.closing, nullptr));
    file.acknowledged = true;
    if (!ownerRefused)
        return true;
    m_client.removeQuietly(std::exchange(file.temporary, QString()));
    file.alone = true;
    return false;
}

void SFTPClient::UploadBatch::renameWhenComplete(const CancellationToken& cancel)
{
    for (File& file : m_files) {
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
        // A name that held nothing when the batch looked (or in the folder it made)
        // gets the protocol's own RENAME, which refuses a file made there since.
        SFTPWriter body;
        if (file.original) {
            body.string(QStringLiteral("posix-rename@openssh.com")).string(file.temporary).string(file.remote);
            file.rename = m_pace.send([&] { return m_client.m_connection->send(SFTPPacketType::extended, body.data); });
        } else {
            body.string(file.temporary).string(file.remote);
            file.rename = m_pace.send([&] { return m_client.m_connection->send(SFTPPacketType::rename, body.data); });
        }
    }
}

void SFTPClient::UploadBatch::finish(Counter& base, const SFTPProgress& progress, const CancellationToken& cancel)
{
    try {
        for (File& file : m_files) {
            cancel.throwIfCancelled();
            if (file.skipped)
                continue;
            if (file.failure)
                std::rethrow_exception(file.failure);
            finishFile(file, base, progress, cancel);
        }
    } catch (...) {
        settleAfterFailure();
        throw;
    }
}

void SFTPClient::UploadBatch::finishFile(File& file, Counter& base, const SFTPProgress& progress,
                                         const CancellationToken& cancel)
{
    const uint64_t start = base.value;
    const SFTPProgress perFile = [&](uint64_t n) {
        if (progress)
            progress(start + n);
    };
    if (!file.alone && !file.acknowledged)
        acknowledge(file);
    if (file.alone) {
        m_client.upload(file.local, file.remote, perFile, cancel);
    } else {
        if (file.rename) {
            try {
                checkStatus(std::exchange(file.rename, nullptr)->wait(), file.remote);
            } catch (SFTPError& error) {
                if (!file.original && !m_client.connectionGone(error)) {
                    bool taken = false;
                    try {
                        taken = m_client.exists(file.remote);
                    } catch (const SFTPError&) {
                    }
                    if (taken)
                        throw SFTPAppearedError(file.remote);
                }
                if (error.path)
                    error.path = file.remote;
                throw;
            }
        } else {
            UploadPlan plan{file.remote, file.remote, file.temporary, file.original, !file.original};
            m_client.finishUpload(plan);
        }
        file.temporary.clear();
        perFile(uint64_t(file.contents.size()));
    }
    base.value = start + localSize(file.local);
    if (progress)
        progress(base.value);
}

void SFTPClient::UploadBatch::settleAfterFailure()
{
    for (File& file : m_files) {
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
    for (File& file : m_files) {
        if (!file.temporary.isEmpty())
            m_client.removeQuietly(file.temporary);
    }
}

size_t SFTPClient::uploadFiles(const QStringList& children, size_t from, const QString& localFolder,
                               const QString& remoteFolder, bool madeFolder, Counter& base,
                               const SFTPProgress& progress, const CancellationToken& cancel)
{
    // As many files as keep two requests each within what the link answers in about
    // a second; each request goes out when the pace has room for it.
    SFTPBatchPace& pace = batchPace(base, cancel);
    UploadBatch batch(*this, pace, localFolder, remoteFolder, madeFolder);
    if (batch.read(children, from, pace.files(size_t(window / 2), 2)) == 0)
        return from;
    cancel.throwIfCancelled();
    if (!batch.checkTargets())
        return from;
    batch.openTemporaries();
    batch.sendContents();
    if (offersPosixRename())
        batch.renameWhenComplete(cancel);
    batch.finish(base, progress, cancel);
    return from + batch.size();
}
