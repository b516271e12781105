/*
 * Presents the browser's FileNode tree as a QAbstractItemModel, with each node's address as its
 * index's internal pointer. childList maps a folder to the list its rows come from: m_roots for
 * the null folder, the folder's children once listed, and nothing while it is unlisted.
 * reloadFromBrowser resets the whole model and records every listed list in m_keptAlive.
 * childrenListed and forgetChildren are the incremental paths: each announces inserted or removed
 * rows around a change to a folder's children. parent() goes through indexOf, which climbs to the
 * top to confirm a node is still reachable.
 */
#include "OVUI/Files/FileTreeModel.h"

#include "OVFiles/FileBrowserModel.h"
#include "OVL10n/L10n.h"
#include "OVUI/Files/FileCell.h"
#include "OVUI/Support/PlainText.h"

#include "OVPlatform/Core/ByteNames.h"

#include <QApplication>
#include <QPalette>

FileTreeModel::FileTreeModel(FileBrowserModel* browser, QObject* parent)
    : QAbstractItemModel(parent), m_browser(browser)
{
    // A language switch redraws the whole tree, starting from the invisible root.
    connect(&L10n::shared(), &L10n::languageChanged, this, [this] { rewordRows(QModelIndex()); });
}

void FileTreeModel::rewordRows(const QModelIndex& parent)
{
    const int rows = rowCount(parent);
    if (rows == 0)
        return;
    // One dataChanged per folder covers rows 0 to rows-1 in column 0, for the two
    // language-dependent roles. Recursion then enters only listed folders, since unlisted ones
    // have no rows.
    emit dataChanged(index(0, 0, parent), index(rows - 1, 0, parent), {DetailRole, Qt::ToolTipRole});
    for (int row = 0; row < rows; ++row) {
        const QModelIndex child = index(row, 0, parent);
        if (const FileNode* node = this->node(child); node && node->children)
            rewordRows(child);
    }
}

bool FileTreeModel::isExpandableFolder(const FileNode& node)
{
    // The ".." row is a directory but is never expanded.
    return !node.isParentLink && node.isDirectory();
}

void FileTreeModel::reloadFromBrowser()
{
    beginResetModel();
    // If the browser is gone, the QPointer is null and the tree becomes empty.
    m_roots = m_browser ? m_browser->rootNodes() : FileNode::List();
    // This happens between beginResetModel and endResetModel, after which no index from before the
    // reset is used, so the old lists may be released.
    m_keptAlive.clear();
    for (size_t row = 0; row < m_roots.size(); ++row)
        keepListedAlive(m_roots.get(row));
    endResetModel();
}

// Depth first, every listed list below the folder is appended once per reset.
void FileTreeModel::keepListedAlive(FileNode* folder)
{
    if (!folder->children)
        return;
    const FileNode::List& children = *folder->children;
    m_keptAlive.push_back(children);
    for (size_t row = 0; row < children.size(); ++row)
        keepListedAlive(children.get(row));
}

void FileTreeModel::childrenListed(const QModelIndex& folder)
{
    FileNode* node = this->node(folder);
    // Nothing is inserted for an unlisted folder or an empty listing.
    if (!node || !node->children || node->children->empty())
        return;
    // The rows were announced as none while the folder was unlisted.
    beginInsertRows(folder, 0, int(node->children->size()) - 1);
    keepListedAlive(node);
    endInsertRows();
}

void FileTreeModel::forgetChildren(const QModelIndex& folder)
{
    FileNode* node = this->node(folder);
    if (!node || !node->children)
        return;
    // Rows are removed only if there are any. Either way children is reset, and isExpandableFolder
    // keeps the disclosure mark, so the next expansion lists the folder again. The dropped list
    // stays in m_keptAlive until the next reset.
    if (!node->children->empty()) {
        beginRemoveRows(folder, 0, int(node->children->size()) - 1);
        node->children.reset();
        endRemoveRows();
    } else {
        node->children.reset();
    }
}

FileNode* FileTreeModel::node(const QModelIndex& index) const
{
    // The pointer is taken as is; sharedNode is the checked path.
    return index.isValid() ? static_cast<FileNode*>(index.internalPointer()) : nullptr;
}

