// Turning uploads and downloads into items of the browser's transfer queue.

#include "OVFiles/FileBrowserModel.h"

#include "OVFiles/BrowserTaskCount.h"
#include "OVFiles/FileErrors.h"

#include "OVL10n/L10n.h"
#include "OVPlatform/Core/ByteNames.h"
#include "OVPlatform/Core/WorkerPool.h"
#include "OVSFTP/SFTPFileUpdate.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>

namespace {

// Local destinations of downloads still queued or running, in every browser of the
// process: a second download of the same name never picks a path that another one
// is about to fill. GUI thread only.
QSet<QString>& reservedDestinations()
{
    static QSet<QString> reserved;
    return reserved;
}

// The last path component of a local path ("/a/b/" gives "b").
QString localName(const QString& localPath)
{
    return QFileInfo(QDir::cleanPath(localPath)).fileName();
}

// Anything at the path, a dangling link included.
bool localEntryExists(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// The first `shown` of a list of entries, one a line, and how many more there are:
// kept as they came and worded each time the text is shown.
template <typename Entry>
struct ListedEntries {
    std::vector<Entry> first;
    size_t total = 0;

    ListedEntries(const std::vector<Entry>& entries, size_t shown)
        : first(entries.begin(), entries.begin() + std::min(entries.size(), shown)), total(entries.size())
    {
    }

    template <typename Describe>
    QString lines(Describe describe) const
    {
        QStringList lines;
        for (const Entry& entry : first)
            lines.append(describe(entry));
        if (total > first.size())
            lines.append(L(QStringLiteral("and %@ more"), QString::number(total - first.size())));
        return lines.join(QLatin1Char('\n'));
    }
};

// Which entries of a downloaded tree were saved under other names, one a line.
SharedWording renamedText(const std::vector<SFTPLocalRename>& renamed)
{
    return wordingOf([listed = ListedEntries(renamed, 20)] {
        return L(QStringLiteral("These items were saved under other names, as an item before them already had "
                                "their name on this computer:\n%@"),
                 listed.lines([](const SFTPLocalRename& rename) {
                     return ByteNames::display(rename.remotePath) + QStringLiteral(" → ")
                            + ByteNames::display(QFileInfo(rename.localPath).fileName());
                 }));
    });
}

// The entries of a folder upload that could not be read here, one a line.
SharedWording skippedText(const std::vector<SFTPLocalFileError>& skipped)
{
    return wordingOf([listed = ListedEntries(skipped, 10)] {
        return L(QStringLiteral("Not sent, as they could not be read here:\n%@"),
                 listed.lines([](const SFTPLocalFileError& error) { return error.description(); }));
    });
}

// The entries of a folder download whose names cannot be names here, one a line.
SharedWording refusedNamesText(const std::vector<SFTPError>& refused)
{
    return wordingOf([listed = ListedEntries(refused, 10)] {
        return L(QStringLiteral("Not saved, as their names cannot be names on this computer:\n%@"),
                 listed.lines([](const SFTPError& error) { return error.description(); }));
    });
}

// An upload sends folders, regular files and links to regular files. Anything else
// the user picked (a FIFO, a socket, a device, a link to a folder or to nothing)
// fails by name: the upload would pass over it and end as done with nothing sent.
void checkUploadable(const QString& localPath)
{
    const QByteArray path = ByteNames::encode(localPath);
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 || S_ISDIR(info.st_mode) || S_ISREG(info.st_mode))
        return;  // the upload reports a missing item itself
    if (S_ISLNK(info.st_mode)) {
        if (::stat(path.constData(), &info) != 0)
            throw SFTPLocalFileError(errno, localPath);
        if (S_ISREG(info.st_mode))
            return;
    }
    throw OVError(LLater(QStringLiteral("“%@” was not sent: only files, folders and links to files can be uploaded."),
                         ByteNames::display(localPath)));
}

}  // namespace

void FileBrowserModel::upload(const QStringList& localPaths, const std::optional<QString>& folder)
{
    const QString target = folder.value_or(m_currentPath);
    if (localPaths.isEmpty())
        return;
    if (!m_client) {
        const LaterText text = LLater(QStringLiteral("Not connected"));
        listUnsentUploads(localPaths, std::make_exception_ptr(SFTPError(SFTPStatus::noConnection, text)),
                          std::make_exception_ptr(OVError(text)));
        return;
    }
    QCoro::Task<void> running = uploadCheckTask(Self(this), localPaths, target, m_client, userRequestWait());
    Q_UNUSED(running);  // runs on by itself; it checks the model after every await
}

