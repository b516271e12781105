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
    connect(&L10n::shared(), &L10n::languageChanged, this, &SessionListModel::languageChanged);
    prepareIndex();
    rebuild();
}

namespace {

// Below this a library is indexed in a few milliseconds, when the search needs it.
constexpr qsizetype kLargeLibrary = 1000;

// Result rows handed to the view at a time, a few screens' worth: the view lays
// out every row it is given on each keystroke, so anything past what it can show
// is a keystroke's cost for nothing. More follow as it scrolls.
constexpr qsizetype kResultRowsAtOnce = 200;

// Lets go of an index on the worker pool: when it is the last to hold a copy of an
// earlier library, freeing that takes longer than the GUI thread should wait.
template <typename Index>
void release(std::shared_ptr<Index>& index)
{
    if (index)
        WorkerPool::start([gone = std::move(index)]() mutable { gone.reset(); });
    index.reset();
}

}  // namespace

void SessionListModel::libraryChanged()
{
    if (m_index) {
        release(m_previousIndex);
        m_previousIndex = std::move(m_index);
    }
    ++m_indexGeneration;
    m_buildingIndex = false;  // a build still running is for the old library
    m_treeReady = false;
    if (m_searching) {
        // Not shown now: the tree of the old library is let go rather than kept
        // with its copy of the library until the search ends.
        m_library = SessionLibrary();
        m_favorites.clear();
        m_nodes.clear();
    }
    prepareIndex();
    rebuild();
}

void SessionListModel::languageChanged()
{
    // The tree is sorted again, and the search index made anew: one made from an
    // earlier index would keep that index's order.
    release(m_index);
    release(m_previousIndex);
    ++m_indexGeneration;
    m_buildingIndex = false;
    m_treeReady = false;
    prepareIndex();
    rebuild();
}

void SessionListModel::prepareIndex()
{
    if (m_index || m_buildingIndex || m_model->library().sessions.size() < kLargeLibrary)
        return;
    m_buildingIndex = true;
    QCoro::Task<void> building = buildIndex(QPointer<SessionListModel>(this), m_model->library(), m_previousIndex,
                                            m_indexGeneration);
}

QCoro::Task<void> SessionListModel::buildIndex(QPointer<SessionListModel> self, SessionLibrary library,
                                               std::shared_ptr<const SessionSearchIndex> previous, quint64 generation)
{
    std::shared_ptr<SessionSearchIndex> index;
    try {
        // The copies go with the work: the last one of an earlier library is
        // freed on the worker, not here.
        auto building = WorkerPool::run([library = std::move(library), previous = std::move(previous)] {
            return previous ? std::make_shared<SessionSearchIndex>(library, *previous)
                            : std::make_shared<SessionSearchIndex>(library);
        });
        index = co_await building;
    } catch (...) {
        index.reset();
    }
    // Dropped when the library changed meanwhile.
    if (!self || self->m_indexGeneration != generation) {
        release(index);
        co_return;
    }
    self->m_buildingIndex = false;
    if (index && !self->m_index) {
        self->m_index = std::move(index);
        release(self->m_previousIndex);
    }
    // A search typed while the index was being built is answered now, with the
    // text the field holds now; if the build failed, the search makes its own.
    if (self->m_waitingForIndex)
        self->rebuild();
}

