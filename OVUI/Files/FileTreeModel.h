#pragma once

#include "OVFiles/FileNode.h"

#include <QAbstractItemModel>
#include <QPointer>

class FileBrowserModel;

// The rows of a file browser's tree for a QTreeView: the items are the browser's
// own FileNode objects (the index's internal pointer), so nothing is copied and a
// folder's children are the ones the browser listed. The model keeps the rows it
// shows alive until the next reset, even when the browser replaces a folder's
// children meanwhile, so an index never outlives its node.
class FileTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Role {
        DetailRole = Qt::UserRole + 1,  // the size text, empty for folders
        NodeRole,                       // the FileNode* of the row
    };

    explicit FileTreeModel(FileBrowserModel* browser, QObject* parent = nullptr);

    // Shows the browser's current tree (a reset).
    void reloadFromBrowser();
    // The folder's children were listed since it was shown: adds their rows.
    void childrenListed(const QModelIndex& folder);
    // The folder was collapsed: its children are dropped, so the next expansion
    // lists it again.
    void forgetChildren(const QModelIndex& folder);

    FileNode* node(const QModelIndex& index) const;
    FileNode::Ptr sharedNode(const QModelIndex& index) const;
    QModelIndex indexOf(const FileNode* node) const;

    // A folder in the tree's sense: listed or listable, never the ".." row.
    static bool isExpandableFolder(const FileNode& node);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    const FileNode::List* childList(const FileNode* folder) const;
    // Keeps the rows listed below the folder alive until the next reset.
    void keepListedAlive(FileNode* folder);
    // The sizes and tool tips are worded in the language of the moment: after a
    // switch every row shown below `parent` is drawn again.
    void rewordRows(const QModelIndex& parent);

    QPointer<FileBrowserModel> m_browser;
    // The browser's own list (copying one copies no row).
    FileNode::List m_roots;
    // The lists shown below the top level, which keeps their rows alive until the
    // next reset.
    std::vector<FileNode::List> m_keptAlive;
};
