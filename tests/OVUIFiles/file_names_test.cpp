// Remote names that are not UTF-8, or that would draw as something else, through
// the real views of a browser of the harness's sshd.

#include "tests/OVUIFiles/BrowserFixture.h"

#include "OVUI/Files/CopiedPath.h"
#include "OVUI/Files/FileBrowserPanel.h"
#include "OVUI/Files/FileNameField.h"
#include "OVUI/Files/FileOutlineView.h"
#include "OVUI/Files/FilePathBar.h"
#include "OVUI/Files/FileTreeModel.h"
#include "OVUI/Files/FileUploadChooser.h"
#include "OVUI/Files/LocalFolderModel.h"
#include "OVUI/Files/TransferListView.h"
#include "OVUI/RemoteEditor/RemoteEditorWindowController.h"

#include "OVEditor/CodeEditor.h"
#include "OVPlatform/Core/ByteNames.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTreeView>

#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QStringList labelTexts(QWidget* box)
{
    QStringList texts;
    for (QLabel* label : box->findChildren<QLabel*>())
        texts << label->text();
    return texts;
}

QPushButton* buttonNamed(QWidget* box, const QString& text)
{
    for (QPushButton* button : box->findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

class FileNamesTest : public BrowserTest {
protected:
    void TearDown() override
    {
        if (editors) {
            editors->closeAllWithoutAsking();
            waitUntil([this] { return editors->isEmpty(); }, 5000);
        }
        panel.reset();
        BrowserTest::TearDown();
        // Qt's own removal cannot name what is not UTF-8.
        if (!remoteRoot.isEmpty())
            std::filesystem::remove_all(QFile::encodeName(remoteRoot).toStdString());
    }

    // A file in the remote folder whose name is exactly these bytes.
    void makeRawFile(const QByteArray& name, const QByteArray& content)
    {
        const int fd = ::open(rawPath(name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
        ::close(fd);
    }
    bool rawExists(const QByteArray& name) const
    {
        struct stat info {};
        return ::lstat(rawPath(name).constData(), &info) == 0;
    }
    QByteArray rawPath(const QByteArray& name) const { return QFile::encodeName(remoteRoot) + '/' + name; }

    FileBrowserPanel& showPanel(FileBrowserModel* browser)
    {
        panel = std::make_unique<FileBrowserPanel>(browser, tab.get(), editors);
        panel->resize(320, 520);
        panel->show();
        return *panel;
    }
    // The rows of the tree as the view shows them.
    QMap<QString, QModelIndex> shownRows() const
    {
        FileTreeModel* tree = panel->outline()->treeModel();
        QMap<QString, QModelIndex> rows;
        for (int row = 0; row < tree->rowCount(); ++row) {
            const QModelIndex index = tree->index(row, 0);
            rows.insert(index.data(Qt::DisplayRole).toString(), index);
        }
        return rows;
    }
    QByteArray localContent(const QString& name) const
    {
        QFile file(local.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }

    std::unique_ptr<FileBrowserPanel> panel;
};

}  // namespace

TEST_F(FileNamesTest, UndecodableNamesActOnTheirOwnEntries)
{
    const QByteArray invalid = "bad\xff\xfeutf8.txt";
    const QByteArray replaced = "bad\xef\xbf\xbd\xef\xbf\xbdutf8.txt";
    makeRawFile(invalid, "the one with bytes\n");
    makeRawFile(replaced, "the one with U+FFFD\n");
    FileBrowserModel* browser = openBrowser(harnessSession(QStringLiteral("undecodable")));
    ASSERT_TRUE(browser);
    ASSERT_TRUE(show(*browser, remoteRoot));
    showPanel(browser);

    const QMap<QString, QModelIndex> rows = shownRows();
    EXPECT_EQ(rows.keys(), (QStringList{"..", "bad\\xFF\\xFEutf8.txt", "bad\uFFFD\uFFFDutf8.txt"}));
    ASSERT_EQ(rows.size(), 3);
    FileTreeModel* tree = panel->outline()->treeModel();
    const SFTPFileInfo first = tree->node(rows.value(QStringLiteral("bad\\xFF\\xFEutf8.txt")))->info();
    const SFTPFileInfo second = tree->node(rows.value(QStringLiteral("bad\uFFFD\uFFFDutf8.txt")))->info();

    // Each opens with its own content, under its own name.
    const struct {
        SFTPFileInfo entry;
        QString text;
    } opened[] = {{first, QStringLiteral("the one with bytes\n")}, {second, QStringLiteral("the one with U+FFFD\n")}};
    for (const auto& o : opened) {
        QPointer<RemoteEditorWindowController> window = RemoteEditorWindowController::open(o.entry.path, browser,
                                                                                           editors);
        ASSERT_TRUE(window);
        ASSERT_TRUE(waitUntil([&] { return !window || window->isLoaded(); }));
        ASSERT_TRUE(window);
        EXPECT_EQ(window->editor()->string(), o.text);
    }
    EXPECT_EQ(editors->size(), 2);

    // Downloads: each its own content; the bytes that are not UTF-8 become U+FFFD
    // in the local name, and the second copy counts on.
    browser->download({first, second}, local.path());
    ASSERT_TRUE(waitUntil([&] { return !browser->transfers().hasActive(); }));
    EXPECT_EQ(localContent(QStringLiteral("bad\uFFFD\uFFFDutf8.txt")), QByteArray("the one with bytes\n"));
    EXPECT_EQ(localContent(QStringLiteral("bad\uFFFD\uFFFDutf8 2.txt")), QByteArray("the one with U+FFFD\n"));

    // A search below a folder whose name is not UTF-8 finds a file whose name is not
    // either, by the paths the listing gives.
    ASSERT_EQ(::mkdir(rawPath("in\xff").constData(), 0755), 0);
    makeRawFile("in\xff/found\xfe.txt", "found");
    ASSERT_TRUE(show(*browser, ByteNames::decode(rawPath("in\xff"))));
    EXPECT_EQ(panel->pathBar()->pathField()->text(), remoteRoot + QStringLiteral("/in\\xFF"));
    browser->setSearchText(QStringLiteral("found"));
    browser->submitSearch();
    ASSERT_TRUE(waitUntil([&] { return !browser->isSearching(); }));
    EXPECT_EQ(browser->searchResults(), QStringList{ByteNames::decode(rawPath("in\xff/found\xfe.txt"))});
    ASSERT_TRUE(show(*browser, remoteRoot));

    // Deleting the first removes the first only.
    browser->requestDelete({first});
    QMessageBox* box = panel->deleteDialog();
    ASSERT_TRUE(box);
    EXPECT_TRUE(labelTexts(box).contains(QStringLiteral("Delete “bad\\xFF\\xFEutf8.txt”?")))
        << labelTexts(box).join('|').toStdString();
    QTest::mouseClick(buttonNamed(box, QStringLiteral("Delete")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !rawExists(invalid); }));
    ASSERT_TRUE(settled(*browser));
    EXPECT_TRUE(rawExists(replaced));
    EXPECT_FALSE(browser->errorText()) << browser->errorText().value_or(QString()).toStdString();
}

TEST_F(FileNamesTest, NamesThatWouldDrawAsSomethingElseAreShownEscaped)
{
    const QString folder = QStringLiteral("sub\nfolder");
    const QString evil = QStringLiteral("evil\u202Etxt.exe");
    makeRemoteFolder(folder);
    makeRemoteFile(folder + QLatin1Char('/') + evil, "exe");
    makeRemoteFile(folder + QStringLiteral("/other.txt"), "other");
    FileBrowserModel* browser = openBrowser(harnessSession(QStringLiteral("escaped")));
    ASSERT_TRUE(browser);
    ASSERT_TRUE(show(*browser, remote(folder)));
    FileBrowserPanel& shown = showPanel(browser);

    // The tree, its tool tip and the path bar.
    const QMap<QString, QModelIndex> rows = shownRows();
    ASSERT_TRUE(rows.contains(QStringLiteral("evil\\u202Etxt.exe"))) << rows.keys().join('|').toStdString();
    const QModelIndex evilRow = rows.value(QStringLiteral("evil\\u202Etxt.exe"));
    EXPECT_TRUE(evilRow.data(Qt::ToolTipRole).toString().contains(QStringLiteral("evil\\u202Etxt.exe")));
    const SFTPFileInfo entry = panel->outline()->treeModel()->node(evilRow)->info();
    EXPECT_EQ(entry.name, evil);
    QLineEdit* pathField = shown.pathBar()->pathField();
    EXPECT_EQ(pathField->text(), remoteRoot + QStringLiteral("/sub\\nfolder"));
    // Return on the shown path opens the folder itself, and so does a path typed on
    // from it.
    qint64 generation = browser->generation();
    QTest::keyClick(pathField, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return browser->generation() > generation && !browser->isLoading(); }));
    EXPECT_EQ(browser->currentPath(), remote(folder));
    EXPECT_FALSE(browser->errorText());
    makeRemoteFolder(folder + QStringLiteral("/inner"));
    pathField->setText(pathField->text() + QStringLiteral("/inner"));
    generation = browser->generation();
    QTest::keyClick(pathField, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return browser->generation() > generation && !browser->isLoading(); }));
    EXPECT_EQ(browser->currentPath(), remote(folder + QStringLiteral("/inner")));
    ASSERT_TRUE(show(*browser, remote(folder)));

    // Questions and messages name it escaped.
    browser->requestDelete({entry});
    ASSERT_TRUE(shown.deleteDialog());
    EXPECT_TRUE(labelTexts(shown.deleteDialog()).contains(QStringLiteral("Delete “evil\\u202Etxt.exe”?")))
        << labelTexts(shown.deleteDialog()).join('|').toStdString();
    QTest::mouseClick(buttonNamed(shown.deleteDialog(), QStringLiteral("Cancel")), Qt::LeftButton);
    browser->requestNewFile(remote(folder));
    ASSERT_TRUE(shown.nameDialog());
    shown.nameDialog()->field()->setText(evil);
    QTest::mouseClick(shown.nameDialog()->okButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return bool(shown.errorDialog()); }));
    const QString message = labelTexts(shown.errorDialog()).join('|');
    EXPECT_TRUE(message.contains(QStringLiteral("/sub\\nfolder/evil\\u202Etxt.exe"))) << message.toStdString();
    EXPECT_FALSE(message.contains(QChar(0x202E)));
    QTest::mouseClick(buttonNamed(shown.errorDialog(), QStringLiteral("OK")), Qt::LeftButton);
    ASSERT_TRUE(settled(*browser));

    // The transfer list and the editor's title.
    browser->download({entry}, local.path());
    ASSERT_TRUE(waitUntil([&] { return shown.transferList()->rows().size() == 1; }));
    EXPECT_EQ(shown.transferList()->rows().first()->nameLabel()->text(), QStringLiteral("evil\\u202Etxt.exe"));
    ASSERT_TRUE(waitUntil([&] { return !browser->transfers().hasActive(); }));
    EXPECT_EQ(localContent(evil), QByteArray("exe"));
    RemoteEditorWindowController* window = RemoteEditorWindowController::open(entry.path, browser, editors);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->windowTitle().startsWith(QStringLiteral("evil\\u202Etxt.exe[*]")))
        << window->windowTitle().toStdString();
    EXPECT_TRUE(window->windowTitle().endsWith(QStringLiteral("/sub\\nfolder/evil\\u202Etxt.exe")));

    // Renaming starts from the real name and sends it: unchanged, nothing happens;
    // changed, the entry itself is renamed.
    browser->requestRename(entry);
    ASSERT_TRUE(shown.nameDialog());
    EXPECT_EQ(shown.nameDialog()->field()->text(), evil);
    QTest::mouseClick(shown.nameDialog()->okButton(), Qt::LeftButton);
    EXPECT_FALSE(browser->errorText()) << browser->errorText().value_or(QString()).toStdString();
    EXPECT_TRUE(remoteExists(folder + QLatin1Char('/') + evil));
    browser->requestRename(entry);
    ASSERT_TRUE(shown.nameDialog());
    shown.nameDialog()->field()->setText(shown.nameDialog()->field()->text() + QStringLiteral(".old"));
    QTest::mouseClick(shown.nameDialog()->okButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return remoteExists(folder + QLatin1Char('/') + evil + QStringLiteral(".old")); }));
    EXPECT_FALSE(remoteExists(folder + QLatin1Char('/') + evil));
}

