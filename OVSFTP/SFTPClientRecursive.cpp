#include "OVSFTP/SFTPClient.h"
#include "OVL10n/L10n.h"

#include "OVPlatform/Core/ByteNames.h"
#include "OVPlatform/Core/IdleMemory.h"
#include "OVPlatform/Core/ScopeExit.h"
#include "OVSFTP/SFTPBatchPace.h"
#include "OVSFTP/SFTPText.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <utility>

namespace {

// Local names in the order an upload sends them: by Unicode scalar value after
// canonical composition, case-sensitive and independent of the locale.
bool scalarOrder(const QString& a, const QString& b)
{
    const QList<uint> x = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> y = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

// Local names are bytes too: each is kept as ByteNames keeps the server's, so a
// name that is not UTF-8 still names its own file, locally and on the server.
QStringList localChildren(const QString& folder)
{
    DIR* dir = ::opendir(ByteNames::encode(folder).constData());
    if (!dir)
        throw SFTPLocalFileError(errno, folder);
    QStringList names;
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
        const char* n = entry->d_name;
        if (std::strcmp(n, ".") != 0 && std::strcmp(n, "..") != 0)
            names.append(ByteNames::decode(QByteArrayView(n)));
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0)
        throw SFTPLocalFileError(error, folder);
    return names;
}

QString localChild(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

}  // namespace

// ---- walks ----------------------------------------------------------------------

namespace {

// What the walk running on this thread holds now. A walk is one recursion on one
// thread, so its levels share this without a lock.
struct WalkState {
    int depth = 0;
    size_t entries = 0;
    qsizetype nameBytes = 0;
    size_t mostEntries = 0;  // held at once at most, since the walk began
};
thread_local WalkState walkState;

// Below this a walk's listings were small enough to leave to the allocator.
constexpr size_t entriesWorthReleasing = 20000;

}  // namespace

SFTPClient::WalkDepth::WalkDepth(const QString& path)
{
    if (walkState.depth >= treeDepthLimit)
        throw SFTPError(SFTPStatus::failure, LLater(QStringLiteral("The folder tree is too deep")), path);
    ++walkState.depth;
}

SFTPClient::WalkDepth::~WalkDepth()
{
    if (--walkState.depth > 0)
        return;
    // Large listings were freed on the way out, but the allocator keeps their pages
    // resident: a walk over a hostile tree would leave the process that much larger.
    if (walkState.mostEntries >= entriesWorthReleasing)
        IdleMemory::releaseFreeHeap();
    walkState = WalkState();
}

SFTPClient::WalkListing::WalkListing(SFTPClient& client, const QString& path, const SFTPWait& wait,
                                     SFTPRequestGate* gate)
{
    std::optional<SFTPGateScope> gated;
    if (gate)
        gated.emplace(*gate);
    // A single listing keeps its own limits; what the walk's other levels hold
    // leaves it less room.
    const SFTPListingLimits one;
    const SFTPWalkLimits& walk = client.m_walkLimits;
    WalkState& held = walkState;
    const SFTPListingLimits room{
        std::min(one.entries, walk.entries - std::min(walk.entries, held.entries)),
        std::min(one.nameBytes, walk.nameBytes - std::min(walk.nameBytes, held.nameBytes)),
    };
    m_listing = client.listFolder(path, wait, room);
    gated.reset();
    if (m_listing.truncated) {
        if (room.entries < one.entries || room.nameBytes < one.nameBytes)
            throw SFTPError(SFTPStatus::failure,
                            LLater(QStringLiteral(
                                "The folder tree is too large: the folders along one path hold too many entries")),
                            path);
        throw SFTPError(SFTPStatus::failure, LLater(QStringLiteral("The folder has too many entries")), path);
    }
    // Names count as text, as the limits count them: at most two bytes each.
    m_nameBytes = qsizetype(m_listing.rawNameBytes()) * 2;
    held.entries += m_listing.size();
    held.nameBytes += m_nameBytes;
    held.mostEntries = std::max(held.mostEntries, held.entries);
}

SFTPClient::WalkListing::~WalkListing()
{
    walkState.entries -= m_listing.size();
    walkState.nameBytes -= m_nameBytes;
}

// ---- measures -----------------------------------------------------------------

uint64_t SFTPClient::totalSize(const QString& path, const CancellationToken& cancel, const SFTPCountProgress& counted)
{
    // The Cancel of the transfer reaches every request of the walk.
    const SFTPWaitScope scope(SFTPWait{cancel, {}});
    // The measure is the first step of a transfer and gives way as its walk does,
    // which it could not while its own requests counted as the ones it waits for.
    const SFTPTransferScope transfer;
    SFTPBatchPace pace(*m_connection, cancel);
    const SFTPGateScope gate(pace);
    Count count;
    return totalSize(path, cancel, counted, count);
}

uint64_t SFTPClient::totalSize(const QString& path, const CancellationToken& cancel, const SFTPCountProgress& counted,
                               Count& count)
{
    const WalkDepth level(path);
    const SFTPAttributes attrs = attributes(path, true, SFTPWait{cancel});
    if (!attrs.isDirectory())
        return attrs.size.value_or(0);
    const WalkListing entries(*this, path, SFTPWait{cancel});
    // Entries are judged by their listed attributes: a link inside the tree counts
    // as its own size and is never followed.
    uint64_t sum = 0;
    for (size_t i = 0; i < entries->size(); ++i) {
        const SFTPAttributes entry = entries->attributes(i);
        if (!entry.isDirectory())
            sum += entry.size.value_or(0);
    }
    count.entries += entries->size();
    count.bytes += sum;
    if (counted)
        counted(count.entries, count.bytes);
    for (size_t i = 0; i < entries->size(); ++i) {
        cancel.throwIfCancelled();
        if (entries->attributes(i).isDirectory())
            sum += totalSize(entries->path(i), cancel, counted, count);
    }
    return sum;
}

uint64_t SFTPClient::localSize(const QString& localPath)
{
    namespace fs = std::filesystem;
    const fs::path root(ByteNames::encode(localPath).toStdString());
    std::error_code error;
    const fs::file_status status = fs::symlink_status(root, error);
    if (error || !fs::exists(status))
        return 0;
    if (!fs::is_directory(status)) {
        struct stat info {};
        return ::lstat(root.c_str(), &info) == 0 ? uint64_t(info.st_size) : 0;
    }
    uint64_t sum = 0;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
    if (error)
        return 0;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error) {
            error.clear();
            continue;
        }
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode))
            sum += uint64_t(info.st_size);
    }
    return sum;
}

