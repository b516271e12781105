// Dragging remote entries out of the file tree and dropping local files onto it.

#include "OVUI/Files/FileOutlineView.h"

#include "OVFiles/FileBrowserModel.h"
#include "OVUI/Files/FileTreeModel.h"
#include "OVUI/Files/RemoteFileMimeData.h"

#include "OVPlatform/Core/ByteNames.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QUrl>

QMimeData* FileOutlineView::makeDragData(const QList<FileNode::Ptr>& nodes) const
{
    QList<SFTPFileInfo> entries;
    for (const FileNode::Ptr& node : nodes) {
        if (!node->isParentLink)
            entries.append(node->info());
    }
    if (entries.isEmpty() || !m_browser)
        return nullptr;
    return new RemoteFileMimeData(m_browser, entries);
}

void FileOutlineView::startDrag(Qt::DropActions supportedActions)
{
    Q_UNUSED(supportedActions);
    // Not from inside another drop's wait for its downloads.
    if (RemoteFileMimeData::isAnyDropWaiting())
        return;
    QMimeData* made = makeDragData(selectedNodes());
    if (!made)
        return;
    QPointer<RemoteFileMimeData> data(static_cast<RemoteFileMimeData*>(made));
    // The downloads run while the user moves to the drop target.
    data->startStaging();
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    // Copies leave for other programs; the tree itself has no moves.
    const Qt::DropAction done = drag->exec(Qt::CopyAction, Qt::CopyAction);
    if (done == Qt::IgnoreAction && data)
        data->cancelStaging();
}

bool FileOutlineView::acceptsDrop(const QMimeData* data, QObject* source) const
{
    if (!data || source == this || qobject_cast<const RemoteFileMimeData*>(data))
        return false;
    const QList<QUrl> urls = data->urls();
    if (urls.isEmpty())
        return false;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            return false;
    }
    return true;
}

std::optional<QString> FileOutlineView::dropFolder(const QPoint& viewportPos) const
{
    const QModelIndex index = indexAt(viewportPos);
    const FileNode* node = m_tree->node(index);
    if (!node)
        return std::nullopt;
    // ".." stands for the parent folder; a file for the folder it lies in.
    if (node->isParentLink || node->isDirectory())
        return node->path();
    const FileNode* parent = m_tree->node(index.parent());
    if (!parent)
        return std::nullopt;
    return parent->path();
}

void FileOutlineView::dragEnterEvent(QDragEnterEvent* event)
{
    if (!acceptsDrop(event->mimeData(), event->source())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void FileOutlineView::dragMoveEvent(QDragMoveEvent* event)
{
    if (!acceptsDrop(event->mimeData(), event->source())) {
        event->ignore();
        return;
    }
    // Highlights the row the drop lands in (or none for the folder shown).
    QTreeView::dragMoveEvent(event);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

bool FileOutlineView::dropFiles(const QMimeData* data, QObject* source, const QPoint& viewportPos)
{
    if (!acceptsDrop(data, source) || !m_browser)
        return false;
    QStringList paths;
    // A file's URL carries its name's bytes percent-encoded; read as text they
    // would lose what is not UTF-8 and name no file. Kept as ByteNames keeps names,
    // they name exactly the file dropped.
    for (const QUrl& url : data->urls())
        paths.append(url.isLocalFile()
                         ? ByteNames::decode(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()))
                         : url.toLocalFile());
    m_browser->upload(paths, dropFolder(viewportPos));
    return true;
}

void FileOutlineView::dropEvent(QDropEvent* event)
{
    if (!dropFiles(event->mimeData(), event->source(), event->position().toPoint())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    stopAutoScroll();
    setState(NoState);
    viewport()->update();
}
