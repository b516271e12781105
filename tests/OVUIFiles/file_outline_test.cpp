// The file tree over a real browser of the harness's sshd: rows, tool tips, keys,
// lazy folders, reveal, context menus, drops that upload and drags that download.

#include "tests/OVUIFiles/BrowserFixture.h"

#include "OVUI/Files/FileOutlineView.h"
#include "OVUI/Files/FileTreeModel.h"
#include "OVUI/Files/RemoteFileMimeData.h"
#include "OVUI/RemoteEditor/RemoteEditorWindowController.h"

#include "OVTerminal/TerminalTab.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QUrl>

#include <functional>

namespace {

QStringList menuTitles(QMenu* menu)
{
    QStringList titles;
    for (QAction* action : menu->actions())
        titles << (action->isSeparator() ? QStringLiteral("—") : action->text());
    return titles;
}

// Renders the tool tip's HTML through a QTextDocument and returns the text a user would read, so a
// name such as "<b>x<b>" comes back literally only if the model escaped it before putting it in
// the markup.
QString plainToolTip(const QModelIndex& index)
{
    QTextDocument document;
    document.setHtml(index.data(Qt::ToolTipRole).toString());
    return document.toPlainText();
}

}  // namespace

// The fixture builds a remote tree with a nested folder, a name that looks like markup and a
// hidden file. It then opens a browser on the remote root and shows a FileOutlineView over that
// browser and the fixture's editors.
class FileOutlineTest : public BrowserTest {
protected:
    void SetUp() override
    {
        BrowserTest::SetUp();
        // BrowserTest::SetUp may skip the test or fail fatally; returning here keeps the rest of
        // the setup from using a browser that was never opened.
        if (IsSkipped() || HasFatalFailure())
            return;
        makeRemoteFolder(QStringLiteral("docs/deep"));
        makeRemoteFile(QStringLiteral("docs/deep/c.txt"), "deep");
        makeRemoteFile(QStringLiteral("docs/readme.md"), "readme");
        makeRemoteFile(QStringLiteral("<b>x<b>"), "bold");
        makeRemoteFile(QStringLiteral(".hidden"), "h");
        browser = openBrowser(harnessSession(QStringLiteral("outline")));
        ASSERT_TRUE(browser);
        ASSERT_TRUE(show(*browser, remoteRoot));
        // The view is sized so that every top-level row fits with empty space below it, which the
        // right-click and drop checks rely on.
        view = std::make_unique<FileOutlineView>(browser, editors);
        view->resize(400, 500);
        view->show();
        // The view shows no tree until it is told the browser's generation. Tests call this again
        // after each change that makes a new generation, unless they connect generationChanged to
        // it themselves.
        view->reloadIfNeeded(browser->generation());
    }
    void TearDown() override
    {
        // Editors opened by a test, for example by Return on a file, are closed without a prompt
        // so teardown cannot stop on a question; a null editor controller is skipped.
        if (editors)
            editors->closeAllWithoutAsking();
        // The view holds the browser pointer, so the view is destroyed before
        // BrowserTest::TearDown removes what the browser depends on.
        view.reset();
        BrowserTest::TearDown();
    }

    // Searches one level of the tree by display text on every call, because indexes taken before a
    // reload or a listing may no longer be valid. A missing name records a non-fatal failure and
    // returns an invalid index, so the calling test goes on with that index.
    QModelIndex rowIndex(const QString& name, const QModelIndex& parent = {}) const
    {
        FileTreeModel* tree = view->treeModel();
        for (int row = 0; row < tree->rowCount(parent); ++row) {
            const QModelIndex index = tree->index(row, 0, parent);
            if (index.data().toString() == name)
                return index;
        }
        ADD_FAILURE() << "no row " << name.toStdString();
        return {};
    }
    // Selects each index as a whole row and makes the first one current without changing the
    // selection, so key handlers that read the current index see a row. An empty list clears the
    // selection and leaves the current index as it was.
    void select(const QList<QModelIndex>& indexes)
    {
        view->selectionModel()->clearSelection();
        for (const QModelIndex& index : indexes)
            view->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        if (!indexes.isEmpty())
            view->selectionModel()->setCurrentIndex(indexes.first(), QItemSelectionModel::NoUpdate);
    }
    // Expanding may wait for a listing that changes the model, so each poll finds the row again by
    // the last part of its node's path. The search is done at the top level only, so this helper
    // suits top-level folders only.
    bool expandAndWait(const QModelIndex& index)
    {
        view->expand(index);
        return waitUntil(
            [&] { return view->isExpanded(rowIndex(SFTPClient::name(view->treeModel()->node(index)->path()))); });
    }
    // makeContextMenu hands back a menu that this helper wraps in a unique_ptr, so the test owns
    // it and each menu is deleted when its pointer is replaced or goes out of scope.
    std::unique_ptr<QMenu> menuFor(const QModelIndex& clicked)
    {
        return std::unique_ptr<QMenu>(view->makeContextMenu(clicked));
    }

