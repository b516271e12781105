// The file browser panel with its bars and dialogs, the transfer list and the
// sidebar's files page, over browsers of the harness's sshd.

#include "tests/OVUIFiles/BrowserFixture.h"

#include "OVUI/Support/BusySpinner.h"
#include "OVUI/Support/PlainText.h"
#include "OVUI/Files/FileBrowserPanel.h"
#include "OVUI/Files/FileOutlineView.h"
#include "OVUI/Files/FilePathBar.h"
#include "OVUI/Files/FileSearchBar.h"
#include "OVUI/Files/FileTreeModel.h"
#include "OVUI/Files/FileUploadChooser.h"
#include "OVUI/Files/TransferListView.h"
#include "OVUI/Sidebar/SessionListView.h"
#include "OVUI/Model/SidebarState.h"
#include "OVUI/Sidebar/SidebarView.h"

#include "OVL10n/L10n.h"

#include <QAbstractItemView>
#include <QAction>
#include <QDir>
#include <QSignalSpy>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

// Collects the non-empty label texts of a dialog, adding " [rich]" to any label not in plain-text
// format. An exact match on a name such as "Delete “<b>x<b>”?" therefore succeeds only when that
// label shows its text literally, so the tests that look for markup-like names also check that the
// markup is not rendered.
QStringList labelTexts(QWidget* box)
{
    QStringList texts;
    for (QLabel* label : box->findChildren<QLabel*>()) {
        // Empty labels, such as an icon label, are left out so a failure message joining the texts
        // lists only words.
        if (!label->text().isEmpty())
            texts << label->text() + (label->textFormat() == Qt::PlainText ? QString() : QStringLiteral(" [rich]"));
    }
    return texts;
}

// Returns the first push button whose text equals the given text exactly, or nullptr when the
// dialog has none with that text.
QPushButton* buttonNamed(QWidget* box, const QString& text)
{
    for (QPushButton* button : box->findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

}  // namespace

// Adds one panel at a time to the browser fixture; each test shows a panel over a browser and tab
// the fixture gives it.
class FilePanelTest : public BrowserTest {
protected:
    // A second call replaces the panel: resetting the unique_ptr destroys the previous one, so a
    // reference returned earlier must not be used after the next call. The fixed 320×520 size
    // keeps the layout the same in every test.
    FileBrowserPanel& showPanel(FileBrowserModel* browser, TerminalTab* tab)
    {
        panel = std::make_unique<FileBrowserPanel>(browser, tab, editors);
        panel->resize(320, 520);
        panel->show();
        return *panel;
    }
    // The panel is destroyed before the base fixture's teardown runs, so it goes while the
    // browser, tab and editors it was built over are still in place.
    void TearDown() override
    {
        panel.reset();
        BrowserTest::TearDown();
    }

    // Holds the panel shown last; it is null until showPanel is first called.
    std::unique_ptr<FileBrowserPanel> panel;
};

// One panel after another covers the three states: no connection, a failed SFTP start, and a ready
// tree.
TEST_F(FilePanelTest, StatusPlaceholdersAndAFailureShownAsWritten)
{
    // No tab: not connected, nothing spins, nothing in the bar reacts.
    FileBrowserModel offline(nullptr, model->launcher().builder);
    FileBrowserPanel& idle = showPanel(&offline, nullptr);
    EXPECT_TRUE(idle.placeholder()->isVisible());
    EXPECT_EQ(idle.placeholderText()->text(), QStringLiteral("Not connected"));
    EXPECT_FALSE(idle.placeholderSpinner()->isVisible());
    EXPECT_FALSE(idle.pathBar()->homeButton()->isEnabled());
    EXPECT_FALSE(idle.pathBar()->pathField()->isEnabled());
    EXPECT_FALSE(idle.pathBar()->moreButton()->isEnabled());
    // The toggle is asked for on the model while it is offline; the panel must keep the bar hidden
    // although the request was made.
    offline.toggleSearch();
    EXPECT_FALSE(idle.searchBar()->isVisible()) << "no search bar until the browser is ready";
    EXPECT_FALSE(idle.transferList()->isVisible());

    // A browser whose SFTP child fails with a message that looks like markup.
    FileBrowserModel* own = openBrowser(harnessSession(QStringLiteral("panel")));
    ASSERT_TRUE(own);
    // The wrapper stands in for ssh: when the arguments contain "-s" as a separate word, the flag
    // ssh uses to ask for a subsystem such as SFTP, it exits with status 1, and otherwise it runs
    // the real ssh with the same arguments. The terminal can still connect, while the browser's
    // SFTP child fails.
    const QString wrapper = m_dir.filePath(QStringLiteral("ssh-wrapper"));
    QFile file(wrapper);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\ncase \" $* \" in *\" -s \"*) exit 1;; esac\n"
               "exec /usr/bin/ssh \"$@\"\n");
    file.close();
    // Owner read, write and execute only, so the shell script can be run as the ssh program.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    SSHCommandBuilder builder = model->launcher().builder;
    builder.sshPath = wrapper;
    // This browser shares the tab's connection but uses the wrapper, so only its SFTP start fails.
    FileBrowserModel failing(tab->connection(), builder);
    FileBrowserPanel& failed = showPanel(&failing, tab.get());
    failing.connect();
    // The failure arrives asynchronously; the checks below run only once the status has turned to
    // failed.
    ASSERT_TRUE(waitUntil([&] { return failing.status().kind == FileBrowserStatus::Kind::failed; }));
    EXPECT_TRUE(failed.failureView()->isVisible());
    // The message is shown in plain text, so whatever the failure says appears as written, markup
    // included.
    EXPECT_EQ(failed.failureMessage()->textFormat(), Qt::PlainText);
    EXPECT_EQ(failed.failureMessage()->text(), failing.status().message());
    EXPECT_TRUE(failed.retryButton()->isVisible()) << "the tab is running";

    // Ready: the tree in place, with the spinner only while loading.
    FileBrowserPanel& ready = showPanel(own, tab.get());
    EXPECT_TRUE(ready.outline()->isVisible());
    EXPECT_TRUE(ready.pathBar()->pathField()->isEnabled());
    EXPECT_EQ(ready.pathBar()->pathField()->text(), own->currentPath());
    // The spinner shows only while a folder loads, and nothing is loading here.
    EXPECT_FALSE(ready.loadingSpinner()->isVisible());
}

