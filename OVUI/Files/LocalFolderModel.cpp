/*
 * Shows one local folder as a three-column table for the upload chooser. setFolder cancels any
 * read still running, bumps a generation counter, empties the rows and starts the load coroutine,
 * which reads the folder on the worker pool. takeListing installs a listing only if its generation
 * is still current. m_rows maps each shown row to an index in the listing; visibleRowsInOrder
 * rebuilds it after a read, a hidden-entries toggle or a sort. sort also carries persistent
 * indexes, and so the view's selection, to the entries' new rows.
 */
#include "OVUI/Files/LocalFolderModel.h"

#include "OVL10n/L10n.h"
#include "OVL10n/L10nFollow.h"
#include "OVL10n/L10nLocale.h"
#include "OVPlatform/Core/ByteNames.h"
#include "OVPlatform/Core/WorkerPool.h"
#include "OVSFTP/SFTPText.h"

#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QStyle>

#include <algorithm>

// Icons come from the application style once; the language callback re-asks views for every header
// and cell and for the notice, since these are all formatted on demand.
LocalFolderModel::LocalFolderModel(QObject* parent) : QAbstractTableModel(parent)
{
    QStyle* style = QApplication::style();
    m_folderIcon = style->standardIcon(QStyle::SP_DirIcon);
    m_folderLinkIcon = style->standardIcon(QStyle::SP_DirLinkIcon);
    m_fileIcon = style->standardIcon(QStyle::SP_FileIcon);
    m_fileLinkIcon = style->standardIcon(QStyle::SP_FileLinkIcon);
    // Headers, sizes and dates are written in the language of the moment.
    L10nFollow::follow(this, [this] {
        emit headerDataChanged(Qt::Horizontal, 0, columnCount_ - 1);
        // With no rows, index(rowCount() - 1, …) would be invalid, so no dataChanged is sent.
        if (!m_rows.empty())
            emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount_ - 1));
        emit noticeChanged();
    });
}

LocalFolderModel::~LocalFolderModel()
{
    // Cancelling makes a read still on the pool throw CancelledError, so it stops soon; the
    // coroutine's QPointer copes with the model being gone.
    if (m_cancel)
        m_cancel->cancel();
}

void LocalFolderModel::setFolder(const QString& folder)
{
    // A superseded read either returns through the CancelledError catch, or, if it already
    // finished, is dropped by the generation check in load.
    if (m_cancel)
        m_cancel->cancel();
    m_cancel = std::make_unique<CancellationSource>();
    m_folder = folder;
    // For example, asking for A and then B gives generations 1 and 2; A's listing arrives carrying
    // 1, which no longer matches, so it is ignored.
    ++m_generation;
    m_loading = true;
    beginResetModel();
    m_rows.clear();
    m_listing = LocalFolderListing();
    endResetModel();
    emit noticeChanged();
    // The coroutine may outlive the model, so it gets a QPointer and copies of everything else
    // rather than this.
    QCoro::Task<void> running = load(QPointer<LocalFolderModel>(this), folder, m_entryLimit, m_generation,
                                     m_cancel->token());
    Q_UNUSED(running);  // runs on by itself; it checks the model after its await
}

QCoro::Task<void> LocalFolderModel::load(QPointer<LocalFolderModel> self, QString folder, size_t limit,
                                         quint64 generation, CancellationToken cancel)
{
    LocalFolderListing listing;
    try {
        auto reading = WorkerPool::run(
            [folder, cancel, limit] { return LocalFolderListing::read(folder, cancel, limit); });
        listing = co_await std::move(reading);
    } catch (const CancelledError&) {
        co_return;  // another folder was asked for, or the pool is ending
    }
    // Both checks are needed: the model may be destroyed, or another folder asked for after this
    // read had already finished.
    if (!self || self->m_generation != generation)
        co_return;
    self->takeListing(std::move(listing));
}

void LocalFolderModel::takeListing(LocalFolderListing listing)
{
    beginResetModel();
    m_listing = std::move(listing);
    // m_loading is cleared inside the reset so that noticeChanged, emitted after it, gives the
    // error or truncation text.
    m_rows = visibleRowsInOrder();
    m_loading = false;
    endResetModel();
    emit noticeChanged();
    emit loaded();
}

void LocalFolderModel::setShowHidden(bool show)
{
    // Returning early skips a model reset, which would otherwise clear the view's selection.
    if (m_showHidden == show)
        return;
    m_showHidden = show;
    beginResetModel();
    m_rows = visibleRowsInOrder();
    endResetModel();
}

std::vector<uint32_t> LocalFolderModel::visibleRowsInOrder() const
{
    const std::vector<LocalFolderEntry>& all = m_listing.entries;
    std::vector<uint32_t> rows;
    rows.reserve(all.size());
    for (uint32_t i = 0; i < all.size(); ++i) {
        if (m_showHidden || !all[i].isHidden())
            rows.push_back(i);
    }
    // Folders first in either direction, as people look for them there; entries
    // alike in the sorted column keep name order.
    const bool descending = m_sortOrder == Qt::DescendingOrder;
    auto byColumn = [&](const LocalFolderEntry& a, const LocalFolderEntry& b) -> int {
        switch (m_sortColumn) {
        case sizeColumn:
            return a.size < b.size ? -1 : (a.size > b.size ? 1 : 0);
        case modifiedColumn:
            return a.modifiedMSecs < b.modifiedMSecs ? -1 : (a.modifiedMSecs > b.modifiedMSecs ? 1 : 0);
        default:
            return 0;
        }
    };
    std::sort(rows.begin(), rows.end(), [&](uint32_t x, uint32_t y) {
        const LocalFolderEntry& a = all[x];
        const LocalFolderEntry& b = all[y];
        // This returns before the direction is applied, so folders stay first in descending order
        // too.
        if (a.isFolder != b.isFolder)
            return a.isFolder;
        int order = byColumn(a, b);
        // nameRank values are unique, so ties always break and the order is total; std::sort being
        // unstable does not matter. On the name column byColumn gives 0, so only rank decides:
        // descending lists folders Z–A, then files Z–A.
        if (order == 0)
            order = a.nameRank < b.nameRank ? -1 : (a.nameRank > b.nameRank ? 1 : 0);
        return descending ? order > 0 : order < 0;
    });
    return rows;
}

void LocalFolderModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= columnCount_)
        return;
    m_sortColumn = column;
    m_sortOrder = order;
    // The selection and the current row follow their entries to their new places.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const std::vector<uint32_t> before = m_rows;
    m_rows = visibleRowsInOrder();
    // Entries hidden from view keep -1, so an index that pointed at no shown row becomes invalid.
    std::vector<int> rowOfEntry(m_listing.entries.size(), -1);
    for (size_t row = 0; row < m_rows.size(); ++row)
        rowOfEntry[m_rows[row]] = int(row);
    const QModelIndexList persistent = persistentIndexList();
    QModelIndexList moved;
    moved.reserve(persistent.size());
    for (const QModelIndex& old : persistent) {
        // Old row → entry index (through before) → new row; for example, old row 0 holding entry
        // 7, now shown at row 4, moves to row 4.
        const int row = old.row() >= 0 && size_t(old.row()) < before.size() ? rowOfEntry[before[size_t(old.row())]]
                                                                            : -1;
        moved.append(row < 0 ? QModelIndex() : index(row, old.column()));
    }
    changePersistentIndexList(persistent, moved);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

QString LocalFolderModel::joined(const QString& name) const
{
    // The root "/" already ends in a slash: "/" + "etc" gives "/etc", while "/srv" gives
    // "/srv/etc".
    return m_folder.endsWith(QLatin1Char('/')) ? m_folder + name : m_folder + QLatin1Char('/') + name;
}

QString LocalFolderModel::path(int row) const
{
    return joined(entry(row).name);
}

int LocalFolderModel::rowShownAs(const QString& shown) const
{
    for (size_t row = 0; row < m_rows.size(); ++row) {
        // Matches the escaped display form, so a name typed as shown finds an entry whose bytes
        // are not UTF-8. This is a linear scan over up to entryLimit rows.
        if (ByteNames::display(m_listing.entries[m_rows[row]].name) == shown)
            return int(row);
    }
    return -1;
}

int LocalFolderModel::rowNamed(const QString& name) const
{
    for (size_t row = 0; row < m_rows.size(); ++row) {
        if (m_listing.entries[m_rows[row]].name == name)
            return int(row);
    }
    return -1;
}

QString LocalFolderModel::notice() const
{
    // During a read the previous folder's error or truncation no longer applies, and the new one
    // is not known yet.
    if (m_loading)
        return QString();
    if (m_listing.error != 0)
        return L(QStringLiteral("This folder cannot be read: %@"), sftpSystemMessage(m_listing.error));
    if (m_listing.truncated) {
        // section(-1) takes the last path component ("/srv/data" gives "data"); for "/" it would
        // be empty, so the root is named as itself.
        const QString name = m_folder == QLatin1String("/") ? m_folder : m_folder.section(QLatin1Char('/'), -1);
        return L(QStringLiteral("“%1$@” holds more entries than are shown: only the first %2$@ are listed."),
                 ByteNames::display(name), L10nLocale::current().toString(qulonglong(m_listing.entries.size())));
    }
    return QString();
}

int LocalFolderModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int LocalFolderModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : columnCount_;
}

QVariant LocalFolderModel::data(const QModelIndex& index, int role) const
{
    // entry() does no bounds check, so rows past the end are refused here.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const LocalFolderEntry& e = entry(index.row());
    if (role == pathRole)
        return joined(e.name);
    if (role == Qt::DecorationRole && index.column() == nameColumn) {
        if (e.isFolder)
            return e.isLink ? m_folderLinkIcon : m_folderIcon;
        return e.isLink ? m_fileLinkIcon : m_fileIcon;
    }
    if (role == Qt::TextAlignmentRole && index.column() == sizeColumn)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case nameColumn:
        // Bytes that are not text, and characters that would change how the name
        // reads, are shown as escapes: the name is the file system's, not ours.
        return ByteNames::display(e.name);
    case sizeColumn:
        // Folders show no size; for a file, or a link to one, the size is the target's.
        return e.isFolder ? QString() : L10nLocale::byteSize(e.size);
    case modifiedColumn:
        return L10nLocale::current().toString(QDateTime::fromMSecsSinceEpoch(e.modifiedMSecs), QLocale::ShortFormat);
    default:
        return {};
    }
}

QVariant LocalFolderModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and every other role come from the base class.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case nameColumn:
        return L(QStringLiteral("Name"));
    case sizeColumn:
        return L(QStringLiteral("Size"));
    case modifiedColumn:
        return L(QStringLiteral("Date Modified"));
    default:
        return {};
    }
}
