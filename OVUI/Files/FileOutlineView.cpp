/*
 * Shows one browser's remote tree as a QTreeView over a FileTreeModel and turns rows, keys and
 * clicks into calls on the FileBrowserModel. Rows are rebuilt only when reloadIfNeeded sees a new
 * generation. Folders open lazily: onExpanded closes a folder that is not listed yet, and
 * listThenExpand reopens it once the browser has listed its children. The browser keeps the
 * expanded paths, so a rebuild can reopen those folders. Reveals walk a path one component at a
 * time from the browser's root nodes, listing and expanding folders as they go, and record what
 * they opened in m_revealedFolders so that the next reveal or clearRevealed can close it again.
 * Both coroutines hold the view through a QPointer and check it again after every await.
 */
#include "OVUI/Files/FileOutlineView.h"

#include "OVFiles/BrowserTaskCount.h"
#include "OVFiles/FileBrowserModel.h"
#include "OVUI/Files/FileCellDelegate.h"
#include "OVUI/Files/FileTreeModel.h"
#include "OVUI/RemoteEditor/RemoteEditorWindowController.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSet>

// The tree model is parented to the view, so it is destroyed with it. The browser may be null;
// every later use checks m_browser.
FileOutlineView::FileOutlineView(FileBrowserModel* browser, std::shared_ptr<TabEditors> editors, QWidget* parent)
    : QTreeView(parent), m_browser(browser), m_editors(std::move(editors)), m_tree(new FileTreeModel(browser, this))
{
    setObjectName(QStringLiteral("file-outline"));
    setModel(m_tree);
    setItemDelegate(new FileCellDelegate(this));
    header()->hide();
    header()->setStretchLastSection(true);
    setIndentation(14);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A double click is handled by mouseDoubleClickEvent, which activates the row; QTreeView's own
    // expand on double click would act a second time on the same click.
    setExpandsOnDoubleClick(false);
    setFrameShape(QFrame::NoFrame);
    setTextElideMode(Qt::ElideMiddle);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
    // These signals keep the browser's expanded paths in step with the view and start the listing
    // of folders that have not been listed yet.
    connect(this, &QTreeView::expanded, this, &FileOutlineView::onExpanded);
    connect(this, &QTreeView::collapsed, this, &FileOutlineView::onCollapsed);
    // The browser reaches reveal and clearRevealed through the FileRevealing interface.
    if (browser)
        browser->setRevealer(this);
}

FileOutlineView::~FileOutlineView() = default;

// ---- rows -----------------------------------------------------------------------

void FileOutlineView::reloadIfNeeded(qint64 generation)
{
    // m_shownGeneration starts at -1, so the first call with any other number rebuilds. A repeated
    // number changes nothing, not even the selection.
    if (!m_browser || generation == m_shownGeneration)
        return;
    m_shownGeneration = generation;
    // The selection is saved by path because the old tree's indexes and nodes do not survive the
    // reload.
    QSet<QString> selected;
    for (const FileNode::Ptr& node : selectedNodes())
        selected.insert(node->path());
    m_tree->reloadFromBrowser();
    // Expansion is restored before the walk, because the walk only descends into rows that are
    // expanded.
    restoreExpansion(QModelIndex());

    QItemSelection reselect;
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int row = 0; row < m_tree->rowCount(parent); ++row) {
            const QModelIndex index = m_tree->index(row, 0, parent);
            const FileNode* node = m_tree->node(index);
            // Only rows that can be seen are reselected. A selected row inside a folder that did
            // not reopen is dropped, and ".." is never reselected.
            if (!selected.isEmpty() && !node->isParentLink && selected.contains(node->path()))
                reselect.select(index, index);
            if (isExpanded(index))
                walk(index);
        }
    };
    walk(QModelIndex());
    // ClearAndSelect with an empty selection clears it, so nothing stale stays selected.
    selectionModel()->select(reselect, QItemSelectionModel::ClearAndSelect);
}

// Expects m_browser to be non-null; its only caller, reloadIfNeeded, has already checked it.
void FileOutlineView::restoreExpansion(const QModelIndex& parent)
{
    for (int row = 0; row < m_tree->rowCount(parent); ++row) {
        const QModelIndex index = m_tree->index(row, 0, parent);
        const FileNode* node = m_tree->node(index);
        // A remembered folder without loaded children stays closed. Expanding it would go through
        // onExpanded and start a listing.
        if (!node->children || !m_browser->expandedPaths().contains(node->path()))
            continue;
        expand(index);
        restoreExpansion(index);
    }
}

QList<FileNode::Ptr> FileOutlineView::selectedNodes() const
{
    // selectedRows returns rows in the order they were selected, not the order on screen. Sorting
    // by visualRect top gives the on-screen order: rows picked at y=40 and then y=10 come back
    // with the y=10 row first.
    QModelIndexList indexes = selectionModel()->selectedRows();
    // Row order as shown, which is the order of visual positions.
    std::sort(indexes.begin(), indexes.end(),
              [this](const QModelIndex& a, const QModelIndex& b) { return visualRect(a).top() < visualRect(b).top(); });
    QList<FileNode::Ptr> nodes;
    for (const QModelIndex& index : indexes) {
        if (FileNode::Ptr node = m_tree->sharedNode(index))
            nodes.append(node);
    }
    return nodes;
}

