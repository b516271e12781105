// A browser over a real sftp-server behind a link that passes one reply at a time,
// whole and in order (the scripted server's proxy): during a large upload the
// folder can still be listed and a second upload still goes, a Cancel shows in the
// row at once, and a server gone silent is told in the row at the limit.

#include "tests/OVSFTP/SFTPTestSupport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FileChecksum.h"

#include "OVFiles/FileBrowserModel.h"
#include "OVSFTP/SFTPKeptCopies.h"
#include "OVSFTP/SFTPPutBack.h"
#include "OVSFTP/SFTPStoppedWrites.h"

#include "OVL10n/L10n.h"
#include "OVPlatform/Core/ScopeExit.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <signal.h>

using namespace std::chrono_literals;
using Kind = TransferItem::State::Kind;

namespace {

class BrowserSlowLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("remote")));
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("local")));
        SFTPTest::writeFile(local(QStringLiteral("big.bin")), SFTPTest::pseudoRandom(12 * 1024 * 1024 + 3, 7));
        SFTPTest::writeFile(local(QStringLiteral("small.txt")), "the second file\n");
    }
    void TearDown() override
    {
        browser.disconnect();
        EXPECT_TRUE(waitUntil([] { return FileBrowserModel::runningTasks() == 0; }));
    }
    QString local(const QString& name) const { return dir.filePath(QStringLiteral("local/") + name); }
    QString remote(const QString& name = {}) const { return dir.filePath(QStringLiteral("remote/") + name); }
    // The browser shows the remote folder through a link that passes one reply every
    // `everyMs`, and takes `limit` of silence for a server that does not answer.
    void adopt(int everyMs, std::chrono::milliseconds limit, const QStringList& options = {})
    {
        client = SFTPClient::connect(QStringLiteral(ORV_SFTP_FAKE_SERVER),
                                     QStringList{QStringLiteral("proxy"), dir.filePath(QStringLiteral("log")),
                                                 QStringLiteral("server=") + SFTPTest::kServer,
                                                 QStringLiteral("folder=") + remote(),
                                                 QStringLiteral("reply-every-ms=%1").arg(everyMs)}
                                         + options);
        client->connection().setAnswerTimeout(limit);
        browser.setAnswerTimeout(limit);
        browser.adoptClientForTesting(client);
        browser.open(QDir(remote()).canonicalPath());
        ASSERT_TRUE(waitUntil([&] { return browser.generation() > 0 && !browser.isLoading(); }, 30000));
        QObject::connect(&browser, &FileBrowserModel::statusChanged, [this] {
            if (browser.status().kind == FileBrowserStatus::Kind::notAnswering)
                toldNotAnswering = true;
        });
    }
    // The upload of big.bin, once its first bytes are acknowledged.
    TransferQueue::Item startBigUpload()
    {
        browser.upload({local(QStringLiteral("big.bin"))});
        if (!waitUntil([&] { return browser.transfers().items().size() == 1; }, 30000))
            return nullptr;
        const TransferQueue::Item item = browser.transfers().items().first();
        if (!waitUntil([&] { return item->doneBytes() > 0; }, 60000))
            return nullptr;
        return item;
    }

    QTemporaryDir dir;
    FileBrowserModel browser{nullptr, SSHCommandBuilder{}};
    std::shared_ptr<SFTPClient> client;
    bool toldNotAnswering = false;
};

}  // namespace

