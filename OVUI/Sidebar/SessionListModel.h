#pragma once

#include "OVModels/SessionSearchIndex.h"
#include "OVUI/Sidebar/SidebarNode.h"
#include "OVUI/Model/SidebarState.h"
#include "OVUI/Model/UIRequests.h"

#include <QAbstractItemModel>
#include <QCoroTask>
#include <QPointer>

#include <memory>
#include <optional>

class AppModel;

// The rows of the sidebar's session list as one flat model: group headers,
// folder rows and session rows. Rebuilt from the root model's library and the
// sidebar's state whenever the library, the expanded folders or the search
// change. Rows refer to the sessions of a shared copy of the library taken at
// the rebuild rather than copying them; searches go through an index of that
// copy, kept until the library changes, so typing into the search field over a
// large library stays quick. Results reach the view a batch at a time, the next
// batch when it shows the last row it has (the header counts them all). A large
// library is indexed on the worker pool as soon as it changes; a search typed
// before that index is ready leaves the rows as they are and is answered, with
// the text typed by then, when it lands.
class SessionListModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum class RowKind { header, folder, session };
    enum class Header { favorites, sessions, results };

    struct Row {
        RowKind kind = RowKind::header;
        Header header = Header::sessions;
        std::optional<SidebarItem> item;    // none for headers
        const SidebarNode* node = nullptr;  // tree rows only
        // Favourite and result rows: the session, in the model's copy of the library.
        const Session* listed = nullptr;

        // Session rows only.
        const Session& session() const { return node ? *node->session() : *listed; }
        // Folder rows only.
        const Folder& folder() const { return *node->folder(); }
    };

    SessionListModel(AppModel& model, SidebarState& sidebar, QObject* parent = nullptr);

    AppModel& appModel() const { return *m_model; }
    SidebarState& sidebar() const { return *m_sidebar; }
    const Row* rowAt(int row) const;
    const Row* rowAt(const QModelIndex& index) const { return index.isValid() ? rowAt(index.row()) : nullptr; }
    // The row showing the item, or an invalid index.
    QModelIndex indexOf(const SidebarItem& item) const;
    QModelIndex headerIndex(Header header) const;
    bool isSearching() const { return m_searching; }
    // The title of a group header, in the current language.
    QString headerTitle(Header header) const;
    // Result rows: the path of the session's folder for its subtitle; empty for
    // every other row. Asked for the rows being painted only, not made for every
    // result of a search.
    QString folderPath(const Row& row) const;

    void rebuild();
    // Hands the view the result rows down to the item's, if it is a result not
    // shown yet.
    void reveal(const SidebarItem& item);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;

private:
    void libraryChanged();
    // Names order by the rules of the language of the moment.
    void languageChanged();
    // Rows for the next `count` results, without telling the view / telling it.
    void appendResults(qsizetype count);
    void fetchResults(qsizetype count);
    // How many more results must be shown for the item's row to be among them.
    qsizetype resultsUpTo(const SidebarItem& item) const;
    // Builds the search index of a large library on the worker pool, so the GUI
    // thread never does; one build at a time, for the library of now.
    void prepareIndex();
    static QCoro::Task<void> buildIndex(QPointer<SessionListModel> self, SessionLibrary library,
                                        std::shared_ptr<const SessionSearchIndex> previous, quint64 generation);

    QPointer<AppModel> m_model;
    QPointer<SidebarState> m_sidebar;
    QList<Row> m_rows;
    // What the rows point into: a shared copy of the library (for favourites), the
    // tree's nodes, or the index whose results they show, which may be of an
    // earlier library while a search waits for the index of the current one.
    SessionLibrary m_library;
    QList<Session> m_favorites;
    QList<SidebarNode> m_nodes;
    // The favourites and nodes above are kept through a search, for the library
    // and the open folders they were made for, and made again once stale.
    QSet<QUuid> m_treeExpanded;
    bool m_treeReady = false;
    std::shared_ptr<SessionSearchIndex> m_shownIndex;
    std::vector<SessionSearchIndex::Entry> m_hits;  // every result, in m_shownIndex
    // The index of the current library, once made, and until then the last one
    // made for an earlier library, from which the next is made.
    std::shared_ptr<SessionSearchIndex> m_index;
    std::shared_ptr<const SessionSearchIndex> m_previousIndex;
    quint64 m_indexGeneration = 0;   // counts library changes
    bool m_buildingIndex = false;    // for the current library
    bool m_waitingForIndex = false;  // the rows lag behind the search text
    bool m_searching = false;
};