    // Null until SetUp has opened a browser.
    FileBrowserModel* browser = nullptr;
    std::unique_ptr<FileOutlineView> view;
};

TEST_F(FileOutlineTest, RowsShowNamesSizesAndPlainToolTips)
{
    FileTreeModel* tree = view->treeModel();
    // Row 0 of the top level is always the ".." row, which every test below reaches by index(0,
    // 0).
    ASSERT_EQ(tree->index(0, 0).data().toString(), QStringLiteral(".."));
    const QModelIndex parent = tree->index(0, 0);
    EXPECT_EQ(plainToolTip(parent), QStringLiteral("Parent folder"));
    EXPECT_EQ(parent.data(FileTreeModel::DetailRole).toString(), QString());
    // The ".." row goes up a folder rather than opening inside the tree, so the model offers no
    // children for it.
    EXPECT_FALSE(tree->hasChildren(parent)) << "the parent row has no disclosure mark";

    const QModelIndex docs = rowIndex(QStringLiteral("docs"));
    EXPECT_TRUE(tree->hasChildren(docs));
    EXPECT_EQ(docs.data(FileTreeModel::DetailRole).toString(), QString());

    // A name that looks like markup is shown and told as typed.
    const QModelIndex bold = rowIndex(QStringLiteral("<b>x<b>"));
    // The detail column gives the size for files only: the content "bold" is four bytes, which
    // gives "4 bytes". Folders and ".." show an empty detail.
    EXPECT_EQ(bold.data(FileTreeModel::DetailRole).toString(), QStringLiteral("4 bytes"));
    // The plain tool tip reads name, size and a permissions line in that order; the first and last
    // lines are checked by position.
    const QStringList lines = plainToolTip(bold).split(QLatin1Char('\n'));
    // At least three lines are needed before the test reads the second line and the last line.
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines.first(), QStringLiteral("<b>x<b>"));
    EXPECT_EQ(lines.at(1), QStringLiteral("4 bytes"));
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("rw"))) << lines.last().toStdString();
    EXPECT_TRUE(lines.last().contains(QStringLiteral("  uid ")));

    // Hidden entries are dimmed; the parent row never is.
    EXPECT_TRUE(rowIndex(QStringLiteral(".hidden")).data(Qt::ForegroundRole).isValid());
    EXPECT_FALSE(parent.data(Qt::ForegroundRole).isValid());
}