TEST_F(FilePanelTest, PathBarOpensTypedPathsAndFollowsTheFolder)
{
    makeRemoteFolder(QStringLiteral("a/b"));
    FileBrowserModel* browser = openBrowser(harnessSession(QStringLiteral("path")));
    ASSERT_TRUE(browser);
    FilePathBar* bar = showPanel(browser, tab.get()).pathBar();
    QLineEdit* field = bar->pathField();

    // "a/./b/.." resolves to "a": "." stays in place and ".." leaves b, so the field is expected
    // to show the server's resolved path, not the text typed.
    field->setText(remote(QStringLiteral("a/./b/..")));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(
        waitUntil([&] { return browser->currentPath() == remote(QStringLiteral("a")) && !browser->isLoading(); }));
    EXPECT_EQ(field->text(), remote(QStringLiteral("a"))) << "the resolved path comes back";

    // Typed but not submitted: replaced when the folder changes by other means.
    field->setText(QStringLiteral("/unsent"));
    QTest::mouseClick(bar->homeButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return browser->currentPath() == browser->homePath() && !browser->isLoading(); }));
    EXPECT_EQ(field->text(), browser->homePath());

    // A folder change that fails leaves the field on the folder shown: there is one
    // current folder, the one every action (an upload, a new folder) works in.
    field->setText(remote(QStringLiteral("missing")));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return browser->errorText().has_value() && !browser->isLoading(); }));
    EXPECT_EQ(browser->currentPath(), browser->homePath());
    EXPECT_EQ(field->text(), browser->homePath()) << "the path that was not reached does not stay";
    // The error also opens a dialog, which is dismissed so it does not stay over the later steps.
    ASSERT_TRUE(waitUntil([&] { return panel->errorDialog() != nullptr; }));
    panel->errorDialog()->reject();

    // "Copy Current Path" copies the browser's folder, not the field's text.
    field->setText(QStringLiteral("/typed"));
    bar->copyPathAction()->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), browser->homePath());

    // The search toggle is accented exactly while the bar is asked for.
    EXPECT_FALSE(bar->searchButton()->property("accented").toBool());
    QTest::mouseClick(bar->searchButton(), Qt::LeftButton);
    EXPECT_TRUE(browser->isSearchVisible());
    EXPECT_TRUE(bar->searchButton()->property("accented").toBool());
    EXPECT_TRUE(panel->searchBar()->isVisible());
}

// The three files ending in ".log" are spread over the root and a subfolder, so the search must
// reach into subfolders for the counter to read 1/3.
TEST_F(FilePanelTest, SearchFindsStepsAndCloses)
{
    makeRemoteFolder(QStringLiteral("logs"));
    for (const char* name : {"logs/one.log", "logs/two.log", "three.log"})
        makeRemoteFile(QString::fromLatin1(name));
    FileBrowserModel* browser = openBrowser(harnessSession(QStringLiteral("search")));
    ASSERT_TRUE(browser);
    ASSERT_TRUE(show(*browser, remoteRoot));
    FileBrowserPanel& shown = showPanel(browser, tab.get());
    // The window is activated so the search field can actually take the keyboard focus checked
    // below.
    shown.activateWindow();
    browser->toggleSearch();
    FileSearchBar* bar = shown.searchBar();
    ASSERT_TRUE(bar->isVisible());
    EXPECT_TRUE(waitUntil([&] { return bar->field()->hasFocus(); })) << "the field takes the focus";
    // The placeholder names the folder searched, here the last part of the root path.
    EXPECT_TRUE(bar->field()->placeholderText().contains(SFTPClient::name(remoteRoot)));
    // Nothing has been found yet, so there is no previous match to step to, while closing is
    // always possible.
    EXPECT_FALSE(bar->previousButton()->isEnabled());
    EXPECT_TRUE(bar->closeButton()->isEnabled());

    QTest::keyClicks(bar->field(), QStringLiteral(".log"));
    QTest::keyClick(bar->field(), Qt::Key_Return);
    // A search runs asynchronously: the counter is read only after it has ended and a current
    // match exists.
    ASSERT_TRUE(waitUntil([&] { return !browser->isSearching() && browser->searchIndex().has_value(); }));
    EXPECT_EQ(bar->counter()->text(), QStringLiteral("1/3"));
    EXPECT_TRUE(bar->nextButton()->isEnabled());
    // The match is revealed in the tree.
    ASSERT_TRUE(waitUntil([&] {
        const QList<FileNode::Ptr> selected = shown.outline()->selectedNodes();
        // The first match is selected in the tree as the only selection, which shows it was
        // revealed there.
        return selected.size() == 1 && selected.first()->path() == browser->searchResults().first();
    }));
    // Return on an unchanged query steps to the next match instead of searching again: 1/3 becomes
    // 2/3.
    QTest::keyClick(bar->field(), Qt::Key_Return);  // the same query steps on
    EXPECT_EQ(bar->counter()->text(), QStringLiteral("2/3"));
    // Shift+Return steps back even when the key is pressed in the tree and not in the search
    // field: 2/3 becomes 1/3.
    QTest::keyClick(shown.outline(), Qt::Key_Return, Qt::ShiftModifier);  // back, from another control
    EXPECT_EQ(bar->counter()->text(), QStringLiteral("1/3"));
    // From the first match, previous wraps to the last: 1/3 becomes 3/3.
    QTest::mouseClick(bar->previousButton(), Qt::LeftButton);
    EXPECT_EQ(bar->counter()->text(), QStringLiteral("3/3")) << "wraps around";

    // Escape in the field hides the bar and clears the browser's request for it.
    QTest::keyClick(bar->field(), Qt::Key_Escape);
    EXPECT_FALSE(browser->isSearchVisible());
    EXPECT_FALSE(bar->isVisible());
    // Reopened, the bar keeps the last query, but its counter stays hidden until the query is run
    // again.
    browser->toggleSearch();
    EXPECT_EQ(bar->field()->text(), QStringLiteral(".log"));
    EXPECT_FALSE(bar->counter()->isVisible());

    bar->field()->setText(QStringLiteral("nothing-here-at-all"));
    // The field's text is set by code, not typed, so the browser is given the same query before
    // Return runs it.
    browser->setSearchText(bar->field()->text());
    QTest::keyClick(bar->field(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return browser->searchMessage().has_value(); }));
    EXPECT_EQ(bar->messageLabel()->text(), QStringLiteral("No matches"));
    EXPECT_FALSE(bar->counter()->isVisible());
    EXPECT_FALSE(bar->nextButton()->isEnabled());
}

