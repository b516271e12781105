// What the file browser asks and reports while no panel of it is on screen, the
// name dialog's selection, the sidebar's page following the selected tab, and the
// upload and download choosers: real widgets over the harness's sshd.

#include "tests/OVUIFiles/BrowserFixture.h"

#include "OVUI/Files/FileBrowserPanel.h"
#include "OVUI/Files/FileNameField.h"
#include "OVUI/Files/FileOutlineView.h"
#include "OVUI/Files/FilePathBar.h"
#include "OVUI/Files/FileUploadChooser.h"
#include "OVUI/Files/LocalFolderModel.h"
#include "OVUI/Model/SidebarState.h"
#include "OVUI/Sidebar/SessionListView.h"
#include "OVUI/Sidebar/SidebarModeButton.h"
#include "OVUI/Sidebar/SidebarView.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTreeView>

namespace {

QPushButton* buttonNamed(QWidget* box, const QString& text)
{
    for (QPushButton* button : box->findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

bool shows(QMessageBox* box, const QString& text)
{
    for (QLabel* label : box->findChildren<QLabel*>()) {
        if (label->text() == text)
            return true;
    }
    return false;
}

class FilePanelPendingTest : public BrowserTest {};

}  // namespace

// An upload's check and an error that end while another tab's files are shown
// are asked and shown by the panel of their own tab when it is selected; a panel
// that goes with its dialog open leaves the question to the next one.
TEST_F(FilePanelPendingTest, QuestionsAndErrorsRaisedWithoutAPanelAreAskedByTheNextOne)
{
    SidebarState sidebarState;
    SidebarView sidebar(*model, sidebarState);
    sidebar.resize(320, 600);
    sidebar.show();
    makeRemoteFile(QStringLiteral("same.txt"), "old");
    FileBrowserModel* browser = openBrowser(harnessSession(QStringLiteral("pending")));
    ASSERT_TRUE(browser);
    ASSERT_TRUE(show(*browser, remoteRoot));
    const QUuid ownTab = tab->id();
    FileBrowserModel* other = openBrowser(harnessSession(QStringLiteral("other")));
    ASSERT_TRUE(other);
    const QUuid otherTab = tab->id();
    ASSERT_TRUE(sidebar.filesPanel());
    ASSERT_EQ(sidebar.filesPanel()->browser(), other);

    const QString same = local.filePath(QStringLiteral("same.txt"));
    QFile file(same);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("new");
    file.close();
    browser->upload({same});
    ASSERT_TRUE(waitUntil([&] { return browser->overwriteRequest().has_value(); }));
    browser->setErrorText(QStringLiteral("Permission denied"));

    model->workspace().setSelectedTabID(ownTab);
    ASSERT_TRUE(sidebar.filesPanel());
    ASSERT_EQ(sidebar.filesPanel()->browser(), browser);
    ASSERT_TRUE(
        waitUntil([&] { return sidebar.filesPanel()->overwriteDialog() && sidebar.filesPanel()->errorDialog(); }));
    EXPECT_TRUE(shows(sidebar.filesPanel()->overwriteDialog(), QStringLiteral("Replace “same.txt”?")));
    EXPECT_TRUE(shows(sidebar.filesPanel()->errorDialog(), QStringLiteral("Permission denied")));
    QTest::mouseClick(buttonNamed(sidebar.filesPanel()->errorDialog(), QStringLiteral("OK")), Qt::LeftButton);
    EXPECT_FALSE(browser->errorText());

    // Away and back with the question open: it is asked again, not dropped.
    model->workspace().setSelectedTabID(otherTab);
    ASSERT_EQ(sidebar.filesPanel()->browser(), other);
    QTest::qWait(100);
    EXPECT_TRUE(browser->overwriteRequest()) << "a panel that goes leaves its question pending";
    model->workspace().setSelectedTabID(ownTab);
    ASSERT_TRUE(waitUntil([&] { return sidebar.filesPanel() && sidebar.filesPanel()->overwriteDialog(); }));
    QTest::mouseClick(buttonNamed(sidebar.filesPanel()->overwriteDialog(), QStringLiteral("Replace")), Qt::LeftButton);
    ASSERT_TRUE(
        waitUntil([&] { return !browser->transfers().items().isEmpty() && !browser->transfers().hasActive(); }));
    QFile uploaded(remote(QStringLiteral("same.txt")));
    ASSERT_TRUE(uploaded.open(QIODevice::ReadOnly));
    EXPECT_EQ(uploaded.readAll(), QByteArray("new"));

    // The same words again, raised while another tab is shown, are a new error.
    browser->setErrorText(QStringLiteral("Permission denied"));
    ASSERT_TRUE(waitUntil([&] { return bool(sidebar.filesPanel()->errorDialog()); }));
    QTest::mouseClick(buttonNamed(sidebar.filesPanel()->errorDialog(), QStringLiteral("OK")), Qt::LeftButton);
    model->workspace().setSelectedTabID(otherTab);
    browser->setErrorText(QStringLiteral("Permission denied"));
    model->workspace().setSelectedTabID(ownTab);
    EXPECT_TRUE(waitUntil([&] { return sidebar.filesPanel() && sidebar.filesPanel()->errorDialog(); }));
}

// Selecting a tab picks the page: an ssh tab its files, a local tab the sessions.
// The switch still changes the page by hand until the next selection; the session
// search is not shown over the files.
TEST_F(FilePanelPendingTest, TheSidebarPageFollowsTheSelectedTab)
{
    SidebarState sidebarState;
    SidebarView sidebar(*model, sidebarState);
    sidebar.resize(300, 600);
    sidebar.show();
    FileBrowserModel* first = openBrowser(harnessSession(QStringLiteral("first")));
    ASSERT_TRUE(first);
    const std::shared_ptr<TerminalTab> firstTab = tab;
    model->openLocalTerminal();
    const QUuid localID = *model->workspace().selectedTabID();
    const std::shared_ptr<TerminalTab> localTab = model->workspace().selectedTab();
    // Its welcome has run by the time the test ends.
    ASSERT_TRUE(waitUntil([&] { return localTab->state().kind == TerminalTab::State::Kind::running; }));

    const struct {
        const char* what;
        std::function<void()> act;
        SidebarMode page;
    } steps[] = {
        {"a local tab", [] {}, SidebarMode::sessions},
        {"an ssh tab", [&] { model->workspace().setSelectedTabID(firstTab->id()); }, SidebarMode::files},
        {"the switch", [&] { QTest::mouseClick(sidebar.sessionsModeButton(), Qt::LeftButton); }, SidebarMode::sessions},
        {"the same tab again", [&] { model->workspace().setSelectedTabID(firstTab->id()); }, SidebarMode::sessions},
        {"the local tab", [&] { model->workspace().setSelectedTabID(localID); }, SidebarMode::sessions},
        {"the switch to SFTP", [&] { QTest::mouseClick(sidebar.filesModeButton(), Qt::LeftButton); },
         SidebarMode::files},
        {"back to the ssh tab", [&] { model->workspace().setSelectedTabID(firstTab->id()); }, SidebarMode::files},
        {"no tab", [&] { model->workspace().setSelectedTabID(std::nullopt); }, SidebarMode::sessions},
    };
    for (const auto& step : steps) {
        step.act();
        EXPECT_EQ(sidebarState.mode(), step.page) << step.what;
        const bool files = step.page == SidebarMode::files;
        EXPECT_EQ(sidebar.searchField()->isVisible(), !files) << step.what;
        EXPECT_EQ(sidebar.filesModeButton()->isChecked(), files) << step.what;
        EXPECT_EQ(sidebar.list()->isVisible(), !files) << step.what;
    }
    model->workspace().setSelectedTabID(firstTab->id());
    ASSERT_TRUE(sidebar.filesPanel());
    EXPECT_EQ(sidebar.filesPanel()->browser(), first);
    EXPECT_TRUE(sidebar.filesPanel()->isVisible());
}

// The proposed name is selected, so typing replaces it; a rename keeps the
// extension.
TEST(FileNameFieldTest, TypingReplacesTheProposedNameUpToTheExtension)
{
    const struct {
        FileNameRequest::Kind kind;
        const char* proposed;
        const char* typed;
        const char* result;
    } cases[] = {
        {FileNameRequest::NewFolder{QStringLiteral("/srv")}, "New Folder", "mydir", "mydir"},
        {FileNameRequest::NewFile{QStringLiteral("/srv")}, "untitled.txt", "notes", "notes.txt"},
        {FileNameRequest::Rename{QStringLiteral("/srv/notes.txt")}, "notes.txt", "plan", "plan.txt"},
        {FileNameRequest::Rename{QStringLiteral("/srv/a.tar.gz")}, "a.tar.gz", "b", "b.gz"},
        {FileNameRequest::Rename{QStringLiteral("/srv/.bashrc")}, ".bashrc", "rc", "rc"},
        {FileNameRequest::Rename{QStringLiteral("/srv/README")}, "README", "x", "x"},
        {FileNameRequest::Rename{QStringLiteral("/srv/dot.")}, "dot.", "y", "y"},
    };
    for (const auto& c : cases) {
        FileNameRequest request;
        request.kind = c.kind;
        request.name = QString::fromUtf8(c.proposed);
        auto* dialog = new FileNameField(nullptr, request, nullptr);
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog, 30000));
        dialog->activateWindow();
        QTest::keyClicks(dialog->field(), QString::fromUtf8(c.typed));
        EXPECT_EQ(dialog->field()->text(), QString::fromUtf8(c.result)) << c.proposed;
        dialog->reject();
    }
}

