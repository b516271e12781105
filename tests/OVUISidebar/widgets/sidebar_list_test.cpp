// The sidebar with real widgets: mouse and keyboard on the session list, the
// context menu, drag and drop, the bottom bar, and what reaches the sessions file.

#include "OVUI/Editor/SessionEditorDialog.h"
#include "tests/OVUISidebar/widgets/WidgetTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

namespace {

QStringList shownNames(SessionListModel& rows)
{
    QStringList names;
    for (int i = 0; i < rows.rowCount(); ++i)
        names << rows.data(rows.index(i, 0)).toString();
    return names;
}

// Every row, with the results not handed to the view yet fetched first.
QStringList allNames(SessionListModel& rows)
{
    while (rows.canFetchMore({}))
        rows.fetchMore({});
    return shownNames(rows);
}

QMenu* waitForMenu()
{
    QMenu* menu = nullptr;
    waitUntil(
        [&] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu != nullptr;
        },
        5000);
    return menu;
}

QAction* actionNamed(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text)
            return action;
        if (action->menu()) {
            if (QAction* inner = actionNamed(action->menu(), text))
                return inner;
        }
    }
    return nullptr;
}

// Opens the list's context menu over the row (invalid: the empty area).
QMenu* openMenu(SessionListView& list, const QPoint& pos)
{
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, list.viewport()->mapToGlobal(pos));
    QApplication::sendEvent(list.viewport(), &event);
    return waitForMenu();
}

void drop(SessionListView& list, const QString& payload, const QPoint& pos, bool expectAccepted)
{
    QMimeData data;
    data.setText(payload);
    QDragEnterEvent enter(pos, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &enter);
    QDragMoveEvent move(pos, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &move);
    EXPECT_EQ(move.isAccepted(), expectAccepted);
    if (!move.isAccepted())
        return;
    QDropEvent dropEvent(QPointF(pos), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &dropEvent);
}

}  // namespace

TEST_F(SidebarWidgetTest, FoldersAndSessionsMadeWithMouseAndKeyboardReachTheSessionsFile)
{
    ORV_REQUIRE_HARNESS();
    SidebarView& sidebar = showSidebar();
    EXPECT_TRUE(sidebar.emptyState()->isVisible());
    EXPECT_EQ(sidebar.countLabel()->text(), QStringLiteral("0 sessions"));

    // A folder from the bottom bar; the name prompt belongs to the main window.
    QTest::mouseClick(sidebar.newFolderButton(), Qt::LeftButton);
    ASSERT_TRUE(model->folderNameRequest());
    FolderNameRequest request = *model->folderNameRequest();
    EXPECT_EQ(request.mode, FolderNameRequest::Mode::create(std::nullopt));
    request.name = QStringLiteral("R&D <b>lab</b>");
    model->commitFolderName(request, sidebarState);
    ASSERT_TRUE(sidebarState.selection());
    const QUuid folderID = sidebarState.selection()->id;
    EXPECT_FALSE(sidebar.emptyState()->isVisible());

    // A session inside it: the selected folder is where new items go.
    QTest::mouseClick(sidebar.newSessionButton(), Qt::LeftButton);
    ASSERT_TRUE(model->editorRequest());
    EXPECT_EQ(model->editorRequest()->session.folderID, folderID);
    QPointer<SessionEditorDialog> editor = SessionEditorDialog::present(*model, sidebarState, *model->editorRequest(),
                                                                        window.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor, 30000));
    QTest::keyClicks(editor->hostField(), QStringLiteral("db.example.org"));
    QTest::keyClicks(editor->nameField(), QStringLiteral("host10"));
    QTest::keyClick(editor->nameField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !editor || !editor->isVisible(); }));
    EXPECT_FALSE(model->editorRequest());
    ASSERT_EQ(model->library().sessions.size(), 1);
    const Session saved = model->library().sessions.first();
    EXPECT_EQ(saved.folderID, folderID);
    EXPECT_EQ(sidebar.countLabel()->text(), QStringLiteral("1 session"));

    // Opening the folder shows the session under it; names are shown as typed.
    click(SidebarItem::folder(folderID));
    EXPECT_TRUE(sidebarState.expandedFolders().contains(folderID));
    EXPECT_EQ(shownNames(rows()), QStringList({"Sessions", "R&D <b>lab</b>", "host10"}));

    const SessionLibrary onDisk = savedLibrary();
    ASSERT_EQ(onDisk.folders.size(), 1);
    EXPECT_EQ(onDisk.folders.first().name, QStringLiteral("R&D <b>lab</b>"));
    ASSERT_EQ(onDisk.sessions.size(), 1);
    EXPECT_EQ(onDisk.sessions.first(), saved);
}

