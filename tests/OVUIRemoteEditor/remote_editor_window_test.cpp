/*
 * Exercises the remote editor window against a server file: typing, saving, the questions asked
 * when the server copy changed, closing and quitting with unsaved edits, one window per browser
 * and path, loads and reloads that fail, and the File and Edit menus. The fixture's put and get
 * write and read the server file, openLoaded opens a window and waits for its text, typeAt edits,
 * and answer waits for a sheet with a given title and clicks a named button. waitUntil spins the
 * event loop until a condition holds. Shortcuts and menu items are fired through their QAction
 * rather than key events, since parallel tests share one display.
 */
#include "tests/OVUIRemoteEditor/RemoteEditorFixture.h"
#include "tests/support/EventLoopWait.h"

#include "OVEditor/CodeEditor.h"
#include "OVEditor/CodeTextView.h"
#include "OVEditor/EditorFindBar.h"
#include "OVL10n/L10n.h"
#include "OVUI/RemoteEditor/EditorStatusBar.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>

namespace {

// Triggers the window's action that has `keys` among its shortcuts.
bool triggerShortcut(QWidget* window, const QKeySequence& keys)
{
    // findChildren searches recursively, so actions outside the menus count too; the first action
    // whose shortcut list holds the keys is triggered and the search stops there.
    for (QAction* action : window->findChildren<QAction*>()) {
        if (action->shortcuts().contains(keys)) {
            action->trigger();
            return true;
        }
    }
    // No matching action returns false, so the caller's ASSERT fails instead of the test going on
    // as if the key had been pressed.
    return false;
}

// The items of a menu of the window's menu bar, as "text\tkeys" ("" for a separator).
QStringList menuItems(QMenuBar* bar, int menu)
{
    // Only the primary shortcut is shown, in PortableText form, so a Save item on Ctrl+S reads
    // "Save\tCtrl+S" on any platform.
    QStringList items;
    const QList<QAction*> menus = bar->actions();
    // An index past the last menu, or an action without a menu, gives an empty list, so a
    // comparison fails with a readable diff.
    if (menu >= menus.size() || !menus[menu]->menu())
        return items;
    for (QAction* action : menus[menu]->menu()->actions())
        items << (action->isSeparator()
                      ? QString()
                      : action->text() + u'\t' + action->shortcut().toString(QKeySequence::PortableText));
    return items;
}

// Finds an item by exact text, including characters such as the ellipsis in "Find…"; returns
// nullptr when none matches.
QAction* menuItem(QMenuBar* bar, int menu, const QString& text)
{
    for (QAction* action : bar->actions().value(menu)->menu()->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// Title of the question a save asks when the server copy is not the one loaded; the reload
// question from checkServerCopy has the title "changed on the server" instead.
const QString kChangedTitle = QStringLiteral("“notes.txt” was changed on the server");

TEST_F(RemoteEditorTest, EditSaveAndBothAnswersOfTheConflictQuestion)
{
    put(QStringLiteral("notes.txt"), "hello\n");
    RemoteEditorWindowController* window = openLoaded(QStringLiteral("notes.txt"));
    ASSERT_TRUE(window->isLoaded());
    EXPECT_EQ(window->editor()->string(), QStringLiteral("hello\n"));
    // With nothing else to report, the status bar shows the file's permission string.
    EXPECT_EQ(window->editorStatusBar()->message(), QStringLiteral("rw-r--r--"));
    EXPECT_FALSE(window->isDirty());

    typeAt(window, 0, 0, QStringLiteral("X"));
    EXPECT_TRUE(window->isDirty());
    EXPECT_TRUE(window->isWindowModified());
    EXPECT_TRUE(editors->hasUnsavedEdits());
    EXPECT_EQ(window->editorStatusBar()->caret(), QStringLiteral("Ln 1, Col 2"));
    // The window's own Save key. Parallel tests share the display, so which window
    // is active is not ours to decide: the action behind the key is triggered.
    QSignalSpy firstSave(window, &RemoteEditorWindowController::saveFinished);
    ASSERT_TRUE(triggerShortcut(window, QKeySequence(QKeySequence::Save)));
    ASSERT_TRUE(waitUntil([&] { return !firstSave.isEmpty(); }));
    EXPECT_TRUE(firstSave.first().first().toBool());
    EXPECT_EQ(get(QStringLiteral("notes.txt")), "Xhello\n");
    EXPECT_FALSE(window->isDirty());
    EXPECT_TRUE(window->editorStatusBar()->message().startsWith(QStringLiteral("Saved ")));

    // Someone writes the file on the server: Cancel keeps both sides as they are.
    put(QStringLiteral("notes.txt"), "the server\n");
    typeAt(window, 0, 0, QStringLiteral("Y"));
    window->saveDocument();
    // Cancel writes nothing and keeps the edits, so the window stays dirty and the server keeps
    // "the server\n".
    ASSERT_TRUE(answer(window, kChangedTitle, QStringLiteral("Cancel")));
    EXPECT_EQ(window->editorStatusBar()->message(), QStringLiteral("Not saved"));
    EXPECT_TRUE(window->isDirty());
    EXPECT_EQ(get(QStringLiteral("notes.txt")), "the server\n");

    // Overwrite writes without asking again.
    QSignalSpy saved(window, &RemoteEditorWindowController::saveFinished);
    window->saveDocument();
    ASSERT_TRUE(answer(window, kChangedTitle, QStringLiteral("Overwrite")));
    ASSERT_TRUE(waitUntil([&] { return !saved.isEmpty(); }));
    EXPECT_TRUE(saved.first().first().toBool());
    // The server's text is replaced wholesale: "Y" typed over the earlier "Xhello\n" gives
    // "YXhello\n".
    EXPECT_EQ(get(QStringLiteral("notes.txt")), "YXhello\n");

    // Discard Mine and Reload shows the server's text.
    put(QStringLiteral("notes.txt"), "theirs\n");
    typeAt(window, 0, 0, QStringLiteral("Z"));
    QSignalSpy loaded(window, &RemoteEditorWindowController::loadFinished);
    window->saveDocument();
    ASSERT_TRUE(answer(window, kChangedTitle, QStringLiteral("Discard Mine and Reload")));
    ASSERT_TRUE(waitUntil([&] { return !loaded.isEmpty(); }));
    EXPECT_EQ(window->editor()->string(), QStringLiteral("theirs\n"));
    EXPECT_FALSE(window->isDirty());
}

TEST_F(RemoteEditorTest, ATouchedFileIsOfferedForReloadOncePerChange)
{
    put(QStringLiteral("notes.txt"), "one\n");
    RemoteEditorWindowController* window = openLoaded(QStringLiteral("notes.txt"));
    ASSERT_TRUE(window->isLoaded());

    // Same size, another modification time.
    ASSERT_TRUE(shell(QStringLiteral("touch -d 2001-01-01 notes.txt")));
    // The touch keeps the size ("one\n", 4 bytes) and changes only the modification time, which
    // alone counts as a change.
    window->checkServerCopy();
    QString informative;
    ASSERT_TRUE(answer(window, QStringLiteral("“notes.txt” changed on the server"), QStringLiteral("Keep My Version"),
                       &informative));
    EXPECT_EQ(informative, QStringLiteral("Reload to see the current version?"));
    // A second check of the same change must finish without a sheet; waiting on isCheckingServer
    // keeps the empty-sheet check from passing too early.
    window->checkServerCopy();
    ASSERT_TRUE(waitUntil([&] { return !window->isCheckingServer(); }));
    EXPECT_EQ(window->sheet(), nullptr) << "asked twice about one change";

    // Keeping my version does not make the next save silent.
    typeAt(window, 0, 0, QStringLiteral("mine "));
    // Keeping my version does not take the server copy as the base, so the save still stops at the
    // overwrite question.
    window->saveDocument();
    ASSERT_TRUE(answer(window, kChangedTitle, QStringLiteral("Overwrite")));
    ASSERT_TRUE(waitUntil([&] { return !window->isSaving() && !window->isDirty(); }));
    EXPECT_EQ(get(QStringLiteral("notes.txt")), "mine one\n");

    // A second change asks again; with edits the text says what Reload costs.
    put(QStringLiteral("notes.txt"), "two\n");
    typeAt(window, 0, 0, QStringLiteral("!"));
    window->checkServerCopy();
    QSignalSpy loaded(window, &RemoteEditorWindowController::loadFinished);
    ASSERT_TRUE(
        answer(window, QStringLiteral("“notes.txt” changed on the server"), QStringLiteral("Reload"), &informative));
    // With unsaved edits, the informative text warns that a reload discards them; without edits it
    // only offers the reload.
    EXPECT_EQ(informative, QStringLiteral("You have unsaved changes. Reloading will discard them."));
    ASSERT_TRUE(waitUntil([&] { return !loaded.isEmpty(); }));
    EXPECT_EQ(window->editor()->string(), QStringLiteral("two\n"));
    EXPECT_FALSE(window->isDirty());
}

// Return on a question about a changed server copy takes its default: with edits in
// the window and another version on the server, it keeps both.
TEST_F(RemoteEditorTest, ReturnOnAQuestionAboutAChangedServerCopyKeepsBothVersions)
{
    put(QStringLiteral("notes.txt"), "one\n");
    RemoteEditorWindowController* window = openLoaded(QStringLiteral("notes.txt"));
    ASSERT_TRUE(window->isLoaded());
    const QString reloadTitle = QStringLiteral("“notes.txt” changed on the server");
    // Presses Return on the visible sheet so that its default button is what gets tested; answer
    // would click a button by name instead. Returns an AssertionResult so the failure says what
    // went wrong.
    const auto pressReturn = [&](const QString& title) {
        if (!waitUntil([&] { return window->sheet() && window->sheet()->isVisible(); }, 20000))
            return ::testing::AssertionFailure() << "no sheet";
        QMessageBox* box = window->sheet();
        if (box->text() != title)
            return ::testing::AssertionFailure() << "sheet " << box->text().toStdString();
        QTest::keyClick(box, Qt::Key_Return);
        if (!waitUntil([&] { return window->sheet() == nullptr; }, 20000))
            return ::testing::AssertionFailure() << "Return left the sheet open";
        return ::testing::AssertionSuccess();
    };

    typeAt(window, 0, 0, QStringLiteral("mine "));
    put(QStringLiteral("notes.txt"), "theirs\n");
    // The window is activated: the edits are the only copy of the user's text.
    QSignalSpy loaded(window, &RemoteEditorWindowController::loadFinished);
    window->checkServerCopy();
    // With edits in the window the reload question defaults to keeping them.
    EXPECT_EQ(sheetDefaultButton(window), QStringLiteral("Keep My Version"));
    ASSERT_TRUE(pressReturn(reloadTitle));
    // isLoading false and an empty loadFinished spy together show that Return started no reload.
    EXPECT_FALSE(window->isLoading()) << "Return reloaded over the edits";
    EXPECT_TRUE(loaded.isEmpty());
    EXPECT_EQ(window->editor()->string(), QStringLiteral("mine one\n"));
    EXPECT_TRUE(window->isDirty());

    // Saving over the other version asks; Return writes nothing over it.
    QSignalSpy finished(window, &RemoteEditorWindowController::saveFinished);
    window->saveDocument();
    // The overwrite question defaults to Cancel, so Return ends the save with saveFinished(false)
    // and leaves "theirs\n" on the server.
    EXPECT_EQ(sheetDefaultButton(window), QStringLiteral("Cancel"));
    ASSERT_TRUE(pressReturn(kChangedTitle));
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }));
    EXPECT_FALSE(finished.first().first().toBool());
    EXPECT_EQ(get(QStringLiteral("notes.txt")), "theirs\n");
    EXPECT_EQ(window->editorStatusBar()->message(), QStringLiteral("Not saved"));
    EXPECT_TRUE(window->isDirty());