TEST(CopiedPathTest, APathWithBytesThatAreNotTextCopiesAsAShellReadsItBack)
{
    // Plain text stays as it is, whatever it holds.
    for (const QString& text :
         {QStringLiteral("/srv/a b"), QStringLiteral("/srv/caf\u00e9 \U0001F600"), QStringLiteral("/srv/it's \\ $x")})
        EXPECT_EQ(copiedPath(text), text);

    // As plain text, "a\xFF" would become "a?" or "a\uFFFD": another name, or a
    // pattern a shell expands to other files. Each form must give back the bytes.
    EXPECT_EQ(copiedPath(ByteNames::decode("/srv/a\xff")), QStringLiteral("$'/srv/a\\xFF'"));
    const QByteArray cases[] = {
        "/srv/a\xff",
        "/srv/bad\xff\xfe caf\xc3\xa9 \xf0\x9f\x98\x80",
        "/srv/it's\\ \\x41 $HOME `x` \"q\" *?\xe2\x82",
        "/srv/line\nbreak\x01\x7f\xc0",
    };
    for (const QByteArray& bytes : cases) {
        const QString copied = copiedPath(ByteNames::decode(bytes));
        SCOPED_TRACE(copied.toStdString());
        QProcess shell;
        shell.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QStringLiteral("printf %s ") + copied});
        ASSERT_TRUE(shell.waitForFinished(10000));
        EXPECT_EQ(shell.readAllStandardOutput(), bytes);
    }
}