TEST_F(FileOutlineTest, KeysOpenGoUpAndAskToDelete)
{
    QSignalSpy opened(view.get(), &FileOutlineView::editorOpened);
    // The spy counts deleteRequestChanged signals, so a key that makes no request can be seen as
    // an unchanged count.
    QSignalSpy deletes(browser, &FileBrowserModel::deleteRequestChanged);

    // Return with nothing selected is taken and does nothing.
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(browser->currentPath(), remoteRoot);

    select({rowIndex(QStringLiteral("<b>x<b>"))});
    QTest::keyClick(view.get(), Qt::Key_Return);
    // Return on a file emits editorOpened with the file's full remote path, and the browser stays
    // in the same folder.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().first().toString(), remote(QStringLiteral("<b>x<b>")));

    // Delete and Ctrl+Backspace ask about the selection without "..".
    select({view->treeModel()->index(0, 0), rowIndex(QStringLiteral("<b>x<b>"))});
    QTest::keyClick(view.get(), Qt::Key_Delete);
    ASSERT_TRUE(browser->deleteRequest());
    ASSERT_EQ(browser->deleteRequest()->items.size(), 1);
    EXPECT_EQ(browser->deleteRequest()->items.first().name, QStringLiteral("<b>x<b>"));
    // Clearing the request means the later checks start from no request.
    browser->setDeleteRequest(std::nullopt);
    select({view->treeModel()->index(0, 0)});
    // The Ctrl+Backspace check compares against this count, because earlier signals are already in
    // the spy.
    const qsizetype before = deletes.size();
    QTest::keyClick(view.get(), Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(deletes.size(), before) << "only the parent row: no request";
    QTest::keyClick(view.get(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(browser->currentPath(), remoteRoot) << "Shift+Return is not an open";

    // F2 asks for a new name of the one row selected, never of "..".
    select({rowIndex(QStringLiteral("<b>x<b>"))});
    // F2 works only with exactly one row selected that is not ".." and puts that row's name in a
    // name request.
    QTest::keyClick(view.get(), Qt::Key_F2);
    ASSERT_TRUE(browser->nameRequest());
    EXPECT_EQ(browser->nameRequest()->name, QStringLiteral("<b>x<b>"));
    browser->setNameRequest(std::nullopt);
    select({view->treeModel()->index(0, 0)});
    QTest::keyClick(view.get(), Qt::Key_F2);
    EXPECT_FALSE(browser->nameRequest());

    // Ctrl+Down opens a folder; Ctrl+Up goes back (keypad-marked arrows too).
    select({rowIndex(QStringLiteral("docs"))});
    const qint64 generation = browser->generation();
    // The keypad flag is sent along to check that it does not stop Ctrl+Down from being read as
    // open. Opening is asynchronous, so the test waits for a newer generation whose loading has
    // finished.
    QTest::keyClick(view.get(), Qt::Key_Down, Qt::ControlModifier | Qt::KeypadModifier);
    ASSERT_TRUE(waitUntil([&] { return browser->generation() > generation && !browser->isLoading(); }));
    EXPECT_EQ(browser->currentPath(), remote(QStringLiteral("docs")));
    // The view is moved to the new tree before Ctrl+Up, so the key acts on the listing of "docs".
    view->reloadIfNeeded(browser->generation());
    QTest::keyClick(view.get(), Qt::Key_Up, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return browser->currentPath() == remoteRoot && !browser->isLoading(); }));
}

TEST_F(FileOutlineTest, FoldersOpenOnceListedAndARefreshKeepsExpansionAndSelection)
{
    const QModelIndex docs = rowIndex(QStringLiteral("docs"));
    // Expanding starts a listing. The row shows open at once only if the node's children were
    // already listed.
    view->expand(docs);
    // Open only with its listing, which on a loaded machine may already be there
    // when the expansion returns.
    EXPECT_EQ(view->isExpanded(docs), view->treeModel()->node(docs)->children.has_value())
        << "not before its listing arrived";
    // The row is looked up again on each poll, because the listing's arrival may change the
    // indexes.
    ASSERT_TRUE(waitUntil([&] { return view->isExpanded(rowIndex(QStringLiteral("docs"))); }));
    EXPECT_TRUE(browser->expandedPaths().contains(remote(QStringLiteral("docs"))));
    EXPECT_TRUE(rowIndex(QStringLiteral("readme.md"), rowIndex(QStringLiteral("docs"))).isValid());

    // ".." is selected on purpose; after the refresh the selection is found again by path, and
    // ".." drops out of it.
    select({rowIndex(QStringLiteral("readme.md"), rowIndex(QStringLiteral("docs"))), view->treeModel()->index(0, 0)});
    browser->refresh();
    // The wait ends when the browser has a generation the view has not shown yet and its loading
    // is done. Only then does reloadIfNeeded have a new tree to take.
    ASSERT_TRUE(waitUntil([&] { return browser->generation() > view->shownGeneration() && !browser->isLoading(); }));
    view->reloadIfNeeded(browser->generation());
    EXPECT_TRUE(view->isExpanded(rowIndex(QStringLiteral("docs"))));
    const QList<FileNode::Ptr> selected = view->selectedNodes();
    ASSERT_EQ(selected.size(), 1) << "reselected by path, never the parent row";
    EXPECT_EQ(selected.first()->path(), remote(QStringLiteral("docs/readme.md")));

    // Collapsing forgets the listing; expanding lists the folder again.
    makeRemoteFile(QStringLiteral("docs/new.txt"));
    view->collapse(rowIndex(QStringLiteral("docs")));
    EXPECT_FALSE(browser->expandedPaths().contains(remote(QStringLiteral("docs"))));
    EXPECT_FALSE(view->treeModel()->node(rowIndex(QStringLiteral("docs")))->children.has_value());
    view->expand(rowIndex(QStringLiteral("docs")));
    ASSERT_TRUE(waitUntil([&] { return view->isExpanded(rowIndex(QStringLiteral("docs"))); }));
    EXPECT_TRUE(rowIndex(QStringLiteral("new.txt"), rowIndex(QStringLiteral("docs"))).isValid());
}

// Rows of one listing share it and find their parent and place through it: every
// row must lead back to itself, with the ".." row in front and hidden entries
// left out of the rows; and a folder listed again while it is shown must leave
// the rows shown readable until the tree is reset.
TEST_F(FileOutlineTest, EveryRowLeadsBackToItselfAndShownRowsOutliveARelisting)
{
    makeRemoteFile(QStringLiteral("docs/.secret"), "s");
    const qint64 generation = browser->generation();
    // Hiding entries makes a new generation, which the view must take before any folder is
    // expanded in it.
    browser->setShowHidden(false);
    ASSERT_TRUE(waitUntil([&] { return browser->generation() > generation && !browser->isLoading(); }));
    view->reloadIfNeeded(browser->generation());
    ASSERT_TRUE(expandAndWait(rowIndex(QStringLiteral("docs"))));
    view->expand(rowIndex(QStringLiteral("deep"), rowIndex(QStringLiteral("docs"))));
    ASSERT_TRUE(waitUntil(
        [&] { return view->isExpanded(rowIndex(QStringLiteral("deep"), rowIndex(QStringLiteral("docs")))); }));

    FileTreeModel* tree = view->treeModel();
    QStringList shown;
    // std::function lets the lambda call itself. An ASSERT inside it leaves only the current call
    // of walk, so the sibling rows are still walked.
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int row = 0; row < tree->rowCount(parent); ++row) {
            const QModelIndex index = tree->index(row, 0, parent);
            const FileNode* node = tree->node(index);
            ASSERT_TRUE(node);
            shown << node->name();
            // Each index must agree three ways: its parent is the index it was reached from,
            // indexOf finds the same index from the node, and sharedNode gives the same object as
            // node.
            EXPECT_EQ(tree->parent(index), parent) << node->name().toStdString();
            EXPECT_EQ(tree->indexOf(node), index) << node->name().toStdString();
            EXPECT_EQ(tree->sharedNode(index).get(), node) << node->name().toStdString();
            walk(index);
        }
    };
    walk(QModelIndex());
    EXPECT_EQ(shown.first(), QStringLiteral(".."));
    EXPECT_TRUE(shown.contains(QStringLiteral("c.txt")));
    // ".secret" lies inside "docs" and ".hidden" at the top level; both are absent while hidden
    // entries are off, at every depth walked.
    EXPECT_FALSE(shown.contains(QStringLiteral(".secret")));
    EXPECT_FALSE(shown.contains(QStringLiteral(".hidden")));

    // The browser lists "docs" again and replaces its children; the rows the view
    // holds are still the old ones until the tree is reset.
    const QModelIndex readme = rowIndex(QStringLiteral("readme.md"), rowIndex(QStringLiteral("docs")));
    const FileNode::Ptr docs = tree->sharedNode(rowIndex(QStringLiteral("docs")));
    ASSERT_TRUE(docs);
    std::optional<bool> listed;
    // The coroutine stores loadChildren's result in listed, so the test can poll for the end of
    // the listing without awaiting it.
    auto relist = [](FileBrowserModel* b, FileNode::Ptr n, std::optional<bool>* out) -> QCoro::Task<void> {
        auto loading = b->loadChildren(n);
        *out = co_await std::move(loading);
    };
    // The task is kept in a named variable so that the coroutine lives until the test ends, past
    // the wait below.
    QCoro::Task<void> task = relist(browser, docs, &listed);
    ASSERT_TRUE(waitUntil([&] { return listed.has_value(); }));
    ASSERT_TRUE(*listed);
    EXPECT_EQ(readme.data().toString(), QStringLiteral("readme.md"));
    EXPECT_EQ(tree->node(readme)->path(), remote(QStringLiteral("docs/readme.md")));
    // Puts back the setting that this test turned off.
    browser->setShowHidden(true);
}

