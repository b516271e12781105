// Turning uploads and downloads into items of the browser's transfer queue.

#include "OVFiles/FileBrowserModel.h"

#include "OVFiles/BrowserTaskCount.h"

#include "OVL10n/L10n.h"
#include "OVPlatform/Core/ByteNames.h"
#include "OVPlatform/Core/WorkerPool.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>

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

}  // namespace

void FileBrowserModel::upload(const QStringList& localPaths, const std::optional<QString>& folder)
{
    const QString target = folder.value_or(m_currentPath);
    if (!m_client || localPaths.isEmpty())
        return;
    QCoro::Task<void> running = uploadCheckTask(Self(this), localPaths, target, m_client);
    Q_UNUSED(running);  // runs on by itself; it checks the model after every await
}

QCoro::Task<void> FileBrowserModel::uploadCheckTask(Self self, QStringList localPaths, QString folder,
                                                    std::shared_ptr<SFTPClient> client)
{
    BrowserTaskCount counted;
    QStringList clashes;
    for (const QString& localPath : localPaths) {
        const QString name = localName(localPath);
        const QString remotePath = SFTPClient::join(folder, name);
        try {
            auto checking = WorkerPool::run([client, remotePath] { return client->exists(remotePath); });
            if (co_await std::move(checking))
                clashes.append(name);
        } catch (...) {
            // Counted as free: the upload itself reports what is really wrong.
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
        self->enqueueUploads(localPaths, folder, trees);
        co_return;
    }
    FileOverwriteRequest request;
    request.names = clashes;
    request.perform = [weak = Self(self), localPaths, folder, trees] {
        if (weak)
            weak->enqueueUploads(localPaths, folder, trees);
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
                                      const QHash<QString, LocalTree>& trees)
{
    for (const QString& localPath : localPaths) {
        const QString name = localName(localPath);
        if (name.isEmpty())
            continue;  // "/" has no name to give the copy
        const auto tree = trees.constFind(localPath);
        enqueueUpload(localPath, SFTPClient::join(folder, name),
                      tree == trees.constEnd() ? std::nullopt : std::optional<LocalTree>(*tree));
    }
}

void FileBrowserModel::enqueueUpload(const QString& localPath, const QString& remotePath,
                                     const std::optional<LocalTree>& tree)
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
        measure = [localPath](SFTPClient&, const CancellationToken&) { return SFTPClient::localSize(localPath); };
    else
        total = SFTPClient::localSize(localPath);
    auto work = [localPath, remotePath](SFTPClient& client, const SFTPProgress& progress,
                                        const CancellationToken& cancel) {
        client.uploadItem(localPath, remotePath, progress, cancel);
    };
    // Also after a failure or a cancellation: a file written over where it stands
    // may have changed even so, and the list must not show its old size.
    auto completion = [self = Self(this)](std::exception_ptr) {
        if (self)
            self->refreshSoon();
    };
    auto item = std::make_shared<TransferItem>(localName(localPath), TransferItem::Direction::upload, total,
                                               std::move(work), std::move(measure), std::move(completion));
    if (isFolder && tree)
        item->setFileCount(tree->files);
    m_transfers->enqueue(std::move(item));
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
        setErrorText(L(QStringLiteral("“%@” is not a valid name."), ByteNames::display(refused.first())));
}

std::shared_ptr<TransferItem> FileBrowserModel::enqueueDownload(const SFTPFileInfo& entry, const QString& destination,
                                                                TransferItem::Completion completion)
{
    const bool isFolder = entry.isDirectory();
    std::optional<uint64_t> total;
    TransferItem::Measure measure;
    if (isFolder)
        measure = [path = entry.path](SFTPClient& client, const CancellationToken& cancel) {
            return client.totalSize(path, cancel);
        };
    else
        total = entry.size();
    auto work = [remotePath = entry.path, destination](SFTPClient& client, const SFTPProgress& progress,
                                                       const CancellationToken& cancel) {
        const std::vector<SFTPError> skipped = client.downloadItem(remotePath, destination, progress, cancel);
        // The rest of the tree is there; the item still fails, naming what is not.
        if (!skipped.empty())
            throw skipped.front();
    };
    reservedDestinations().insert(destination);
    auto finish = [destination, completion = std::move(completion)](std::exception_ptr error) {
        reservedDestinations().remove(destination);
        if (completion)
            completion(std::move(error));
    };
    auto item = std::make_shared<TransferItem>(entry.name, TransferItem::Direction::download, total, std::move(work),
                                               std::move(measure), std::move(finish));
    m_transfers->enqueue(item);
    return item;
}

QString FileBrowserModel::uniqueLocalPath(const QString& folder, const QString& remoteName)
{
    // Bytes of the server's name that are not UTF-8 cannot be part of a local one.
    const QString name = ByteNames::localName(remoteName);
    if (!SFTPClient::isSafeLocalName(name))
        return QString();
    const QString first = QDir(folder).filePath(name);
    auto taken = [](const QString& path) { return localEntryExists(path) || reservedDestinations().contains(path); };
    if (!taken(first))
        return first;
    // "archive.tar.gz" counts on as "archive.tar 2.gz"; ".bashrc" has no extension.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot + 1) : QString();
    for (qint64 n = 2;; ++n) {
        const QString number = QString::number(n);
        const QString candidate = !base.isEmpty() && !extension.isEmpty()
                                      ? base + QLatin1Char(' ') + number + QLatin1Char('.') + extension
                                      : name + QLatin1Char(' ') + number;
        const QString path = QDir(folder).filePath(candidate);
        if (!taken(path))
            return path;
    }
}