FileNode::Ptr FileOutlineView::nodeAtPath(const QString& path) const
{
    // Depth-first in display order, going only into expanded rows. A path inside a collapsed
    // folder is not found.
    std::function<FileNode::Ptr(const QModelIndex&)> walk = [&](const QModelIndex& parent) -> FileNode::Ptr {
        for (int row = 0; row < m_tree->rowCount(parent); ++row) {
            const QModelIndex index = m_tree->index(row, 0, parent);
            const FileNode* node = m_tree->node(index);
            if (!node->isParentLink && node->path() == path)
                return m_tree->sharedNode(index);
            if (isExpanded(index))
                if (FileNode::Ptr found = walk(index))
                    return found;
        }
        return nullptr;
    };
    return walk(QModelIndex());
}

QModelIndex FileOutlineView::indexOfNode(const FileNode::Ptr& node) const
{
    // After a rebuild has replaced the node, this returns an invalid index.
    return m_tree->indexOf(node.get());
}

void FileOutlineView::activate(const FileNode::Ptr& node)
{
    if (!m_browser || !node)
        return;
    if (node->isParentLink) {
        m_browser->goUp();
    } else if (node->isDirectory()) {
        m_browser->open(node->path());
    } else {
        // editorOpened is emitted only when the controller reports that the file opened.
        if (RemoteEditorWindowController::open(node->path(), m_browser, m_editors.lock()))
            emit editorOpened(node->path());
    }
}

// ---- expansion ------------------------------------------------------------------

void FileOutlineView::onExpanded(const QModelIndex& index)
{
    FileNode::Ptr node = m_tree->sharedNode(index);
    if (!node || !m_browser)
        return;
    // An already listed folder only needs to be remembered as expanded.
    if (node->children) {
        m_browser->setExpanded(node->path(), true);
        return;
    }
    // Not listed yet: it opens once its listing is there.
    collapse(index);
    QCoro::Task<void> listing = listThenExpand(QPointer<FileOutlineView>(this), std::move(node));
    Q_UNUSED(listing);  // runs on by itself; it checks the view after the await
}

QCoro::Task<void> FileOutlineView::listThenExpand(QPointer<FileOutlineView> self, FileNode::Ptr node)
{
    BrowserTaskCount counted;
    // self is valid here because onExpanded calls this directly. The browser pointer is copied
    // before the await so that it can be checked on its own.
    QPointer<FileBrowserModel> browser = self->m_browser;
    auto loading = browser->loadChildren(node);
    const bool listed = co_await std::move(loading);
    // If the listing failed, the folder stays collapsed.
    if (!self || !listed)
        co_return;
    // A new tree may have arrived meanwhile: its rows are other nodes, so this one
    // is found no more and nothing opens.
    const QModelIndex index = self->m_tree->indexOf(node.get());
    if (!index.isValid())
        co_return;
    // The model is told about the new rows before expand. That expand emits expanded again, and
    // onExpanded now finds children and records the path as expanded.
    self->m_tree->childrenListed(index);
    self->expand(index);
}

void FileOutlineView::onCollapsed(const QModelIndex& index)
{
    const FileNode* node = m_tree->node(index);
    // A folder that was never listed changes nothing, and that includes the collapse done by
    // onExpanded.
    if (!node || !m_browser || !node->children)
        return;
    m_browser->setExpanded(node->path(), false);
    m_tree->forgetChildren(index);
}

// ---- keys and clicks ------------------------------------------------------------

void FileOutlineView::keyPressEvent(QKeyEvent* event)
{
    // Qt marks arrow and keypad keys with the keypad modifier; it is no modifier here.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    // Modifiers must match exactly. Shift+Return is neither plain nor control, so it goes to
    // QTreeView.
    const bool plain = modifiers == Qt::NoModifier;
    const bool control = modifiers == Qt::ControlModifier;
    // Only the topmost selected row is activated, even when several rows are selected. The key is
    // accepted even when nothing is selected, so QTreeView never sees it.
    if (((key == Qt::Key_Return || key == Qt::Key_Enter) && plain) || (key == Qt::Key_Down && control)) {
        const QList<FileNode::Ptr> nodes = selectedNodes();
        if (!nodes.isEmpty())
            activate(nodes.first());
        event->accept();
        return;
    }
    if (key == Qt::Key_Up && control) {
        if (m_browser)
            m_browser->goUp();
        event->accept();
        return;
    }
    if (key == Qt::Key_F2 && plain) {
        const QList<FileNode::Ptr> nodes = selectedNodes();
        // Renaming needs exactly one selected row, and that row must not be "..".
        if (m_browser && nodes.size() == 1 && !nodes.first()->isParentLink)
            m_browser->requestRename(nodes.first()->info());
        event->accept();
        return;
    }
    if ((key == Qt::Key_Delete && plain) || (key == Qt::Key_Backspace && control)) {
        requestDeleteOfSelection();
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void FileOutlineView::requestDeleteOfSelection()
{
    if (!m_browser)
        return;
    QList<SFTPFileInfo> entries;
    for (const FileNode::Ptr& node : selectedNodes()) {
        if (!node->isParentLink)
            entries.append(node->info());
    }
    // If nothing is selected, or only "..", the browser is handed an empty list.
    m_browser->requestDelete(entries);
}

void FileOutlineView::mousePressEvent(QMouseEvent* event)
{
    // The context menu selects what it acts on (contextMenuEvent).
    if (event->button() == Qt::RightButton) {
        // The right press and release are swallowed so that QTreeView leaves the selection and
        // current row alone; contextMenuEvent decides what gets selected.
        event->accept();
        return;
    }
    QTreeView::mousePressEvent(event);
}

void FileOutlineView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QTreeView::mouseReleaseEvent(event);
}

void FileOutlineView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Double clicks with other buttons are swallowed. A left double click on empty space does
    // nothing, and the base class is never called, so no editing starts.
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid())
        activate(m_tree->sharedNode(index));
    event->accept();
}