void SessionListModel::rebuild()
{
    const SessionLibrary& library = m_model->library();
    const bool searching = !TextTrim::separatorsAndTabs(m_sidebar->searchText()).isEmpty();
    m_waitingForIndex = false;
    if (searching && !m_index) {
        if (m_buildingIndex) {
            // Indexing a large library takes longer than a keystroke may: the rows
            // stay as they are until the index being built lands and answers the
            // text typed by then, and the field takes further keys meanwhile.
            m_waitingForIndex = true;
            return;
        }
        m_index = m_previousIndex ? std::make_shared<SessionSearchIndex>(library, *m_previousIndex)
                                  : std::make_shared<SessionSearchIndex>(library);
        release(m_previousIndex);
    }
    beginResetModel();
    m_rows.clear();
    m_searching = searching;
    if (m_searching) {
        if (m_shownIndex != m_index) {
            release(m_shownIndex);
            m_shownIndex = m_index;
        }
        // The search itself gets the text as typed.
        const std::vector<SessionSearchIndex::Entry>& hits = m_index->entries(m_sidebar->searchText());
        m_hits.assign(hits.begin(), hits.end());
        m_rows.append(Row{RowKind::header, Header::results});
        appendResults(std::min(qsizetype(m_hits.size()), kResultRowsAtOnce));
    } else {
        m_hits.clear();
        release(m_shownIndex);
        // The tree is made again only when it changed: going back to it from a
        // search (the last character deleted) costs no walk over every session.
        if (!m_treeReady || m_treeExpanded != m_sidebar->expandedFolders()) {
            m_library = library;
            m_treeExpanded = m_sidebar->expandedFolders();
            m_favorites = m_library.favorites();
            m_nodes = SidebarNode::rows(m_library, m_treeExpanded);
            m_treeReady = true;
        }
        if (!m_favorites.isEmpty()) {
            m_rows.append(Row{RowKind::header, Header::favorites});
            for (const Session& session : std::as_const(m_favorites)) {
                Row row{RowKind::session, Header::favorites, SidebarItem::favorite(session.id)};
                row.listed = &session;
                m_rows.append(row);
            }
        }
        m_rows.append(Row{RowKind::header, Header::sessions});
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
    if (!m_searching || !m_shownIndex || row.kind != RowKind::session || !row.listed)
        return {};
    return m_shownIndex->path(row.listed->folderID);
}

void SessionListModel::appendResults(qsizetype count)
{
    const qsizetype shown = m_rows.size() - 1;
    for (qsizetype i = shown; i < shown + count && i < qsizetype(m_hits.size()); ++i) {
        const Session& session = m_shownIndex->session(m_hits[size_t(i)]);
        m_rows.append(Row{RowKind::session, Header::results, SidebarItem::session(session.id), nullptr, &session});
    }
}

qsizetype SessionListModel::resultsUpTo(const SidebarItem& item) const
{
    const std::optional<QUuid> id = item.sessionID();
    if (!m_searching || !id || item.kind == SidebarItem::Kind::favorite)
        return 0;
    const qsizetype shown = m_rows.size() - 1;
    for (qsizetype i = shown; i < qsizetype(m_hits.size()); ++i) {
        if (m_shownIndex->session(m_hits[size_t(i)]).id == *id)
            return i + 1 - shown;
    }
    return 0;
}

bool SessionListModel::canFetchMore(const QModelIndex& parent) const
{
    return !parent.isValid() && m_searching && m_rows.size() - 1 < qsizetype(m_hits.size());
}

void SessionListModel::fetchMore(const QModelIndex& parent)
{
    if (!canFetchMore(parent))
        return;
    fetchResults(std::min(kResultRowsAtOnce, qsizetype(m_hits.size()) - (m_rows.size() - 1)));
}

void SessionListModel::fetchResults(qsizetype count)
{
    if (count <= 0)
        return;
    beginInsertRows({}, int(m_rows.size()), int(m_rows.size() + count - 1));
    appendResults(count);
    endInsertRows();
}

void SessionListModel::reveal(const SidebarItem& item)
{
    fetchResults(resultsUpTo(item));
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
    // Counts every result, shown yet or not.
    return L("Results (%@)", qint64(m_hits.size()));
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
    // Every row is flat: saying so spares the view a look-up per row each time it
    // lays out a long list of results.
    const Qt::ItemFlags flat = Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    switch (row->kind) {
    case RowKind::header:
        // Only the "Sessions" header takes drops: it stands for the top level.
        return flat | (row->header == Header::sessions ? Qt::ItemIsDropEnabled : Qt::NoItemFlags);
    case RowKind::folder:
        return flat | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    case RowKind::session:
        return flat | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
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
