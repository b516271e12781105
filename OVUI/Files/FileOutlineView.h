#pragma once

#include "OVFiles/FileBrowserModel.h"
#include "OVFiles/FileNode.h"
#include "OVFiles/FileRevealing.h"
#include "OVUI/Model/TabEditors.h"

#include <QList>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStringList>
#include <QTreeView>

#include <memory>
#include <optional>

class FileTreeModel;
class QMenu;
class QMimeData;

// The remote tree of one file browser: the folder shown, with folders that are
// listed when they are first opened. It reads the browser's nodes and calls the
// browser for everything else (opening, going up, deleting, transfers), shows the
// context menus, uploads what the file manager drops on it, hands dragged rows to
// the file manager as files downloaded on demand, and brings search results into
// view for the browser.
//
// GUI thread only. A right click never changes the selection: the menu acts on
// the selection when the clicked row is part of it, otherwise on that row alone.
class FileOutlineView : public QTreeView, public FileRevealing {
    Q_OBJECT
public:
    // Files open in editor windows that register in `editors`, the registry of the
    // browser's tab; without one, files do not open.
    FileOutlineView(FileBrowserModel* browser, std::shared_ptr<TabEditors> editors, QWidget* parent = nullptr);
    ~FileOutlineView() override;

    FileBrowserModel* browser() const { return m_browser; }
    FileTreeModel* treeModel() const { return m_tree; }

    // Rebuilds the rows when the browser's tree is newer than the one shown,
    // keeping the selection (by path) and reopening the remembered folders.
    void reloadIfNeeded(qint64 generation);
    qint64 shownGeneration() const { return m_shownGeneration; }

    // The selected rows from the top, ".." included.
    QList<FileNode::Ptr> selectedNodes() const;
    // The rows a context menu opened over `clicked` acts on.
    QList<FileNode::Ptr> targetNodes(const QModelIndex& clicked) const;
    // Among the rows shown, the first (not "..") with this path.
    FileNode::Ptr nodeAtPath(const QString& path) const;
    QModelIndex indexOfNode(const FileNode::Ptr& node) const;
    // Opens a row: ".." goes up, a folder is shown, anything else opens in the
    // remote editor.
    void activate(const FileNode::Ptr& node);

    // The context menu for a click on `clicked` (invalid: empty space), filled
    // and ready to pop up; the caller owns it.
    QMenu* makeContextMenu(const QModelIndex& clicked);
    // The chooser of local files and folders to upload into a remote folder.
    void chooseUpload(const QString& remoteFolder);
    // The chooser of a local folder to download entries into.
    void chooseDownloadFolder(const QList<SFTPFileInfo>& entries);
    // Where that chooser starts: the folder the last download of this run went
    // to, else the desktop's download folder when it exists, else home.
    static QString downloadChooserStart();

    // Drops: whether the data can be dropped here at all, and the remote folder a
    // drop at the viewport position lands in (none: the folder shown).
    bool acceptsDrop(const QMimeData* data, QObject* source) const;
    std::optional<QString> dropFolder(const QPoint& viewportPos) const;
    // A drop at the viewport position: uploads the dropped files into its folder;
    // false when the data cannot be dropped here.
    bool dropFiles(const QMimeData* data, QObject* source, const QPoint& viewportPos);
    // The data a drag of these rows carries out ("..": none).
    QMimeData* makeDragData(const QList<FileNode::Ptr>& nodes) const;

    // Folders the reveals opened, in the order they were opened.
    const QStringList& revealedFolders() const { return m_revealedFolders; }
    QCoro::Task<void> reveal(QString path, QString root) override;
    void clearRevealed() override;

signals:
    // A file row was handed to the remote editor.
    void editorOpened(const QString& path);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void onExpanded(const QModelIndex& index);
    void onCollapsed(const QModelIndex& index);
    void restoreExpansion(const QModelIndex& parent);
    void requestDeleteOfSelection();
    static QCoro::Task<void> listThenExpand(QPointer<FileOutlineView> self, FileNode::Ptr node);
    static QCoro::Task<void> revealTask(QPointer<FileOutlineView> self, QString path, QString root);

    QPointer<FileBrowserModel> m_browser;
    std::weak_ptr<TabEditors> m_editors;
    FileTreeModel* m_tree;
    qint64 m_shownGeneration = -1;
    QStringList m_revealedFolders;
};
