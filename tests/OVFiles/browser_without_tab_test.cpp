// A browser made ready with a client of its own and no tab (as editor tests use
// it), over a local sftp-server child.

#include "tests/support/EventLoopWait.h"

#include "OVFiles/FileBrowserModel.h"

#include "OVL10n/L10n.h"
#include "OVSFTP/SFTPWire.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(BrowserWithoutTabTest, AnAdoptedClientListsAndALostOneIsReportedWithoutReconnecting)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("sub")));
    QFile file(dir.filePath(QStringLiteral("note.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    FileBrowserModel browser(nullptr, SSHCommandBuilder{});
    EXPECT_TRUE(browser.hostLabel().isEmpty());
    auto client = SFTPClient::connect(QStringLiteral("/usr/lib/openssh/sftp-server"), {});
    browser.adoptClientForTesting(client);
    EXPECT_EQ(browser.status(), FileBrowserStatus::ready());
    EXPECT_EQ(browser.client(), client);
    EXPECT_TRUE(browser.homePath().isEmpty());

    browser.refresh();
    EXPECT_FALSE(browser.isLoading()) << "nothing shown yet: nothing to refresh";
    browser.open(dir.path());
    ASSERT_TRUE(waitUntil([&] { return browser.generation() == 1 && !browser.isLoading(); }));
    QStringList names;
    for (const FileNode::Ptr& node : browser.rootNodes())
        names << node->name();
    EXPECT_EQ(names, (QStringList{"..", "sub", "note.txt"}));

    // The connection goes: the next load reports it and, without a tab, that is all.
    client->close();
    browser.refresh();
    ASSERT_TRUE(waitUntil([&] { return browser.status().kind == FileBrowserStatus::Kind::failed; }));
    EXPECT_EQ(browser.status(), FileBrowserStatus::failed(L(QStringLiteral("Connection lost"))));
    EXPECT_EQ(browser.client(), nullptr);
    ASSERT_TRUE(waitUntil([] { return FileBrowserModel::runningTasks() == 0; }));
    EXPECT_EQ(browser.currentPath(), QDir(dir.path()).canonicalPath());
}

// Each error is news to whoever shows them, also when it reads as the one before
// (the second refresh that fails the same way): only clearing a clear text is none.
TEST(BrowserWithoutTabTest, EveryNewErrorIsSignalledEvenWhenWordedAsTheLast)
{
    FileBrowserModel browser(nullptr, SSHCommandBuilder{});
    int signalled = 0;
    QObject::connect(&browser, &FileBrowserModel::errorTextChanged, [&] { ++signalled; });
    browser.setErrorText(QStringLiteral("No such file"));
    browser.setErrorText(QStringLiteral("No such file"));
    EXPECT_EQ(signalled, 2);
    browser.setErrorText(std::nullopt);
    browser.setErrorText(std::nullopt);
    EXPECT_EQ(signalled, 3);
    EXPECT_FALSE(browser.errorText());
}

// Names that differ on the server only in bytes that are not UTF-8 become one name
// here: a folder's download keeps every file and says which got another name.
TEST(BrowserWithoutTabTest, AFolderDownloadSaysWhichEntriesGotOtherNames)
{
    QTemporaryDir dir;
    QTemporaryDir target;
    const QByteArray folder = QFile::encodeName(dir.path()) + "/clash";
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    for (const QByteArray& name : {QByteArray("x\xff"), QByteArray("x\xfe")}) {
        const int fd = ::open((folder + '/' + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }

    FileBrowserModel browser(nullptr, SSHCommandBuilder{});
    auto client = SFTPClient::connect(QStringLiteral("/usr/lib/openssh/sftp-server"), {});
    browser.adoptClientForTesting(client);
    SFTPFileInfo entry{QStringLiteral("clash"), dir.filePath(QStringLiteral("clash")), {}, false};
    entry.attributes.permissions = 040755;
    browser.download({entry}, target.path());
    ASSERT_TRUE(waitUntil([&] { return !browser.transfers().hasActive(); }));
    EXPECT_EQ(browser.transfers().items().first()->state(), TransferItem::State::finished());
    EXPECT_TRUE(QFile::exists(target.filePath(QStringLiteral("clash/x\uFFFD"))));
    EXPECT_TRUE(QFile::exists(target.filePath(QStringLiteral("clash/x\uFFFD 2"))));
    ASSERT_TRUE(browser.errorText());
    // The one listed second is named, shown as it is on the server.
    const QString text = *browser.errorText();
    EXPECT_TRUE(text.contains(QStringLiteral("/clash/x\\xFE → x\uFFFD 2"))
                || text.contains(QStringLiteral("/clash/x\\xFF → x\uFFFD 2")))
        << text.toStdString();
    browser.disconnect();
    ASSERT_TRUE(waitUntil([] { return FileBrowserModel::runningTasks() == 0; }));
}

// A hostile server's folder holding several names that cannot be local names: the
// item fails naming every one of them, not only the first, and the rest is there.
TEST(BrowserWithoutTabTest, AFolderDownloadNamesEveryEntryItLeftBehind)
{
    QTemporaryDir dir;
    FileBrowserModel browser(nullptr, SSHCommandBuilder{});
    browser.adoptClientForTesting(
        SFTPClient::connect(QStringLiteral(ORV_SFTP_FAKE_SERVER),
                            {QStringLiteral("file"), dir.filePath(QStringLiteral("log")), QStringLiteral("size=5")}));
    SFTPFileInfo tree{QStringLiteral("tree"), QStringLiteral("/srv/tree"), {}, false};
    tree.attributes.permissions = 040755;
    browser.download({tree}, dir.path());
    ASSERT_TRUE(waitUntil([&] { return !browser.transfers().hasActive(); }));

    const TransferItem::State state = browser.transfers().items().first()->state();
    EXPECT_EQ(state.kind, TransferItem::State::Kind::failed);
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("tree/good.txt"))));
    const QStringList lines = state.message.split(QLatin1Char('\n'));
    for (const QString& path : {QStringLiteral("/srv/tree/../escape"), QStringLiteral("/srv/tree/a/b"),
                                QStringLiteral("/srv/tree/"), QStringLiteral("/srv/tree/nul") + QChar(0)}) {
        const QString line = SFTPError(SFTPStatus::badMessage, QStringLiteral("Invalid file name"), path).description();
        EXPECT_TRUE(lines.contains(line)) << state.message.toStdString() << "\nlacks " << line.toStdString();
    }
    browser.disconnect();
    ASSERT_TRUE(waitUntil([] { return FileBrowserModel::runningTasks() == 0; }));
}