TEST_F(FilePanelTest, CreateRenameAndDeleteThroughTheDialogsWithNamesAsTyped)
{
    // A remote name that reads as HTML checks that every dialog shows names literally and never
    // renders them.
    makeRemoteFile(QStringLiteral("<img src=x>"), "img");
    FileBrowserModel* browser = openBrowser(harnessSession(QStringLiteral("dialogs")));
    ASSERT_TRUE(browser);
    ASSERT_TRUE(show(*browser, remoteRoot));
    FileBrowserPanel& shown = showPanel(browser, tab.get());

    // New folder: the name dialog, "OK" creates it.
    shown.pathBar()->newFolderAction()->trigger();
    ASSERT_TRUE(shown.nameDialog());
    EXPECT_EQ(shown.nameDialog()->windowTitle(), QStringLiteral("New Folder"));
    // A folder name shaped like markup is typed, to be created on the server exactly as written.
    shown.nameDialog()->field()->setText(QStringLiteral("<b>x<b>"));
    QTest::mouseClick(shown.nameDialog()->okButton(), Qt::LeftButton);
    // Pressing OK is expected to clear the browser's name request at the same time as the dialog
    // closes.
    EXPECT_FALSE(browser->nameRequest()) << "closing the dialog clears the request";
    ASSERT_TRUE(waitUntil([&] { return remoteExists(QStringLiteral("<b>x<b>")); }));

    // New file: typing replaces "untitled", the extension stays, as in a rename.
    shown.pathBar()->newFileAction()->trigger();
    ASSERT_TRUE(shown.nameDialog());
    // The proposed new file name is "untitled.txt"; only "untitled" is selected, so typing keeps
    // ".txt".
    EXPECT_EQ(shown.nameDialog()->field()->selectedText(), QStringLiteral("untitled"));
    QTest::mouseClick(shown.nameDialog()->cancelButton(), Qt::LeftButton);
    // New folder: all of the name.
    shown.pathBar()->newFolderAction()->trigger();
    ASSERT_TRUE(shown.nameDialog());
    // For a new folder the selection covers the whole proposed name, since a folder has no
    // extension to keep.
    EXPECT_EQ(shown.nameDialog()->field()->selectedText(), shown.nameDialog()->field()->text());
    QTest::mouseClick(shown.nameDialog()->cancelButton(), Qt::LeftButton);

    // Upload… in the "…" menu picks files for the folder shown.
    shown.pathBar()->uploadAction()->trigger();
    // The chooser is found under the panel's window, where the panel creates it.
    auto* chooser = shown.window()->findChild<FileUploadChooser*>();
    ASSERT_TRUE(chooser);
    // L fills "%@" with the remote root, so the title names the folder the files will go to.
    EXPECT_EQ(chooser->windowTitle(), L(QStringLiteral("Upload to %@"), remoteRoot));
    chooser->reject();

    // Rename, cancelled: nothing changes.
    const qint64 generation = browser->generation();
    ASSERT_TRUE(waitUntil([&] { return browser->generation() > generation - 1 && !browser->isLoading(); }));
    // The rename request is built from the tree row's own file info, so the dialog proposes the
    // existing name.
    browser->requestRename(row(*browser, QStringLiteral("<img src=x>"))->info());
    ASSERT_TRUE(shown.nameDialog());
    EXPECT_EQ(shown.nameDialog()->field()->text(), QStringLiteral("<img src=x>"));
    QTest::mouseClick(shown.nameDialog()->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(browser->nameRequest());
    EXPECT_TRUE(remoteExists(QStringLiteral("<img src=x>")));

    // Delete: the confirmation names the entry as typed; "Cancel" keeps it.
    ASSERT_TRUE(waitUntil([&] {
        for (const FileNode::Ptr& node : browser->rootNodes())
            if (node->name() == QStringLiteral("<b>x<b>"))
                return !browser->isLoading();
        return false;
    }));
    browser->requestDelete({row(*browser, QStringLiteral("<b>x<b>"))->info()});
    QMessageBox* box = shown.deleteDialog();
    ASSERT_TRUE(box);
    EXPECT_TRUE(labelTexts(box).contains(QStringLiteral("Delete “<b>x<b>”?")))
        << labelTexts(box).join('|').toStdString();
    // The title is checked separately, so the question does not fall back to the application's
    // name as its window title.
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Delete “<b>x<b>”?")) << "its own title, not the application's";
    EXPECT_TRUE(
        labelTexts(box).contains(QStringLiteral("Folders are deleted with everything inside. This can’t be undone.")));
    QTest::mouseClick(buttonNamed(box, QStringLiteral("Cancel")), Qt::LeftButton);
    EXPECT_FALSE(browser->deleteRequest());
    EXPECT_TRUE(remoteExists(QStringLiteral("<b>x<b>")));

    // With two entries the question counts them, "Delete 2 items?", and does not name them.
    browser->requestDelete(
        {row(*browser, QStringLiteral("<b>x<b>"))->info(), row(*browser, QStringLiteral("<img src=x>"))->info()});
    box = shown.deleteDialog();
    ASSERT_TRUE(box);
    EXPECT_TRUE(labelTexts(box).contains(QStringLiteral("Delete 2 items?")));
    QTest::mouseClick(buttonNamed(box, QStringLiteral("Delete")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil(
        [&] { return !remoteExists(QStringLiteral("<b>x<b>")) && !remoteExists(QStringLiteral("<img src=x>")); }));

    // A failed operation reports the server's words as they came.
    browser->setErrorText(QStringLiteral("<b>denied</b>"));
    ASSERT_TRUE(shown.errorDialog());
    EXPECT_TRUE(labelTexts(shown.errorDialog()).contains(QStringLiteral("<b>denied</b>")));
    EXPECT_TRUE(labelTexts(shown.errorDialog()).contains(QStringLiteral("File Operation Failed")));
    QTest::mouseClick(buttonNamed(shown.errorDialog(), QStringLiteral("OK")), Qt::LeftButton);
    // Pressing OK clears the browser's error text as well as closing the dialog.
    EXPECT_FALSE(browser->errorText());
}

TEST_F(FilePanelTest, UploadsAskBeforeReplacingAndTheTransferListFollowsTheQueue)
{
    makeRemoteFile(QStringLiteral("same.txt"), "old");
    FileBrowserModel* browser = openBrowser(harnessSession(QStringLiteral("uploads")));
    ASSERT_TRUE(browser);
    ASSERT_TRUE(show(*browser, remoteRoot));
    FileBrowserPanel& shown = showPanel(browser, tab.get());
    // With no transfer yet the list stays hidden.
    EXPECT_FALSE(shown.transferList()->isVisible());

    // A local "same.txt" with new content is uploaded over the remote file made with "old", so the
    // upload must first ask before replacing it.
    const QString same = local.filePath(QStringLiteral("same.txt"));
    QFile file(same);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("new");
    file.close();
    browser->upload({same});
    ASSERT_TRUE(waitUntil([&] { return bool(shown.overwriteDialog()); }));
    EXPECT_TRUE(labelTexts(shown.overwriteDialog()).contains(QStringLiteral("Replace “same.txt”?")));
    EXPECT_EQ(shown.overwriteDialog()->windowTitle(), QStringLiteral("Replace “same.txt”?"));
    // The click goes through the dialog's window, as a user's does: only once it is
    // on screen does it land on the button.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown.overwriteDialog(), 30000));
    QTest::mouseClick(buttonNamed(shown.overwriteDialog(), QStringLiteral("Replace")), Qt::LeftButton);
    EXPECT_FALSE(browser->overwriteRequest());
    ASSERT_TRUE(shown.transferList()->isVisible()) << "the first transfer brings the list";
    ASSERT_TRUE(waitUntil([&] { return !browser->transfers().hasActive(); }));
    QFile uploaded(remote(QStringLiteral("same.txt")));
    ASSERT_TRUE(uploaded.open(QIODevice::ReadOnly));
    EXPECT_EQ(uploaded.readAll(), QByteArray("new"));

    // A download onto a name in use here is saved under a free one, and its row
    // names the file it writes, from the start to "Done".
    browser->download({row(*browser, QStringLiteral("same.txt"))->info()}, local.path());
    // The download just queued is the queue's last item; the matching row is found by comparing
    // items, not by its position in the list.
    const TransferQueue::Item downloaded = browser->transfers().items().last();
    TransferRow* downloadedRow = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (TransferRow* shownRow : shown.transferList()->rows())
            if (shownRow->item() == downloaded)
                downloadedRow = shownRow;
        return downloadedRow != nullptr;
    }));
    EXPECT_EQ(downloadedRow->nameLabel()->text().toStdString(), "same 2.txt");
    // Only once every transfer has ended are the final state and the saved bytes checked.
    ASSERT_TRUE(waitUntil([&] { return !browser->transfers().hasActive(); }));
    EXPECT_EQ(downloaded->state(), TransferItem::State::finished()) << downloaded->state().message().toStdString();
    QFile saved(local.filePath(QStringLiteral("same 2.txt")));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("new"));

    // A download that fails: red, with its message, a remove button and "Clear".
    SFTPFileInfo missing = row(*browser, QStringLiteral("same.txt"))->info();
    missing.path = remote(QStringLiteral("gone.txt"));
    missing.name = QStringLiteral("gone.txt");
    browser->download({missing}, local.path());
    ASSERT_TRUE(waitUntil([&] { return !browser->transfers().hasActive(); }));
    TransferListView* list = shown.transferList();
    // Rows are added after the queue changes, so the list is waited on until it has one row per
    // item.
    ASSERT_TRUE(waitUntil([&] { return list->rows().size() == browser->transfers().items().size(); }));
    TransferRow* failedRow = list->rows().last();
    EXPECT_EQ(failedRow->item()->state().kind, TransferItem::State::Kind::failed);
    EXPECT_FALSE(failedRow->detailLabel()->text().isEmpty());
    // The failure message is in plain text and shows instead of a progress bar.
    EXPECT_EQ(failedRow->detailLabel()->textFormat(), Qt::PlainText);
    EXPECT_FALSE(failedRow->progressBar()->isVisible());
    EXPECT_TRUE(list->clearButton()->isVisible());
    // Clear removes the ended rows; with none left, the whole transfer list hides.
    QTest::mouseClick(list->clearButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !shown.transferList()->isVisible(); }));
}