TEST_F(BrowserSlowLinkTest, AListingAndASecondUploadDuringALargeUploadAreAnswered)
{
    // Five replies a second: the whole file in flight would put ten seconds of
    // WRITE replies ahead of every request, five times the limit.
    adopt(200, 2s);
    const TransferQueue::Item big = startBigUpload();
    ASSERT_TRUE(big);

    // A refresh, and a second file picked meanwhile.
    const qint64 shown = browser.generation();
    browser.refresh();
    browser.upload({local(QStringLiteral("small.txt"))});
    bool bigWasRunning = false;
    ASSERT_TRUE(waitUntil(
        [&] {
            bigWasRunning = big->isActive();
            return browser.transfers().items().size() == 2;
        },
        60000))
        << "the second upload got no row";
    const TransferQueue::Item small = browser.transfers().items().at(1);
    EXPECT_EQ(small->name(), QStringLiteral("small.txt"));
    EXPECT_TRUE(bigWasRunning) << "the large upload ended before the second was picked";
    ASSERT_TRUE(waitUntil([&] { return browser.generation() > shown && !browser.isLoading(); }, 60000));
    EXPECT_EQ(browser.status(), FileBrowserStatus::ready());
    ASSERT_TRUE(waitUntil([&] { return !browser.transfers().hasActive(); }, 120000));
    EXPECT_EQ(small->state(), TransferItem::State::finished());
    EXPECT_EQ(big->state(), TransferItem::State::finished());
    EXPECT_EQ(SFTPTest::readFile(remote(QStringLiteral("small.txt"))), "the second file\n");
    EXPECT_EQ(sha256OfFile(remote(QStringLiteral("big.bin"))), sha256OfFile(local(QStringLiteral("big.bin"))));
    EXPECT_FALSE(toldNotAnswering) << "a busy connection was taken for a silent one";
}