TEST_F(FileOutlineTest, ANewTreeWhileAFolderIsBeingListedOpensTheRightFolderOrNone)
{
    // The tree is replaced while the folder's listing is under way: whichever
    // ends first, the folder shown open is the new tree's, with its own rows, and
    // the browser remembers exactly what is shown open.
    // The view takes each new tree the moment it is made, as its panel has it do: a
    // listing that ends later must never find the old tree still shown.
    QObject::connect(browser, &FileBrowserModel::generationChanged, view.get(),
                     [&] { view->reloadIfNeeded(browser->generation()); });
    // The old node's address is only compared with the new one and is never read after the
    // refresh.
    const FileNode* old = view->treeModel()->node(rowIndex(QStringLiteral("docs")));
    const qint64 before = view->shownGeneration();
    // The refresh starts just before the expand, so the folder's listing and the new tree race
    // each other.
    browser->refresh();
    view->expand(rowIndex(QStringLiteral("docs")));
    ASSERT_TRUE(waitUntil([&] { return view->shownGeneration() > before; }));
    // Waiting until no browser task runs means no listing can still arrive and change the tree
    // after the checks.
    ASSERT_TRUE(waitUntil([] { return FileBrowserModel::runningTasks() == 0; }));
    const QModelIndex docs = rowIndex(QStringLiteral("docs"));
    EXPECT_NE(view->treeModel()->node(docs), old);
    const bool open = view->isExpanded(docs);
    EXPECT_EQ(open, browser->expandedPaths().contains(remote(QStringLiteral("docs"))));
    // When open, "docs" holds two rows, "deep" and "readme.md". Hidden entries are shown in this
    // test, and no other rows were created inside "docs".
    EXPECT_EQ(view->treeModel()->rowCount(docs), open ? 2 : 0);
    // The folder opens normally afterwards.
    view->collapse(docs);
    view->expand(rowIndex(QStringLiteral("docs")));
    ASSERT_TRUE(waitUntil([&] { return view->isExpanded(rowIndex(QStringLiteral("docs"))); }));
    EXPECT_EQ(view->treeModel()->rowCount(rowIndex(QStringLiteral("docs"))), 2);
}