TEST_F(FilePanelTest, TransferRowsTellStateSizeAndProgress)
{
    // A queue over a local sftp-server; each work reports its bytes and waits.
    std::shared_ptr<SFTPClient> client = SFTPClient::connect(QStringLiteral("/usr/lib/openssh/sftp-server"), {});
    TransferQueue queue;
    queue.setClientProvider([client] { return client; });
    std::atomic<bool> release{false};
    // Builds work that reports the given byte count once, then polls every 5 ms until the test
    // sets release or the item is cancelled. Each row's figures stay fixed while they are read.
    auto work = [&release](uint64_t bytes) {
        return [&release, bytes](SFTPClient&, const SFTPProgress& progress, const CancellationToken& cancel) {
            progress(bytes);
            while (!release && !cancel.isCancelled())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
    };
    // Total 2000 bytes with 500 reported: the detail reads "500 bytes of 2.0 kB", and the bar,
    // scaled to 1000 steps, stands at 500 / 2000 × 1000 = 250. The long name with markup must be
    // cut in its middle and shown in plain text.
    auto known = std::make_shared<TransferItem>(QStringLiteral("<b>a very long name that is cut in its middle</b>.bin"),
                                                TransferItem::Direction::upload, 2000, work(500));
    // No total is known, so the row says "Preparing…" with the bytes so far and an indeterminate
    // bar whose maximum is 0.
    auto open = std::make_shared<TransferItem>(QStringLiteral("open"), TransferItem::Direction::download, std::nullopt,
                                               work(700));
    auto waiting = std::make_shared<TransferItem>(QStringLiteral("third"), TransferItem::Direction::download, 10,
                                                  work(1));
    auto folder = std::make_shared<TransferItem>(QStringLiteral("tree"), TransferItem::Direction::upload, 11, work(1));
    // A counted folder of 3 files and 11 bytes; while it waits, its row reads "Waiting… 3 files,
    // 11 bytes".
    folder->setFileCount(3);
    TransferListView list(&queue);
    list.resize(260, 400);
    list.show();
    queue.enqueue(known);
    queue.enqueue(open);
    queue.enqueue(waiting);
    queue.enqueue(folder);
    // Only the first two items run at once, so once both have reported their bytes the other two
    // are still waiting.
    ASSERT_TRUE(waitUntil([&] { return known->doneBytes() == 500 && open->doneBytes() == 700; }));
    ASSERT_EQ(list.rows().size(), 4);
    TransferRow* first = list.rows().at(0);
    TransferRow* second = list.rows().at(1);
    TransferRow* third = list.rows().at(2);
    EXPECT_EQ(first->detailLabel()->text(), QStringLiteral("500 bytes of 2.0 kB"));
    EXPECT_EQ(first->progressBar()->maximum(), 1000);
    EXPECT_EQ(first->progressBar()->value(), 250);
    EXPECT_EQ(first->nameLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(first->nameLabel()->text().startsWith(QStringLiteral("<b>")));
    EXPECT_TRUE(first->nameLabel()->text().contains(QStringLiteral("…"))) << "cut in the middle";
    EXPECT_EQ(second->detailLabel()->text(), QStringLiteral("Preparing… 700 bytes"));
    EXPECT_EQ(second->progressBar()->maximum(), 0) << "indeterminate";
    EXPECT_EQ(third->detailLabel()->text(), QStringLiteral("Waiting…")) << "two run at a time";
    EXPECT_EQ(list.rows().at(3)->detailLabel()->text(), QStringLiteral("Waiting… 3 files, 11 bytes"))
        << "a counted folder says what it holds before it starts";
    EXPECT_FALSE(list.clearButton()->isVisible());

    // Cancelling the waiting one ends it at once; it stays with its remove button.
    QTest::mouseClick(third->button(), Qt::LeftButton);
    EXPECT_EQ(third->detailLabel()->text(), QStringLiteral("Cancelled"));
    EXPECT_FALSE(third->progressBar()->isVisible());
    EXPECT_TRUE(list.clearButton()->isVisible());

    // The row first shows the total, then the last count the work reported once the
    // final progress post lands, which may be after the queue has gone idle.
    release = true;
    const QString done = QStringLiteral("Done — 500 bytes");
    EXPECT_TRUE(waitUntil([&] { return !queue.hasActive() && first->detailLabel()->text() == done; }))
        << first->detailLabel()->text().toStdString();
    QTest::mouseClick(list.clearButton(), Qt::LeftButton);
    EXPECT_TRUE(queue.items().isEmpty());

    // Many rows: the list stops growing at its limit and scrolls.
    for (int i = 0; i < 12; ++i)
        queue.enqueue(
            std::make_shared<TransferItem>(QStringLiteral("row"), TransferItem::Direction::upload, 1, work(1)));
    queue.cancelAll();
    ASSERT_TRUE(waitUntil([&] { return !queue.hasActive(); }));
    EXPECT_EQ(list.scrollArea()->height(), TransferListView::maximumListHeight);
    client->close();
}

// The item's work stands in for an in-place upload and talks to the row only through the control
// the transfer provides.
TEST_F(FilePanelTest, ATransferKeepingACopyOfTheOriginalSaysWhereAndAsksBeforeGoingOnWithout)
{
    // The work stands for an upload over a file it must write where it stands: it
    // tells where the copy goes and waits for it until told not to.
    std::shared_ptr<SFTPClient> client = SFTPClient::connect(QStringLiteral("/usr/lib/openssh/sftp-server"), {});
    TransferQueue queue;
    queue.setClientProvider([client] { return client; });
    const QString copy = QStringLiteral("/srv/.big.bin.orv-copy-1");
    auto work = [copy](SFTPClient&, const SFTPProgress&, const CancellationToken& cancel) {
        // The control belongs to the transfer running on this thread; without one the work fails
        // with a message, which would show up as a failed item.
        const std::shared_ptr<SFTPFileUpdate::InPlaceControl> control = SFTPFileUpdate::InPlaceScope::current();
        if (!control)
            throw OVError(QStringLiteral("no control"));
        // Naming the copy makes the row show where it goes; the loop then waits until skipCopy is
        // set or the item is cancelled, and an empty name clears the message.
        control->keepingCopy(copy);
        while (!control->skipCopy && !cancel.isCancelled())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        control->keepingCopy(QString());
    };
    auto item = std::make_shared<TransferItem>(QStringLiteral("big.bin"), TransferItem::Direction::upload, 10, work);
    TransferListView list(&queue);
    list.resize(300, 300);
    list.show();
    queue.enqueue(item);
    ASSERT_EQ(list.rows().size(), 1);
    TransferRow* row = list.rows().first();
    const QString keeping = L(QStringLiteral("Keeping a copy of the original in “%@”…"), copy);
    ASSERT_TRUE(waitUntil([&] { return row->detailLabel()->text() == keeping; }))
        << row->detailLabel()->text().toStdString();
    EXPECT_TRUE(row->skipCopyButton()->isVisible());

    // The default answer keeps waiting; only the explicit one goes on without it.
    for (const QString& answer : {QStringLiteral("Keep Waiting"), QStringLiteral("Write Without Copy")}) {
        QTest::mouseClick(row->skipCopyButton(), Qt::LeftButton);
        QMessageBox* box = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            box = list.findChild<QMessageBox*>(QStringLiteral("transfer-skip-copy"));
            return box && box->isVisible();
        }));
        EXPECT_EQ(box->text(), QStringLiteral("Write “big.bin” without a copy of the original?"));
        EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Keep Waiting"));
        for (QAbstractButton* button : box->buttons())
            if (button->text() == answer)
                button->click();
        EXPECT_TRUE(waitUntil([&] { return !list.findChild<QMessageBox*>(QStringLiteral("transfer-skip-copy")); }));
        if (answer == QLatin1String("Keep Waiting")) {
            // A short wait gives a wrongly set flag time to end the work, before checking that the
            // item is still running.
            QTest::qWait(50);
            EXPECT_FALSE(item->inPlaceControl()->skipCopy);
            EXPECT_TRUE(item->isActive());
        }
    }
    // After the second answer the work leaves its loop and the item ends as finished, with the
    // skip button hidden again.
    ASSERT_TRUE(waitUntil([&] { return !queue.hasActive(); }));
    EXPECT_EQ(item->state(), TransferItem::State::finished());
    EXPECT_FALSE(row->skipCopyButton()->isVisible());
    client->close();
}