    // Without edits, reloading loses nothing: it stays the default.
    window->saveDocument();
    ASSERT_TRUE(answer(window, kChangedTitle, QStringLiteral("Discard Mine and Reload"))) << "not asked again";
    ASSERT_TRUE(waitUntil([&] { return !loaded.isEmpty(); }));
    // The reload answered above leaves a clean window, so the next question has no edits to lose.
    ASSERT_FALSE(window->isDirty());
    put(QStringLiteral("notes.txt"), "theirs, longer\n");
    window->checkServerCopy();
    // With no edits, the reload question's default becomes Reload.
    EXPECT_EQ(sheetDefaultButton(window), QStringLiteral("Reload"));
    ASSERT_TRUE(answer(window, reloadTitle, QStringLiteral("Reload")));
}

TEST_F(RemoteEditorTest, AChangeAskedAboutBeforeASaveIsNotAskedAboutAgain)
{
    put(QStringLiteral("notes.txt"), "one\n");
    RemoteEditorWindowController* window = openLoaded(QStringLiteral("notes.txt"));
    ASSERT_TRUE(window->isLoaded());
    const QString reloadTitle = QStringLiteral("“notes.txt” changed on the server");

    typeAt(window, 0, 0, QStringLiteral("mine "));
    put(QStringLiteral("notes.txt"), "theirs\n");
    // The save's question counts as asking about this change, so the check below stays silent.
    window->saveDocument();
    ASSERT_TRUE(answer(window, kChangedTitle, QStringLiteral("Cancel")));
    // The activation that follows the question: the change was just asked about,
    // and Reload (the reload question's default) would drop the edits.
    window->checkServerCopy();
    ASSERT_TRUE(waitUntil([&] { return !window->isCheckingServer(); }));
    EXPECT_EQ(window->sheet(), nullptr) << "asked again about the change just answered";
    EXPECT_EQ(window->editor()->string(), QStringLiteral("mine one\n"));

    // A newer change is asked about, and a save still asks before overwriting it.
    put(QStringLiteral("notes.txt"), "newer text\n");
    // Another server write is a new change and is asked about again.
    window->checkServerCopy();
    ASSERT_TRUE(answer(window, reloadTitle, QStringLiteral("Keep My Version")));
    // Keep My Version again leaves the save asking before it overwrites "newer text\n".
    window->saveDocument();
    ASSERT_TRUE(answer(window, kChangedTitle, QStringLiteral("Cancel")));
    // After that Cancel the change has been answered, so no sheet follows and the edits stay.
    window->checkServerCopy();
    ASSERT_TRUE(waitUntil([&] { return !window->isCheckingServer(); }));
    EXPECT_EQ(window->sheet(), nullptr);
    EXPECT_TRUE(window->isDirty());
    EXPECT_EQ(get(QStringLiteral("notes.txt")), "newer text\n");
}