TEST_F(SidebarWidgetTest, TheBarCountsEverySessionAndPlacesNewItemsByTheSelection)
{
    ORV_REQUIRE_HARNESS();
    const Folder folder = addFolder(QStringLiteral("Prod"));
    Session inFolder = addSession(QStringLiteral("api"), folder.id);
    inFolder.isFavorite = true;
    model->saveSession(inFolder, std::nullopt, sidebarState);
    SidebarView& sidebar = showSidebar();
    EXPECT_EQ(sidebar.countLabel()->text(), QStringLiteral("1 session"));
    addSession(QStringLiteral("other"));
    EXPECT_EQ(sidebar.countLabel()->text(), QStringLiteral("2 sessions"));

    sidebarState.setExpandedFolders({folder.id});
    click(SidebarItem::favorite(inFolder.id));
    EXPECT_EQ(sidebarState.selection(), SidebarItem::favorite(inFolder.id));
    QTest::mouseClick(sidebar.newSessionButton(), Qt::LeftButton);
    EXPECT_EQ(model->editorRequest()->session.folderID, std::nullopt);

    click(SidebarItem::session(inFolder.id));
    QTest::mouseClick(sidebar.newSessionButton(), Qt::LeftButton);
    EXPECT_EQ(model->editorRequest()->session.folderID, folder.id);
    QTest::mouseClick(sidebar.newFolderButton(), Qt::LeftButton);
    EXPECT_EQ(model->folderNameRequest()->mode, FolderNameRequest::Mode::create(folder.id));
}

TEST_F(SidebarWidgetTest, SearchShowsResultsWithTheirFolderPath)
{
    ORV_REQUIRE_HARNESS();
    const Folder a = addFolder(QStringLiteral("A"));
    const Folder b = addFolder(QStringLiteral("B"), a.id);
    addSession(QStringLiteral("web2"), b.id);
    addSession(QStringLiteral("web10"));
    SidebarView& sidebar = showSidebar();

    QTest::keyClicks(sidebar.searchField(), QStringLiteral("  \t"));
    EXPECT_FALSE(rows().isSearching());
    EXPECT_EQ(shownNames(rows()), QStringList({"Sessions", "A", "web10"}));

    sidebar.searchField()->clear();
    QTest::keyClicks(sidebar.searchField(), QStringLiteral("WEB"));
    EXPECT_EQ(sidebarState.searchText(), QStringLiteral("WEB"));
    EXPECT_EQ(shownNames(rows()), QStringList({"Results (2)", "web2", "web10"}));
    EXPECT_EQ(rows().folderPath(*rows().rowAt(1)), QStringLiteral("A / B"));
    EXPECT_EQ(rows().folderPath(*rows().rowAt(2)), QString());

    QTest::keyClicks(sidebar.searchField(), QStringLiteral("zzz"));
    EXPECT_EQ(shownNames(rows()), QStringList({"Results (0)"}));

    // Escape clears the search and the whole library is back.
    QTest::keyClick(sidebar.searchField(), Qt::Key_Escape);
    EXPECT_EQ(sidebar.searchField()->text(), QString());
    EXPECT_EQ(sidebarState.searchText(), QString());
    EXPECT_EQ(shownNames(rows()), QStringList({"Sessions", "A", "web10"}));
}