QCoro::Task<void> FileBrowserModel::uploadCheckTask(Self self, QStringList localPaths, QString folder,
                                                    std::shared_ptr<SFTPClient> client, SFTPWait wait)
{
    BrowserTaskCount counted;
    const RequestRunning running(self);
    QStringList clashes;
    QStringList links;  // the clashes that are symbolic links, which a replacing upload writes through
    for (const QString& localPath : localPaths) {
        const QString name = localName(localPath);
        const QString remotePath = SFTPClient::join(folder, name);
        std::exception_ptr stopped;
        try {
            auto checking = WorkerPool::run([client, remotePath, wait]() -> std::optional<SFTPAttributes> {
                try {
                    return client->attributes(remotePath, false, wait);
                } catch (const SFTPError& error) {
                    if (error.status != SFTPStatus::noSuchFile || client->isClosed())
                        throw;
                    return std::nullopt;
                }
            });
            if (const std::optional<SFTPAttributes> there = co_await std::move(checking)) {
                clashes.append(name);
                if (there->isSymlink())
                    links.append(name);
            }
        } catch (const SFTPNotAnsweringError&) {
            stopped = std::current_exception();
        } catch (const CancelledError&) {
            stopped = std::current_exception();
        } catch (...) {
            // Counted as free, which the upload only ever takes as free: it replaces
            // nothing it finds there, and reports what is really wrong.
        }
        // Stopped by the user, or by a server that does not answer: nothing is sent,
        // and the rows say so.
        if (stopped) {
            if (self) {
                self->listUnsentUploads(localPaths, stopped);
                self->handle(stopped, client);
            }
            co_return;
        }
    }
    // A folder is counted before it is queued, so its row says what it holds (and
    // a folder picked by mistake shows its size) before a byte leaves.
    QHash<QString, LocalTree> trees;
    for (const QString& localPath : localPaths) {
        const QFileInfo info(localPath);
        if (!info.isDir() || info.isSymLink())
            continue;
        auto counting = WorkerPool::run([localPath] { return countLocalTree(localPath); });
        trees.insert(localPath, co_await std::move(counting));
    }
    if (!self)
        co_return;
    if (clashes.isEmpty()) {
        self->enqueueUploads(localPaths, folder, trees, {}, {});
        co_return;
    }
    FileOverwriteRequest request;
    request.names = clashes;
    request.perform = [weak = Self(self), localPaths, folder, trees, clashes, links] {
        if (weak)
            weak->enqueueUploads(localPaths, folder, trees, clashes, links);
    };
    self->setOverwriteRequest(request);
}

FileBrowserModel::LocalTree FileBrowserModel::countLocalTree(const QString& localFolder)
{
    // The entries a folder upload sends: regular files, and links to regular files
    // (with their targets' contents); links to folders and special files stay.
    // Bytes as the upload's progress counts them: those of the regular files.
    LocalTree tree;
    QDirIterator it(localFolder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QByteArray path = QFile::encodeName(it.filePath());
        struct stat info {};
        if (::lstat(path.constData(), &info) != 0)
            continue;
        if (S_ISREG(info.st_mode)) {
            ++tree.files;
            tree.bytes += uint64_t(info.st_size);
        } else if (S_ISLNK(info.st_mode) && ::stat(path.constData(), &info) == 0 && S_ISREG(info.st_mode)) {
            ++tree.files;
        }
    }
    return tree;
}

void FileBrowserModel::enqueueUploads(const QStringList& localPaths, const QString& folder,
                                      const QHash<QString, LocalTree>& trees, const QStringList& replacing,
                                      const QStringList& links)
{
    for (const QString& localPath : localPaths) {
        const QString name = localName(localPath);
        if (name.isEmpty())
            continue;  // "/" has no name to give the copy
        const auto tree = trees.constFind(localPath);
        enqueueUpload(localPath, SFTPClient::join(folder, name),
                      tree == trees.constEnd() ? std::nullopt : std::optional<LocalTree>(*tree),
                      replacing.contains(name), links.contains(name));
    }
}

void FileBrowserModel::enqueueUpload(const QString& localPath, const QString& remotePath,
                                     const std::optional<LocalTree>& tree, bool mayReplace, bool throughLink)
{
    const QFileInfo info(localPath);
    // A link to a folder is not a folder here: the tree upload sends only links to
    // files.
    const bool isFolder = info.isDir() && !info.isSymLink();
    std::optional<uint64_t> total;
    TransferItem::Measure measure;
    if (isFolder && tree)
        total = tree->bytes;
    else if (isFolder)
        measure = [localPath](SFTPClient&, const CancellationToken&, const SFTPCountProgress&) {
            return SFTPClient::localSize(localPath);
        };
    else
        total = SFTPClient::localSize(localPath);
    auto work = [localPath, remotePath, mayReplace, throughLink](SFTPClient& client, const SFTPProgress& progress,
                                                                 const CancellationToken& cancel) {
        checkUploadable(localPath);
        const std::vector<SFTPLocalFileError> skipped = client.uploadItem(localPath, remotePath, progress, cancel,
                                                                          mayReplace, throughLink);
        // The rest of the folder is there; the item still fails, naming what is not.
        if (!skipped.empty())
            throw OVError(skippedText(skipped));
    };
    // Also after a failure or a cancellation: a file written over where it stands
    // may have changed even so, and the list must not show its old size.
    auto completion = [self = Self(this)](std::exception_ptr error) {
        if (!self)
            return;
        self->refreshSoon();
        // A write in place that stopped while the connection lasts (another program
        // wrote the file meanwhile) kept the whole copy of the original: its offer
        // follows now rather than at the next connection.
        if (isKeptCopyError(error) && self->m_client && !self->m_client->isClosed()) {
            QCoro::Task<void> offering = offerKeptCopies(self, self->m_client);
            Q_UNUSED(offering);  // runs on by itself; it checks the model after every await
        }
    };
    auto item = std::make_shared<TransferItem>(localName(localPath), TransferItem::Direction::upload, total,
                                               std::move(work), std::move(measure), std::move(completion));
    if (isFolder && tree)
        item->setFileCount(tree->files);
    m_transfers->enqueue(std::move(item));
}

