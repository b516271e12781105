#include "OVUI/Files/RemoteFileMimeData.h"

#include "OVFiles/FileBrowserModel.h"

#include "OVStorage/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

namespace {

int lingerMilliseconds = 10 * 60 * 1000;
int dropsWaiting = 0;

void removeLater(const QString& folder)
{
    if (folder.isEmpty())
        return;
    QTimer::singleShot(lingerMilliseconds, QCoreApplication::instance(),
                       [folder] { QDir(folder).removeRecursively(); });
}

}  // namespace

// The downloads of one drag; shared with their completions, which may come after
// the drag data is gone.
struct RemoteFileMimeData::Staging {
    int pending = 0;
    bool failed = false;
    QList<QUrl> urls;
    std::vector<std::weak_ptr<TransferItem>> items;
    QPointer<QEventLoop> waiting;
};

RemoteFileMimeData::RemoteFileMimeData(FileBrowserModel* browser, QList<SFTPFileInfo> entries)
    : m_browser(browser), m_entries(std::move(entries))
{
}

RemoteFileMimeData::~RemoteFileMimeData()
{
    // Nobody can ask for the copies any more: what still downloads is not needed.
    if (m_staging && m_staging->pending > 0)
        cancelStaging();
    removeLater(m_stagingFolder);
}

void RemoteFileMimeData::setLingerMilliseconds(int milliseconds)
{
    lingerMilliseconds = milliseconds;
}

bool RemoteFileMimeData::isAnyDropWaiting()
{
    return dropsWaiting > 0;
}

QString RemoteFileMimeData::stagingRoot()
{
    // Made once, mode 0700 (mkdtemp), and removed with everything in it at exit.
    static QTemporaryDir root = [] {
        const QString runtime = AppPaths::standard().runtimeDirectory;
        QDir().mkpath(runtime);
        return QTemporaryDir(QDir(runtime).filePath(QStringLiteral("drag-XXXXXX")));
    }();
    return root.isValid() ? root.path() : QString();
}

QStringList RemoteFileMimeData::formats() const
{
    return {uriListType};
}

bool RemoteFileMimeData::hasFormat(const QString& mimeType) const
{
    return mimeType == uriListType;
}

void RemoteFileMimeData::startStaging() const
{
    if (m_staging)
        return;
    m_staging = std::make_shared<Staging>();
    const auto fail = [this] {
        m_staging->failed = true;
        m_uriList = QByteArray();
    };
    if (!m_browser || m_entries.isEmpty())
        return fail();
    // The server's names become local names: one that could climb out of the
    // staging folder or reach into another fails the drop.
    for (const SFTPFileInfo& entry : m_entries) {
        if (!SFTPClient::isSafeLocalName(entry.name))
            return fail();
    }
    const QString root = stagingRoot();
    if (root.isEmpty())
        return fail();
    QTemporaryDir folder(QDir(root).filePath(QStringLiteral("XXXXXX")));
    if (!folder.isValid())
        return fail();
    folder.setAutoRemove(false);
    m_stagingFolder = folder.path();

    const std::shared_ptr<Staging> staging = m_staging;
    staging->pending = int(m_entries.size());
    for (const SFTPFileInfo& entry : m_entries) {
        // Two entries may share a local name (the same name in two folders, or names
        // that differ only in bytes a local name cannot hold): each gets its own.
        const QString destination = FileBrowserModel::uniqueLocalPath(m_stagingFolder, entry.name);
        staging->urls.append(QUrl::fromLocalFile(destination));
        // The queue calls every completion once, whatever the outcome, so a wait
        // for them always ends.
        staging->items.push_back(m_browser->enqueueDownload(entry, destination, [staging](std::exception_ptr error) {
            if (error)
                staging->failed = true;
            if (--staging->pending == 0 && staging->waiting)
                staging->waiting->quit();
        }));
    }
}

void RemoteFileMimeData::cancelStaging()
{
    if (!m_staging)
        return;
    m_staging->failed = true;
    for (const std::weak_ptr<TransferItem>& weak : m_staging->items) {
        if (const std::shared_ptr<TransferItem> item = weak.lock())
            item->cancel();
    }
    m_uriList = QByteArray();
    if (!m_stagingFolder.isEmpty()) {
        // A running download may still write a moment after its cancellation.
        const QString folder = m_stagingFolder;
        m_stagingFolder.clear();
        QDir(folder).removeRecursively();
        removeLater(folder);
    }
}

QVariant RemoteFileMimeData::retrieveData(const QString& mimeType, QMetaType type) const
{
    Q_UNUSED(type);
    if (mimeType != uriListType)
        return {};
    if (m_uriList)
        return *m_uriList;
    startStaging();
    if (m_staging->pending > 0) {
        // A second request while the first one waits gets nothing rather than a
        // wait inside a wait.
        if (m_waiting)
            return QByteArray();
        // The rest of the downloads, with the interface still taking input: the
        // transfer list shows how far they are.
        QPointer<RemoteFileMimeData> alive(const_cast<RemoteFileMimeData*>(this));
        const std::shared_ptr<Staging> staging = m_staging;
        QEventLoop loop;
        staging->waiting = &loop;
        // The browser may go meanwhile (its tab closed): its downloads never end.
        if (m_browser)
            QObject::connect(m_browser, &QObject::destroyed, &loop, &QEventLoop::quit);
        m_waiting = true;
        ++dropsWaiting;
        loop.exec();
        --dropsWaiting;
        if (!alive)
            return QByteArray();
        m_waiting = false;
        // Left early (the browser went, the application is quitting): copies that
        // are not complete are never handed out.
        if (staging->pending > 0)
            return QByteArray();
    }
    m_uriList = answer();
    return *m_uriList;
}

QByteArray RemoteFileMimeData::answer() const
{
    if (!m_staging || m_staging->failed) {
        if (!m_stagingFolder.isEmpty())
            QDir(m_stagingFolder).removeRecursively();
        m_stagingFolder.clear();
        return {};
    }
    QByteArray list;
    for (const QUrl& url : m_staging->urls)
        list += url.toEncoded() + "\r\n";
    return list;
}