// The field's clear button: shown while the field holds text, whether typed or
// there when the sidebar was made; a click on it ends the search.
TEST_F(SidebarWidgetTest, TheClearButtonShowsWithSearchTextAndEndsTheSearch)
{
    ORV_REQUIRE_HARNESS();
    addSession(QStringLiteral("web"));
    addSession(QStringLiteral("db"));
    const auto clearButton = [this]() -> QToolButton* {
        for (auto* button : m_sidebar->searchField()->findChildren<QToolButton*>())
            if (button->isVisible())
                return button;
        return nullptr;
    };
    for (const bool searchingAtStart : {false, true}) {
        SCOPED_TRACE(searchingAtStart ? "search text there when the sidebar is made" : "search text typed");
        window.reset();
        sidebarState.setSearchText(searchingAtStart ? QStringLiteral("we") : QString());
        SidebarView& sidebar = showSidebar();
        if (!searchingAtStart) {
            EXPECT_EQ(clearButton(), nullptr);
            QTest::keyClicks(sidebar.searchField(), QStringLiteral("we"));
        }
        EXPECT_EQ(shownNames(rows()), QStringList({"Results (1)", "web"}));
        QToolButton* button = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (button = clearButton()) != nullptr; }));
        EXPECT_FALSE(button->icon().isNull());
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(sidebar.searchField()->text(), QString());
        EXPECT_EQ(sidebarState.searchText(), QString());
        EXPECT_EQ(shownNames(rows()), QStringList({"Sessions", "db", "web"}));
        EXPECT_TRUE(waitUntil([&] { return clearButton() == nullptr; }));
    }
}

TEST_F(SidebarWidgetTest, SearchOverALargeLibraryFollowsEveryKeystrokeAndEdit)
{
    // Large enough that the search index is made on the worker pool: a key typed
    // before it lands is answered when it does; the rows must be the library's
    // own search whichever index answers.
    ORV_REQUIRE_HARNESS();
    SessionLibrary library;
    library.folders.append(Folder{QUuid::createUuid(), QStringLiteral("Fleet"), std::nullopt});
    for (int i = 0; i < 1200; ++i) {
        Session s;
        s.id = QUuid::createUuid();
        s.name = QStringLiteral("node-%1").arg(i);
        s.host = QStringLiteral("h%1.example").arg(i % 37);
        s.folderID = i % 2 ? std::optional<QUuid>(library.folders[0].id) : std::nullopt;
        s.createdAt = QDateTime::currentDateTimeUtc();
        library.sessions.append(s);
    }
    model->setLibrary(library);
    SidebarView& sidebar = showSidebar();
    auto expected = [&] {
        const SessionLibrary& now = model->library();
        const QList<Session> hits = now.search(sidebarState.searchText());
        QStringList names{QStringLiteral("Results (%1)").arg(hits.size())};
        for (const Session& s : hits)
            names << s.displayName();
        return names;
    };

    auto answered = [&] { return waitUntil([&] { return allNames(rows()) == expected(); }, 10000); };
    for (const QChar c : QStringLiteral("node-11")) {
        QTest::keyClick(sidebar.searchField(), c.toLatin1());
        ASSERT_TRUE(answered()) << sidebarState.searchText().toStdString();
    }
    EXPECT_EQ(rows().folderPath(*rows().rowAt(1)), QStringLiteral("Fleet"));  // node-11
    // An edit while searching: the renamed session leaves the results.
    SessionLibrary edited = model->library();
    edited.sessions[11].name = QStringLiteral("renamed");
    model->setLibrary(edited);
    EXPECT_TRUE(answered());
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(sidebar.searchField(), Qt::Key_Backspace);
        ASSERT_TRUE(answered()) << sidebarState.searchText().toStdString();
    }
    QTest::keyClicks(sidebar.searchField(), QStringLiteral("H3.EX"));
    EXPECT_TRUE(answered());
}