TEST_F(RemoteEditorTest, ClosingAnEditedWindowAsks)
{
    put(QStringLiteral("notes.txt"), "text\n");
    const QPointer<RemoteEditorWindowController> window = openLoaded(QStringLiteral("notes.txt"));
    ASSERT_TRUE(window->isLoaded());
    const QString question = QStringLiteral("Save changes to “notes.txt” on the server?");

    typeAt(window, 0, 0, QStringLiteral("a"));
    // The window's own Close key asks too.
    ASSERT_TRUE(triggerShortcut(window, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W)));
    // Cancel keeps the window open and its edits counted among the tab's unsaved edits.
    ASSERT_TRUE(answer(window, question, QStringLiteral("Cancel")));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(editors->hasUnsavedEdits());

    // Save while disconnected: the error, and the window stays.
    browser->adoptClientForTesting(nullptr);
    // With no client the Save answer fails with an alert, and the window stays open and dirty.
    window->close();
    ASSERT_TRUE(answer(window, question, QStringLiteral("Save")));
    ASSERT_TRUE(answer(window, QStringLiteral("Couldn’t save “notes.txt”"), QStringLiteral("OK")));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isDirty());

    // Save connected: written, then closed.
    browser->adoptClientForTesting(newClient());
    window->close();
    ASSERT_TRUE(answer(window, question, QStringLiteral("Save")));
    // The QPointer becomes null once the window is deleted, which happens only after the write.
    ASSERT_TRUE(waitUntil([&] { return window.isNull(); }));
    EXPECT_EQ(get(QStringLiteral("notes.txt")), "atext\n");
    EXPECT_FALSE(editors->hasUnsavedEdits());

    // Don’t Save: closed, the server copy untouched, nothing unsaved left.
    const QPointer<RemoteEditorWindowController> again = openLoaded(QStringLiteral("notes.txt"));
    typeAt(again, 0, 0, QStringLiteral("b"));
    EXPECT_TRUE(editors->hasUnsavedEdits());
    again->close();
    // Don’t Save closes the window, leaves the server copy as last saved and drops the window from
    // the unsaved count.
    ASSERT_TRUE(answer(again, question, QStringLiteral("Don’t Save")));
    ASSERT_TRUE(waitUntil([&] { return again.isNull(); }));
    EXPECT_FALSE(editors->hasUnsavedEdits());
    EXPECT_EQ(get(QStringLiteral("notes.txt")), "atext\n");
}