TEST_F(FilePanelTest, ATransferRowShowsItsWholeMessage)
{
    std::shared_ptr<SFTPClient> client = SFTPClient::connect(QStringLiteral("/usr/lib/openssh/sftp-server"), {});
    TransferQueue queue;
    queue.setClientProvider([client] { return client; });
    // Builds work that throws at once with the given message, so each item fails and its row shows
    // that text.
    const auto failing = [](QString message) {
        return [message](SFTPClient&, const SFTPProgress&, const CancellationToken&) { throw OVError(message); };
    };
    // A wrapped sentence of several lines, and a list of names, one a line, longer
    // than the list itself.
    QStringList names;
    for (int i = 0; i < 12; ++i)
        names << QStringLiteral("/home/user/projects/folder/unreadable-%1.txt: Permission denied").arg(i);
    const QString sentence = QStringLiteral(
        "“report.pdf” may be incomplete: the write over it stopped. A whole copy of "
        "the original is kept beside it on the server as "
        "“/srv/data/.report.pdf.orv-copy-3k2j4h5g6f7d”.");
    // Thirteen lines of one entry each, more than the list can show without scrolling.
    const QString list = QStringLiteral("Not sent, as they could not be read here:\n") + names.join('\n');
    TransferListView view(&queue);
    view.resize(260, 400);
    view.show();
    for (const QString& message : {sentence, list})
        queue.enqueue(std::make_shared<TransferItem>(QStringLiteral("report.pdf"), TransferItem::Direction::upload, 10,
                                                     failing(message)));
    ASSERT_TRUE(waitUntil([&] { return !queue.hasActive(); }));
    // The failures arrive from the transfer threads, and wrapped labels take more
    // than one round of layout to reach their height, and the list its own: wait
    // until both rows and the list have theirs.
    EXPECT_TRUE(waitUntil([&] {
        const QList<TransferRow*> rows = view.rows();
        return rows.size() == 2 && view.scrollArea()->height() == TransferListView::maximumListHeight
               && std::all_of(rows.begin(), rows.end(), [](TransferRow* row) {
                      QLabel* label = row->detailLabel();
                      return !label->text().isEmpty() && label->height() >= label->heightForWidth(label->width());
                  });
    }));
    ASSERT_EQ(view.rows().size(), 2);
    for (TransferRow* row : view.rows()) {
        QLabel* label = row->detailLabel();
        SCOPED_TRACE(label->text().left(40).toStdString());
        // The tooltip is the one PlainText builds from the label's text, so the whole message can
        // be read there too.
        EXPECT_EQ(label->toolTip(), PlainText::toolTip(label->text()));
        // Every line of it has room, from the top.
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        // More than three lines' height shows that the text actually wraps, so the height check
        // above is not trivially met.
        EXPECT_GT(label->heightForWidth(label->width()), 3 * label->fontMetrics().lineSpacing());
        EXPECT_TRUE(label->alignment() & Qt::AlignTop);
    }
    EXPECT_EQ(view.rows().at(0)->detailLabel()->text(), sentence);
    EXPECT_EQ(view.rows().at(1)->detailLabel()->text(), list);
    // The list stops at its height and scrolls to the end of the longest message.
    EXPECT_EQ(view.scrollArea()->height(), TransferListView::maximumListHeight);
    QScrollBar* scroll = view.scrollArea()->verticalScrollBar();
    // Scrolled to its end, the last label's bottom must lie within the viewport, with 8 pixels of
    // room for the list's margin.
    scroll->setValue(scroll->maximum());
    QLabel* last = view.rows().at(1)->detailLabel();
    const QPoint bottom = last->mapTo(view.scrollArea()->viewport(), QPoint(0, last->height()));
    EXPECT_LE(bottom.y(), view.scrollArea()->viewport()->height() + 8);
    client->close();
}

