// The context menus of the file tree and the choosers they open.

#include "OVUI/Files/FileOutlineView.h"

#include "OVFiles/FileBrowserModel.h"
#include "OVUI/Files/CopiedPath.h"
#include "OVUI/Files/FileTreeModel.h"
#include "OVUI/Files/FileUploadChooser.h"
#include "OVUI/RemoteEditor/RemoteEditorWindowController.h"
#include "OVUI/Support/PlainText.h"

#include "OVL10n/L10n.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QStandardPaths>

namespace {

// The folder the last download went to in this run.
QString& lastDownloadFolder()
{
    // A function-local static, made on first use and kept for the rest of the process. In this
    // file only the download chooser's handler writes it.
    static QString folder;
    return folder;
}

}  // namespace

QString FileOutlineView::downloadChooserStart()
{
    const QString& last = lastDownloadFolder();
    // Empty means there has been no download yet in this run. A folder that has since been removed
    // falls through to the next choice.
    if (!last.isEmpty() && QDir(last).exists())
        return last;
    // The desktop's download folder is named even where it was never made; a
    // dialog told a missing folder opens wherever the process was started.
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // writableLocation can return an empty string. Both an empty string and a folder that does not
    // exist fall back to the home folder.
    if (!downloads.isEmpty() && QDir(downloads).exists())
        return downloads;
    return QDir::homePath();
}

QList<FileNode::Ptr> FileOutlineView::targetNodes(const QModelIndex& clicked) const
{
    // If no node lies behind the index, the folder menu is shown.
    const FileNode::Ptr node = m_tree->sharedNode(clicked);
    if (!node)
        return {};
    // Clicking a selected row makes the menu act on all selected rows except "..", in on-screen
    // order. A selection made only of ".." therefore gives the folder menu.
    if (selectionModel()->isRowSelected(clicked.row(), clicked.parent())) {
        QList<FileNode::Ptr> nodes;
        for (const FileNode::Ptr& selected : selectedNodes()) {
            if (!selected->isParentLink)
                nodes.append(selected);
        }
        return nodes;
    }
    // An unselected ".." on its own also gives the folder menu.
    if (node->isParentLink)
        return {};
    return {node};
}

// The number of targets picks the menu: none gives actions on the folder shown, one gives folder
// or file actions plus rename, download, delete and copy path, and more than one gives bulk
// download and delete. Every shape ends with Refresh. Without a browser the menu is returned
// empty, and the caller still owns it.
QMenu* FileOutlineView::makeContextMenu(const QModelIndex& clicked)
{
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("file-outline-menu"));
    // The actions run after the menu has closed, when the browser or the view may be gone. Each
    // lambda holds a QPointer and checks it before use.
    QPointer<FileBrowserModel> browser = m_browser;
    if (!browser)
        return menu;
    QPointer<FileOutlineView> self(this);
    auto add = [menu](const QString& title, std::function<void()> action) {
        QAction* item = menu->addAction(PlainText::mnemonicFree(title));
        // The menu is the context of the connection, so every action handler goes away when the
        // menu is deleted.
        QObject::connect(item, &QAction::triggered, menu, std::move(action));
        return item;
    };
    const QList<FileNode::Ptr> targets = targetNodes(clicked);

    if (targets.isEmpty()) {
        // The folder is captured when the menu opens, so the actions still apply to it if the
        // browser has moved on before the click.
        const QString folder = browser->currentPath();
        add(L(QStringLiteral("Upload…")), [self, folder] {
            if (self)
                self->chooseUpload(folder);
        });
        add(L(QStringLiteral("New Folder…")), [browser, folder] {
            if (browser)
                browser->requestNewFolder(folder);
        });
        add(L(QStringLiteral("New File…")), [browser, folder] {
            if (browser)
                browser->requestNewFile(folder);
        });
    } else if (targets.size() == 1) {
        // The entry is copied so that the lambdas keep its info and do not keep the node.
        const SFTPFileInfo info = targets.first()->info();
        if (info.isDirectory()) {
            add(L(QStringLiteral("Open")), [browser, info] {
                if (browser)
                    browser->open(info.path);
            });
            menu->addSeparator();
            add(L(QStringLiteral("Upload Here…")), [self, info] {
                if (self)
                    self->chooseUpload(info.path);
            });
            add(L(QStringLiteral("New Folder Inside…")), [browser, info] {
                if (browser)
                    browser->requestNewFolder(info.path);
            });
            add(L(QStringLiteral("New File Inside…")), [browser, info] {
                if (browser)
                    browser->requestNewFile(info.path);
            });
        } else {
            add(L(QStringLiteral("Open in Editor")), [self, browser, info, editors = m_editors] {
                if (!browser)
                    return;
                // The editor registry is held weakly and locked only when the action is chosen.
                // editorOpened is emitted only when the file opened and the view still exists.
                if (RemoteEditorWindowController::open(info.path, browser, editors.lock()) && self)
                    emit self->editorOpened(info.path);
            });
        }
        menu->addSeparator();
        add(L(QStringLiteral("Rename…")), [browser, info] {
            if (browser)
                browser->requestRename(info);
        });
        add(L(QStringLiteral("Download…")), [self, info] {
            if (self)
                self->chooseDownloadFolder({info});
        });
        add(L(QStringLiteral("Delete…")), [browser, info] {
            if (browser)
                browser->requestDelete({info});
        });
        // Only the path is captured, so copying works even after the view and the browser are
        // gone.
        add(L(QStringLiteral("Copy Path")), [path = info.path] {
            QClipboard* clipboard = QGuiApplication::clipboard();
            clipboard->clear();
            clipboard->setText(copiedPath(path));
        });
    } else {
        QList<SFTPFileInfo> infos;
        for (const FileNode::Ptr& node : targets)
            infos.append(node->info());
        const QString count = QString::number(infos.size());
        // The count fills the placeholder, so three targets give "Download 3 Items…".
        add(L(QStringLiteral("Download %@ Items…"), count), [self, infos] {
            if (self)
                self->chooseDownloadFolder(infos);
        });
        add(L(QStringLiteral("Delete %@ Items…"), count), [browser, infos] {
            if (browser)
                browser->requestDelete(infos);
        });
    }
    menu->addSeparator();
    add(L(QStringLiteral("Refresh")), [browser] {
        if (browser)
            browser->refresh();
    });
    return menu;
}

