// Uploads and downloads through the browser's queue, over the harness's sshd.

#include "tests/OVFiles/BrowserFixture.h"
#include "tests/OVFiles/FirstWriteWatcher.h"
#include "OVSFTP/SFTPKeptCopies.h"
#include "OVSFTP/SFTPPutBack.h"

#include "OVL10n/L10n.h"
#include "OVPlatform/Core/ByteNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <atomic>
#include <csignal>
#include <functional>
#include <thread>

#include <poll.h>
#include <sys/stat.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

using Kind = TransferItem::State::Kind;

class BrowserTransfersTest : public BrowserTest {
protected:
    void SetUp() override
    {
        BrowserTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        browser = openBrowser(harnessSession(QStringLiteral("transfers")));
        ASSERT_TRUE(browser);
        ASSERT_TRUE(show(*browser, remoteRoot));
    }

    QString localPath(const QString& relative) const { return local.filePath(relative); }
    void writeLocal(const QString& relative, const QByteArray& content)
    {
        QDir().mkpath(QFileInfo(localPath(relative)).path());
        QFile file(localPath(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    bool allEnded() const
    {
        return waitUntil([&] { return !browser->transfers().hasActive(); });
    }
    SFTPFileInfo remoteEntry(const QString& relative)
    {
        const std::shared_ptr<SFTPClient> client = browser->client();
        SFTPFileInfo info;
        info.path = remote(relative);
        info.name = SFTPClient::name(info.path);
        info.attributes = client->attributes(info.path, false);
        return info;
    }

    FileBrowserModel* browser = nullptr;
};

}  // namespace

TEST_F(BrowserTransfersTest, AReplaceThatStopsHalfwayLeavesTheOriginalWhole)
{
    // The server's folder is on this machine: the watcher sees the upload's first
    // write and then drops or pauses the browser's ssh.
    QByteArray original;
    for (int i = 0; original.size() < (4 << 20); ++i)
        original += "the original, line " + QByteArray::number(i) + "\n";
    QByteArray replacement;
    for (int i = 0; replacement.size() < (8 << 20); ++i)
        replacement += "the replacement, line " + QByteArray::number(i) + "\n";
    writeLocal(QStringLiteral("data.log"), replacement);
    const pid_t ssh = browser->client()->connection().processId();
    auto replace = [&] {
        browser->upload({localPath(QStringLiteral("data.log"))});
        if (!waitUntil([&] { return browser->overwriteRequest().has_value(); }))
            return std::shared_ptr<TransferItem>();
        browser->overwriteRequest()->perform();
        return browser->transfers().items().last();
    };
    auto remoteNames = [&] {
        return QDir(remoteRoot).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    };

    // Cancelled while its data is on the way: the original stays and the unfinished
    // copy goes.
    {
        makeRemoteFile(QStringLiteral("data.log"), original);
        std::atomic<bool> paused = false;
        FirstWriteWatcher watcher(remoteRoot, [&] {
            ::kill(ssh, SIGSTOP);
            paused = true;
        });
        ASSERT_TRUE(watcher.watching());
        const std::shared_ptr<TransferItem> item = replace();
        ASSERT_TRUE(item);
        const bool wrote = waitUntil([&] { return paused.load(); });
        item->cancel();
        ::kill(ssh, SIGCONT);
        ASSERT_TRUE(wrote) << "the upload never wrote";
        ASSERT_TRUE(allEnded());
        // The row says what the server has. A loaded machine may run the pause
        // only once the new file was already sent into place: the upload is then
        // done, never called cancelled over the file it replaced.
        if (item->state().kind == Kind::finished) {
            EXPECT_TRUE(read(remote(QStringLiteral("data.log"))) == replacement);
        } else {
            EXPECT_EQ(item->state().kind, Kind::cancelled);
            EXPECT_TRUE(read(remote(QStringLiteral("data.log"))) == original);
        }
        EXPECT_EQ(remoteNames(), QStringList{"data.log"});
    }

    // The connection drops: the original stays; only a hidden copy is left, until
    // the browser's next connection removes it.
    {
        makeRemoteFile(QStringLiteral("data.log"), original);
        FirstWriteWatcher watcher(remoteRoot, [&] { ::kill(ssh, SIGKILL); });
        ASSERT_TRUE(watcher.watching());
        const std::shared_ptr<TransferItem> item = replace();
        ASSERT_TRUE(item);
        ASSERT_TRUE(allEnded());
        ASSERT_TRUE(watcher.fired()) << "the upload never wrote";
        EXPECT_EQ(item->state().kind, Kind::failed);
        EXPECT_TRUE(read(remote(QStringLiteral("data.log"))) == original);
        const QStringList names = remoteNames();
        EXPECT_LE(names.size(), 2);
        EXPECT_TRUE(names.contains(QStringLiteral("data.log")));
        for (const QString& name : names)
            EXPECT_TRUE(name == QLatin1String("data.log") || name.startsWith(QStringLiteral(".data.log.orv-")))
                << name.toStdString();
        EXPECT_TRUE(waitUntil([&] { return remoteNames() == QStringList{"data.log"}; }))
            << remoteNames().join(' ').toStdString();
        EXPECT_TRUE(read(remote(QStringLiteral("data.log"))) == original);
    }
}

TEST_F(BrowserTransfersTest, AFileThatCannotBeReplacedIsPutBackWhenItsUploadStops)
{
    // Someone else's file that the user may write: a new file could not be theirs,
    // so it is written where it stands, after a whole copy of it was kept.
    QByteArray original;
    for (int i = 0; original.size() < (4 << 20); ++i)
        original += "the original, line " + QByteArray::number(i) + "\n";
    QByteArray replacement;
    for (int i = 0; replacement.size() < (8 << 20); ++i)
        replacement += "the replacement, line " + QByteArray::number(i) + "\n";
    writeLocal(QStringLiteral("theirs.log"), replacement);
    makeRemoteFile(QStringLiteral("theirs.log"), original);
    const QByteArray target = QFile::encodeName(remote(QStringLiteral("theirs.log")));
    ASSERT_EQ(::chown(target.constData(), 0, 0), 0);
    ASSERT_EQ(::chmod(target.constData(), 0666), 0);
    const pid_t ssh = browser->client()->connection().processId();

    // Cancelled while the file itself is being written: it is put back as it was,
    // no copy stays, and the list is read again.
    std::atomic<bool> paused = false;
    FirstWriteWatcher watcher(
        remoteRoot,
        [&] {
            ::kill(ssh, SIGSTOP);
            paused = true;
        },
        "theirs.log");
    ASSERT_TRUE(watcher.watching());
    browser->upload({localPath(QStringLiteral("theirs.log"))});
    ASSERT_TRUE(waitUntil([&] { return browser->overwriteRequest().has_value(); }));
    browser->overwriteRequest()->perform();
    const std::shared_ptr<TransferItem> item = browser->transfers().items().last();
    const bool wrote = waitUntil([&] { return paused.load(); });
    const qint64 generation = browser->generation();
    item->cancel();
    ::kill(ssh, SIGCONT);
    ASSERT_TRUE(wrote) << "the upload never wrote the file";
    ASSERT_TRUE(allEnded());
    EXPECT_EQ(item->state().kind, Kind::cancelled) << item->state().message().toStdString();
    EXPECT_TRUE(read(remote(QStringLiteral("theirs.log"))) == original);
    EXPECT_EQ(QDir(remoteRoot).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"theirs.log"});
    struct stat info {};
    ASSERT_EQ(::stat(target.constData(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_TRUE(waitUntil([&] { return browser->generation() > generation; })) << "the list was not read again";
}

TEST_F(BrowserTransfersTest, ACompleteReplaceHasTheNewContents)
{
    makeRemoteFile(QStringLiteral("notes.txt"), "the old notes");
    ::chmod(QFile::encodeName(remote(QStringLiteral("notes.txt"))).constData(), 0640);
    writeLocal(QStringLiteral("notes.txt"), "the new notes");
    browser->upload({localPath(QStringLiteral("notes.txt"))});
    ASSERT_TRUE(waitUntil([&] { return browser->overwriteRequest().has_value(); }));
    browser->overwriteRequest()->perform();
    ASSERT_TRUE(allEnded());
    EXPECT_EQ(browser->transfers().items().last()->state(), TransferItem::State::finished());
    EXPECT_EQ(read(remote(QStringLiteral("notes.txt"))), QByteArray("the new notes"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(remote(QStringLiteral("notes.txt"))).constData(), &info), 0);
    EXPECT_EQ(info.st_uid, QFileInfo(remoteRoot).ownerId()) << "the file still belongs to the remote user";
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(QDir(remoteRoot).entryList(QDir::Files | QDir::Hidden), QStringList{"notes.txt"});
}

TEST_F(BrowserTransfersTest, UploadsAskBeforeReplacingAndReloadAfterwards)
{
    writeLocal(QStringLiteral("a.txt"), "alpha");
    writeLocal(QStringLiteral("tree/x"), "x");
    writeLocal(QStringLiteral("tree/sub/y"), "yy");
    makeRemoteFolder(QStringLiteral("tree"));
    makeRemoteFile(QStringLiteral("tree/x"), "old");

    const qint64 generation = browser->generation();
    browser->upload({localPath(QStringLiteral("a.txt")), localPath(QStringLiteral("tree"))});
    ASSERT_TRUE(waitUntil([&] { return browser->overwriteRequest().has_value(); }));
    EXPECT_EQ(browser->overwriteRequest()->names, QStringList{"tree"});
    EXPECT_TRUE(browser->transfers().items().isEmpty()) << "nothing moves before the answer";
    EXPECT_FALSE(remoteExists(QStringLiteral("a.txt")));

    browser->overwriteRequest()->perform();
    ASSERT_EQ(browser->transfers().items().size(), 2);
    const auto folder = browser->transfers().items().at(1);
    EXPECT_EQ(folder->name(), QStringLiteral("tree"));
    ASSERT_TRUE(allEnded());
    for (const auto& item : browser->transfers().items())
        EXPECT_EQ(item->state(), TransferItem::State::finished()) << item->state().message().toStdString();
    EXPECT_EQ(folder->totalBytes(), 3u) << "a folder is measured before it moves";
    EXPECT_EQ(read(remote(QStringLiteral("a.txt"))), QByteArray("alpha"));
    EXPECT_EQ(read(remote(QStringLiteral("tree/x"))), QByteArray("x"));
    EXPECT_EQ(read(remote(QStringLiteral("tree/sub/y"))), QByteArray("yy"));
    // One reload for the burst, shortly after the last upload.
    ASSERT_TRUE(waitUntil([&] { return browser->generation() == generation + 1; }));
    EXPECT_TRUE(names(browser->rootNodes()).contains(QStringLiteral("a.txt")));

    // Nothing in the way: straight into the queue, into "/"-ending folders too.
    writeLocal(QStringLiteral("b.txt"), "b");
    browser->upload({localPath(QStringLiteral("b.txt"))}, remoteRoot + QLatin1Char('/'));
    // The rows before it may have left the list by now: they ended 4 s ago or more.
    ASSERT_TRUE(waitUntil([&] {
        const auto& items = browser->transfers().items();
        return !items.isEmpty() && items.last()->name() == QLatin1String("b.txt");
    }));
    ASSERT_TRUE(allEnded());
    EXPECT_EQ(read(remote(QStringLiteral("b.txt"))), QByteArray("b"));
}

// A folder says what it holds before it is sent, and arrives no more open than it
// was here: a private folder stays private, a read-only one read-only.
TEST_F(BrowserTransfersTest, AFolderIsCountedBeforeItMovesAndArrivesNoWiderThanItWas)
{
    writeLocal(QStringLiteral("private/id_key"), "secret");
    writeLocal(QStringLiteral("private/open/readme"), "hi");
    writeLocal(QStringLiteral("private/sealed/file"), "abc");
    ASSERT_TRUE(QFile::link(QStringLiteral("id_key"), localPath(QStringLiteral("private/key-link"))));
    const struct {
        const char* folder;
        mode_t mode;
    } folders[] = {{"private", 0700}, {"private/open", 0755}, {"private/sealed", 0500}};
    for (const auto& folder : folders)
        ASSERT_EQ(::chmod(QFile::encodeName(localPath(QLatin1String(folder.folder))).constData(), folder.mode), 0);

    std::optional<uint64_t> filesWhenQueued;
    std::optional<uint64_t> bytesWhenQueued;
    QObject::connect(&browser->transfers(), &TransferQueue::itemsChanged, browser, [&] {
        if (!filesWhenQueued && !browser->transfers().items().isEmpty()) {
            const auto& item = browser->transfers().items().first();
            filesWhenQueued = item->fileCount();
            bytesWhenQueued = item->totalBytes();
        }
    });
    browser->upload({localPath(QStringLiteral("private"))});
    ASSERT_TRUE(waitUntil([&] { return !browser->transfers().items().isEmpty(); }));
    ASSERT_TRUE(allEnded());
    const auto item = browser->transfers().items().first();
    EXPECT_EQ(item->state(), TransferItem::State::finished()) << item->state().message().toStdString();
    EXPECT_EQ(filesWhenQueued, 4u) << "three files and a link to one";
    EXPECT_EQ(bytesWhenQueued, 11u);
    EXPECT_EQ(read(remote(QStringLiteral("private/sealed/file"))), QByteArray("abc"));
    EXPECT_EQ(read(remote(QStringLiteral("private/key-link"))), QByteArray("secret"));
    const std::shared_ptr<SFTPClient> client = browser->client();
    for (const auto& folder : folders) {
        const SFTPAttributes attributes = client->attributes(remote(QLatin1String(folder.folder)), false);
        ASSERT_TRUE(attributes.permissions) << folder.folder;
        EXPECT_EQ(*attributes.permissions & 0777, uint32_t(folder.mode)) << folder.folder;
    }
    // What the fixtures remove must be writable again.
    client->setPermissions(remote(QStringLiteral("private/sealed")), 0700);
    ::chmod(QFile::encodeName(localPath(QStringLiteral("private/sealed"))).constData(), 0700);
}

TEST_F(BrowserTransfersTest, DownloadsGetDistinctFreeNamesAndRefuseHostileOnes)
{
    makeRemoteFolder(QStringLiteral("p"));
    makeRemoteFolder(QStringLiteral("q"));
    makeRemoteFile(QStringLiteral("p/same.txt"), "from p");
    makeRemoteFile(QStringLiteral("q/same.txt"), "from q");
    makeRemoteFolder(QStringLiteral("dir/inner"));
    makeRemoteFile(QStringLiteral("dir/inner/f"), "12345");
    const QString into = localPath(QStringLiteral("into"));
    ASSERT_TRUE(QDir().mkpath(into));
    writeLocal(QStringLiteral("into/same.txt"), "mine");

    // Two entries of one name in one request, a third already waiting in the
    // queue for the same folder: each its own destination, nothing overwritten.
    browser->download({remoteEntry(QStringLiteral("p/same.txt")), remoteEntry(QStringLiteral("q/same.txt")),
                       remoteEntry(QStringLiteral("dir"))},
                      into);
    browser->download({remoteEntry(QStringLiteral("p/same.txt"))}, into);
    // Held here: a row leaves the list 4 s after it ended, maybe before the last ends.
    const QList<TransferQueue::Item> items = browser->transfers().items();
    ASSERT_EQ(items.size(), 4);
    ASSERT_TRUE(allEnded());
    for (const auto& item : items)
        EXPECT_EQ(item->state(), TransferItem::State::finished()) << item->state().message().toStdString();
    EXPECT_EQ(read(into + QStringLiteral("/same.txt")), QByteArray("mine"));
    EXPECT_EQ(read(into + QStringLiteral("/same 2.txt")), QByteArray("from p"));
    EXPECT_EQ(read(into + QStringLiteral("/same 3.txt")), QByteArray("from q"));
    EXPECT_EQ(read(into + QStringLiteral("/same 4.txt")), QByteArray("from p"));
    EXPECT_EQ(read(into + QStringLiteral("/dir/inner/f")), QByteArray("12345"));
    // Each row names the file it wrote.
    QStringList rowNames;
    for (const auto& item : items)
        rowNames.append(item->name());
    EXPECT_EQ(rowNames.join(u'|'), QStringLiteral("same 2.txt|same 3.txt|dir|same 4.txt"));
    EXPECT_EQ(items.at(2)->totalBytes(), 5u);

    // Names from the server that are no single local name are refused outright.
    for (const QString& name : {QStringLiteral(".."), QStringLiteral("."), QStringLiteral("../escape"),
                                QStringLiteral(""), QStringLiteral("a") + QChar(0) + QStringLiteral("b")}) {
        browser->setErrorText(std::nullopt);
        SFTPFileInfo hostile = remoteEntry(QStringLiteral("p/same.txt"));
        hostile.name = name;
        browser->download({hostile}, into);
        // No row was added (the earlier ones may have left by now).
        const auto& now = browser->transfers().items();
        EXPECT_TRUE(now.isEmpty() || now.last() == items.last()) << name.toStdString();
        EXPECT_EQ(browser->errorText(), L(QStringLiteral("“%@” is not a valid name."), ByteNames::display(name)));
    }
    EXPECT_FALSE(QFileInfo::exists(local.filePath(QStringLiteral("escape"))));
}

TEST_F(BrowserTransfersTest, UniqueLocalNames)
{
    const QString folder = localPath(QStringLiteral("u"));
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const char* existing : {"report.pdf", "report 2.pdf", "notes", "archive.tar.gz", ".bashrc", "photos.d"})
        writeLocal(QStringLiteral("u/") + QLatin1String(existing), "x");
    const std::pair<const char*, const char*> cases[] = {
        {"report.pdf", "report 3.pdf"}, {"notes", "notes 2"},       {"archive.tar.gz", "archive.tar 2.gz"},
        {".bashrc", ".bashrc 2"},       {"photos.d", "photos 2.d"}, {"free.txt", "free.txt"},
    };
    EXPECT_TRUE(FileBrowserModel::uniqueLocalPath(folder, QStringLiteral("/etc/passwd")).isEmpty());
    EXPECT_TRUE(FileBrowserModel::uniqueLocalPath(folder, QStringLiteral("..")).isEmpty());
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(FileBrowserModel::uniqueLocalPath(folder, QString::fromUtf8(name)),
                  folder + QLatin1Char('/') + QString::fromUtf8(expected));
}

TEST_F(BrowserTransfersTest, TwoAtATimeAndCancelling)
{
    for (const char* name : {"one", "two", "three"})
        writeLocal(QString::fromLatin1(name), QByteArray(1 << 20, 'z'));
    // Sparse: far more than the test will ever move before it cancels.
    const QString huge = localPath(QStringLiteral("huge"));
    writeLocal(QStringLiteral("huge"), QByteArray());
    ASSERT_EQ(::truncate(QFile::encodeName(huge).constData(), off_t(8) << 30), 0);

    // Every item watched from the moment it is queued: on a busy machine a 1 MiB
    // upload can be done before the test looks again.
    QObject watching;
    QSet<const TransferItem*> watched;
    int mostRunning = 0;
    const auto countRunning = [&] {
        int running = 0;
        for (const auto& i : browser->transfers().items())
            running += i->state().kind == Kind::running;
        mostRunning = std::max(mostRunning, running);
    };
    QObject::connect(&browser->transfers(), &TransferQueue::itemsChanged, &watching, [&] {
        for (const auto& item : browser->transfers().items()) {
            if (watched.contains(item.get()))
                continue;
            watched.insert(item.get());
            QObject::connect(item.get(), &TransferItem::stateChanged, &watching, countRunning);
        }
        countRunning();
    });
    browser->upload({localPath("one"), localPath("two"), localPath("three")});
    ASSERT_TRUE(waitUntil([&] { return browser->transfers().items().size() == 3; }));
    const auto items = browser->transfers().items();
    ASSERT_TRUE(allEnded());
    EXPECT_EQ(mostRunning, 2) << "two at a time, never three";
    for (const auto& item : items) {
        EXPECT_EQ(item->state(), TransferItem::State::finished());
        EXPECT_EQ(item->doneBytes(), 1u << 20);
        EXPECT_EQ(item->fraction(), 1.0);
    }

    // The three rows leave the list 4 s after they ended, maybe before this one comes.
    browser->upload({huge});
    ASSERT_TRUE(waitUntil([&] {
        const auto& items = browser->transfers().items();
        return !items.isEmpty() && items.last()->name() == QLatin1String("huge");
    }));
    const auto big = browser->transfers().items().last();
    ASSERT_TRUE(waitUntil([&] { return big->doneBytes() > 0; }));
    EXPECT_EQ(big->state().kind, Kind::running);
    big->cancel();
    ASSERT_TRUE(waitUntil([&] { return big->state().kind == Kind::cancelled; }));
    EXPECT_LT(big->doneBytes(), uint64_t(8) << 30);
    // Ended items leave the list a few seconds later.
    ASSERT_TRUE(waitUntil([&] { return browser->transfers().items().isEmpty(); }));
}

TEST_F(BrowserTransfersTest, DisconnectCancelsEverythingAndNewItemsFindNoClient)
{
    const QString huge = localPath(QStringLiteral("huge"));
    writeLocal(QStringLiteral("huge"), QByteArray());
    ASSERT_EQ(::truncate(QFile::encodeName(huge).constData(), off_t(8) << 30), 0);
    browser->upload({huge, huge, huge}, remoteRoot);
    ASSERT_TRUE(waitUntil([&] { return browser->transfers().items().size() == 3; }));
    EXPECT_TRUE(browser->transfers().hasActive());

    browser->disconnect();
    ASSERT_TRUE(allEnded());
    // A running upload whose unfinished file could not be removed before the
    // connection closed says so in its row (the next connection removes it); on a
    // loaded machine that is any upload that got as far as making the file.
    const QStringList left = QDir(remoteRoot).entryList({QStringLiteral(".huge.orv-*")}, QDir::Files | QDir::Hidden);
    qsizetype failed = 0;
    for (const auto& item : browser->transfers().items()) {
        if (item->state().kind == Kind::failed) {
            ++failed;
            continue;
        }
        EXPECT_EQ(item->state().kind, Kind::cancelled) << item->state().message().toStdString();
    }
    EXPECT_LE(failed, left.size()) << left.join(u' ').toStdString();
    EXPECT_EQ(browser->client(), nullptr);

    // Without a client the queue fails new items at once.
    SFTPFileInfo info;
    info.name = QStringLiteral("x");
    info.path = remote(QStringLiteral("x"));
    std::exception_ptr outcome;
    bool told = false;
    browser->enqueueDownload(info, localPath(QStringLiteral("x")), [&](std::exception_ptr e) {
        outcome = e;
        told = true;
    });
    EXPECT_TRUE(told);
    EXPECT_EQ(browser->transfers().items().last()->state(),
              TransferItem::State::failed(L(QStringLiteral("Not connected"))));
}

TEST_F(BrowserTransfersTest, AWriteThatStoppedIsOfferedBackAtTheNextConnection)
{
    // What a Replace written in place leaves when the application is killed: the
    // file, maybe incomplete, the whole copy of its original beside it, and the
    // record of that copy on this machine.
    QTemporaryDir kept;
    SFTPKeptCopies::setFolder(kept.path());
    const QString target = remote(QStringLiteral("data.bin"));
    const QString copy = remote(QStringLiteral(".data.bin.orv-copy-1"));
    const QByteArray original = QByteArray(300000, 'o') + "the original's end";
    for (const auto& [path, content] : {std::pair{copy, original}, std::pair{target, QByteArray("half of it")}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    ::chmod(QFile::encodeName(target).constData(), 0666);
    ::chmod(QFile::encodeName(copy).constData(), 0644);
    SFTPKeptCopies::Entry entry;
    entry.server = browser->client()->serverKey();
    entry.target = target;
    entry.hidden = copy;
    const QString record = SFTPKeptCopies::note(entry);
    SFTPKeptCopies::setKind(record, SFTPKeptCopies::Kind::copy);
    SFTPKeptCopies::release(record);

    browser->disconnect();
    browser->connect();
    ASSERT_TRUE(waitUntil([&] { return browser->keptCopyRequest().has_value(); }));
    const FileKeptCopyRequest request = *browser->keptCopyRequest();
    EXPECT_EQ(request.target, target);
    EXPECT_EQ(request.copy, copy);
    EXPECT_FALSE(request.copyIsLocal);
    request.perform();
    browser->setKeptCopyRequest(std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return read(target) == original && !QFile::exists(copy); }))
        << read(target).left(40).toStdString();
    // It ran as a row of the queue, with its progress (and its Cancel) as any transfer.
    ASSERT_FALSE(browser->transfers().items().isEmpty());
    const auto putting = browser->transfers().items().last();
    EXPECT_EQ(putting->name(), QStringLiteral("data.bin"));
    EXPECT_TRUE(waitUntil([&] { return putting->state() == TransferItem::State::finished(); }))
        << putting->state().message().toStdString();
    // The record noted nothing of what the write left, so what the file held ("half
    // of it") was copied first, counted in the row, and is kept for the user.
    const uint64_t copiedFirst = QByteArray("half of it").size();
    EXPECT_EQ(putting->totalBytes(), std::optional<uint64_t>(original.size() + copiedFirst));
    EXPECT_EQ(putting->doneBytes(), uint64_t(original.size()) + copiedFirst);
    ASSERT_TRUE(waitUntil([&] { return browser->notice().has_value(); }));
    const QStringList keptVersions = QDir(remote()).entryList({QStringLiteral("data (before put back*")});
    ASSERT_EQ(keptVersions.size(), 1);
    EXPECT_EQ(read(remote(keptVersions.first())), QByteArray("half of it"));
    EXPECT_TRUE(wordedNow(browser->notice()->text).contains(remote(keptVersions.first())))
        << wordedNow(browser->notice()->text).toStdString();
    browser->setNotice(std::nullopt);
    // The record goes last, after the copy: a put-back killed in between keeps it.
    EXPECT_TRUE(waitUntil([] { return SFTPKeptCopies::interruptedWrites().empty(); }));

    // Asked once: the next connection has nothing more to offer.
    browser->disconnect();
    browser->connect();
    ASSERT_TRUE(waitUntil([&] { return browser->status().kind == FileBrowserStatus::Kind::ready; }));
    ASSERT_TRUE(waitUntil([&] { return FileBrowserModel::runningTasks() == 0; }));
    EXPECT_FALSE(browser->keptCopyRequest());

    // Another program wrote the file whole again after the write stopped: the offer
    // says so, and keeping the file lets the copy go.
    for (const auto& [path, content] : {std::pair{copy, original}, std::pair{target, QByteArray("half of it")}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    const QString again = SFTPKeptCopies::note(entry);
    SFTPKeptCopies::setKind(again, SFTPKeptCopies::Kind::copy);
    // What the write left when last seen: "half of it", of a write of 300018 bytes.
    const qint64 stopped = QFileInfo(target).lastModified().toSecsSinceEpoch();
    SFTPKeptCopies::noteLeft(again, {10, 300018, stopped});
    SFTPKeptCopies::release(again);
    const QByteArray newer(400000, 'n');  // longer than the write could have made it
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(newer);
    }
    browser->disconnect();
    browser->connect();
    ASSERT_TRUE(waitUntil([&] { return browser->keptCopyRequest().has_value(); }));
    const FileKeptCopyRequest changed = *browser->keptCopyRequest();
    EXPECT_EQ(changed.target, target);
    EXPECT_EQ(changed.found, SFTPStoppedWrites::Found::changed);
    EXPECT_EQ(SFTPStoppedWrites::offeredFirst(changed.found), SFTPStoppedWrites::Answer::keep);
    ASSERT_TRUE(changed.keep);
    changed.keep();
    browser->setKeptCopyRequest(std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(copy); }));
    EXPECT_TRUE(waitUntil([] { return SFTPKeptCopies::interruptedWrites().empty(); }));
    EXPECT_TRUE(read(target) == newer);

    // A symbolic link put in the file's place: the offer names where it leads and
    // defaults to leaving it; Put Back would go only there.
    {
        QFile file(copy);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(original);
    }
    const QString linked = SFTPKeptCopies::note(entry);
    SFTPKeptCopies::setKind(linked, SFTPKeptCopies::Kind::copy);
    SFTPKeptCopies::release(linked);
    ASSERT_TRUE(QFile::remove(target));
    ASSERT_EQ(::symlink("someone-else's.txt", QFile::encodeName(target).constData()), 0);
    browser->disconnect();
    browser->connect();
    ASSERT_TRUE(waitUntil([&] { return browser->keptCopyRequest().has_value(); }));
    const FileKeptCopyRequest link = *browser->keptCopyRequest();
    EXPECT_EQ(link.found, SFTPStoppedWrites::Found::link);
    EXPECT_EQ(link.linkTarget, QStringLiteral("someone-else's.txt"));
    EXPECT_EQ(SFTPStoppedWrites::offeredFirst(link.found), SFTPStoppedWrites::Answer::notNow);
    browser->setKeptCopyRequest(std::nullopt);
    EXPECT_TRUE(QFileInfo(target).isSymLink());
    EXPECT_TRUE(read(copy) == original);
    SFTPKeptCopies::forget(linked);
    SFTPKeptCopies::setFolder(QString());
}