// ---- reveal ---------------------------------------------------------------------

QCoro::Task<void> FileOutlineView::reveal(QString path, QString root)
{
    // Forwards to a static coroutine that holds the view only through a QPointer.
    return revealTask(QPointer<FileOutlineView>(this), std::move(path), std::move(root));
}

QCoro::Task<void> FileOutlineView::revealTask(QPointer<FileOutlineView> self, QString path, QString root)
{
    BrowserTaskCount counted;
    if (!self || !self->m_browser)
        co_return;
    // With root "/srv" and path "/srv/www/a.txt", base is "/srv/" and the components are "www" and
    // "a.txt". A path equal to "/srv" does not start with "/srv/", so it returns without closing
    // anything.
    const QString base = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    if (!path.startsWith(base))
        co_return;
    const QStringList components = path.mid(base.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);

    // Folders earlier reveals opened close again, unless they lead to this path.
    QStringList kept;
    // The loop runs backwards so that deeper folders close before their parents. nodeAtPath only
    // finds rows under expanded folders, so a child could not be found once its parent was closed.
    for (qsizetype i = self->m_revealedFolders.size() - 1; i >= 0; --i) {
        const QString& folder = self->m_revealedFolders.at(i);
        // With "/srv/www" and "/srv/www/old" opened earlier and a new path of "/srv/www/a.txt",
        // "/srv/www" is kept and "/srv/www/old" is collapsed. Prepending keeps the folders in the
        // order they were opened.
        if (path.startsWith(folder + QLatin1Char('/'))) {
            kept.prepend(folder);
            continue;
        }
        if (FileNode::Ptr node = self->nodeAtPath(folder))
            self->collapse(self->indexOfNode(node));
    }
    self->m_revealedFolders = kept;
    if (components.isEmpty())
        co_return;

    FileNode::List level = self->m_browser->rootNodes();
    for (qsizetype i = 0; i < components.size(); ++i) {
        FileNode::Ptr found;
        for (const FileNode::Ptr& node : level) {
            if (!node->isParentLink && node->name() == components.at(i)) {
                found = node;
                break;
            }
        }
        // If a component does not exist, the reveal stops quietly with the folders opened so far.
        if (!found)
            co_return;
        if (i == components.size() - 1) {
            const QModelIndex index = self->indexOfNode(found);
            if (index.isValid()) {
                self->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                // NoUpdate moves the current index without touching the selection made just above.
                self->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
                self->scrollTo(index);
            }
            co_return;
        }
        if (!found->children) {
            QPointer<FileBrowserModel> browser = self->m_browser;
            auto loading = browser->loadChildren(found);
            const bool listed = co_await std::move(loading);
            // The view may be gone, or the listing may have failed, by the time the await returns.
            if (!self || !listed)
                co_return;
            const QModelIndex index = self->indexOfNode(found);
            if (index.isValid())
                self->m_tree->childrenListed(index);
        }
        const QModelIndex index = self->indexOfNode(found);
        // Only folders this reveal actually opened are recorded. Folders the user already had open
        // are left open by later cleanups.
        if (index.isValid() && !self->isExpanded(index)) {
            self->expand(index);
            self->m_revealedFolders.append(found->path());
        }
        // If the listing left no children, the next level is empty, so the next component is not
        // found and the reveal ends.
        level = found->children ? *found->children : FileNode::List();
    }
}

void FileOutlineView::clearRevealed()
{
    // The list is walked backwards for the same reason as in revealTask: children must be found
    // before their parents close.
    for (qsizetype i = m_revealedFolders.size() - 1; i >= 0; --i) {
        if (FileNode::Ptr node = nodeAtPath(m_revealedFolders.at(i)))
            collapse(indexOfNode(node));
    }
    m_revealedFolders.clear();
}