TEST_F(SidebarWidgetTest, EachKeystrokeOfASearchPaintsTheListOnce)
{
    // Laying out the new results must not ask for a second paint of the whole
    // list: on a long list that paint is most of what a keystroke costs.
    ORV_REQUIRE_HARNESS();
    SessionLibrary library;
    for (int i = 0; i < 600; ++i)
        library.sessions.append(makeSession(QStringLiteral("node-%1").arg(i)));
    model->setLibrary(library);
    SidebarView& sidebar = showSidebar();
    QTest::keyClick(sidebar.searchField(), 'n');
    ASSERT_TRUE(waitUntil([&] { return rows().isSearching(); }));

    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            paints += event->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } counter;
    list().viewport()->installEventFilter(&counter);
    waitUntil([&] { return counter.paints > 0; }, 500);  // whatever the first key left
    // A shared display may ask for a stray paint now and then (a window of another
    // test coming and going): two of them are let through, not one per key.
    counter.paints = 0;
    int keys = 0;
    auto type = [&](int key) {
        const int before = counter.paints;
        QTest::keyClick(sidebar.searchField(), Qt::Key(key));
        ++keys;
        ASSERT_TRUE(waitUntil([&] { return counter.paints > before; }));
        waitUntil([&] { return counter.paints > before + 1; }, 300);
    };
    for (const char c : QByteArray("ODE-1"))
        type(c);
    for (int i = 0; i < 3; ++i)
        type(Qt::Key_Backspace);
    EXPECT_EQ(sidebarState.searchText(), QStringLiteral("nod"));
    EXPECT_LE(counter.paints, keys + 2);
}

TEST_F(SidebarWidgetTest, ResultsPastTheFirstBatchAreReachedByKeysSelectionAndScrolling)
{
    // More results than the list is handed at once: the header counts them all,
    // and the arrow keys, a selection made elsewhere and the scroll bar reach
    // the ones not handed over yet.
    ORV_REQUIRE_HARNESS();
    SessionLibrary library;
    for (int i = 0; i < 5000; ++i)
        library.sessions.append(makeSession(QStringLiteral("node-%1").arg(i)));
    model->setLibrary(library);
    SidebarView& sidebar = showSidebar();
    QTest::keyClicks(sidebar.searchField(), QStringLiteral("node"));
    ASSERT_TRUE(waitUntil([&] { return rows().isSearching(); }));
    const QList<Session> results = model->library().search(QStringLiteral("node"));
    EXPECT_EQ(rows().headerTitle(SessionListModel::Header::results), QStringLiteral("Results (5000)"));
    const int handed = rows().rowCount();
    ASSERT_LT(handed, 4000);

    // Down from the last row handed over: the next result (row r shows result r - 1),
    // with the next batch handed over as the list scrolls to it.
    click(*rows().rowAt(handed - 1)->item);
    QTest::keyClick(&list(), Qt::Key_Down);
    EXPECT_EQ(sidebarState.selection(), SidebarItem::session(results[handed - 1].id));

    // A selection made elsewhere (the sidebar following a tab) is shown, and stays
    // shown as the search narrows.
    const SidebarItem deep = SidebarItem::session(results[4900].id);
    sidebarState.setSelection(deep);
    EXPECT_TRUE(list().currentIndex().isValid());
    EXPECT_EQ(list().currentIndex(), rows().indexOf(deep));
    sidebarState.setSearchText(QStringLiteral("node-"));
    ASSERT_TRUE(rows().indexOf(deep).isValid());
    EXPECT_EQ(list().currentIndex(), rows().indexOf(deep));

    // Scrolling to the bottom hands over the rest, in the search's order.
    waitUntil(
        [&] {
            list().scrollToBottom();
            return !rows().canFetchMore({});
        },
        10000);
    QStringList expected{QStringLiteral("Results (5000)")};
    for (const Session& s : model->library().search(QStringLiteral("node-")))
        expected << s.displayName();
    EXPECT_EQ(shownNames(rows()), expected);
}

