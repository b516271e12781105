#include "OVUI/Files/RemoteFileMimeData.h"

#include "OVFiles/FileBrowserModel.h"

#include "OVStorage/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {

int lingerMilliseconds = 10 * 60 * 1000;

void removeLater(const QString& folder)
{
    if (folder.isEmpty())
        return;
    QTimer::singleShot(lingerMilliseconds, QCoreApplication::instance(),
                       [folder] { QDir(folder).removeRecursively(); });
}

}  // namespace

RemoteFileMimeData::RemoteFileMimeData(FileBrowserModel* browser, QList<SFTPFileInfo> entries)
    : m_browser(browser), m_entries(std::move(entries))
{
}

RemoteFileMimeData::~RemoteFileMimeData()
{
    removeLater(m_stagingFolder);
}

void RemoteFileMimeData::setLingerMilliseconds(int milliseconds)
{
    lingerMilliseconds = milliseconds;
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

QVariant RemoteFileMimeData::retrieveData(const QString& mimeType, QMetaType type) const
{
    Q_UNUSED(type);
    if (mimeType != uriListType)
        return {};
    if (!m_uriList && !m_staging)
        m_uriList = stage();
    return m_uriList.value_or(QByteArray());
}

QByteArray RemoteFileMimeData::stage() const
{
    if (!m_browser || m_entries.isEmpty())
        return {};
    // The server's names become local names: one that could climb out of the
    // staging folder or reach into another fails the drop.
    for (const SFTPFileInfo& entry : m_entries) {
        if (!SFTPClient::isSafeLocalName(entry.name))
            return {};
    }
    const QString root = stagingRoot();
    if (root.isEmpty())
        return {};
    QTemporaryDir folder(QDir(root).filePath(QStringLiteral("XXXXXX")));
    if (!folder.isValid())
        return {};
    folder.setAutoRemove(false);
    m_stagingFolder = folder.path();

    m_staging = true;
    struct Outcome {
        int pending = 0;
        bool failed = false;
    };
    auto outcome = std::make_shared<Outcome>();
    outcome->pending = int(m_entries.size());
    QEventLoop loop;
    QPointer<QEventLoop> waiting(&loop);
    QList<QUrl> urls;
    for (const SFTPFileInfo& entry : m_entries) {
        // Two entries may share a local name (the same name in two folders, or names
        // that differ only in bytes a local name cannot hold): each gets its own.
        const QString destination = FileBrowserModel::uniqueLocalPath(m_stagingFolder, entry.name);
        urls.append(QUrl::fromLocalFile(destination));
        // The queue calls every completion once, whatever the outcome, so the wait
        // below always ends.
        m_browser->enqueueDownload(entry, destination, [outcome, waiting](std::exception_ptr error) {
            if (error)
                outcome->failed = true;
            if (--outcome->pending == 0 && waiting)
                waiting->quit();
        });
    }
    if (outcome->pending > 0)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    m_staging = false;
    if (outcome->failed) {
        QDir(m_stagingFolder).removeRecursively();
        m_stagingFolder.clear();
        return {};
    }
    QByteArray list;
    for (const QUrl& url : urls)
        list += url.toEncoded() + "\r\n";
    return list;
}