TEST_F(RemoteEditorTest, QuittingClosesEditedWindowsWithoutAskingAgain)
{
    put(QStringLiteral("notes.txt"), "text\n");
    const QPointer<RemoteEditorWindowController> window = openLoaded(QStringLiteral("notes.txt"));
    typeAt(window, 0, 0, QStringLiteral("a"));
    ASSERT_TRUE(editors->hasUnsavedEdits());
    // No sheet is answered here: closeAllWithoutAsking destroys the edited window directly.
    editors->closeAllWithoutAsking();
    ASSERT_TRUE(waitUntil([&] { return window.isNull(); }));
    EXPECT_FALSE(editors->hasUnsavedEdits());
}

TEST_F(RemoteEditorTest, OneWindowPerBrowserAndPath)
{
    put(QStringLiteral("notes.txt"), "text\n");
    RemoteEditorWindowController* first = openLoaded(QStringLiteral("notes.txt"));
    QSignalSpy reloaded(first, &RemoteEditorWindowController::loadFinished);
    // The same browser and path returns the open window; the reloaded spy staying empty shows it
    // was only brought forward.
    EXPECT_EQ(RemoteEditorWindowController::open(remotePath(QStringLiteral("notes.txt")), browser.get(), editors),
              first);
    FileBrowserModel other(nullptr, SSHCommandBuilder{});
    other.adoptClientForTesting(newClient());
    // Each browser has a serial of its own, so the same path under another browser gets a second
    // window.
    EXPECT_NE(other.serial(), browser->serial());
    const std::shared_ptr<TabEditors> otherEditors = tabEditors();
    RemoteEditorWindowController* second = openLoaded(QStringLiteral("notes.txt"), &other, otherEditors);
    EXPECT_NE(second, first);
    // One window in each tab's editors, two in all.
    EXPECT_EQ(editors->size() + otherEditors->size(), 2);
    EXPECT_TRUE(reloaded.isEmpty());  // the first window was only brought forward
    second->close();

    // A browser that goes away (its tab closed) leaves its window; a new tab's
    // browser (maybe at the same address) never finds that window as its own.
    auto gone = std::make_unique<FileBrowserModel>(nullptr, SSHCommandBuilder{});
    gone->adoptClientForTesting(newClient());
    RemoteEditorWindowController* orphan = openLoaded(QStringLiteral("notes.txt"), gone.get(), tabEditors());
    // Destroying the browser leaves the orphan window alive; the next browser must not take it
    // over.
    gone.reset();
    auto fresh = std::make_unique<FileBrowserModel>(nullptr, SSHCommandBuilder{});
    fresh->adoptClientForTesting(newClient());
    RemoteEditorWindowController* own = openLoaded(QStringLiteral("notes.txt"), fresh.get(), tabEditors());
    EXPECT_NE(own, orphan);
    EXPECT_TRUE(own->isLoaded());
}

