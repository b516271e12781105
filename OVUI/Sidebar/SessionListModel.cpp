#include "OVUI/Sidebar/SessionListModel.h"

#include "OVUI/Model/AppModel.h"
#include "OVL10n/L10n.h"
#include "OVUI/Model/SidebarState.h"
#include "OVPlatform/Core/TextTrim.h"
#include "OVPlatform/Core/WorkerPool.h"

#include <QMimeData>

SessionListModel::SessionListModel(AppModel& model, SidebarState& sidebar, QObject* parent)
    : QAbstractItemModel(parent), m_model(&model), m_sidebar(&sidebar)
{
    connect(&model, &AppModel::libraryChanged, this, &SessionListModel::libraryChanged);
    connect(&sidebar, &SidebarState::expandedFoldersChanged, this, &SessionListModel::rebuild);
    connect(&sidebar, &SidebarState::searchTextChanged, this, &SessionListModel::rebuild);
    connect(&L10n::shared(), &L10n::languageChanged, this, &SessionListModel::rebuild);
    rebuild();
    prepareIndex();
}

void SessionListModel::libraryChanged()
{
    m_index.reset();
    ++m_indexGeneration;
    rebuild();
    prepareIndex();
}

void SessionListModel::prepareIndex()
{
    // A small library is indexed in a few milliseconds when the search needs it.
    constexpr qsizetype kLargeLibrary = 1000;
    if (m_index || m_model->library().sessions.size() < kLargeLibrary)
        return;
    QCoro::Task<void> building = buildIndex(QPointer<SessionListModel>(this), m_model->library(), m_indexGeneration);
}

QCoro::Task<void> SessionListModel::buildIndex(QPointer<SessionListModel> self, SessionLibrary library,
                                               quint64 generation)
{
    std::shared_ptr<SessionSearchIndex> index;
    try {
        auto building = WorkerPool::run([library] { return std::make_shared<SessionSearchIndex>(library); });
        index = co_await building;
    } catch (...) {
        co_return;  // the search builds its own when it needs one
    }
    // Dropped when the library changed meanwhile or a search already made one.
    if (!self || self->m_indexGeneration != generation || self->m_index)
        co_return;
    self->m_index = std::move(index);
}

void SessionListModel::rebuild()
{
    beginResetModel();
    m_rows.clear();
    m_favorites.clear();
    m_nodes.clear();
    const SessionLibrary& library = m_model->library();
    m_searching = !TextTrim::separatorsAndTabs(m_sidebar->searchText()).isEmpty();
    if (m_searching) {
        if (!m_index || m_index->library() != library)
            m_index = std::make_shared<SessionSearchIndex>(library);
        m_library = SessionLibrary();
        const QList<Session>& sessions = m_index->library().sessions;
        m_rows.append(Row{RowKind::header, Header::results});
        // The search itself gets the text as typed.
        const QList<qsizetype> hits = m_index->search(m_sidebar->searchText());
        m_rows.reserve(hits.size() + 1);
        for (const qsizetype hit : hits) {
            const Session& session = sessions.at(hit);
            Row row{RowKind::session, Header::results, SidebarItem::session(session.id)};
            row.listed = &session;
            m_rows.append(std::move(row));
        }
    } else {
        m_library = library;
        m_favorites = m_library.favorites();
        if (!m_favorites.isEmpty()) {
            m_rows.append(Row{RowKind::header, Header::favorites});
            for (const Session& session : std::as_const(m_favorites)) {
                Row row{RowKind::session, Header::favorites, SidebarItem::favorite(session.id)};
                row.listed = &session;
                m_rows.append(row);
            }
        }
        m_rows.append(Row{RowKind::header, Header::sessions});
        m_nodes = SidebarNode::rows(m_library, m_sidebar->expandedFolders());
        for (const SidebarNode& node : std::as_const(m_nodes)) {
            m_rows.append(
                Row{node.isFolder() ? RowKind::folder : RowKind::session, Header::sessions, node.id(), &node});
        }
    }
    endResetModel();
}

const SessionListModel::Row* SessionListModel::rowAt(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return nullptr;
    return &m_rows[row];
}

QString SessionListModel::folderPath(const Row& row) const
{
    if (!m_searching || !m_index || row.kind != RowKind::session || !row.listed)
        return {};
    return m_index->path(row.listed->folderID);
}

QModelIndex SessionListModel::indexOf(const SidebarItem& item) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].item == item)
            return index(i, 0);
    }
    return {};
}

QModelIndex SessionListModel::headerIndex(Header header) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].kind == RowKind::header && m_rows[i].header == header)
            return index(i, 0);
    }
    return {};
}

QString SessionListModel::headerTitle(Header header) const
{
    switch (header) {
    case Header::favorites:
        return L("Favorites");
    case Header::sessions:
        return L("Sessions");
    case Header::results:
        break;
    }
    // Counts the result rows: everything after the one header.
    return L("Results (%@)", qint64(m_rows.size() - 1));
}

QModelIndex SessionListModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || column != 0 || row < 0 || row >= m_rows.size())
        return {};
    return createIndex(row, column);
}

QModelIndex SessionListModel::parent(const QModelIndex&) const
{
    return {};
}

int SessionListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int SessionListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 1;
}

QVariant SessionListModel::data(const QModelIndex& index, int role) const
{
    const Row* row = rowAt(index);
    if (!row)
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        switch (row->kind) {
        case RowKind::header:
            return headerTitle(row->header);
        case RowKind::folder:
            return row->folder().name;
        case RowKind::session:
            return row->session().displayName();
        }
    }
    if (role == Qt::ToolTipRole && row->kind == RowKind::session && m_model->workspace().isConnected(row->session().id))
        return L("Connected");
    return {};
}

Qt::ItemFlags SessionListModel::flags(const QModelIndex& index) const
{
    const Row* row = rowAt(index);
    if (!row)
        return Qt::NoItemFlags;
    switch (row->kind) {
    case RowKind::header:
        // Only the "Sessions" header takes drops: it stands for the top level.
        return Qt::ItemIsEnabled | (row->header == Header::sessions ? Qt::ItemIsDropEnabled : Qt::NoItemFlags);
    case RowKind::folder:
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    case RowKind::session:
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    }
    return Qt::NoItemFlags;
}

QStringList SessionListModel::mimeTypes() const
{
    return {QStringLiteral("text/plain")};
}

QMimeData* SessionListModel::mimeData(const QModelIndexList& indexes) const
{
    for (const QModelIndex& index : indexes) {
        const Row* row = rowAt(index);
        if (row && row->item) {
            auto* data = new QMimeData;
            data->setText(row->item->dragPayload());
            return data;
        }
    }
    return nullptr;
}

Qt::DropActions SessionListModel::supportedDropActions() const
{
    return Qt::MoveAction | Qt::CopyAction;
}

Qt::DropActions SessionListModel::supportedDragActions() const
{
    return Qt::MoveAction | Qt::CopyAction;
}