TEST_F(FileOutlineTest, RevealOpensTheWayAndClosesWhatItOpened)
{
    const QString target = remote(QStringLiteral("docs/deep/c.txt"));
    // The returned object is kept in a variable while the reveal goes on asynchronously. Revealing
    // "docs/deep/c.txt" opens "docs" and then "docs/deep", in that order.
    auto revealing = view->reveal(target, remoteRoot);
    ASSERT_TRUE(waitUntil(
        [&] { return view->selectedNodes().size() == 1 && view->selectedNodes().first()->path() == target; }));
    EXPECT_EQ(view->revealedFolders(),
              (QStringList{remote(QStringLiteral("docs")), remote(QStringLiteral("docs/deep"))}));

    // The second target lies in "docs", so "deep" is closed again while "docs" stays open as an
    // ancestor of the new target.
    auto second = view->reveal(remote(QStringLiteral("docs/readme.md")), remoteRoot);
    ASSERT_TRUE(waitUntil([&] {
        return view->selectedNodes().size() == 1
               && view->selectedNodes().first()->name() == QStringLiteral("readme.md");
    }));
    EXPECT_EQ(view->revealedFolders(), QStringList{remote(QStringLiteral("docs"))}) << "the ancestor stays open";

    // Only folders that the reveal opened are recorded, and clearRevealed collapses them and
    // empties the list.
    view->clearRevealed();
    EXPECT_FALSE(view->isExpanded(rowIndex(QStringLiteral("docs"))));
    EXPECT_TRUE(view->revealedFolders().isEmpty());
}