TEST_F(SidebarWidgetTest, ClicksAndArrowsOpenAndCloseFoldersAndDeleteAsksFirst)
{
    ORV_REQUIRE_HARNESS();
    const Folder outer = addFolder(QStringLiteral("Outer"));
    const Folder inner = addFolder(QStringLiteral("Inner"), outer.id);
    Session deep = addSession(QStringLiteral("deep"), inner.id);
    deep.isFavorite = true;
    model->saveSession(deep, std::nullopt, sidebarState);
    showSidebar();

    // A double click on a folder opens and closes it again and connects nothing.
    doubleClick(SidebarItem::folder(outer.id));
    EXPECT_FALSE(sidebarState.expandedFolders().contains(outer.id));
    EXPECT_TRUE(model->workspace().tabs().isEmpty());
    EXPECT_EQ(sidebarState.selection(), SidebarItem::folder(outer.id));

    // Right opens the selected closed folder; on an open one it changes nothing.
    QTest::keyClick(&list(), Qt::Key_Right);
    EXPECT_TRUE(sidebarState.expandedFolders().contains(outer.id));
    QTest::keyClick(&list(), Qt::Key_Right);
    EXPECT_TRUE(sidebarState.expandedFolders().contains(outer.id));
    // Down moves to the subfolder (stepping over no header), Right opens it.
    QTest::keyClick(&list(), Qt::Key_Down);
    EXPECT_EQ(sidebarState.selection(), SidebarItem::folder(inner.id));
    QTest::keyClick(&list(), Qt::Key_Right);
    EXPECT_EQ(sidebarState.expandedFolders(), QSet<QUuid>({outer.id, inner.id}));
    QTest::keyClick(&list(), Qt::Key_Left);
    EXPECT_EQ(sidebarState.expandedFolders(), QSet<QUuid>({outer.id}));

    // Delete on a favourite row asks about the session itself.
    click(SidebarItem::favorite(deep.id));
    QTest::keyClick(&list(), Qt::Key_Delete);
    ASSERT_TRUE(model->deletionRequest());
    EXPECT_EQ(model->deletionRequest()->target, DeletionRequest::Target::session(deep.id));
    EXPECT_EQ(model->library().sessions.size(), 1);  // nothing gone before the answer

    // Deleting a folder moves what it held up one level.
    click(SidebarItem::folder(inner.id));
    QTest::keyClick(&list(), Qt::Key_Delete);
    ASSERT_EQ(model->deletionRequest()->target, DeletionRequest::Target::folder(inner.id));
    model->performDeletion(*model->deletionRequest(), sidebarState);  // the user confirmed
    EXPECT_EQ(model->library().session(deep.id)->folderID, outer.id);
    EXPECT_EQ(shownNames(rows()), QStringList({"Favorites", "deep", "Sessions", "Outer", "deep"}));
    const SessionLibrary onDisk = savedLibrary();
    EXPECT_EQ(onDisk.folders.size(), 1);
    EXPECT_EQ(onDisk.sessions.first().folderID, outer.id);
}

TEST_F(SidebarWidgetTest, DragAndDropMovesSessionsAndFoldersOntoFoldersAndTheTopLevel)
{
    ORV_REQUIRE_HARNESS();
    const Folder a = addFolder(QStringLiteral("A"));
    const Folder b = addFolder(QStringLiteral("B"));
    const Session s = addSession(QStringLiteral("s"));
    const Session t = addSession(QStringLiteral("t"));
    showSidebar();

    // The payload is what the row itself hands to a drag.
    std::unique_ptr<QMimeData> payload(rows().mimeData({rows().indexOf(SidebarItem::session(s.id))}));
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->text(), SidebarItem::session(s.id).dragPayload());

    drop(list(), payload->text(), centre(SidebarItem::folder(a.id)), true);
    EXPECT_EQ(model->library().session(s.id)->folderID, a.id);

    // Onto another session: refused.
    drop(list(), SidebarItem::session(t.id).dragPayload(), centre(SidebarItem::session(t.id)), false);
    EXPECT_EQ(model->library().session(t.id)->folderID, std::nullopt);

    // A folder into a folder, and back out onto the "Sessions" header.
    drop(list(), SidebarItem::folder(b.id).dragPayload(), centre(SidebarItem::folder(a.id)), true);
    EXPECT_EQ(model->library().folder(b.id)->parentID, a.id);
    sidebarState.setExpandedFolders({a.id});
    // A folder dropped into its own subfolder stays where it is.
    drop(list(), SidebarItem::folder(a.id).dragPayload(), centre(SidebarItem::folder(b.id)), true);
    EXPECT_EQ(model->library().folder(a.id)->parentID, std::nullopt);
    const QPoint header = centre(rows().headerIndex(SessionListModel::Header::sessions));
    drop(list(), SidebarItem::folder(b.id).dragPayload(), header, true);
    drop(list(), SidebarItem::session(s.id).dragPayload(), header, true);
    EXPECT_EQ(model->library().folder(b.id)->parentID, std::nullopt);
    EXPECT_EQ(model->library().session(s.id)->folderID, std::nullopt);

    const SessionLibrary onDisk = savedLibrary();
    EXPECT_EQ(onDisk.folder(b.id)->parentID, std::nullopt);
    EXPECT_EQ(onDisk.session(s.id)->folderID, std::nullopt);
}