// A name or path typed and confirmed with Enter opens that folder; a folder leaves
// only when it is picked in the list and the upload button is pressed.
TEST_F(FilePanelPendingTest, TheUploadChooserOpensTypedFoldersAndUploadsOnlyPickedOnes)
{
    ASSERT_TRUE(QDir(local.path()).mkpath(QStringLiteral("keys/inner")));
    for (const QString& name : {QStringLiteral("keys/id_rsa"), QStringLiteral(".profile")}) {
        QFile file(local.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    auto* chooser = new FileUploadChooser(QStringLiteral("/srv"), nullptr);
    chooser->setDirectory(local.path());
    QSignalSpy chosen(chooser, &FileUploadChooser::chosen);
    chooser->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(chooser, 30000));
    // The window's shortcuts (Alt+Up) reach it only while it is active.
    chooser->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(chooser, 30000));
    QLineEdit* field = chooser->nameField();
    QTreeView* list = chooser->list();
    auto rows = [&] { return chooser->folderModel()->isLoading() ? -1 : list->model()->rowCount(); };
    ASSERT_TRUE(waitUntil([&] { return rows() == 1; }));
    // The keyboard starts in the name field: a path typed at once goes there, not
    // to the list's search among its rows.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("keys"));
    EXPECT_EQ(field->text(), QStringLiteral("keys"));

    const struct {
        const char* what;
        QString from;
        QString typed;
        QString opens;
    } typedCases[] = {
        {"a name", local.path(), QStringLiteral("keys"), local.filePath(QStringLiteral("keys"))},
        {"a full path", local.path(), local.filePath(QStringLiteral("keys/inner")),
         local.filePath(QStringLiteral("keys/inner"))},
        {"the parent", local.filePath(QStringLiteral("keys")), QStringLiteral(".."), local.path()},
    };
    for (const auto& c : typedCases) {
        chooser->setDirectory(c.from);
        ASSERT_TRUE(waitUntil([&] { return rows() > 0; })) << c.what;
        list->clearSelection();
        field->setFocus();
        field->clear();
        QTest::keyClicks(field, c.typed);
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(chooser->directory(), c.opens) << c.what;
        EXPECT_TRUE(chooser->isVisible()) << c.what;
        EXPECT_EQ(chosen.size(), 0) << c.what;
    }
    // A typed name that names nothing says so and stays where it is.
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("nothing-here"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(chooser->directory(), local.path());
    EXPECT_EQ(chooser->noticeText(), QStringLiteral("“nothing-here” does not exist."));
    EXPECT_EQ(chosen.size(), 0);

    // Picked in the list, Enter opens it too; Backspace and Alt+Up go back up,
    // with the folder one came from picked.
    chooser->setDirectory(local.path());
    ASSERT_TRUE(waitUntil([&] { return rows() == 1; }));
    const QModelIndex keys = list->model()->index(0, 0);
    list->setFocus();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(keys).center());
    ASSERT_TRUE(list->selectionModel()->isSelected(keys));
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(chooser->directory(), local.filePath(QStringLiteral("keys")));
    EXPECT_EQ(chosen.size(), 0);
    ASSERT_TRUE(waitUntil([&] { return rows() == 2; }));
    QTest::keyClick(list, Qt::Key_Backspace);
    EXPECT_EQ(chooser->directory(), local.path());
    ASSERT_TRUE(waitUntil([&] { return rows() == 1; }));
    EXPECT_EQ(chooser->selectedEntries(), QStringList{local.filePath(QStringLiteral("keys"))});
    chooser->setDirectory(local.filePath(QStringLiteral("keys/inner")));
    QTest::keyClick(list, Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(chooser->directory(), local.filePath(QStringLiteral("keys")));
    ASSERT_TRUE(waitUntil([&] { return rows() == 2; }));
    EXPECT_EQ(chooser->selectedEntries(), QStringList{local.filePath(QStringLiteral("keys/inner"))});

    // Ctrl+H shows hidden entries, and again hides them.
    chooser->setDirectory(local.path());
    ASSERT_TRUE(waitUntil([&] { return rows() == 1; }));
    QTest::keyClick(list, Qt::Key_H, Qt::ControlModifier);
    EXPECT_EQ(rows(), 2);
    QTest::keyClick(list, Qt::Key_H, Qt::ControlModifier);
    EXPECT_EQ(rows(), 1);

    // Picked and the upload button pressed: that folder is chosen.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
    QPushButton* upload = chooser->uploadButton();
    ASSERT_TRUE(upload->isEnabled());
    QTest::mouseClick(upload, Qt::LeftButton);
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen.first().first().toStringList(), QStringList{local.filePath(QStringLiteral("keys"))});
}

// The first chooser of a run starts in the home folder, never where the program
// was started; a download's starts in the download folder only where it exists.
TEST_F(FilePanelPendingTest, ChoosersStartAtHomeOrTheDownloadFolder)
{
    const QString started = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(local.path()));
    auto* chooser = new FileUploadChooser(QStringLiteral("/srv"), nullptr);
    EXPECT_EQ(chooser->directory(), QDir::homePath());
    delete chooser;

    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // The fixture's throwaway home: nothing of the machine's is touched.
    ASSERT_TRUE(downloads.startsWith(QDir::homePath() + QLatin1Char('/'))) << downloads.toStdString();
    QDir(downloads).removeRecursively();
    EXPECT_EQ(FileOutlineView::downloadChooserStart(), QDir::homePath());
    ASSERT_TRUE(QDir().mkpath(downloads));
    EXPECT_EQ(FileOutlineView::downloadChooserStart(), downloads);
    QDir::setCurrent(started);
}