// The list is as tall as its rows until it reaches its limit, and scrolls exactly
// as far as its rows go: never a scroll bar for rows that fit, never blank space
// below the last row, whatever the width makes of a wrapped message.
TEST_F(FilePanelTest, TheTransferListIsAsTallAsItsRowsAndScrollsNoFurther)
{
    std::shared_ptr<SFTPClient> client = SFTPClient::connect(QStringLiteral("/usr/lib/openssh/sftp-server"), {});
    const struct {
        const char* what;
        QString message;
        // fits tells which checks apply: the rows fit under the limit with no scroll bar, or the
        // list is at its limit and scrolls exactly to the last row.
        bool fits;  // under the list's limit at every width below
    } cases[] = {
        {"a three-line failure",
         QStringLiteral("Permission denied: the server refused to write “/srv/www/html/index.html” in a folder "
                        "that belongs to another account on the server"),
         true},
        {"a long failure",
         QStringLiteral("Not sent, as they could not be read here:\n")
             + QStringList(12, QStringLiteral("/home/user/projects/unreadable.txt: Permission denied")).join(u'\n'),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own queue and view, so rows from one case never count in the other;
        // the client is shared.
        TransferQueue queue;
        queue.setClientProvider([client] { return client; });
        const QString message = c.message;
        queue.enqueue(std::make_shared<TransferItem>(
            QStringLiteral("index.html"), TransferItem::Direction::upload, 10,
            [message](SFTPClient&, const SFTPProgress&, const CancellationToken&) { throw OVError(message); }));
        TransferListView view(&queue);
        view.resize(300, 400);
        view.show();
        ASSERT_TRUE(waitUntil([&] { return !queue.hasActive() && view.rows().size() == 1; }));
        QScrollArea* scroll = view.scrollArea();
        QScrollBar* bar = scroll->verticalScrollBar();
        TransferRow* row = view.rows().constFirst();
        QLabel* label = row->detailLabel();
        // The widths narrow, widen and return to 300, so both a growing and a shrinking wrap must
        // settle on the right height.
        for (const int width : {300, 240, 420, 300}) {
            SCOPED_TRACE(width);
            view.resize(width, 400);
            // The rows' height: the last row's bottom and the list's bottom margin.
            const auto rowsHeight = [&] { return row->mapTo(scroll->widget(), QPoint(0, row->height())).y() + 8; };
            const auto settled = [&] {
                return label->height() >= label->heightForWidth(label->width())
                       && (c.fits ? scroll->height() == rowsHeight() && bar->maximum() == 0
                                  : scroll->height() == TransferListView::maximumListHeight
                                        && bar->maximum() == rowsHeight() - scroll->viewport()->height());
            };
            // The result is not asserted: if the layout never settles within 3 seconds, the checks
            // below report what is wrong.
            waitUntil(settled, 3000);
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "lines are cut off";
            if (c.fits) {
                // At 300 pixels or less the message wraps to at least three lines, which the case
                // needs to test wrapping at all.
                if (width <= 300) {
                    EXPECT_GE(label->height(), 3 * label->fontMetrics().lineSpacing()) << "not the case meant";
                }
                EXPECT_EQ(scroll->height(), rowsHeight());
                EXPECT_EQ(bar->maximum(), 0) << "a scroll bar for rows that fit";
                EXPECT_FALSE(bar->isVisible());
            } else {
                EXPECT_EQ(scroll->height(), TransferListView::maximumListHeight);
                // Scrolled to its end, the last row ends where the list does.
                bar->setValue(bar->maximum());
                // The scroll range must equal the rows' height less the viewport's, so scrolling
                // stops with no blank space below.
                EXPECT_EQ(bar->maximum(), rowsHeight() - scroll->viewport()->height()) << "scrolls into blank space";
                const int bottom = label->mapTo(scroll->viewport(), QPoint(0, label->height())).y();
                // At the end of scrolling exactly the 8-pixel margin is left under the last label.
                EXPECT_EQ(scroll->viewport()->height() - bottom, 8);
            }
        }
    }
    client->close();
}

TEST_F(FilePanelTest, AReplaceOfAFileThatCannotBeReadAsksBeforeGoingOnWithoutACopy)
{
    // The work stands for an upload over a file that may be written but not read,
    // or over one whose copy's record this computer cannot keep: it says why and
    // waits for the user's answer.
    std::shared_ptr<SFTPClient> client = SFTPClient::connect(QStringLiteral("/usr/lib/openssh/sftp-server"), {});
    TransferQueue queue;
    queue.setClientProvider([client] { return client; });
    // recordOnly picks which of the two questions the work raises; why, title and goOn hold the
    // wording the row and dialog must show.
    struct Kind {
        bool recordOnly;
        QString why;
        QString title;
        QString goOn;
    };
    const Kind kinds[] = {
        {false,
         QStringLiteral("“big.bin” can be written but not read on the server, so no copy of its original can be "
                        "kept."),
         QStringLiteral("Replace “big.bin” without a copy?"), QStringLiteral("Replace Without Copy")},
        {true,
         QStringLiteral("No record of the write over “big.bin” can be kept on this computer (No space left on "
                        "device: /home/user/.local/share/Orvalis/kept-copies/records), so if the write stopped "
                        "there, nothing would tell of the file or of the copy of its original later."),
         QStringLiteral("Replace “big.bin” without a record?"), QStringLiteral("Replace Without Record")},
    };
    TransferListView list(&queue);
    list.resize(300, 300);
    list.show();
    for (const Kind& kind : kinds) {
        // The work tells the control why no copy or no record can be kept, waits for the user's
        // choice, then clears the message.
        auto work = [kind](SFTPClient&, const SFTPProgress&, const CancellationToken& cancel) {
            const std::shared_ptr<SFTPFileUpdate::InPlaceControl> control = SFTPFileUpdate::InPlaceScope::current();
            if (!control)
                throw OVError(QStringLiteral("no control"));
            // tell is bound to one of the control's two callbacks, chosen by kind, so a single
            // body covers both questions.
            const auto& tell = kind.recordOnly ? control->noRecordPossible : control->noCopyPossible;
            tell(fixedWording(kind.why));
            // The wait returns whether the user chose to go on; the cancellation token also ends
            // it.
            const bool chosen = kind.recordOnly ? control->waitForWithoutRecord(cancel)
                                                : control->waitForWithoutCopy(cancel);
            tell(nullptr);
            // Refusing throws CancelledError, which the item is expected to end in as cancelled,
            // not failed.
            if (!chosen)
                throw CancelledError();
        };
        // Each kind is answered twice, first with Cancel and then by going on, with a new item
        // each time, so four rows accumulate in the list.
        for (const QString& answer : {QStringLiteral("Cancel"), kind.goOn}) {
            SCOPED_TRACE(answer.toStdString());
            auto item = std::make_shared<TransferItem>(QStringLiteral("big.bin"), TransferItem::Direction::upload, 10,
                                                       work);
            queue.enqueue(item);
            // The row for the item just queued is the list's last, and it exists as soon as the
            // item is enqueued.
            TransferRow* row = list.rows().last();
            // Asked at once, without a click; the answer that loses nothing is the default.
            QMessageBox* box = nullptr;
            ASSERT_TRUE(waitUntil([&] {
                box = row->findChild<QMessageBox*>(QStringLiteral("transfer-no-copy"));
                return box && box->isVisible();
            }));
            EXPECT_EQ(box->text(), kind.title);
            EXPECT_TRUE(box->informativeText().startsWith(kind.why)) << box->informativeText().toStdString();
            // Cancel is the default answer, so pressing Enter loses nothing.
            EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Cancel"));
            EXPECT_EQ(row->detailLabel()->text(), kind.why);
            EXPECT_TRUE(row->skipCopyButton()->isVisible());
            // The row's own button repeats the go-on answer, with "…" because it opens the
            // question again.
            EXPECT_EQ(row->skipCopyButton()->text(), kind.goOn + QStringLiteral("…"));
            for (QAbstractButton* button : box->buttons())
                if (button->text() == answer)
                    button->click();
            ASSERT_TRUE(waitUntil([&] { return !item->isActive(); }));
            // Cancel ends the item as cancelled; the go-on answer lets the work return normally,
            // so it ends as finished.
            EXPECT_EQ(item->state(), answer == QLatin1String("Cancel") ? TransferItem::State::cancelled()
                                                                       : TransferItem::State::finished());
            // A Cancel shows at once, before its work has wound down; the question goes.
            EXPECT_TRUE(waitUntil([&] { return !row->findChild<QMessageBox*>(QStringLiteral("transfer-no-copy")); }));
            ASSERT_TRUE(waitUntil([&] { return !queue.hasActive(); }));
        }
    }
    client->close();
}

// The offer to put back an original a stopped write kept: Put Back is the default
// while the file is as the write (or a put back) left it, Keep once another program
// wrote it since, and the answer that keeps both whenever that is unclear or a link
// stands in the file's place.
TEST_F(FilePanelTest, TheOfferOfAKeptCopyDefaultsToKeepingAFileWrittenSince)
{
    FileBrowserModel* browser = openBrowser(harnessSession(QStringLiteral("kept")));
    ASSERT_TRUE(browser);
    ASSERT_TRUE(show(*browser, remoteRoot));
    FileBrowserPanel& shown = showPanel(browser, tab.get());
    using Found = SFTPStoppedWrites::Found;
    // Each case sets what the check found on the server and lists the title, a phrase in the text,
    // the default button, what the default does and every button offered.
    struct Case {
        const char* what;
        Found found;
        std::optional<QString> linkTarget;
        QString title;
        QString saying;  // in the text
        QString byDefault;
        QString answered;     // by the default
        QStringList offered;  // every button, sorted
    };
    const QString putBack = QStringLiteral("Put Back");
    const QString notNow = QStringLiteral("Not Now");
    // Seven cases; where the default is "Not Now" or "Cancel", neither callback runs and answered
    // stays empty.
    const Case cases[] = {
        {"as the write left it",
         Found::asLeft,
         std::nullopt,
         QStringLiteral("Put back the original of “data.bin”?"),
         QStringLiteral("may be incomplete"),
         putBack,
         QStringLiteral("put back"),
         {notNow, putBack}},
        {"written since",
         Found::changed,
         std::nullopt,
         QStringLiteral("Keep “data.bin” as it is now?"),
         QStringLiteral("changed on the server since"),
         QStringLiteral("Keep"),
         QStringLiteral("kept"),
         {QStringLiteral("Keep"), notNow, putBack}},
        {"a put back that stopped",
         Found::putBackAsLeft,
         std::nullopt,
         QStringLiteral("Putting back the original of “data.bin” was interrupted"),
         QStringLiteral("may be neither version"),
         putBack,
         QStringLiteral("put back"),
         {notNow, putBack}},
        // Keep would remove what may be the only whole version: not offered.
        {"cannot tell",
         Found::unclear,
         std::nullopt,
         QStringLiteral("Put back the original of “data.bin”?"),
         QStringLiteral("cannot tell"),
         notNow,
         QString(),
         {notNow, putBack}},
        // A copy changed since it was kept is neither put back nor removed.
        {"a copy changed since it was kept",
         Found::copyDamaged,
         std::nullopt,
         QStringLiteral("The copy of the original of “data.bin” was changed"),
         QStringLiteral("was changed after it was kept"),
         notNow,
         QString(),
         {notNow}},
        {"a link in its place",
         Found::link,
         QStringLiteral("../etc/<b>passwd</b>"),
         QStringLiteral("“data.bin” is now a link on the server"),
         QStringLiteral("symbolic link to “../etc/<b>passwd</b>”"),
         QStringLiteral("Cancel"),
         QString(),
         {QStringLiteral("Cancel"), QStringLiteral("Put Back Through the Link")}},
        // Nothing goes through a link whose target the question cannot name.
        {"a link that cannot be read",
         Found::link,
         std::nullopt,
         QStringLiteral("“data.bin” is now a link on the server"),
         QStringLiteral("replaced since by a symbolic link."),
         QStringLiteral("Cancel"),
         QString(),
         {QStringLiteral("Cancel")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString answered;
        FileKeptCopyRequest request;
        request.target = QStringLiteral("/srv/data.bin");
        request.copy = QStringLiteral("/srv/.data.bin.orv-copy-1");
        request.found = c.found;
        request.linkTarget = c.linkTarget;
        // perform and keep only record which of them ran, so clicking the default shows what it
        // would do.
        request.perform = [&] { answered = QStringLiteral("put back"); };
        request.keep = [&] { answered = QStringLiteral("kept"); };
        // Setting the request on the browser makes the panel ask; the dialog is found by its
        // object name in the panel's window.
        browser->setKeptCopyRequest(request);
        QMessageBox* box = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            box = shown.window()->findChild<QMessageBox*>(QStringLiteral("file-kept-copy-question"));
            return box && box->isVisible();
        }));
        EXPECT_EQ(box->text(), c.title);
        EXPECT_TRUE(box->informativeText().contains(c.saying)) << box->informativeText().toStdString();
        // Plain text, so the link target shaped like markup in the link case is shown as written.
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        ASSERT_TRUE(box->defaultButton());
        EXPECT_EQ(box->defaultButton()->text(), c.byDefault);
        QStringList buttons;
        for (QAbstractButton* button : box->buttons())
            buttons << button->text();
        // Sorted, so the comparison does not depend on the order the dialog lays its buttons out.
        buttons.sort();
        EXPECT_EQ(buttons, c.offered);
        box->defaultButton()->click();
        EXPECT_EQ(answered, c.answered);
        // Any answer clears the browser's request.
        EXPECT_TRUE(waitUntil([&] { return !browser->keptCopyRequest(); }));
    }
}