TEST_F(FileOutlineTest, ContextMenusForEveryTargetAndARightClickSelectsWhatTheMenuActsOn)
{
    const QString refresh = QStringLiteral("Refresh");
    // Separators appear in these lists as the em dash that menuTitles puts in their place.
    const QStringList emptySpace{QStringLiteral("Upload…"), QStringLiteral("New Folder…"), QStringLiteral("New File…"),
                                 QStringLiteral("—"), refresh};
    const QStringList common{QStringLiteral("—"),
                             QStringLiteral("Rename…"),
                             QStringLiteral("Download…"),
                             QStringLiteral("Delete…"),
                             QStringLiteral("Copy Path"),
                             QStringLiteral("—"),
                             refresh};
    const QModelIndex parent = view->treeModel()->index(0, 0);
    const QModelIndex docs = rowIndex(QStringLiteral("docs"));
    const QModelIndex bold = rowIndex(QStringLiteral("<b>x<b>"));
    const QModelIndex hidden = rowIndex(QStringLiteral(".hidden"));

    select({});
    EXPECT_EQ(menuTitles(menuFor({}).get()), emptySpace);
    // A menu on ".." is the same as one on empty space: it acts on the folder being shown.
    EXPECT_EQ(menuTitles(menuFor(parent).get()), emptySpace);
    EXPECT_EQ(menuTitles(menuFor(docs).get()),
              QStringList({QStringLiteral("Open"), QStringLiteral("—"), QStringLiteral("Upload Here…"),
                           QStringLiteral("New Folder Inside…"), QStringLiteral("New File Inside…")})
                  + common);
    EXPECT_EQ(menuTitles(menuFor(bold).get()), QStringList{QStringLiteral("Open in Editor")} + common);

    // The count in the titles covers selected rows other than "..": "docs", "<b>x<b>" and
    // ".hidden" make three, and so does the same set with ".." added.
    const QStringList three{QStringLiteral("Download 3 Items…"), QStringLiteral("Delete 3 Items…"), QStringLiteral("—"),
                            refresh};
    select({docs, bold, hidden});
    EXPECT_EQ(menuTitles(menuFor(bold).get()), three);
    select({parent, docs, bold, hidden});
    EXPECT_EQ(menuTitles(menuFor(docs).get()), three) << "the parent row does not count";

    // A right click, as a file manager takes it: on an unselected row it selects
    // that row alone, whose menu it shows; on a row among the selected ones it
    // keeps them all, and the menu is theirs; beside the rows, or on the way up,
    // it leaves nothing selected, and the menu is the folder's.
    const auto rightClick = [&](const QModelIndex& row) {
        // Empty space is taken four pixels above the viewport's bottom edge; the assertion before
        // the loop checks that the last row ends above that point.
        const QPoint at = row.isValid() ? view->visualRect(row).center()
                                        : QPoint(view->viewport()->width() / 2, view->viewport()->height() - 4);
        // The mouse click lets the view update the selection, and the context-menu event is then
        // sent on its own to open the menu at the same point.
        QTest::mouseClick(view->viewport(), Qt::RightButton, {}, at);
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(view->viewport(), &menuEvent);
        QWidget* popup = QApplication::activePopupWidget();
        const QStringList titles = menuTitles(qobject_cast<QMenu*>(popup));
        // The popup is closed so that the next click does not find this menu still active.
        if (popup)
            popup->close();
        return titles;
    };
    const auto selectedNames = [&] {
        QStringList names;
        for (const FileNode::Ptr& node : view->selectedNodes())
            names << SFTPClient::name(node->path());
        // Sorting makes the comparison independent of selection order. In character order, "."
        // (46) sorts before "<" (60), which sorts before "d" (100), giving ".hidden", "<b>x<b>",
        // "docs".
        names.sort();
        return names;
    };
    const struct {
        const char* what;
        QList<QModelIndex> before;
        QModelIndex clicked;
        QStringList menu;
        QStringList selected;
    } clicks[] = {
        {"an unselected row",
         {docs, hidden},
         bold,
         QStringList{QStringLiteral("Open in Editor")} + common,
         {QStringLiteral("<b>x<b>")}},
        {"a selected row",
         {docs, bold, hidden},
         bold,
         three,
         {QStringLiteral(".hidden"), QStringLiteral("<b>x<b>"), QStringLiteral("docs")}},
        {"beside the rows", {docs, hidden}, {}, emptySpace, {}},
        {"the way up", {docs, hidden}, parent, emptySpace, {}},
    };
    const QModelIndex lastRow = view->treeModel()->index(view->treeModel()->rowCount() - 1, 0);
    ASSERT_GT(view->viewport()->height() - 4, view->visualRect(lastRow).bottom()) << "no room beside the rows";
    for (const auto& click : clicks) {
        // Each failure is labelled with the case that was clicked.
        SCOPED_TRACE(click.what);
        select(click.before);
        EXPECT_EQ(rightClick(click.clicked), click.menu);
        EXPECT_EQ(selectedNames(), click.selected);
    }

    // "Copy Path" puts the full remote path on the clipboard; "New Folder Inside…"
    // asks for a name in that folder.
    std::unique_ptr<QMenu> menu = menuFor(bold);
    // In a file's menu the actions are Open in Editor, a separator, Rename, Download, Delete and
    // Copy Path, so position 5 is Copy Path.
    menu->actions().at(5)->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), remote(QStringLiteral("<b>x<b>")));
    // The selection is cleared so that the menu on "docs" is a single folder's menu and not a
    // multi-item one.
    select({});
    menu = menuFor(docs);
    // In a folder's menu the actions are Open, a separator, Upload Here and New Folder Inside, so
    // position 3 is New Folder Inside. The std::get below throws if the request is of another
    // kind.
    menu->actions().at(3)->trigger();
    ASSERT_TRUE(browser->nameRequest());
    EXPECT_EQ(std::get<FileNameRequest::NewFolder>(browser->nameRequest()->kind).in, remote(QStringLiteral("docs")));
}

