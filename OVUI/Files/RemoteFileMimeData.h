#pragma once

#include "OVSFTP/SFTPWire.h"

#include <QList>
#include <QMimeData>
#include <QPointer>
#include <QString>

#include <optional>

class FileBrowserModel;

// What a drag of remote entries carries to the file manager: a list of local
// file URLs that exists only once the drop target asks for it. The first request
// downloads every entry through the browser's transfer queue into a private
// staging folder (waiting in a local event loop, so the interface stays live)
// and answers with the staged copies; later requests get the same answer. A drop
// whose download fails gets no URLs, so the file manager copies nothing.
//
// The staging folder is removed when it is no longer needed: at once when the
// downloads fail, otherwise a while after the drag ended (the file manager copies
// after the drop), and at the latest when the process ends.
class RemoteFileMimeData : public QMimeData {
    Q_OBJECT
public:
    static inline const QString uriListType = QStringLiteral("text/uri-list");

    RemoteFileMimeData(FileBrowserModel* browser, QList<SFTPFileInfo> entries);
    ~RemoteFileMimeData() override;

    const QList<SFTPFileInfo>& entries() const { return m_entries; }
    // The staging folder of this drag; empty before the first request.
    const QString& stagingFolder() const { return m_stagingFolder; }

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
    // The downloads, then the URL list; empty when anything failed.
    QByteArray stage() const;

    QPointer<FileBrowserModel> m_browser;
    const QList<SFTPFileInfo> m_entries;
    mutable std::optional<QByteArray> m_uriList;
    mutable QString m_stagingFolder;
    mutable bool m_staging = false;
};