// ---- upload -------------------------------------------------------------------

std::vector<SFTPLocalFileError> SFTPClient::uploadItem(const QString& localPath, const QString& remotePath,
                                                       const SFTPProgress& progress, const CancellationToken& cancel,
                                                       bool replaceExisting, bool throughLink)
{
    // The Cancel of the transfer ends whichever request it waits for, also one
    // sent without the token (an OPEN the server never answers).
    const SFTPWaitScope scope(SFTPWait{cancel, {}});
    const SFTPTransferScope transfer;
    Counter base;
    base.topLevel = remotePath;
    base.replaceExisting = replaceExisting;
    base.throughLink = throughLink;
    std::vector<SFTPLocalFileError> skipped;
    uploadItem(localPath, remotePath, base, progress, cancel, skipped);
    return skipped;
}

void SFTPClient::uploadItem(const QString& localPath, const QString& remotePath, Counter& base,
                            const SFTPProgress& progress, const CancellationToken& cancel,
                            std::vector<SFTPLocalFileError>& skipped)
{
    cancel.throwIfCancelled();
    const QByteArray local = ByteNames::encode(localPath);
    struct stat info {};
    if (::lstat(local.constData(), &info) != 0)
        throw SFTPLocalFileError(errno, localPath);

    if (S_ISLNK(info.st_mode)) {
        // Only a link to a regular file is sent (with the target's contents).
        struct stat target {};
        if (::stat(local.constData(), &target) != 0 || !S_ISREG(target.st_mode))
            return;
    } else if (S_ISDIR(info.st_mode)) {
        // An existing remote item of that name is reused: uploads merge. A new one
        // never opens wider than the local folder: a private folder stays private.
        // Its owner may need more while it is being filled; it gets the exact
        // permissions once everything is inside.
        const uint32_t permissions = info.st_mode & 0777;
        const uint32_t whileFilling = permissions | 0700;
        const bool itself = remotePath == base.topLevel;
        SFTPBatchPace& pace = batchPace(base, cancel);
        std::optional<SFTPAttributes> there;
        try {
            there = walkAttributes(pace, remotePath, false);
        } catch (const SFTPError& error) {
            if (error.status != SFTPStatus::noSuchFile || isClosed())
                throw;
        }
        const bool made = !there;
        // A folder that took the item's free name since is not the upload's to fill,
        // nor one a link put in place of what the user saw leads to.
        if (there && itself) {
            const TargetSeenScope scope({!base.replaceExisting, !base.throughLink});
            checkTargetSeen(remotePath, *there);
        }
        if (made) {
            const SFTPGateScope gate(pace);
            makeDirectory(remotePath, whileFilling);
        }
        QStringList children = localChildren(localPath);
        std::stable_sort(children.begin(), children.end(), scalarOrder);
        for (size_t i = 0; i < size_t(children.size());) {
            const size_t next = uploadFiles(children, i, localPath, remotePath, made, base, progress, cancel);
            if (next > i) {
                i = next;
                continue;
            }
            // An entry that cannot be read here (gone meanwhile, not ours to read) is
            // passed over and named afterwards; the rest of the folder still goes.
            try {
                uploadItem(localChild(localPath, children[qsizetype(i)]), join(remotePath, children[qsizetype(i)]),
                           base, progress, cancel, skipped);
            } catch (const SFTPLocalFileError& error) {
                skipped.push_back(error);
            }
            ++i;
        }
        if (made && whileFilling != permissions)
            setPermissions(remotePath, permissions);
        return;
    } else if (!S_ISREG(info.st_mode)) {
        // A FIFO, socket or device: reading it would block or never end.
        return;
    }

    const uint64_t start = base.value;
    const SFTPProgress perFile = [&](uint64_t n) {
        if (progress)
            progress(start + n);
    };
    {
        const bool itself = remotePath == base.topLevel;
        const TargetSeenScope scope(itself ? TargetSeen{!base.replaceExisting, !base.throughLink} : TargetSeen{});
        upload(localPath, remotePath, perFile, cancel);
    }
    base.value = start + localSize(localPath);
    if (progress)
        progress(base.value);
}