void FileBrowserModel::listUnsentUploads(const QStringList& localPaths, std::exception_ptr why,
                                         std::exception_ptr shown)
{
    const TransferItem::State state = isCancellation(why) ? TransferItem::State::cancelled()
                                                          : TransferItem::State::failed(shown ? shown : why);
    for (const QString& localPath : localPaths) {
        auto item = std::make_shared<TransferItem>(localName(localPath), TransferItem::Direction::upload, std::nullopt,
                                                   TransferItem::Work());
        m_transfers->addUnstarted(std::move(item), state, why);
    }
}

void FileBrowserModel::refreshSoon()
{
    // A burst of finished uploads reloads once, a moment after the last of them.
    m_refreshTimer.start();
}

void FileBrowserModel::download(const QList<SFTPFileInfo>& entries, const QString& localFolder)
{
    QStringList refused;
    for (const SFTPFileInfo& entry : entries) {
        // The server's name becomes a local path component: it must not climb out
        // of the folder or reach into another one.
        if (!SFTPClient::isSafeLocalName(entry.name)) {
            refused.append(entry.name);
            continue;
        }
        enqueueDownload(entry, uniqueLocalPath(localFolder, entry.name));
    }
    if (!refused.isEmpty())
        setErrorText(LLater(QStringLiteral("“%@” is not a valid name."), ByteNames::display(refused.first())));
}

std::shared_ptr<TransferItem> FileBrowserModel::enqueueDownload(const SFTPFileInfo& entry, const QString& destination,
                                                                TransferItem::Completion completion)
{
    const bool isFolder = entry.isDirectory();
    std::optional<uint64_t> total;
    TransferItem::Measure measure;
    if (isFolder)
        measure = [path = entry.path](SFTPClient& client, const CancellationToken& cancel,
                                      const SFTPCountProgress& counted) {
            return client.totalSize(path, cancel, counted);
        };
    else
        total = entry.size();
    // Written by the work on its thread, read by the completion once it is over.
    auto renamed = std::make_shared<std::vector<SFTPLocalRename>>();
    auto work = [remotePath = entry.path, destination, renamed](SFTPClient& client, const SFTPProgress& progress,
                                                                const CancellationToken& cancel) {
        // The destination was free when it was chosen: a file there now was made
        // since (while the item waited its turn, or ran) and stays.
        const std::vector<SFTPError> skipped = client.downloadItem(remotePath, destination, progress, cancel,
                                                                   renamed.get(), false);
        // The rest of the tree is there; the item still fails, naming what is not.
        if (!skipped.empty())
            throw OVError(refusedNamesText(skipped));
    };
    reservedDestinations().insert(destination);
    // The row, once made: the completion names in it the file written.
    auto row = std::make_shared<std::weak_ptr<TransferItem>>();
    auto finish = [self = Self(this), destination, renamed, row, remotePath = entry.path,
                   completion = std::move(completion)](std::exception_ptr error) {
        reservedDestinations().remove(destination);
        // A file made at the item's own name while it downloaded kept that name:
        // the row says which name the download took instead.
        const auto itself = std::find_if(renamed->begin(), renamed->end(), [&](const SFTPLocalRename& rename) {
            return rename.remotePath == remotePath
                   && QFileInfo(rename.localPath).path() == QFileInfo(destination).path();
        });
        if (itself != renamed->end()) {
            if (const std::shared_ptr<TransferItem> item = row->lock())
                item->setName(localName(itself->localPath));
            renamed->erase(itself);
        }
        // Nothing was lost, but the user finds some entries under other names.
        if (self && !renamed->empty())
            self->setErrorWording(renamedText(*renamed));
        if (completion)
            completion(std::move(error));
    };
    // The row names the file it writes, which a name already in use here made
    // another one ("a 2.txt").
    const QString written = localName(destination);
    auto item = std::make_shared<TransferItem>(written.isEmpty() ? entry.name : written,
                                               TransferItem::Direction::download, total, std::move(work),
                                               std::move(measure), std::move(finish));
    *row = item;
    m_transfers->enqueue(item);
    return item;
}

QString FileBrowserModel::uniqueLocalPath(const QString& folder, const QString& remoteName)
{
    // Bytes of the server's name that are not UTF-8 cannot be part of a local one.
    const QString name = ByteNames::localName(remoteName);
    if (!SFTPClient::isSafeLocalName(name))
        return QString();
    const QDir dir(folder);
    return dir.filePath(SFTPClient::freeLocalName(name, [&dir](const QString& candidate) {
        const QString path = dir.filePath(candidate);
        return localEntryExists(path) || reservedDestinations().contains(path);
    }));
}
