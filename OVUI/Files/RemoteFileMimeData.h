#pragma once

#include "OVSFTP/SFTPWire.h"

#include <QList>
#include <QMimeData>
#include <QPointer>
#include <QString>

#include <memory>

class FileBrowserModel;

// What a drag of remote entries carries to the file manager: a list of local
// file URLs that exist only once the entries are downloaded. The downloads start
// when the drag starts (startStaging), through the browser's transfer queue, into
// a private staging folder, so they run while the user moves to the drop target
// and show their progress in the transfer list. When the drop target asks for
// the list, what is still missing is awaited in a local event loop that leaves
// the interface fully usable; the answer is the staged copies (later requests
// get the same answer). A drop whose download fails gets no URLs, so the file
// manager copies nothing; a drag that ends without a drop stops its downloads.
//
// The staging folder is removed when it is no longer needed: at once when the
// downloads fail or the drag ends without a drop, otherwise a while after the
// drag ended (the file manager copies after the drop), and at the latest when the
// process ends.
class RemoteFileMimeData : public QMimeData {
    Q_OBJECT
public:
    static inline const QString uriListType = QStringLiteral("text/uri-list");

    RemoteFileMimeData(FileBrowserModel* browser, QList<SFTPFileInfo> entries);
    ~RemoteFileMimeData() override;

    const QList<SFTPFileInfo>& entries() const { return m_entries; }
    // The staging folder of this drag; empty before staging started.
    const QString& stagingFolder() const { return m_stagingFolder; }

    // Starts downloading every entry into a new staging folder; once only. Never
    // waits.
    void startStaging() const;
    // A drag that ended without a drop: stops the downloads still running and
    // removes what was staged.
    void cancelStaging();
    // A drop is waiting for its downloads somewhere in the process: a new drag
    // must not start inside that wait.
    static bool isAnyDropWaiting();

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

    // Where every drag's staging folder lives: a private folder in the runtime
    // directory, removed when the process ends.
    static QString stagingRoot();
    // How long a staged copy stays after its drag ended (tests shorten it).
    static void setLingerMilliseconds(int milliseconds);

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    struct Staging;
    // The URL list once every download has ended; empty when anything failed.
    QByteArray answer() const;

    QPointer<FileBrowserModel> m_browser;
    const QList<SFTPFileInfo> m_entries;
    mutable std::shared_ptr<Staging> m_staging;
    mutable std::optional<QByteArray> m_uriList;
    mutable QString m_stagingFolder;
    mutable bool m_waiting = false;
};