// ---- download -----------------------------------------------------------------

std::vector<SFTPError> SFTPClient::downloadItem(const QString& remotePath, const QString& localPath,
                                                const SFTPProgress& progress, const CancellationToken& cancel,
                                                std::vector<SFTPLocalRename>* renamed, bool replaceExisting)
{
    const SFTPWaitScope scope(SFTPWait{cancel, {}});
    const SFTPTransferScope transfer;
    Counter base;
    base.topLevel = localPath;
    base.renamed = renamed;
    base.replaceExisting = replaceExisting;
    base.limits = askLimits();
    std::vector<SFTPError> skipped;
    try {
        downloadItem(remotePath, localPath, base, progress, cancel, skipped);
    } catch (...) {
        takeLimits(base.limits, cancel);
        // Only what this download created is removed, never an item the user
        // already had. A single file never needs it: it is renamed into place only
        // when complete.
        if (base.createdTopLevel) {
            std::error_code ignored;
            std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(localPath).toStdString()), ignored);
        }
        throw;
    }
    return skipped;
}

void SFTPClient::downloadItem(const QString& remotePath, const QString& localPath, Counter& base,
                              const SFTPProgress& progress, const CancellationToken& cancel,
                              std::vector<SFTPError>& skipped)
{
    cancel.throwIfCancelled();
    const WalkDepth level(remotePath);
    // The item the user chose is followed when it is a link. An entry below it is
    // looked at as it is now, not as it was listed: one swapped for a link to a
    // folder since (the tree may change while it is walked) is passed over, as a
    // listed one is, so the walk never leaves the tree.
    const bool chosen = localPath == base.topLevel;
    // The walk's own requests give way as its batches' do.
    SFTPBatchPace& pace = batchPace(base, cancel);
    SFTPAttributes attrs = walkAttributes(pace, remotePath, chosen);
    // Answered before the attributes: its reply is here by now.
    takeLimits(std::exchange(base.limits, nullptr), cancel);
    if (!chosen && attrs.isSymlink()) {
        attrs = walkAttributes(pace, remotePath, true);
        if (attrs.isDirectory())
            return;
    }
    if (!attrs.permissions)
        return;

    if (attrs.isRegularFile()) {
        const uint64_t start = base.value;
        const SFTPProgress perFile = [&](uint64_t n) {
            if (progress)
                progress(start + n);
        };
        const QString written = download(remotePath, localPath, perFile, cancel, chosen && base.replaceExisting);
        if (written != localPath && base.renamed)
            base.renamed->push_back(SFTPLocalRename{remotePath, written});
        base.value = start + attrs.size.value_or(0);
        if (progress)
            progress(base.value);
        return;
    }
    if (!attrs.isDirectory())
        return;  // FIFOs, sockets, devices

    if (::mkdir(QFile::encodeName(localPath).constData(), localFolderMode(attrs)) != 0)
        throw SFTPLocalFileError(errno, localPath);
    if (localPath == base.topLevel)
        base.createdTopLevel = true;
    const WalkListing entries(*this, remotePath, SFTPWait{cancel}, &pace);
    for (size_t i = 0; i < entries->size();) {
        if (entries->attributes(i).isDirectory()) {
            const SFTPFileInfo entry = (*entries)[i];
            if (!passOver(entry, skipped))
                downloadItem(entry.path, localDestination(localPath, entry, base), base, progress, cancel, skipped);
            ++i;
        } else {
            i = downloadFiles(*entries, i, localPath, base, progress, cancel, skipped);
        }
    }
}