TEST_F(FileNamesTest, AFifoOpenedInTheEditorIsRefusedInsteadOfHangingTheServer)
{
    // sftp-server opens what it is asked to open: a FIFO without a writer blocks it,
    // and with it every later request of the browser.
    FileBrowserModel* browser = openBrowser(harnessSession(QStringLiteral("fifo")));
    ASSERT_TRUE(browser);
    ASSERT_EQ(::mkfifo(rawPath("pipe").constData(), 0666), 0);
    QPointer<RemoteEditorWindowController> window = RemoteEditorWindowController::open(remote(QStringLiteral("pipe")),
                                                                                       browser, editors);
    ASSERT_TRUE(window);
    bool finished = false;
    bool loaded = true;
    QObject::connect(window, &RemoteEditorWindowController::loadFinished, [&](bool ok) {
        finished = true;
        loaded = ok;
    });
    // One attribute request decides it; the limit leaves room for a machine as busy
    // as CI's under the sanitizers, and stays below the browser's answer time.
    ASSERT_TRUE(waitUntil([&] { return finished; })) << "still loading";
    EXPECT_FALSE(loaded);
    // The server still answers.
    ASSERT_TRUE(show(*browser, remoteRoot));
    EXPECT_EQ(browser->status(), FileBrowserStatus::ready());
}