FileNode::Ptr FileTreeModel::sharedNode(const QModelIndex& index) const
{
    // The owner is the list the row is in: its parent's children, or the roots.
    const FileNode* node = this->node(index);
    const FileNode::List* siblings = node ? childList(node->parent().get()) : nullptr;
    // A stale index whose list has changed returns null instead of another row's node.
    if (!siblings || index.row() >= int(siblings->size()) || siblings->get(size_t(index.row())) != node)
        return nullptr;
    return (*siblings)[size_t(index.row())];
}

const FileNode::List* FileTreeModel::childList(const FileNode* folder) const
{
    if (!folder)
        return &m_roots;
    // Null while the folder is unlisted, which gives it no rows.
    return folder->children ? &*folder->children : nullptr;
}

QModelIndex FileTreeModel::indexOf(const FileNode* node) const
{
    if (!node)
        return {};
    const FileNode::Ptr parent = node->parent();
    // A row of a folder no longer in the tree is not in it either.
    if (parent && !indexOf(parent.get()).isValid())
        return {};
    const FileNode::List* siblings = childList(parent.get());
    if (!siblings)
        return {};
    const auto at = [&](size_t row) { return createIndex(int(row), 0, const_cast<FileNode*>(node)); };
    // A row usually stands where it was made, or one further down at the top
    // level, where the ".." row comes first: a folder of many rows is not walked.
    if (const qsizetype made = node->placeAmongSiblings(); made >= 0) {
        for (const size_t row : {size_t(made), size_t(made) + 1}) {
            if (row < siblings->size() && siblings->get(row) == node)
                return at(row);
        }
    }
    for (size_t row = 0; row < siblings->size(); ++row) {
        if (siblings->get(row) == node)
            return at(row);
    }
    return {};
}

QModelIndex FileTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    // Only column 0 exists; any other column or a negative row has no index.
    if (column != 0 || row < 0)
        return {};
    const FileNode::List* list = childList(node(parent));
    if (!list || row >= int(list->size()))
        return {};
    return createIndex(row, 0, list->get(size_t(row)));
}

QModelIndex FileTreeModel::parent(const QModelIndex& child) const
{
    const FileNode* node = this->node(child);
    // A top-level node has no parent, so indexOf(nullptr) gives the invalid root index.
    return node ? indexOf(node->parent().get()) : QModelIndex();
}

int FileTreeModel::rowCount(const QModelIndex& parent) const
{
    // Following the Qt convention, only column 0 carries children.
    if (parent.column() > 0)
        return 0;
    const FileNode::List* list = childList(node(parent));
    return list ? int(list->size()) : 0;
}

int FileTreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

bool FileTreeModel::hasChildren(const QModelIndex& parent) const
{
    // The invisible root has children exactly when there are top-level rows.
    if (!parent.isValid())
        return !m_roots.empty();
    // Unlisted folders still show their disclosure mark; the listing comes on
    // expansion.
    const FileNode* node = this->node(parent);
    return node && isExpandableFolder(*node);
}

QVariant FileTreeModel::data(const QModelIndex& index, int role) const
{
    const FileNode* node = this->node(index);
    if (!node)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return ByteNames::display(node->name());
    case Qt::DecorationRole:
        return FileCell::icon(*node);
    case Qt::ToolTipRole:
        return PlainText::toolTip(FileCell::toolTipText(*node));
    case DetailRole:
        return FileCell::detail(*node);
    case NodeRole:
        // A raw pointer, valid only while the row's list is held by m_roots or m_keptAlive.
        return QVariant::fromValue(static_cast<void*>(const_cast<FileNode*>(node)));
    case Qt::ForegroundRole:
        // Names starting with a dot are dimmed, except the ".." row.
        if (!node->isParentLink && node->name().startsWith(QLatin1Char('.')))
            return QApplication::palette().brush(QPalette::PlaceholderText);
        return {};
    default:
        return {};
    }
}

Qt::ItemFlags FileTreeModel::flags(const QModelIndex& index) const
{
    const FileNode* node = this->node(index);
    // An invalid index is the empty area of the view; it accepts drops onto the folder itself. The
    // ".." row accepts drops but cannot be dragged.
    if (!node)
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
    if (!node->isParentLink)
        flags |= Qt::ItemIsDragEnabled;
    return flags;
}