TEST_F(RemoteEditorTest, FailedFirstLoadsCloseTheWindowAfterTheirAlert)
{
    QByteArray binary(9000, 'a');
    // 9000 bytes of 'a' with a single NUL at offset 8191, the last byte of the first 8192, which
    // the load reports as binary.
    binary[8191] = '\0';
    put(QStringLiteral("tool.bin"), binary);
    // 17M is 17,825,792 bytes, which the alert shows in decimal megabytes as 17.8 MB.
    ASSERT_TRUE(shell(QStringLiteral("truncate -s 17M big.log")));

    struct Case {
        QString name;
        QString informativeStart;
    } cases[] = {
        {QStringLiteral("tool.bin"), QStringLiteral("This looks like a binary file. Download it instead.")},
        // The limit and the way that works, not only the size; both in one kind of unit.
        {QStringLiteral("big.log"),
         QStringLiteral("File is too large to edit (17.8 MB): the editor opens files of up to "
                        "16.8 MB. Download it instead.")},
        {QStringLiteral("missing.txt"), QStringLiteral("No such file or directory")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QPointer<RemoteEditorWindowController> window = RemoteEditorWindowController::open(
            remotePath(c.name), browser.get(), editors);
        QString informative;
        // Only the start is compared, so text the alert adds after it does not matter.
        ASSERT_TRUE(answer(window, QStringLiteral("Can’t open “%1”").arg(c.name), QStringLiteral("OK"), &informative));
        EXPECT_TRUE(informative.startsWith(c.informativeStart)) << informative.toStdString();
        // A window whose first load failed never showed a file, so it closes after its alert.
        EXPECT_TRUE(waitUntil([&] { return window.isNull(); }));
    }
}

TEST_F(RemoteEditorTest, AFailedReloadKeepsTheText)
{
    put(QStringLiteral("notes.txt"), "kept\n");
    RemoteEditorWindowController* window = openLoaded(QStringLiteral("notes.txt"));
    ASSERT_TRUE(shell(QStringLiteral("rm notes.txt")));
    // A QByteArray built with an explicit length keeps the leading NUL, so the new server copy is
    // 4 bytes and binary.
    put(QStringLiteral("notes.txt"), QByteArray("\0bin", 4));
    window->checkServerCopy();
    ASSERT_TRUE(answer(window, QStringLiteral("“notes.txt” changed on the server"), QStringLiteral("Reload")));
    ASSERT_TRUE(answer(window, QStringLiteral("Can’t open “notes.txt”"), QStringLiteral("OK")));
    // Lets any queued close run before checking that the window stayed open with its old text.
    QApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->editor()->string(), QStringLiteral("kept\n"));
}

}  // namespace

