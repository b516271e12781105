#include "OVUI/Files/FileTreeModel.h"

#include "OVFiles/FileBrowserModel.h"
#include "OVUI/Files/FileCell.h"
#include "OVUI/Support/PlainText.h"

#include "OVPlatform/Core/ByteNames.h"

#include <QApplication>
#include <QPalette>

FileTreeModel::FileTreeModel(FileBrowserModel* browser, QObject* parent)
    : QAbstractItemModel(parent), m_browser(browser)
{
}

bool FileTreeModel::isExpandableFolder(const FileNode& node)
{
    return !node.isParentLink && node.info.isDirectory();
}

void FileTreeModel::reloadFromBrowser()
{
    beginResetModel();
    m_roots = m_browser ? m_browser->rootNodes() : std::vector<FileNode::Ptr>();
    m_parents.clear();
    m_owners.clear();
    for (const FileNode::Ptr& root : m_roots) {
        m_parents.insert(root.get(), nullptr);
        m_owners.insert(root.get(), root);
        indexChildren(root.get());
    }
    endResetModel();
}

void FileTreeModel::indexChildren(FileNode* folder)
{
    if (!folder->children)
        return;
    for (const FileNode::Ptr& child : *folder->children) {
        m_parents.insert(child.get(), folder);
        m_owners.insert(child.get(), child);
        indexChildren(child.get());
    }
}

void FileTreeModel::childrenListed(const QModelIndex& folder)
{
    FileNode* node = this->node(folder);
    if (!node || !node->children || node->children->empty())
        return;
    // The rows were announced as none while the folder was unlisted.
    beginInsertRows(folder, 0, int(node->children->size()) - 1);
    indexChildren(node);
    endInsertRows();
}

void FileTreeModel::forgetChildren(const QModelIndex& folder)
{
    FileNode* node = this->node(folder);
    if (!node || !node->children)
        return;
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
    return index.isValid() ? static_cast<FileNode*>(index.internalPointer()) : nullptr;
}

FileNode::Ptr FileTreeModel::sharedNode(const QModelIndex& index) const
{
    return m_owners.value(node(index));
}

const std::vector<FileNode::Ptr>* FileTreeModel::childList(const FileNode* folder) const
{
    if (!folder)
        return &m_roots;
    return folder->children ? &*folder->children : nullptr;
}

QModelIndex FileTreeModel::indexOf(const FileNode* node) const
{
    if (!node || !m_parents.contains(node))
        return {};
    const std::vector<FileNode::Ptr>* siblings = childList(m_parents.value(node));
    if (!siblings)
        return {};
    for (size_t row = 0; row < siblings->size(); ++row) {
        if ((*siblings)[row].get() == node)
            return createIndex(int(row), 0, const_cast<FileNode*>(node));
    }
    return {};
}

QModelIndex FileTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0)
        return {};
    const std::vector<FileNode::Ptr>* list = childList(node(parent));
    if (!list || row >= int(list->size()))
        return {};
    return createIndex(row, 0, (*list)[row].get());
}

QModelIndex FileTreeModel::parent(const QModelIndex& child) const
{
    const FileNode* node = this->node(child);
    return node ? indexOf(m_parents.value(node)) : QModelIndex();
}

int FileTreeModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return 0;
    const std::vector<FileNode::Ptr>* list = childList(node(parent));
    return list ? int(list->size()) : 0;
}

int FileTreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

bool FileTreeModel::hasChildren(const QModelIndex& parent) const
{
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
        return ByteNames::display(node->info.name);
    case Qt::DecorationRole:
        return FileCell::icon(*node);
    case Qt::ToolTipRole:
        return PlainText::toolTip(FileCell::toolTipText(*node));
    case DetailRole:
        return FileCell::detail(*node);
    case NodeRole:
        return QVariant::fromValue(static_cast<void*>(const_cast<FileNode*>(node)));
    case Qt::ForegroundRole:
        if (!node->isParentLink && node->info.name.startsWith(QLatin1Char('.')))
            return QApplication::palette().brush(QPalette::PlaceholderText);
        return {};
    default:
        return {};
    }
}

Qt::ItemFlags FileTreeModel::flags(const QModelIndex& index) const
{
    const FileNode* node = this->node(index);
    if (!node)
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
    if (!node->isParentLink)
        flags |= Qt::ItemIsDragEnabled;
    return flags;
}
