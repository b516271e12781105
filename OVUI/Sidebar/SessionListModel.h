#pragma once

#include "OVUI/Sidebar/SidebarNode.h"
#include "OVUI/UIRequests.h"

#include <QAbstractItemModel>
#include <QPointer>

#include <optional>

class AppModel;

// The rows of the sidebar's session list as one flat model: group headers,
// folder rows and session rows. Rebuilt from the root model whenever the
// library, the expanded folders or the search change; nothing is cached beyond
// the current rows.
class SessionListModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum class RowKind { header, folder, session };
    enum class Header { favorites, sessions, results };

    struct Row {
        RowKind kind = RowKind::header;
        Header header = Header::sessions;
        std::optional<SidebarItem> item;  // none for headers
        std::optional<SidebarNode> node;  // tree rows only
        Session session;                  // session rows
        Folder folder;                    // folder rows
        QString folderPath;               // session rows: the subtitle's path, or empty
    };

    explicit SessionListModel(AppModel& model, QObject* parent = nullptr);

    AppModel& appModel() const { return *m_model; }
    const Row* rowAt(int row) const;
    const Row* rowAt(const QModelIndex& index) const { return index.isValid() ? rowAt(index.row()) : nullptr; }
    // The row showing the item, or an invalid index.
    QModelIndex indexOf(const SidebarItem& item) const;
    QModelIndex headerIndex(Header header) const;
    bool isSearching() const { return m_searching; }
    // The title of a group header, in the current language.
    QString headerTitle(Header header) const;

    void rebuild();

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;

private:
    QPointer<AppModel> m_model;
    QList<Row> m_rows;
    bool m_searching = false;
};