TEST_F(RemoteEditorTest, TheWindowHasFileAndEditMenusWithTheirKeys)
{
    put(QStringLiteral("notes.txt"), "hello\n");
    RemoteEditorWindowController* window = openLoaded(QStringLiteral("notes.txt"));
    ASSERT_TRUE(window->isLoaded());
    QMenuBar* bar = window->menuBar();
    QStringList titles;
    for (QAction* menu : bar->actions())
        titles << menu->text();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("File"), QStringLiteral("Edit")}));
    // Separators appear as empty strings, so their places in the menu are checked too.
    EXPECT_EQ(menuItems(bar, 0), (QStringList{u"Save\tCtrl+S"_qs, QString(), u"Close\tCtrl+W"_qs}));
    EXPECT_EQ(menuItems(bar, 1), (QStringList{u"Undo\tCtrl+Z"_qs, u"Redo\tCtrl+Shift+Z"_qs, QString(),
                                              u"Cut\tCtrl+X"_qs, u"Copy\tCtrl+C"_qs, u"Paste\tCtrl+V"_qs,
                                              u"Select All\tCtrl+A"_qs, QString(), u"Find…\tCtrl+F"_qs}));

    // Each item does what it says in the text.
    typeAt(window, 0, 0, QStringLiteral("X"));
    ASSERT_EQ(window->editor()->string(), QStringLiteral("Xhello\n"));
    menuItem(bar, 1, QStringLiteral("Undo"))->trigger();
    EXPECT_EQ(window->editor()->string(), QStringLiteral("hello\n"));
    menuItem(bar, 1, QStringLiteral("Redo"))->trigger();
    EXPECT_EQ(window->editor()->string(), QStringLiteral("Xhello\n"));
    menuItem(bar, 1, QStringLiteral("Select All"))->trigger();
    // QTextCursor::selectedText gives the line break as U+2029, the paragraph separator, not as
    // "\n".
    EXPECT_EQ(window->editor()->textView()->textCursor().selectedText(), QStringLiteral("Xhello\u2029"));
    menuItem(bar, 1, QStringLiteral("Find…"))->trigger();
    EXPECT_TRUE(window->editor()->findBar()->isVisible());
    QSignalSpy saved(window, &RemoteEditorWindowController::saveFinished);
    menuItem(bar, 0, QStringLiteral("Save"))->trigger();
    ASSERT_TRUE(waitUntil([&] { return !saved.isEmpty(); }));
    EXPECT_EQ(get(QStringLiteral("notes.txt")), "Xhello\n");

    // The menus follow the language.
    L10n::shared().overrideForThisRun(AppLanguage::russian);
    titles.clear();
    for (QAction* menu : bar->actions())
        titles << menu->text();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Файл"), QStringLiteral("Правка")}));
    // Index 0 is Undo and index 8 is Find…, counting separators, as in the English list above;
    // only the texts change, not the keys.
    EXPECT_EQ(menuItems(bar, 1).value(0), u"Отменить\tCtrl+Z"_qs);
    EXPECT_EQ(menuItems(bar, 1).value(8), u"Найти…\tCtrl+F"_qs);
    // Switched back so the steps after this one find items by their English text.
    L10n::shared().overrideForThisRun(AppLanguage::english);

    // A QPointer because Close may delete the window; either its deletion or its hiding passes.
    QPointer<RemoteEditorWindowController> closing(window);
    menuItem(bar, 0, QStringLiteral("Close"))->trigger();
    EXPECT_TRUE(waitUntil([&] { return !closing || !closing->isVisible(); }));
}