TEST_F(SidebarWidgetTest, ContextMenusActAndKeepTheSelectionWhileTheyHoldTheFocus)
{
    ORV_REQUIRE_HARNESS();
    const Folder lab = addFolder(QStringLiteral("R&D"));
    const Session s = addSession(QStringLiteral("web & db"));
    showSidebar();
    ASSERT_TRUE(activate());

    click(SidebarItem::session(s.id));
    ASSERT_TRUE(list().hasFocus());
    // A right click opens a menu without moving the selection.
    QTest::mousePress(list().viewport(), Qt::RightButton, {}, centre(SidebarItem::folder(lab.id)));
    QTest::mouseRelease(list().viewport(), Qt::RightButton, {}, centre(SidebarItem::folder(lab.id)));
    EXPECT_EQ(sidebarState.selection(), SidebarItem::session(s.id));
    // The menu key opens the selected row's menu.
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(0, 0), list().viewport()->mapToGlobal(QPoint(0, 0)));
    QApplication::sendEvent(list().viewport(), &key);
    QMenu* menu = waitForMenu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Connect"));
    menu->close();
    menu = openMenu(list(), centre(SidebarItem::session(s.id)));
    ASSERT_TRUE(menu);
    // Names are no mnemonics: "&" is doubled, so it shows as itself.
    EXPECT_TRUE(actionNamed(menu, QStringLiteral("R&&D")));
    QTest::qWait(50);
    EXPECT_EQ(sidebarState.selection(), SidebarItem::session(s.id)) << "the menu took the focus";
    actionNamed(menu, QStringLiteral("R&&D"))->trigger();
    menu->close();
    EXPECT_EQ(model->library().session(s.id)->folderID, lab.id);

    // A dialog over the window does not clear the selection either.
    click(SidebarItem::folder(lab.id));
    QDialog dialog(window.get());
    dialog.setWindowModality(Qt::WindowModal);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, 30000));
    QTest::qWait(50);
    EXPECT_EQ(sidebarState.selection(), SidebarItem::folder(lab.id));
    dialog.close();
    // Without a window manager nobody gives the window its activation back.
    ASSERT_TRUE(activate());

    menu = openMenu(list(), centre(SidebarItem::folder(lab.id)));
    ASSERT_TRUE(menu);
    actionNamed(menu, QStringLiteral("Rename…"))->trigger();
    menu->close();
    ASSERT_TRUE(model->folderNameRequest());
    EXPECT_EQ(model->folderNameRequest()->mode, FolderNameRequest::Mode::rename(lab.id));
    FolderNameRequest rename = *model->folderNameRequest();
    rename.name = QStringLiteral(" Lab ");  // what the user typed into the prompt
    model->commitFolderName(rename, sidebarState);
    EXPECT_EQ(rows().data(rows().indexOf(SidebarItem::folder(lab.id))).toString(), QStringLiteral("Lab"));

    // Going to another widget of the window does clear it.
    QTest::mouseClick(terminal, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return !sidebarState.selection(); }));
    EXPECT_EQ(savedLibrary().folder(lab.id)->name, QStringLiteral("Lab"));
}

TEST_F(SidebarWidgetTest, AClickBelowTheRowsMovesTheFocusToTheTerminalAndClearsTheSelection)
{
    ORV_REQUIRE_HARNESS();
    const Session s = addSession(QStringLiteral("only"));
    showSidebar();
    ASSERT_TRUE(activate());
    click(SidebarItem::session(s.id));
    ASSERT_TRUE(list().hasFocus());
    QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, QPoint(40, list().viewport()->height() - 5));
    EXPECT_TRUE(waitUntil([&] { return !sidebarState.selection(); }));
    EXPECT_FALSE(list().hasFocus());

    // The empty area's own menu: new items at the top level.
    QMenu* menu = openMenu(list(), QPoint(40, list().viewport()->height() - 5));
    ASSERT_TRUE(menu);
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << action->text();
    EXPECT_EQ(texts, QStringList({"New Session…", "New Folder"}));
    menu->close();
}