TEST_F(BrowserSlowLinkTest, AFileMadeAtADownloadsNameMeanwhileStaysAndTheRowNamesTheOneWritten)
{
    // Ten replies a second: each download of 4 MiB takes a couple of seconds. The
    // queue runs two at once, so the third waits its turn. The user saves a file
    // of the third's name into the folder while it waits, and one of the first's
    // while that runs.
    const QByteArray report = SFTPTest::pseudoRandom(4 * 1024 * 1024 + 9, 11);
    SFTPTest::writeFile(remote(QStringLiteral("report.pdf")), report);
    SFTPTest::writeFile(remote(QStringLiteral("filler.bin")), SFTPTest::pseudoRandom(4 * 1024 * 1024, 12));
    SFTPTest::writeFile(remote(QStringLiteral("notes.txt")), "the server's notes\n");
    adopt(100, 30s);
    QTemporaryDir into;
    ASSERT_TRUE(into.isValid());
    QList<SFTPFileInfo> entries;
    for (const QString& name :
         {QStringLiteral("report.pdf"), QStringLiteral("filler.bin"), QStringLiteral("notes.txt")}) {
        SFTPFileInfo entry{name, remote(name), {}, false};
        entry.attributes.permissions = 0100644;
        entry.attributes.size = uint64_t(QFileInfo(remote(name)).size());
        entries.append(entry);
    }
    browser.download(entries, into.path());
    ASSERT_TRUE(waitUntil([&] { return browser.transfers().items().size() == 3; }, 30000));
    const TransferQueue::Item running = browser.transfers().items().at(0);
    const TransferQueue::Item waiting = browser.transfers().items().at(2);
    EXPECT_EQ(running->name(), QStringLiteral("report.pdf"));
    EXPECT_EQ(waiting->name(), QStringLiteral("notes.txt"));
    ASSERT_EQ(waiting->state(), TransferItem::State::queued()) << "the queue ran all three at once";
    SFTPTest::writeFile(into.filePath(QStringLiteral("notes.txt")), "the user's notes\n");
    ASSERT_TRUE(waitUntil([&] { return running->doneBytes() > 0; }, 60000));
    SFTPTest::writeFile(into.filePath(QStringLiteral("report.pdf")), "the user's own\n");
    ASSERT_TRUE(running->isActive()) << "the download ended before the file was made";

    ASSERT_TRUE(waitUntil([&] { return !browser.transfers().hasActive(); }, 120000));
    EXPECT_EQ(running->state(), TransferItem::State::finished());
    EXPECT_EQ(waiting->state(), TransferItem::State::finished());
    EXPECT_EQ(SFTPTest::readFile(into.filePath(QStringLiteral("report.pdf"))), "the user's own\n");
    EXPECT_EQ(SFTPTest::readFile(into.filePath(QStringLiteral("report 2.pdf"))), report);
    EXPECT_EQ(SFTPTest::readFile(into.filePath(QStringLiteral("notes.txt"))), "the user's notes\n");
    EXPECT_EQ(SFTPTest::readFile(into.filePath(QStringLiteral("notes 2.txt"))), "the server's notes\n");
    EXPECT_EQ(running->name(), QStringLiteral("report 2.pdf")) << "the row names a file the download did not write";
    EXPECT_EQ(waiting->name(), QStringLiteral("notes 2.txt")) << "the row names a file the download did not write";
    EXPECT_EQ(QDir(into.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList({QStringLiteral("filler.bin"), QStringLiteral("notes 2.txt"), QStringLiteral("notes.txt"),
                           QStringLiteral("report 2.pdf"), QStringLiteral("report.pdf")}));
    EXPECT_FALSE(browser.errorText()) << browser.errorText()->toStdString();

    // Downloads that kept their names leave the list a while after they end; the
    // rows of the two that took other names stay until the user removes them. One
    // more download, given its free name when it was asked for, ends after all.
    browser.download({entries.at(2)}, into.path());
    const TransferQueue::Item last = browser.transfers().items().last();
    EXPECT_EQ(last->name(), QStringLiteral("notes 3.txt"));
    ASSERT_TRUE(waitUntil([&] { return !browser.transfers().items().contains(last); }, 60000));
    EXPECT_EQ(last->state(), TransferItem::State::finished());
    EXPECT_EQ(browser.transfers().items(), (QList<TransferQueue::Item>{running, waiting}));
}

TEST_F(BrowserSlowLinkTest, AFolderOpenedDuringAFolderDownloadOfManySmallFilesWaitsBehindTwoRepliesAtMost)
{
    // One reply a second. Opening a folder is five requests one after another
    // (REALPATH, STAT, OPENDIR and two READDIRs); a folder download of many small
    // files kept some sixteen of its own ahead of each, and the folder showed a
    // minute after the click. Now it keeps one or two and gives way: counted on the
    // link, since a loaded machine stretches the seconds, never that count.
    ASSERT_TRUE(QDir(remote()).mkpath(QStringLiteral("many")));
    for (int i = 0; i < 300; ++i)
        SFTPTest::writeFile(remote(QStringLiteral("many/f%1.txt").arg(i)), "a small file\n");
    ASSERT_TRUE(QDir(remote()).mkpath(QStringLiteral("five")));
    for (int i = 0; i < 5; ++i)
        SFTPTest::writeFile(remote(QStringLiteral("five/g%1.txt").arg(i)), "one of five\n");
    adopt(1000, 30s, {QStringLiteral("traffic=log")});
    QTemporaryDir into;
    ASSERT_TRUE(into.isValid());
    SFTPFileInfo many{QStringLiteral("many"), remote(QStringLiteral("many")), {}, false};
    many.attributes.permissions = 040755;
    browser.download({many}, into.path());
    ASSERT_TRUE(waitUntil([&] { return browser.transfers().items().size() == 1; }, 30000));
    const TransferQueue::Item row = browser.transfers().items().first();
    ASSERT_TRUE(waitUntil([&] { return row->doneBytes() > 0; }, 45000)) << "the folder download never got going";

    const QString five = QDir(remote(QStringLiteral("five"))).canonicalPath();
    const QString log = dir.filePath(QStringLiteral("log"));
    const qint64 from = QFileInfo(log).size();
    browser.open(five);
    ASSERT_TRUE(waitUntil([&] { return browser.currentPath() == five && !browser.isLoading(); }, 60000));
    qsizetype files = 0;
    for (const auto& node : browser.rootNodes())
        files += node->name().startsWith(QLatin1Char('g')) ? 1 : 0;
    EXPECT_EQ(files, 5);
    const int ahead = SFTPTest::repliesAheadOfListing(log, from, five);
    EXPECT_GE(ahead, 0) << "the log does not hold the folder's listing";
    EXPECT_LE(ahead, 2) << "the folder waited behind " << ahead << " of the download's replies";
    EXPECT_TRUE(row->isActive()) << "the download ended before the folder was opened";
}

TEST_F(BrowserSlowLinkTest, AFileMadeAtAnUploadsNameMeanwhileIsNotReplaced)
{
    // None of the four names is taken when they are picked, so nothing is asked.
    // The queue runs two at once and the others wait their turn: someone makes a
    // file of the third's name and a folder of the fourth's (with a file the
    // folder upload would send) on the server while they wait, and a file of the
    // first's name while that runs. None of them was ever shown to the user.
    SFTPTest::writeFile(local(QStringLiteral("report.pdf")), SFTPTest::pseudoRandom(4 * 1024 * 1024 + 9, 11));
    SFTPTest::writeFile(local(QStringLiteral("filler.bin")), SFTPTest::pseudoRandom(4 * 1024 * 1024, 12));
    SFTPTest::writeFile(local(QStringLiteral("notes.txt")), "the user's notes\n");
    ASSERT_TRUE(QDir(local({})).mkpath(QStringLiteral("site")));
    SFTPTest::writeFile(local(QStringLiteral("site/index.html")), "the user's page\n");
    adopt(100, 30s);
    browser.upload({local(QStringLiteral("report.pdf")), local(QStringLiteral("filler.bin")),
                    local(QStringLiteral("notes.txt")), local(QStringLiteral("site"))});
    ASSERT_TRUE(waitUntil([&] { return browser.transfers().items().size() == 4; }, 30000));
    EXPECT_FALSE(browser.overwriteRequest()) << "asked about names nobody had taken";
    const TransferQueue::Item running = browser.transfers().items().at(0);
    const TransferQueue::Item filler = browser.transfers().items().at(1);
    const TransferQueue::Item waiting = browser.transfers().items().at(2);
    const TransferQueue::Item folder = browser.transfers().items().at(3);
    ASSERT_EQ(waiting->state(), TransferItem::State::queued()) << "the queue ran all three at once";
    ASSERT_EQ(folder->state(), TransferItem::State::queued()) << "the queue ran all four at once";
    SFTPTest::writeFile(remote(QStringLiteral("notes.txt")), "the server's notes\n");
    ASSERT_TRUE(QDir(remote()).mkpath(QStringLiteral("site")));
    SFTPTest::writeFile(remote(QStringLiteral("site/index.html")), "the server's page\n");
    ASSERT_TRUE(waitUntil([&] { return running->doneBytes() > 0; }, 60000));
    SFTPTest::writeFile(remote(QStringLiteral("report.pdf")), "made on the server meanwhile\n");
    ASSERT_TRUE(running->isActive()) << "the upload ended before the file was made";

    ASSERT_TRUE(waitUntil([&] { return !browser.transfers().hasActive(); }, 120000));
    EXPECT_EQ(SFTPTest::readFile(remote(QStringLiteral("report.pdf"))), "made on the server meanwhile\n");
    EXPECT_EQ(SFTPTest::readFile(remote(QStringLiteral("notes.txt"))), "the server's notes\n");
    EXPECT_EQ(SFTPTest::readFile(remote(QStringLiteral("site/index.html"))), "the server's page\n");
    EXPECT_EQ(filler->state(), TransferItem::State::finished());
    EXPECT_EQ(sha256OfFile(remote(QStringLiteral("filler.bin"))), sha256OfFile(local(QStringLiteral("filler.bin"))));
    // The rows say why, and the user's files are still here to send again.
    for (const TransferQueue::Item& item : {running, waiting, folder}) {
        EXPECT_EQ(item->state().kind, Kind::failed) << item->name().toStdString();
        EXPECT_EQ(item->state().message(),
                  L(QStringLiteral("“%@” appeared on the server after the upload was chosen, so it was not replaced. "
                                   "Upload it again to choose what to do."),
                    item->name()));
    }
    // No unfinished copy is left beside them.
    EXPECT_EQ(QDir(remote()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList({QStringLiteral("filler.bin"), QStringLiteral("notes.txt"), QStringLiteral("report.pdf"),
                           QStringLiteral("site")}));
    EXPECT_EQ(QDir(remote(QStringLiteral("site"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({QStringLiteral("index.html")}));
}

// The user agreed to replace a file; by the time its upload's turn comes, someone
// has put a symbolic link in its place. Writing through it would put the upload
// into a file elsewhere that the user never saw.
TEST_F(BrowserSlowLinkTest, ALinkPutInPlaceOfAFileTheUserAgreedToReplaceIsNotWrittenThrough)
{
    SFTPTest::writeFile(local(QStringLiteral("report.pdf")), SFTPTest::pseudoRandom(4 * 1024 * 1024 + 9, 11));
    SFTPTest::writeFile(local(QStringLiteral("filler.bin")), SFTPTest::pseudoRandom(4 * 1024 * 1024, 12));
    SFTPTest::writeFile(local(QStringLiteral("notes.txt")), "the user's notes\n");
    SFTPTest::writeFile(remote(QStringLiteral("notes.txt")), "the old notes\n");
    SFTPTest::writeFile(dir.filePath(QStringLiteral("elsewhere.txt")), "a file elsewhere\n");
    adopt(100, 30s);
    browser.upload(
        {local(QStringLiteral("report.pdf")), local(QStringLiteral("filler.bin")), local(QStringLiteral("notes.txt"))});
    ASSERT_TRUE(waitUntil([&] { return browser.overwriteRequest().has_value(); }, 30000));
    EXPECT_EQ(browser.overwriteRequest()->names, QStringList({QStringLiteral("notes.txt")}));
    browser.overwriteRequest()->perform();
    browser.setOverwriteRequest(std::nullopt);
    ASSERT_EQ(browser.transfers().items().size(), 3);
    // Held here: a row leaves the list 4 s after it ended, maybe before the last ends.
    const QList<TransferQueue::Item> items = browser.transfers().items();
    const TransferQueue::Item waiting = items.at(2);
    ASSERT_EQ(waiting->state(), TransferItem::State::queued()) << "the queue ran all three at once";
    ASSERT_TRUE(QFile::remove(remote(QStringLiteral("notes.txt"))));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("elsewhere.txt")), remote(QStringLiteral("notes.txt"))));

    ASSERT_TRUE(waitUntil([&] { return !browser.transfers().hasActive(); }, 120000));
    EXPECT_EQ(SFTPTest::readFile(dir.filePath(QStringLiteral("elsewhere.txt"))), "a file elsewhere\n");
    EXPECT_EQ(QFileInfo(remote(QStringLiteral("notes.txt"))).symLinkTarget(),
              dir.filePath(QStringLiteral("elsewhere.txt")));
    EXPECT_EQ(waiting->state().kind, Kind::failed);
    EXPECT_EQ(waiting->state().message(),
              L(QStringLiteral("“%1$@” was replaced on the server by a symbolic link to “%2$@” after the upload was "
                               "chosen, so nothing was written through it. Upload it again to choose what to do."),
                QStringLiteral("notes.txt"), dir.filePath(QStringLiteral("elsewhere.txt"))));
    // The files the user agreed to send went.
    EXPECT_EQ(items.at(0)->state(), TransferItem::State::finished());
    EXPECT_EQ(items.at(1)->state(), TransferItem::State::finished());
}

// A folder upload sends its small files a batch at a time, each to a new file
// beside its name that is renamed into place once complete. A file someone makes
// at one of those names before its rename reaches the server stays.
TEST_F(BrowserSlowLinkTest, AFileMadeInAnUploadedFolderBeforeItsFileIsPutInPlaceStays)
{
    ASSERT_TRUE(QDir(local({})).mkpath(QStringLiteral("site")));
    for (const char* name : {"a.html", "b.html", "c.html"})
        SFTPTest::writeFile(local(QStringLiteral("site/") + QLatin1String(name)), "the user's page\n");
    adopt(0, 30s, {QStringLiteral("posix-rename=keep"), QStringLiteral("rename-delay-ms=4000")});
    browser.upload({local(QStringLiteral("site"))});
    ASSERT_TRUE(
        waitUntil([&] { return SFTPTest::readFile(dir.filePath(QStringLiteral("log"))).contains("a.html"); }, 30000));
    SFTPTest::writeFile(remote(QStringLiteral("site/a.html")), "their page\n");
    ASSERT_TRUE(
        waitUntil([&] { return browser.transfers().items().size() == 1 && !browser.transfers().hasActive(); }, 60000));
    EXPECT_EQ(SFTPTest::readFile(remote(QStringLiteral("site/a.html"))), "their page\n");
    const TransferQueue::Item item = browser.transfers().items().first();
    EXPECT_EQ(item->state().kind, Kind::failed);
    EXPECT_EQ(item->state().message(),
              L(QStringLiteral("“%@” appeared on the server after the upload was chosen, so it was not replaced. "
                               "Upload it again to choose what to do."),
                QStringLiteral("a.html")));
    EXPECT_TRUE(QDir(remote(QStringLiteral("site")))
                    .entryList({QStringLiteral(".*orv*")}, QDir::Files | QDir::Hidden)
                    .isEmpty())
        << "an unfinished new file was left";
}

// A delete names what the listing showed. A file written on the server since is a
// version the user never saw: it is not deleted by that delete.
TEST_F(BrowserSlowLinkTest, ADeleteLeavesAFileThatChangedOnTheServerSinceItWasListed)
{
    SFTPTest::writeFile(remote(QStringLiteral("old.txt")), "old\n");
    SFTPTest::writeFile(remote(QStringLiteral("report.txt")), "the version the user saw\n");
    adopt(0, 30s);
    const QString folder = QDir(remote()).canonicalPath();
    QList<SFTPFileInfo> listed;
    for (const QString& name : {QStringLiteral("old.txt"), QStringLiteral("report.txt")}) {
        const QString path = SFTPClient::join(folder, name);
        listed.append(SFTPFileInfo{name, path, client->attributes(path, false), false});
    }
    SFTPTest::writeFile(remote(QStringLiteral("report.txt")), "a newer version, written since\n");
    browser.requestDelete(listed);
    ASSERT_TRUE(browser.deleteRequest());
    browser.performDelete(*browser.deleteRequest());
    ASSERT_TRUE(waitUntil([] { return FileBrowserModel::runningTasks() == 0; }, 30000));
    EXPECT_FALSE(QFileInfo::exists(remote(QStringLiteral("old.txt"))));
    EXPECT_EQ(SFTPTest::readFile(remote(QStringLiteral("report.txt"))), "a newer version, written since\n");
    ASSERT_TRUE(browser.errorText());
    EXPECT_EQ(*browser.errorText(),
              L(QStringLiteral("“%@” changed on the server since it was listed, so it was not deleted. Look at it "
                               "again, and delete it again if you still want to."),
                QStringLiteral("report.txt")));
}

// A rename looks whether the new name is taken before it renames; on a slow link
// the rename reaches the server a while after that look. A file someone makes at
// the new name meanwhile was never seen by the user, and stays.
TEST_F(BrowserSlowLinkTest, ARenameNeverReplacesAFileMadeAtTheNewNameAfterItsLook)
{
    SFTPTest::writeFile(remote(QStringLiteral("draft.txt")), "the user's draft\n");
    adopt(0, 30s, {QStringLiteral("posix-rename=keep"), QStringLiteral("rename-delay-ms=4000")});
    const QString folder = QDir(remote()).canonicalPath();
    FileNameRequest request{QUuid::createUuid(), FileNameRequest::Rename{folder + QStringLiteral("/draft.txt")},
                            QStringLiteral("final.txt")};
    browser.commitName(request);
    // The look found the name free and the rename is on its way.
    ASSERT_TRUE(
        waitUntil([&] { return SFTPTest::readFile(dir.filePath(QStringLiteral("log"))).contains("RENAME "); }, 30000));
    SFTPTest::writeFile(remote(QStringLiteral("final.txt")), "someone else's final\n");
    ASSERT_TRUE(waitUntil([] { return FileBrowserModel::runningTasks() == 0; }, 30000));
    EXPECT_EQ(SFTPTest::readFile(remote(QStringLiteral("final.txt"))), "someone else's final\n");
    EXPECT_EQ(SFTPTest::readFile(remote(QStringLiteral("draft.txt"))), "the user's draft\n");
    ASSERT_TRUE(browser.errorText());
    EXPECT_EQ(*browser.errorText(), L(QStringLiteral("“%@” already exists."), QStringLiteral("final.txt")));
}

TEST_F(BrowserSlowLinkTest, ACancelShowsInTheRowAtOnce)
{
    // Five replies a second: what the upload still has on the way is acknowledged
    // slowly, and the row does not wait for it.
    adopt(200, 30s);
    const TransferQueue::Item big = startBigUpload();
    ASSERT_TRUE(big);
    big->cancel();
    EXPECT_EQ(big->state(), TransferItem::State::cancelled());
    EXPECT_FALSE(big->isActive()) << "the row keeps its progress bar and its Cancel button";
    const uint64_t shownBytes = big->doneBytes();
    // The work winds down behind it: the unfinished copy goes, the row stays
    // cancelled, and late acknowledgements change nothing it shows.
    ASSERT_TRUE(waitUntil([&] { return !browser.transfers().hasActive(); }, 60000));
    EXPECT_EQ(big->state(), TransferItem::State::cancelled());
    EXPECT_EQ(big->doneBytes(), shownBytes);
    EXPECT_TRUE(QDir(remote()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}

TEST_F(BrowserSlowLinkTest, ServerGoneSilentMidUploadIsToldInTheRowAtTheLimit)
{
    constexpr auto limit = 3s;
    adopt(50, limit);
    const TransferQueue::Item big = startBigUpload();
    ASSERT_TRUE(big);
    ASSERT_EQ(::kill(client->connection().processId(), SIGUSR1), 0);
    const auto silent = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitUntil([&] { return big->state().kind == Kind::failed; }, 60000));
    const auto told = std::chrono::steady_clock::now() - silent;
    EXPECT_EQ(big->state().message(), L(QStringLiteral("The server is not answering")));
    // A step of the clean-up that waited for the silence again would be told at
    // twice the limit at least; one that learns at once never gets there, however
    // busy the machine.
    EXPECT_LT(told, 2 * limit) << "the row waited as long again for a step of the clean-up";

    // An upload picked now cannot be checked: its row says why it was not sent.
    browser.upload({local(QStringLiteral("small.txt"))});
    ASSERT_TRUE(waitUntil([&] { return browser.transfers().items().size() == 2; }, 30000));
    const TransferQueue::Item small = browser.transfers().items().at(1);
    EXPECT_EQ(small->name(), QStringLiteral("small.txt"));
    EXPECT_EQ(small->state(), TransferItem::State::failed(L(QStringLiteral("The server is not answering"))));
    EXPECT_EQ(browser.status().kind, FileBrowserStatus::Kind::notAnswering);
}

// Putting back a large original over a slow link: a row of the queue shows its
// progress and takes a Cancel; the put back stopped so is offered again as one,
// with Put Back the default, and its copy is still there to put back.
TEST_F(BrowserSlowLinkTest, APutBackShowsItsProgressAndACancelLeavesItOfferedAgain)
{
    QTemporaryDir kept;
    ASSERT_TRUE(kept.isValid());
    SFTPKeptCopies::setFolder(kept.path());
    const QByteArray original = SFTPTest::pseudoRandom(40 * 1024 * 1024 + 5, 11);
    const QString target = remote(QStringLiteral("data.bin"));
    const QString copy = remote(QStringLiteral(".data.bin.orv-copy-1"));
    SFTPTest::writeFile(copy, original);
    const QByteArray stopped = SFTPTest::pseudoRandom(original.size(), 12);
    SFTPTest::writeFile(target, stopped);
    adopt(300, 10s);
    // What a write killed over the file left: the copy of its original and its record.
    SFTPKeptCopies::Entry entry;
    entry.server = client->serverKey();
    entry.target = QDir(remote()).canonicalPath() + QStringLiteral("/data.bin");
    entry.hidden = QDir(remote()).canonicalPath() + QStringLiteral("/.data.bin.orv-copy-1");
    const QString record = SFTPKeptCopies::note(entry);
    ASSERT_TRUE(SFTPKeptCopies::setKind(record, SFTPKeptCopies::Kind::copy).isEmpty());
    // Its last note saw the file as it is: a record without one is not put back by default.
    ASSERT_TRUE(SFTPKeptCopies::noteLeft(record, {uint64_t(original.size()), uint64_t(original.size()),
                                                  QFileInfo(target).lastModified().toSecsSinceEpoch()})
                    .isEmpty());
    SFTPKeptCopies::release(record);
    using Found = SFTPStoppedWrites::Found;

    browser.offerKeptCopiesForTesting();
    ASSERT_TRUE(waitUntil([&] { return browser.keptCopyRequest().has_value(); }, 30000));
    EXPECT_EQ(browser.keptCopyRequest()->found, Found::asLeft);
    browser.keptCopyRequest()->perform();
    browser.setKeptCopyRequest(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return browser.transfers().items().size() == 1; }, 30000));
    const TransferQueue::Item putting = browser.transfers().items().first();
    EXPECT_EQ(putting->name(), QStringLiteral("data.bin"));
    // The note names none of the write's bytes (a record from before they were
    // noted), so what the file holds is copied whole first: the row says so while
    // it runs, with that copy's own progress, and then the put back's.
    ASSERT_TRUE(waitUntil([&] { return !putting->keepingCopy().isEmpty(); }, 60000));
    EXPECT_TRUE(putting->inPlaceControl()->keepingCurrent);
    EXPECT_EQ(putting->totalBytes(), std::optional<uint64_t>(2 * original.size()));
    ASSERT_TRUE(waitUntil([&] { return putting->doneBytes() > uint64_t(original.size()); }, 60000)) << "no progress";
    EXPECT_TRUE(putting->keepingCopy().isEmpty());
    ASSERT_TRUE(putting->isActive()) << "ended before the Cancel";
    putting->cancel();
    EXPECT_EQ(putting->state().kind, Kind::cancelled) << "shown at once";
    ASSERT_TRUE(waitUntil([&] { return !putting->isWorking(); }, 60000));
    // What it left must be read: the row says the put back stopped and where the copy is.
    EXPECT_EQ(putting->state().kind, Kind::failed);
    EXPECT_TRUE(putting->state().message().contains(QStringLiteral("stopped before it ended")))
        << putting->state().message().toStdString();
    EXPECT_TRUE(putting->state().message().contains(entry.hidden)) << putting->state().message().toStdString();
    // The row keeps the failure, and its note is worded where it is shown: after a
    // switch of the language, where the copy is kept is said in the new one too.
    {
        const ScopeExit english([] { L10n::shared().overrideForThisRun(AppLanguage::english); });
        const QString inEnglish = putting->state().message();
        L10n::shared().overrideForThisRun(AppLanguage::russian);
        const QString inRussian = putting->state().message();
        EXPECT_TRUE(inRussian.contains(QStringLiteral("Возврат оригинала в «data.bin» прервался, не завершившись, "
                                                      "поэтому файл может не совпадать ни с одной из версий. Полная "
                                                      "копия его оригинала по-прежнему сохранена на сервере как "
                                                      "«%1»: верните её ещё раз.")
                                           .arg(entry.hidden)))
            << inRussian.toStdString();
        L10n::shared().overrideForThisRun(AppLanguage::english);
        EXPECT_EQ(putting->state().message(), inEnglish);
    }
    const QByteArray left = SFTPTest::readFile(target);
    EXPECT_FALSE(left == original) << "stopped before it ended";
    EXPECT_TRUE(left.left(1024) == original.left(1024)) << "stopped after it began";
    EXPECT_TRUE(SFTPTest::readFile(copy) == original);

    // Offered again, as a put back that stopped, with Put Back the default.
    browser.offerKeptCopiesForTesting();
    ASSERT_TRUE(waitUntil([&] { return browser.keptCopyRequest().has_value(); }, 30000));
    EXPECT_EQ(browser.keptCopyRequest()->found, Found::putBackAsLeft);
    browser.keptCopyRequest()->perform();
    browser.setKeptCopyRequest(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return browser.transfers().items().size() == 2; }, 30000));
    const TransferQueue::Item again = browser.transfers().items().last();
    ASSERT_TRUE(waitUntil([&] { return !again->isActive(); }, 120000));
    EXPECT_EQ(again->state(), TransferItem::State::finished()) << again->state().message().toStdString();
    EXPECT_TRUE(SFTPTest::readFile(target) == original);
    EXPECT_FALSE(QFile::exists(copy));
    EXPECT_TRUE(SFTPKeptCopies::interruptedWrites().empty());
    // What the put backs wrote over is kept beside the file, and the browser tells
    // where once the put back ends.
    ASSERT_TRUE(waitUntil([&] { return browser.notice().has_value(); }, 30000));
    bool stoppedKept = false;
    for (const QString& name : QDir(remote()).entryList({QStringLiteral("data (before put back*")}, QDir::Files)) {
        if (SFTPTest::readFile(remote(name)) == stopped) {
            stoppedKept = true;
            EXPECT_TRUE(wordedNow(browser.notice()->text).contains(name))
                << wordedNow(browser.notice()->text).toStdString();
        }
    }
    EXPECT_TRUE(stoppedKept) << QDir(remote()).entryList(QDir::Files).join(QLatin1Char(' ')).toStdString();
    SFTPKeptCopies::setFolder(QString());
}
