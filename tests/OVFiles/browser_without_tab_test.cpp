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

#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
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
    EXPECT_EQ(browser.status(), FileBrowserStatus::failed(LLater(QStringLiteral("Connection lost"))));
    // The reason is kept, not its English words: after a switch of the language
    // the panel that shows it again shows it in the new one.
    EXPECT_EQ(browser.status().message(), QStringLiteral("Connection lost"));
    L10n::shared().overrideForThisRun(AppLanguage::russian);
    EXPECT_EQ(browser.status().message(), QStringLiteral("Соединение потеряно"));
    L10n::shared().overrideForThisRun(AppLanguage::english);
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
    const QStringList lines = state.message().split(QLatin1Char('\n'));
    for (const QString& path : {QStringLiteral("/srv/tree/../escape"), QStringLiteral("/srv/tree/a/b"),
                                QStringLiteral("/srv/tree/"), QStringLiteral("/srv/tree/nul") + QChar(0)}) {
        const QString line = SFTPError(SFTPStatus::badMessage, QStringLiteral("Invalid file name"), path).description();
        EXPECT_TRUE(lines.contains(line)) << state.message().toStdString() << "\nlacks " << line.toStdString();
    }
    browser.disconnect();
    ASSERT_TRUE(waitUntil([] { return FileBrowserModel::runningTasks() == 0; }));
}

// An item the user picks that a tree upload does not send (a FIFO, a socket, a
// device, a link to a folder or to nothing) fails by name instead of ending as done
// with nothing sent; opening the FIFO would block for ever.
TEST(BrowserWithoutTabTest, AnUploadOfWhatIsNoFileNorFolderFailsByName)
{
    QTemporaryDir local;
    QTemporaryDir remote;
    auto at = [&](const char* name) { return QFile::encodeName(local.filePath(QLatin1String(name))); };
    ASSERT_EQ(::mkfifo(at("fifo").constData(), 0644), 0);
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, at("socket").constData(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(QDir(local.path()).mkpath(QStringLiteral("folder")));
    ASSERT_EQ(::symlink("folder", at("to-folder").constData()), 0);
    ASSERT_EQ(::symlink("nowhere", at("to-nothing").constData()), 0);
    ASSERT_EQ(::symlink("loop", at("loop").constData()), 0);
    QStringList picked{QStringLiteral("fifo"), QStringLiteral("socket"), QStringLiteral("to-folder"),
                       QStringLiteral("to-nothing"), QStringLiteral("loop")};
    // A device only where this user may make one (root): reading /dev/zero never ends.
    if (::mknod(at("zero").constData(), S_IFCHR | 0644, makedev(1, 5)) == 0)
        picked << QStringLiteral("zero");

    FileBrowserModel browser(nullptr, SSHCommandBuilder{});
    browser.adoptClientForTesting(SFTPClient::connect(QStringLiteral("/usr/lib/openssh/sftp-server"), {}));
    QStringList paths;
    for (const QString& name : picked)
        paths << local.filePath(name);
    browser.upload(paths, remote.path());
    ASSERT_TRUE(waitUntil(
        [&] { return browser.transfers().items().size() == picked.size() && !browser.transfers().hasActive(); }));
    for (const auto& item : browser.transfers().items()) {
        SCOPED_TRACE(item->name().toStdString());
        EXPECT_EQ(item->state().kind, TransferItem::State::Kind::failed);
        EXPECT_TRUE(item->state().message().contains(local.filePath(item->name())))
            << item->state().message().toStdString();
    }
    EXPECT_TRUE(QDir(remote.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    ::close(listening);
    browser.disconnect();
    ASSERT_TRUE(waitUntil([] { return FileBrowserModel::runningTasks() == 0; }));
}