TEST_F(FileNamesTest, LocalNamesThatAreNotTextAreListedInTheChooserAndUploadUnderTheirOwnBytes)
{
    // A local folder "pick\xFE" holding "a\xFF" and "b": Qt's file dialog listed
    // neither name, so neither could be picked.
    const QByteArray folder = QFile::encodeName(local.path()) + "/pick\xfe";
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    // Qt's own removal of the temporary folder cannot name it.
    const auto removeFolder = qScopeGuard([folder] { std::filesystem::remove_all(folder.toStdString()); });
    for (const QByteArray& name : {QByteArray("a\xff"), QByteArray("b")}) {
        const int fd = ::open((folder + '/' + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        const QByteArray content = "from " + name;
        ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
        ::close(fd);
    }
    FileBrowserModel* browser = openBrowser(harnessSession(QStringLiteral("undecodable-local")));
    ASSERT_TRUE(browser);
    ASSERT_TRUE(show(*browser, remoteRoot));
    FileBrowserPanel& shown = showPanel(browser);
    shown.pathBar()->uploadAction()->trigger();
    auto* chooser = shown.window()->findChild<FileUploadChooser*>();
    ASSERT_TRUE(chooser);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(chooser, 30000));
    chooser->setDirectory(local.path());
    QTreeView* list = chooser->list();
    auto shownNames = [&] {
        QStringList names;
        if (chooser->folderModel()->isLoading())
            return names;
        for (int row = 0; row < list->model()->rowCount(); ++row)
            names.append(list->model()->index(row, 0).data().toString());
        return names;
    };
    ASSERT_TRUE(waitUntil([&] { return shownNames() == QStringList{QStringLiteral("pick\\xFE")}; }))
        << shownNames().join('|').toStdString();

    // Into the folder by a double click; its path shows the byte it cannot name.
    const QModelIndex pick = list->model()->index(0, 0);
    // As the display delivers a double click: a click, then the second press.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(pick).center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(pick).center());
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, list->visualRect(pick).center());
    ASSERT_TRUE(waitUntil([&] { return shownNames().size() == 2; }))
        << shownNames().join('|').toStdString() << " in " << chooser->pathField()->text().toStdString() << " "
        << chooser->noticeText().toStdString();
    EXPECT_EQ(shownNames(), (QStringList{QStringLiteral("a\\xFF"), QStringLiteral("b")}));
    EXPECT_EQ(chooser->pathField()->text(), local.path() + QStringLiteral("/pick\\xFE"));

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
    QTest::mouseClick(chooser->uploadButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return rawExists("a\xff") && !browser->transfers().hasActive(); }));
    const int fd = ::open(rawPath("a\xff").constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char buffer[32];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    EXPECT_EQ(QByteArray(buffer, n < 0 ? 0 : qsizetype(n)), QByteArray("from a\xff"));
    // Only what was picked, and under no other name.
    EXPECT_FALSE(rawExists("b"));
    EXPECT_FALSE(rawExists("a\xef\xbf\xbd"));

    // The folder itself, picked in its parent, goes whole under its own name.
    shown.pathBar()->uploadAction()->trigger();
    chooser = shown.window()->findChild<FileUploadChooser*>();
    ASSERT_TRUE(chooser);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(chooser, 30000));
    list = chooser->list();
    EXPECT_EQ(chooser->directory(), ByteNames::decode(folder)) << "it starts where the last one ended";
    chooser->setDirectory(local.path());
    ASSERT_TRUE(waitUntil([&] { return shownNames() == QStringList{QStringLiteral("pick\\xFE")}; }));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
    QTest::mouseClick(chooser->uploadButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return rawExists("pick\xfe/b") && !browser->transfers().hasActive(); }));
    EXPECT_TRUE(rawExists("pick\xfe/a\xff"));
    EXPECT_FALSE(browser->errorText()) << browser->errorText().value_or(QString()).toStdString();
}