SFTPAttributes SFTPClient::walkAttributes(SFTPBatchPace& pace, const QString& path, bool followLinks)
{
    const SFTPGateScope gate(pace);
    return attributes(path, followLinks);
}

QString SFTPClient::freeLocalName(const QString& name, const std::function<bool(const QString&)>& taken)
{
    if (!taken(name))
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot + 1) : QString();
    for (qint64 n = 2;; ++n) {
        const QString number = QString::number(n);
        const QString candidate = !base.isEmpty() && !extension.isEmpty()
                                      ? base + QLatin1Char(' ') + number + QLatin1Char('.') + extension
                                      : name + QLatin1Char(' ') + number;
        if (!taken(candidate))
            return candidate;
    }
}

QString SFTPClient::localDestination(const QString& localFolder, const SFTPFileInfo& entry, Counter& base)
{
    // The folder is the download's own, filled one entry after another, so what is
    // in it is what earlier entries became: a name in use there is one of theirs.
    const QString wanted = ByteNames::localName(entry.name);
    const QString name = freeLocalName(wanted, [&localFolder](const QString& candidate) {
        struct stat info {};
        return ::lstat(QFile::encodeName(localChild(localFolder, candidate)).constData(), &info) == 0;
    });
    const QString path = localChild(localFolder, name);
    if (name != wanted && base.renamed)
        base.renamed->push_back(SFTPLocalRename{entry.path, path});
    return path;
}

// Whether a listed entry is passed over without a request: links to folders are
// not followed, and a name from the server becomes a local path component only
// when it cannot climb out of (or reach across) the folder being filled.
bool SFTPClient::passOver(const SFTPFileInfo& entry, std::vector<SFTPError>& skipped)
{
    if (entry.isSymlink() && entry.linkTargetIsDirectory)
        return true;
    if (!isSafeLocalName(entry.name)) {
        skipped.push_back(SFTPError(SFTPStatus::badMessage, LLater(QStringLiteral("Invalid file name")), entry.path));
        return true;
    }
    return false;
}