TEST_F(FilePanelTest, TheSidebarShowsEachSshTabItsOwnPanel)
{
    SidebarState sidebarState;
    SidebarView sidebar(*model, sidebarState);
    sidebar.resize(300, 600);
    sidebar.show();
    FileBrowserModel* first = openBrowser(harnessSession(QStringLiteral("first")));
    ASSERT_TRUE(first);
    const std::shared_ptr<TerminalTab> firstTab = tab;
    EXPECT_EQ(sidebarState.mode(), SidebarMode::files) << "an ssh tab shows its files";
    ASSERT_TRUE(sidebar.filesPanel());
    EXPECT_TRUE(sidebar.filesPanel()->isVisible());
    EXPECT_EQ(sidebar.filesPanel()->browser(), first);
    // Text typed in the first panel's path field is used below to tell a reused panel from a new
    // one.
    sidebar.filesPanel()->pathBar()->pathField()->setText(QStringLiteral("/typed/in/first"));

    FileBrowserModel* second = openBrowser(harnessSession(QStringLiteral("second")));
    ASSERT_TRUE(second);
    ASSERT_TRUE(show(*second, remoteRoot));
    EXPECT_EQ(sidebarState.mode(), SidebarMode::files);
    ASSERT_TRUE(sidebar.filesPanel());
    EXPECT_EQ(sidebar.filesPanel()->browser(), second);
    // The second tab's panel shows its own folder, not the text typed in the first, so each tab
    // gets its own panel.
    EXPECT_EQ(sidebar.filesPanel()->pathBar()->pathField()->text(), remoteRoot) << "a fresh panel per tab";

    // A local shell shows the sessions; its files page by hand is the place-holder.
    model->openLocalTerminal();
    EXPECT_EQ(sidebarState.mode(), SidebarMode::sessions);
    const std::shared_ptr<TerminalTab> localTab = model->workspace().selectedTab();
    // Its welcome has run by the time the test ends.
    ASSERT_TRUE(waitUntil([&] { return localTab->state().kind == TerminalTab::State::Kind::running; }));
    // Switching to the files page by hand for a local tab shows the placeholder and creates no
    // panel.
    sidebarState.setMode(SidebarMode::files);
    EXPECT_TRUE(sidebar.filesPlaceholder()->isVisible());
    EXPECT_FALSE(sidebar.filesPanel());

    // Tab number 1 selects the first ssh tab, as the checks below show; its panel is rebuilt with
    // the browser's folder in the field, not the text typed earlier.
    model->workspace().selectTabNumber(1);
    ASSERT_TRUE(sidebar.filesPanel());
    EXPECT_EQ(sidebar.filesPanel()->browser(), first);
    EXPECT_EQ(sidebar.filesPanel()->pathBar()->pathField()->text(), first->currentPath());
    EXPECT_EQ(sidebar.filesPanel()->tab(), firstTab.get());

    // Back on the sessions page, the sessions list is shown again.
    sidebarState.setMode(SidebarMode::sessions);
    EXPECT_TRUE(sidebar.list()->isVisible());
}