void FileOutlineView::contextMenuEvent(QContextMenuEvent* event)
{
    // From the keyboard the menu is for the current row when it is selected.
    QModelIndex clicked;
    if (event->reason() == QContextMenuEvent::Mouse) {
        clicked = indexAt(event->pos());
        // As in a file manager, a right click selects what the menu acts on: the
        // row clicked, unless it is among the selected rows, whose menu it is then;
        // a click beside the rows, or on the way up, leaves no row selected, as the
        // menu is for the folder.
        if (!clicked.isValid() || !selectionModel()->isRowSelected(clicked.row(), clicked.parent())) {
            // A click on empty space or on ".." clears the selection. targetNodes then returns
            // nothing and the folder menu is shown.
            const FileNode::Ptr node = m_tree->sharedNode(clicked);
            if (node && !node->isParentLink)
                selectionModel()->setCurrentIndex(clicked,
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            else
                selectionModel()->clearSelection();
        }
    } else if (selectionModel()->isSelected(currentIndex())) {
        // From the keyboard, a current row that is not selected leaves the index invalid, which
        // gives the folder menu.
        clicked = currentIndex();
    }
    QMenu* menu = makeContextMenu(clicked);
    // The menu deletes itself after closing, taking its action connections with it. popup does not
    // block, so the handler returns at once.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

void FileOutlineView::chooseUpload(const QString& remoteFolder)
{
    // No chooser opens from a view that is hidden or has no window.
    if (!window() || !isVisible())
        return;
    auto* chooser = new FileUploadChooser(remoteFolder, window());
    QPointer<FileBrowserModel> browser = m_browser;
    // The remote folder is fixed when the chooser opens. With the view as context, the connection
    // is dropped if the view is destroyed first.
    connect(chooser, &FileUploadChooser::chosen, this, [browser, remoteFolder](const QStringList& paths) {
        if (browser)
            browser->upload(paths, remoteFolder);
    });
    chooser->open();
}

void FileOutlineView::chooseDownloadFolder(const QList<SFTPFileInfo>& entries)
{
    if (!window() || !isVisible())
        return;
    // The dialog is window-modal, shows only folders and deletes itself when closed. open() does
    // not block, and the choice arrives through fileSelected.
    auto* dialog = new QFileDialog(window());
    dialog->setObjectName(QStringLiteral("file-download-chooser"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setWindowTitle(L(QStringLiteral("Choose a folder to download to")));
    dialog->setLabelText(QFileDialog::Accept, L(QStringLiteral("Download")));
    dialog->setDirectory(downloadChooserStart());
    QPointer<FileBrowserModel> browser = m_browser;
    connect(dialog, &QFileDialog::fileSelected, this, [browser, entries](const QString& folder) {
        // An empty choice is ignored. The folder is remembered before the download starts, so the
        // next chooser starts there even if the browser has gone.
        if (folder.isEmpty())
            return;
        lastDownloadFolder() = folder;
        if (browser)
            browser->download(entries, folder);
    });
    dialog->open();
}