size_t SFTPClient::downloadFiles(const SFTPListing& entries, size_t from, const QString& localFolder, Counter& base,
                                 const SFTPProgress& progress, const CancellationToken& cancel,
                                 std::vector<SFTPError>& skipped)
{
    // A small file costs four round trips (STAT, OPEN, FSTAT, READ), so a folder of
    // them is bound by latency, not bandwidth. The requests of the next few files
    // go out together, a step at a time, while everything the caller and the local
    // disk see still happens one file after another in the listing's order: each
    // file's error, progress and cancellation check come exactly where the plain
    // per-file walk would put them. Only reading requests are sent ahead, so the
    // files on the server are the same whatever happens. The batch is as many files
    // as keep two requests each within what the link answers in about a second
    // (SFTPBatchPace), which also sends each request only when it has room for it.
    SFTPBatchPace& pace = batchPace(base, cancel);
    const size_t ahead = pace.files(size_t(window / 2), 2);

    struct File {
        SFTPFileInfo entry;
        std::shared_ptr<SFTPPendingReply> stat;
        std::shared_ptr<SFTPPendingReply> open;
        std::shared_ptr<SFTPPendingReply> fstat;
        PrefetchedRead read;
        std::optional<SFTPAttributes> attrs;  // from STAT, which follows links
        QByteArray handle;
        std::exception_ptr failure;  // of its STAT or OPEN, thrown at the file's turn
    };
    std::vector<File> files;
    size_t end = from;
    while (end < entries.size() && files.size() < ahead) {
        SFTPFileInfo entry = entries[end];
        if (entry.attributes.isDirectory())
            break;
        const bool passed = (entry.isSymlink() && entry.linkTargetIsDirectory) || !isSafeLocalName(entry.name);
        if (!passed) {
            File file;
            file.entry = std::move(entry);
            files.push_back(std::move(file));
        }
        ++end;
    }

    // Every handle opened here is closed exactly once: by the file that uses it, or
    // below for the files an error or a cancellation leaves untouched.
    ScopeExit closer([this, &files] {
        for (File& file : files) {
            if (!file.handle.isEmpty())
                closeInBackground(file.handle);
        }
    });

    for (File& file : files) {
        SFTPWriter body;
        body.string(file.entry.path);
        file.stat = pace.send([&] { return m_connection->send(SFTPPacketType::stat, body.data); });
    }
    for (File& file : files) {
        try {
            file.attrs = parseAttrs(file.stat->wait(), file.entry.path);
        } catch (...) {
            file.failure = std::current_exception();
            continue;
        }
        if (file.attrs->permissions && file.attrs->isRegularFile()) {
            SFTPWriter body;
            body.string(file.entry.path).u32(SFTPOpenFlags::read).attrs(std::nullopt);
            file.open = pace.send([&] { return m_connection->send(SFTPPacketType::open, body.data); });
        }
    }
    for (File& file : files) {
        if (!file.open)
            continue;
        try {
            file.handle = parseHandle(file.open->wait(), file.entry.path);
        } catch (...) {
            file.failure = std::current_exception();
            continue;
        }
        SFTPWriter body;
        body.bytes(file.handle);
        file.fstat = pace.send([&] { return m_connection->send(SFTPPacketType::fstat, body.data); });
        // Sized from STAT; readPipelined drops it if FSTAT tells otherwise.
        const int64_t length = firstReadLength(file.attrs->size.value_or(0));
        file.read = PrefetchedRead{length, pace.send([&] { return sendRead(file.handle, 0, length); })};
    }

    auto next = files.begin();
    for (size_t i = from; i < end; ++i) {
        const SFTPFileInfo entry = entries[i];
        if (passOver(entry, skipped))
            continue;
        File& file = *next++;
        cancel.throwIfCancelled();
        const QString local = localDestination(localFolder, entry, base);
        if (!file.attrs)
            std::rethrow_exception(file.failure);
        const SFTPAttributes& attrs = *file.attrs;
        if (!attrs.permissions)
            continue;
        if (attrs.isDirectory()) {
            // Became a folder, or a link to one, since it was listed: the ordinary
            // walk handles it.
            downloadItem(entry.path, local, base, progress, cancel, skipped);
            continue;
        }
        if (!attrs.isRegularFile())
            continue;  // FIFOs, sockets, devices
        if (file.failure)
            std::rethrow_exception(file.failure);

        const QByteArray handle = std::exchange(file.handle, QByteArray());
        const uint64_t start = base.value;
        const SFTPProgress perFile = [&](uint64_t n) {
            if (progress)
                progress(start + n);
        };
        QString written;
        try {
            const SFTPAttributes opened = parseAttrs(file.fstat->wait(), entry.path);
            written = receiveFile(handle, opened, entry.path, local, perFile, cancel, std::move(file.read), false);
        } catch (...) {
            closeInBackground(handle);
            throw;
        }
        // Its reply is read on the way, while the next files' are awaited.
        pace.send([&] { return sendClose(handle); });
        if (written != local && base.renamed)
            base.renamed->push_back(SFTPLocalRename{entry.path, written});
        base.value = start + attrs.size.value_or(0);
        if (progress)
            progress(base.value);
    }
    return end;
}

SFTPBatchPace& SFTPClient::batchPace(Counter& base, const CancellationToken& cancel)
{
    if (!base.batchPace)
        base.batchPace = std::make_shared<SFTPBatchPace>(*m_connection, cancel);
    return *base.batchPace;
}