TEST_F(FilePanelTest, TheUploadChooserTakesFoldersAsWellAsFiles)
{
    ASSERT_TRUE(QDir(local.path()).mkpath(QStringLiteral("folder/inner")));
    QFile file(local.filePath(QStringLiteral("file.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The target folder's name reads as markup, as in the other tests of names.
    auto* chooser = new FileUploadChooser(QStringLiteral("/srv/<b>x<b>"), nullptr);
    chooser->setDirectory(local.path());
    QSignalSpy chosen(chooser, &FileUploadChooser::chosen);
    chooser->show();
    // The chooser's list is found by its object name "listView".
    QAbstractItemView* list = chooser->findChild<QAbstractItemView*>(QStringLiteral("listView"));
    ASSERT_TRUE(list);
    // Two rows, "file.txt" and "folder"; "inner" lies inside "folder" and is not a row of its own.
    ASSERT_TRUE(waitUntil([&] { return list->model()->rowCount(list->rootIndex()) == 2; }));
    // Both rows, one file and one folder, are selected directly through the selection model.
    for (int row = 0; row < 2; ++row)
        list->selectionModel()->select(list->model()->index(row, 0, list->rootIndex()), QItemSelectionModel::Select);
    // Accepting emits chosen once with both paths; they are sorted so the check does not depend on
    // the order of the selection.
    chooser->accept();
    ASSERT_EQ(chosen.size(), 1);
    QStringList paths = chosen.first().first().toStringList();
    paths.sort();
    EXPECT_EQ(paths,
              (QStringList{local.filePath(QStringLiteral("file.txt")), local.filePath(QStringLiteral("folder"))}));
}