TEST_F(FileOutlineTest, DropsUploadIntoTheFolderUnderThem)
{
    view->expand(rowIndex(QStringLiteral("docs")));
    ASSERT_TRUE(waitUntil([&] { return view->isExpanded(rowIndex(QStringLiteral("docs"))); }));
    const QModelIndex docs = rowIndex(QStringLiteral("docs"));
    const QPoint onParent = view->visualRect(view->treeModel()->index(0, 0)).center();
    const QPoint onDocs = view->visualRect(docs).center();
    const QPoint onInner = view->visualRect(rowIndex(QStringLiteral("readme.md"), docs)).center();
    const QPoint onFile = view->visualRect(rowIndex(QStringLiteral("<b>x<b>"))).center();
    // This point is five pixels above the bottom edge, below every row, so it lands on empty
    // space.
    const QPoint below(20, view->viewport()->height() - 5);
    // A drop on ".." goes to the parent of the folder shown. A drop on a file inside an open
    // folder goes to that folder. A drop on a top-level file, or on empty space, has no target.
    EXPECT_EQ(view->dropFolder(onParent), SFTPClient::parent(remoteRoot));
    EXPECT_EQ(view->dropFolder(onDocs), remote(QStringLiteral("docs")));
    EXPECT_EQ(view->dropFolder(onInner), remote(QStringLiteral("docs")));
    EXPECT_EQ(view->dropFolder(onFile), std::nullopt);
    EXPECT_EQ(view->dropFolder(below), std::nullopt);

    // Text, remote URLs and the tree's own drags are refused.
    QMimeData text;
    text.setText(QStringLiteral("/etc/passwd"));
    EXPECT_FALSE(view->acceptsDrop(&text, nullptr));
    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://example.org/a"))});
    EXPECT_FALSE(view->acceptsDrop(&web, nullptr));

    const QString upload = local.filePath(QStringLiteral("dropped.txt"));
    QFile file(upload);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("dropped");
    file.close();
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(upload)});
    // Local files are refused when the drag comes from the view itself and accepted when the drag
    // has no source widget.
    EXPECT_FALSE(view->acceptsDrop(&files, view.get()));
    ASSERT_TRUE(view->acceptsDrop(&files, nullptr));
    EXPECT_FALSE(view->dropFiles(&text, nullptr, onInner));
    ASSERT_TRUE(view->dropFiles(&files, nullptr, onInner));
    // The upload runs in the background. The test waits for the file to exist and then for every
    // transfer to end, so teardown does not run during the transfer.
    ASSERT_TRUE(waitUntil([&] { return remoteExists(QStringLiteral("docs/dropped.txt")); }));
    ASSERT_TRUE(waitUntil([&] { return !browser->transfers().hasActive(); }));
}

