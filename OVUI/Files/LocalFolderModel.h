#pragma once

#include "OVUI/Files/LocalFolderListing.h"

#include "OVPlatform/Core/Cancellation.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QPointer>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <vector>

// The entries of one local folder as the upload chooser lists them: name, size and
// modification time, folders first, then by the column the user sorts by. The
// folder is read on the worker pool (LocalFolderListing, bounded), so a slow or
// enormous folder never holds up the window; a folder asked for later replaces
// one still being read. Hidden entries (names starting with ".") are left out
// unless asked for. GUI thread only.
class LocalFolderModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { nameColumn, sizeColumn, modifiedColumn, columnCount_ };
    // The entry's path, as ByteNames::decode gives it.
    static constexpr int pathRole = Qt::UserRole + 1;

    explicit LocalFolderModel(QObject* parent = nullptr);
    ~LocalFolderModel() override;

    // Starts reading `folder` (a path as ByteNames::decode gives it); the rows
    // empty at once and fill when it has been read.
    void setFolder(const QString& folder);
    const QString& folder() const { return m_folder; }
    void reload() { setFolder(m_folder); }
    bool isLoading() const { return m_loading; }

    // The most entries one folder's listing holds (LocalFolderListing::entryLimit
    // unless set); applies from the next folder asked for.
    void setEntryLimit(size_t limit) { m_entryLimit = limit; }

    bool showHidden() const { return m_showHidden; }
    void setShowHidden(bool show);

    const LocalFolderEntry& entry(int row) const { return m_listing.entries[m_rows[size_t(row)]]; }
    QString path(int row) const;
    // The row whose shown name is exactly `shown`, or -1.
    int rowShownAs(const QString& shown) const;
    // The row of the entry named `name` (decoded, as the paths hold it), or -1.
    int rowNamed(const QString& name) const;

    // What the list cannot show: entries past the bound, or why the folder could
    // not be read. Empty otherwise. In the language of the moment.
    QString notice() const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

signals:
    // The folder asked for last has been read (or could not be).
    void loaded();
    void noticeChanged();

private:
    static QCoro::Task<void> load(QPointer<LocalFolderModel> self, QString folder, size_t limit, quint64 generation,
                                  CancellationToken cancel);
    void takeListing(LocalFolderListing listing);
    std::vector<uint32_t> visibleRowsInOrder() const;
    QString joined(const QString& name) const;

    QString m_folder;
    LocalFolderListing m_listing;
    std::vector<uint32_t> m_rows;  // indices into m_listing.entries, as shown
    size_t m_entryLimit = LocalFolderListing::entryLimit;
    bool m_showHidden = false;
    bool m_loading = false;
    int m_sortColumn = nameColumn;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    quint64 m_generation = 0;
    std::unique_ptr<CancellationSource> m_cancel;
    QIcon m_folderIcon, m_folderLinkIcon, m_fileIcon, m_fileLinkIcon;
};