TEST_F(SidebarWidgetTest, CopySSHCommandPutsTheCommandLineOnTheClipboard)
{
    ORV_REQUIRE_HARNESS();
    const Session s = harnessSession(QStringLiteral("copy me"));
    showSidebar();
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QMenu* menu = openMenu(list(), centre(SidebarItem::session(s.id)));
    ASSERT_TRUE(menu);
    actionNamed(menu, QStringLiteral("Copy SSH Command"))->trigger();
    menu->close();
    const QString expected = model->launcher().builder.commandLine(s);
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_TRUE(waitUntil([&] { return QApplication::clipboard()->text() == expected; }))
        << QApplication::clipboard()->text().toStdString();
}

TEST_F(SidebarWidgetTest, ADoubleClickOnAFavouriteOrTreeRowConnectsAndShowsTheDot)
{
    ORV_REQUIRE_HARNESS();
    Session s = harnessSession(QStringLiteral("harness"));
    s.isFavorite = true;
    model->saveSession(s, std::nullopt, sidebarState);
    showSidebar();

    doubleClick(SidebarItem::favorite(s.id));
    ASSERT_EQ(model->workspace().tabs().size(), 1);
    EXPECT_TRUE(waitUntil([&] { return model->workspace().isConnected(s.id); }));
    const QModelIndex favourite = rows().indexOf(SidebarItem::favorite(s.id));
    const QModelIndex tree = rows().indexOf(SidebarItem::session(s.id));
    EXPECT_EQ(rows().data(favourite, Qt::ToolTipRole).toString(), QStringLiteral("Connected"));
    EXPECT_EQ(rows().data(tree, Qt::ToolTipRole).toString(), QStringLiteral("Connected"));

    doubleClick(SidebarItem::session(s.id));
    EXPECT_EQ(model->workspace().tabs().size(), 2);
    // A single click only selects.
    click(SidebarItem::session(s.id));
    EXPECT_EQ(model->workspace().tabs().size(), 2);
}

TEST_F(SidebarWidgetTest, FilesModeShowsThePlaceholderWithoutABrowser)
{
    ORV_REQUIRE_HARNESS();
    SidebarView& sidebar = showSidebar();
    sidebarState.setMode(SidebarMode::files);
    EXPECT_TRUE(sidebar.filesPlaceholder()->isVisible());
    EXPECT_FALSE(sidebar.list()->isVisible());
    QTest::keyClicks(sidebar.searchField(), QStringLiteral("x"));  // a search goes back to the sessions
    EXPECT_EQ(sidebarState.mode(), SidebarMode::sessions);
    EXPECT_TRUE(sidebar.list()->isVisible());
}

TEST_F(SidebarWidgetTest, RowsDrawNamesAsStoredWithTheirInnerSpacesAndTabs)
{
    ORV_REQUIRE_HARNESS();
    // Pairs that differ only in inner runs of spaces or tabs: each pair must draw
    // two different rows. Both rows of a pair share the host, so only the name
    // can tell them apart.
    const Folder single = addFolder(QStringLiteral("ops a"));
    const Folder spaced = addFolder(QStringLiteral("ops      a"));
    const Session one = addSession(QStringLiteral("db a"));
    const Session many = addSession(QStringLiteral("db      a"));
    const Session tab = addSession(QStringLiteral("db\t\t\ta"));
    showSidebar();
    const auto picture = [&](const SidebarItem& item) {
        const QRect rect = list().visualRect(rows().indexOf(item));
        return list().viewport()->grab(rect).toImage();
    };
    EXPECT_NE(picture(SidebarItem::folder(single.id)), picture(SidebarItem::folder(spaced.id)));
    EXPECT_NE(picture(SidebarItem::session(one.id)), picture(SidebarItem::session(many.id)));
    EXPECT_NE(picture(SidebarItem::session(one.id)), picture(SidebarItem::session(tab.id)));
}