TEST_F(FileOutlineTest, DraggedEntriesArriveAsStagedDownloadsThatAreRemovedLater)
{
    makeRemoteFile(QStringLiteral("docs/deep/d.txt"), "second");
    select({rowIndex(QStringLiteral("docs")), rowIndex(QStringLiteral("<b>x<b>"))});
    // The drag data stages downloads into a local folder and lists them as file URLs, in selection
    // order: "docs" first, then "<b>x<b>".
    std::unique_ptr<QMimeData> data(view->makeDragData(view->selectedNodes()));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->formats(), QStringList{QStringLiteral("text/uri-list")});
    const QList<QUrl> urls = data->urls();
    ASSERT_EQ(urls.size(), 2);
    const QString folder = urls.at(0).toLocalFile();
    EXPECT_TRUE(folder.startsWith(RemoteFileMimeData::stagingRoot() + QLatin1Char('/')));
    // A dragged folder is staged as a whole tree, so "d.txt" two levels down is already on disk.
    QFile deep(QDir(folder).filePath(QStringLiteral("deep/d.txt")));
    ASSERT_TRUE(deep.open(QIODevice::ReadOnly)) << "the whole folder tree is staged";
    EXPECT_EQ(deep.readAll(), QByteArray("second"));
    QFile bold(urls.at(1).toLocalFile());
    ASSERT_TRUE(bold.open(QIODevice::ReadOnly));
    EXPECT_EQ(bold.readAll(), QByteArray("bold"));
    EXPECT_EQ(data->urls(), urls) << "asked again: the same copies, no second download";
    // One transfer is recorded per dragged entry: the folder counts as one and the file as one, so
    // there are two.
    EXPECT_EQ(browser->transfers().items().size(), 2);

    const QString staging = static_cast<RemoteFileMimeData*>(data.get())->stagingFolder();
    // With a linger of zero, dropping the data removes its staging folder, and the wait confirms
    // that. Afterwards the linger is set to 10 * 60 * 1000 = 600000 milliseconds.
    RemoteFileMimeData::setLingerMilliseconds(0);
    data.reset();
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(staging); }));
    RemoteFileMimeData::setLingerMilliseconds(10 * 60 * 1000);

    // The parent row is never dragged; a name that would leave the staging
    // folder, or a browser without a connection, gives the drop nothing.
    EXPECT_EQ(view->makeDragData({view->treeModel()->sharedNode(view->treeModel()->index(0, 0))}), nullptr);
    SFTPFileInfo climbing = view->treeModel()->sharedNode(rowIndex(QStringLiteral("<b>x<b>")))->info();
    // A name holding "../" would lead outside the staging folder, so nothing is staged and no URL
    // is given.
    climbing.name = QStringLiteral("../escape");
    RemoteFileMimeData unsafe(browser, {climbing});
    EXPECT_TRUE(unsafe.urls().isEmpty());
    EXPECT_TRUE(unsafe.stagingFolder().isEmpty());

    // A browser built with a null first argument stands for one without a connection. Its download
    // still records one transfer, which ends in the failed state and leaves no staging folder.
    FileBrowserModel offline(nullptr, model->launcher().builder);
    RemoteFileMimeData lost(&offline, {view->treeModel()->sharedNode(rowIndex(QStringLiteral("<b>x<b>")))->info()});
    EXPECT_TRUE(lost.urls().isEmpty());
    EXPECT_TRUE(lost.stagingFolder().isEmpty()) << "a failed download leaves no staging folder";
    ASSERT_EQ(offline.transfers().items().size(), 1);
    EXPECT_EQ(offline.transfers().items().first()->state().kind, TransferItem::State::Kind::failed);
}
