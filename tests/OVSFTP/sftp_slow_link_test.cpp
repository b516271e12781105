// A real sftp-server behind a link that passes one reply at a time, whole and in
// order: a request made during a large upload is answered, since every reply to
// anything shows the server alive, and the upload keeps only what the link moves
// in about a second in flight; a server that goes silent is told at the limit.

#include "tests/OVSFTP/SFTPTestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <signal.h>
#include <sys/stat.h>
#include <thread>

using namespace SFTPTest;
using namespace std::chrono_literals;

namespace {

class SFTPSlowLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("remote")));
        writeFile(local(), pseudoRandom(12 * 1024 * 1024 + 5, 41));
    }
    QString local() const { return dir.filePath(QStringLiteral("big.bin")); }
    QString remote(const QString& name) const { return dir.filePath(QStringLiteral("remote/") + name); }
    // The real server behind the proxy, which passes one reply every `everyMs` and
    // logs what it is asked and what it passes.
    std::shared_ptr<SFTPClient> slowLink(int everyMs)
    {
        return connectFake(QStringLiteral("proxy"), dir.filePath(QStringLiteral("log")),
                           {QStringLiteral("server=") + kServer, QStringLiteral("folder=") + dir.filePath("remote"),
                            QStringLiteral("reply-every-ms=%1").arg(everyMs), QStringLiteral("traffic=log")});
    }
    // Until the connection has measured the link's round trip as the few
    // milliseconds it is. It measures it on a request sent while nothing else is
    // pending; a loaded machine can stretch that one measure past a tenth of a
    // second, and a download then rightly keeps a second READ to fill such a round
    // trip. Each new measure waits until the link's slot for the last reply is
    // over, so that the request waits behind nothing.
    void measureLinkAsNear(SFTPClient& client, int everyMs)
    {
        const auto near = [&] { return client.connection().linkRoundTrip() < 20ms; };
        ASSERT_TRUE(waitFor(
            [&] {
                if (near())
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(everyMs) + 100ms);
                client.exists(remote(QString()));
                return near();
            },
            120000))
            << "the link's round trip was never measured as less than 20 ms";
    }
    QString log() const { return dir.filePath(QStringLiteral("log")); }
    qint64 logSize() const { return QFileInfo(log()).size(); }
    // The upload on a thread of its own; `progress` follows its acknowledged bytes.
    std::future<std::exception_ptr> startUpload(SFTPClient& client)
    {
        return std::async(std::launch::async, [this, &client] {
            try {
                client.upload(local(), remote(QStringLiteral("big.bin")),
                              [this](uint64_t bytes) { progress.store(bytes); });
            } catch (...) {
                return std::current_exception();
            }
            return std::exception_ptr();
        });
    }

    // Listings of `folder` in a row while a transfer holds the link, each waiting
    // behind at most `most` of the transfer's replies. Counted on the link, not on
    // a clock: a loaded machine stretches the seconds, never what a listing waited
    // behind. `entries` is how many each finds, when known.
    void expectListingsBehindAtMost(SFTPClient& client, const QString& folder, int most, const char* behind,
                                    int listings = 2, std::optional<size_t> entries = std::nullopt)
    {
        for (int listing = 0; listing < listings; ++listing) {
            SCOPED_TRACE(listing);
            const qint64 from = logSize();
            std::vector<SFTPFileInfo> found;
            EXPECT_NO_THROW(found = client.list(folder));
            if (entries)
                EXPECT_EQ(found.size(), *entries);
            else
                EXPECT_FALSE(found.empty());
            const int ahead = repliesAheadOfListing(log(), from, folder);
            EXPECT_GE(ahead, 0) << "the log does not hold the listing";
            EXPECT_LE(ahead, most)
                << "the listing waited behind " << ahead << " replies to " << behind
                << "; the link's round trip as measured: "
                << std::chrono::duration_cast<std::chrono::milliseconds>(client.connection().linkRoundTrip()).count()
                << " ms; the link from its start:\n"
                << linkTrafficText(log(), from).toStdString();
        }
    }

    // A folder of `files` small files goes up or down through a link that passes one
    // reply a second; once its first file is in, two listings in a row each wait
    // behind what the batches keep: what the link answers in a second (one
    // request), or two once a reply came back behind nothing.
    void listDuringFolderTransfer(bool upload, int files)
    {
        const QString from = upload ? dir.filePath(QStringLiteral("many")) : remote(QStringLiteral("many"));
        const QString to = upload ? remote(QStringLiteral("many-up")) : dir.filePath(QStringLiteral("many-down"));
        ASSERT_TRUE(QDir().mkpath(from));
        const QByteArray small = "a small file\n";
        for (int i = 0; i < files; ++i)
            writeFile(from + QStringLiteral("/f%1.txt").arg(i, 3, 10, QLatin1Char('0')), small);
        auto client = slowLink(1000);
        client->connection().setAnswerTimeout(30s);
        CancellationSource stop;
        std::future<std::exception_ptr> transfer = std::async(std::launch::async, [&] {
            const SFTPProgress counted = [this](uint64_t bytes) { progress.store(bytes); };
            try {
                if (upload)
                    client->uploadItem(from, to, counted, stop.token());
                else
                    client->downloadItem(from, to, counted, stop.token());
            } catch (...) {
                return std::current_exception();
            }
            return std::exception_ptr();
        });
        // Its first file is in: the batches have seen what the link answers.
        ASSERT_TRUE(waitFor([&] { return progress.load() > 0; }, 40000)) << "the transfer never got going";

        expectListingsBehindAtMost(*client, remote(QString()), 2, "the folder's small files");
        EXPECT_LT(progress.load(), uint64_t(small.size() * files)) << "the transfer ended before the listings";
        stop.cancel();
        ASSERT_EQ(transfer.wait_for(40s), std::future_status::ready) << "the Cancel was not taken";
        EXPECT_THROW(std::rethrow_exception(transfer.get()), CancelledError);
    }

    QTemporaryDir dir;
    std::atomic<uint64_t> progress{0};
};

}  // namespace

TEST_F(SFTPSlowLinkTest, ARequestBehindALargeUploadIsAnsweredAndWaitsSecondsNotTheWholeFile)
{
    // Ten replies a second of about 250 KiB WRITEs: the whole file would be some
    // fifty replies ahead of a listing, five seconds, and the limit is two.
    auto client = slowLink(100);
    client->connection().setAnswerTimeout(2s);
    std::future<std::exception_ptr> upload = startUpload(*client);
    ASSERT_TRUE(waitFor([&] { return progress.load() > 0; }, 60000)) << "the upload never got going";

    // What the upload keeps in flight once the link has shown its pace.
    std::atomic<bool> uploading = true;
    std::atomic<size_t> mostPending = 0;
    std::thread watch([&] {
        while (uploading.load()) {
            mostPending.store(std::max(mostPending.load(), client->connection().pendingCount()));
            std::this_thread::sleep_for(5ms);
        }
    });
    std::vector<SFTPFileInfo> listing;
    EXPECT_NO_THROW(listing = client->list(dir.filePath(QStringLiteral("remote"))))
        << "a listing queued behind the upload's replies was taken for a silent server";
    EXPECT_FALSE(listing.empty()) << "the unfinished copy is there";
    EXPECT_LT(progress.load(), uint64_t(12 * 1024 * 1024)) << "the upload ended before the listing was asked";
    const std::exception_ptr failure = upload.get();
    uploading = false;
    watch.join();
    EXPECT_FALSE(failure) << describeError(failure).toStdString();
    EXPECT_EQ(sha256OfFile(remote(QStringLiteral("big.bin"))), sha256OfFile(local()));
    // About what ten replies a second carry in a second and a round trip, not the
    // fifty the round trip of the OPEN alone called for.
    EXPECT_LE(mostPending.load(), 20u);
}

TEST_F(SFTPSlowLinkTest, AListingDuringALargeDownloadWaitsBehindOneReadAtMost)
{
    // One reply a second: a listing is three replies of its own (OPENDIR, READDIR,
    // and the READDIR that finds the end), and the READ the download keeps asked
    // for on this link comes before the first of them: three to four seconds. A
    // second READ would be a fifth; 2 MiB of READs would be eight seconds before
    // each of the three.
    QFile big(remote(QStringLiteral("large.bin")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly) && big.resize(64 * 1024 * 1024));
    big.close();
    writeFile(remote(QStringLiteral("small.txt")), "beside it\n");
    auto client = slowLink(1000);
    client->connection().setAnswerTimeout(30s);
    measureLinkAsNear(*client, 1000);
    CancellationSource stop;
    std::future<std::exception_ptr> download = std::async(std::launch::async, [&] {
        try {
            client->download(
                remote(QStringLiteral("large.bin")), dir.filePath(QStringLiteral("large.bin")),
                [this](uint64_t bytes) { progress.store(bytes); }, stop.token());
        } catch (...) {
            return std::current_exception();
        }
        return std::exception_ptr();
    });
    // Some seconds in, once the download has shown what the link carries.
    ASSERT_TRUE(waitFor([&] { return progress.load() >= 2 * 1024 * 1024; }, 60000)) << "the download never got going";

    expectListingsBehindAtMost(*client, dir.filePath(QStringLiteral("remote")), 1, "the download's READs", 2, 2u);
    EXPECT_LT(progress.load(), uint64_t(64 * 1024 * 1024)) << "the download ended before the listings";
    stop.cancel();
    const std::exception_ptr failure = download.get();
    EXPECT_THROW(std::rethrow_exception(failure), CancelledError);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("large.bin")))) << "the unfinished copy stayed";
}

TEST_F(SFTPSlowLinkTest, TwoDownloadsAtOnceKeepOneReadEachAheadOfAListing)
{
    // The transfer queue runs two at a time on the browser's connection. One reply
    // a second: each download keeps one READ, so a listing waits behind two of them
    // and its own three replies. The one that started second waits behind the
    // other's READs from its first request on, and must not take that wait for the
    // link's round trip and keep more READs in flight for it.
    for (const char* name : {"a.bin", "b.bin"}) {
        QFile big(remote(QString::fromLatin1(name)));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly) && big.resize(64 * 1024 * 1024));
    }
    QFile(remote(QStringLiteral("small.txt"))).open(QIODevice::WriteOnly);
    auto client = slowLink(1000);
    client->connection().setAnswerTimeout(30s);
    measureLinkAsNear(*client, 1000);
    CancellationSource stop;
    std::atomic<uint64_t> progressOf[2] = {0, 0};
    std::vector<std::future<std::exception_ptr>> downloads;
    for (int i = 0; i < 2; ++i) {
        downloads.push_back(std::async(std::launch::async, [&, i] {
            const QString name = QString::fromLatin1(i == 0 ? "a.bin" : "b.bin");
            try {
                client->download(
                    remote(name), dir.filePath(name), [&progressOf, i](uint64_t bytes) { progressOf[i].store(bytes); },
                    stop.token());
            } catch (...) {
                return std::current_exception();
            }
            return std::exception_ptr();
        }));
    }
    // Past the first READs each sends before it has measured anything.
    const auto past = [&](uint64_t bytes) { return progressOf[0].load() >= bytes && progressOf[1].load() >= bytes; };
    ASSERT_TRUE(waitFor([&] { return past(3 * 512 * 1024); }, 90000)) << "the downloads never got going";

    // What each keeps in flight from here on, through the listing: counted on the
    // link per file, so neither a loaded machine's stalls nor the moment a sample
    // is taken can add to it.
    const qint64 measured = logSize();
    const uint64_t from[2] = {progressOf[0].load(), progressOf[1].load()};
    ASSERT_TRUE(waitFor(
        [&] {
            return progressOf[0].load() >= from[0] + 2 * 256 * 1024 && progressOf[1].load() >= from[1] + 2 * 256 * 1024;
        },
        90000));
    expectListingsBehindAtMost(*client, remote(QString()), 2, "the downloads' READs", 1, 3u);
    EXPECT_LE(mostInFlightOnOneHandle(log(), measured, SFTPPacketType::read), 1)
        << "READs of one download in flight ahead of every other request; the link's round trip as measured: "
        << std::chrono::duration_cast<std::chrono::milliseconds>(client->connection().linkRoundTrip()).count() << " ms";
    stop.cancel();
    for (auto& download : downloads) {
        const std::exception_ptr failure = download.get();
        EXPECT_THROW(std::rethrow_exception(failure), CancelledError);
    }
}

// One reply a second, and a folder of many small files moving. Each file is a few
// requests (its STAT, OPEN, FSTAT, READ and CLOSE going down; OPEN, WRITE, CLOSE and
// RENAME going up), and a batch sends those of several files ahead of their
// replies: a listing waits behind every one of them, then its own three. The
// batches keep what the link answers in about a second and give way to the
// listing: one or two replies ahead of it, whatever the folder holds.
TEST_F(SFTPSlowLinkTest, AListingDuringAFolderDownloadOfManySmallFilesWaitsBehindTwoRepliesAtMost)
{
    listDuringFolderTransfer(false, 300);
}

TEST_F(SFTPSlowLinkTest, AListingDuringAFolderUploadOfManySmallFilesWaitsBehindTwoRepliesAtMost)
{
    listDuringFolderTransfer(true, 60);
}

// The walk of a folder download, and the measure of its size before it, send one
// request at a time (a folder's STAT, its listing), each as soon as the last is
// answered, and the CLOSE of a folder listed without waiting for its reply. Sent
// ahead of a listing's next request, every one of them is a second more for the
// user; they give way as the batches do, so only what the walk had on its way when
// the listing was asked comes ahead of it: its request, and the CLOSE of the
// folder it just listed.
TEST_F(SFTPSlowLinkTest, AListingDuringTheWalkOfAFolderDownloadWaitsBehindTwoRepliesAtMost)
{
    const QString from = remote(QStringLiteral("folders"));
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(QDir().mkpath(from + QStringLiteral("/d%1").arg(i, 2, 10, QLatin1Char('0'))));
    for (const bool measure : {true, false}) {
        SCOPED_TRACE(measure ? "the measure" : "the walk");
        const QString to = dir.filePath(QStringLiteral("walked"));
        QDir(to).removeRecursively();
        auto client = slowLink(1000);
        client->connection().setAnswerTimeout(30s);
        CancellationSource stop;
        std::atomic<uint64_t> listed{0};
        std::future<std::exception_ptr> walk = std::async(std::launch::async, [&] {
            try {
                if (measure)
                    client->totalSize(from, stop.token(), [&](uint64_t entries, uint64_t) { listed.store(entries); });
                else
                    client->downloadItem(from, to, {}, stop.token());
            } catch (...) {
                return std::current_exception();
            }
            return std::exception_ptr();
        });
        // Some folders in.
        ASSERT_TRUE(waitFor(
            [&] { return measure ? listed.load() >= 40 : QFileInfo::exists(to + QStringLiteral("/d01")); }, 40000))
            << "the walk never got going";

        expectListingsBehindAtMost(*client, remote(QString()), 2, "the walk");
        EXPECT_EQ(walk.wait_for(0s), std::future_status::timeout) << "the walk ended before the listings";
        stop.cancel();
        ASSERT_EQ(walk.wait_for(40s), std::future_status::ready) << "the Cancel was not taken";
        EXPECT_THROW(std::rethrow_exception(walk.get()), CancelledError);
    }
}

TEST_F(SFTPSlowLinkTest, AListingDuringAWriteInPlaceWaitsBehindTwoWritesAtMost)
{
    // Root's file that anyone may write, replaced by a server running as nobody: it
    // cannot give a new file root's ownership, so the file is written where it
    // stands, in WRITEs of 64 KiB. Two replies a second: it keeps what the link
    // moves in a second, two WRITEs, where sixteen in flight would be eight seconds
    // ahead of each of the listing's three requests.
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    ::chmod(QFile::encodeName(remote(QString())).constData(), 0777);
    const QString theirs = remote(QStringLiteral("theirs.bin"));
    writeFile(theirs, pseudoRandom(1024 * 1024, 3));
    ::chmod(QFile::encodeName(theirs).constData(), 0666);
    const QByteArray replacement = pseudoRandom(1024 * 1024 + 5, 4);
    writeFile(local(), replacement);
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("logs")));
    ::chmod(QFile::encodeName(dir.filePath(QStringLiteral("logs"))).constData(), 0777);
    auto client = SFTPClient::connect(
        QStringLiteral("/usr/bin/setpriv"),
        {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
         QStringLiteral(ORV_SFTP_FAKE_SERVER), QStringLiteral("proxy"), dir.filePath(QStringLiteral("logs/log")),
         QStringLiteral("server=") + kServer, QStringLiteral("folder=") + remote(QString()),
         QStringLiteral("reply-every-ms=500"), QStringLiteral("traffic=log")});
    client->connection().setAnswerTimeout(30s);
    std::future<std::exception_ptr> upload = std::async(std::launch::async, [&] {
        try {
            client->upload(local(), theirs, [this](uint64_t bytes) { progress.store(bytes); });
        } catch (...) {
            return std::current_exception();
        }
        return std::exception_ptr();
    });
    // The write's first WRITEs are acknowledged: it has shown what the link carries.
    ASSERT_TRUE(waitFor([&] { return progress.load() >= 4 * 65536; }, 60000)) << "the write never got going";

    const QString log = dir.filePath(QStringLiteral("logs/log"));
    const qint64 from = QFileInfo(log).size();
    std::vector<SFTPFileInfo> entries;
    EXPECT_NO_THROW(entries = client->list(remote(QString())));
    EXPECT_FALSE(entries.empty());
    // The WRITEs only: the look the write's record takes at the file (an FSTAT at
    // most every half second, one at a time) is no part of its pace.
    const int ahead = repliesAheadOfListing(log, from, remote(QString()), SFTPPacketType::write);
    EXPECT_GE(ahead, 0) << "the log does not hold the listing";
    EXPECT_LE(ahead, 2) << "the listing waited behind " << ahead << " of the write's WRITEs";
    EXPECT_LT(progress.load(), uint64_t(replacement.size())) << "the write ended before the listing";
    const std::exception_ptr failure = upload.get();
    EXPECT_FALSE(failure) << describeError(failure).toStdString();
    EXPECT_EQ(readFile(theirs), replacement);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(theirs).constData(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u) << "the file was replaced, not written where it stands";
}

TEST_F(SFTPSlowLinkTest, AFileMadeInADownloadedFolderWhileItsFileIsFetchedStays)
{
    // Ten replies a second: the folder's first file takes a couple of seconds, and
    // the user saves a file of its name into the new local folder meanwhile.
    ASSERT_TRUE(QDir(remote(QString())).mkpath(QStringLiteral("tree")));
    const QByteArray data = pseudoRandom(4 * 1024 * 1024 + 1, 5);
    writeFile(remote(QStringLiteral("tree/a.bin")), data);
    writeFile(remote(QStringLiteral("tree/b.txt")), "second\n");
    auto client = slowLink(100);
    client->connection().setAnswerTimeout(30s);
    const QString copy = dir.filePath(QStringLiteral("copy"));
    std::vector<SFTPLocalRename> renamed;
    std::future<std::exception_ptr> download = std::async(std::launch::async, [&] {
        try {
            client->downloadItem(
                remote(QStringLiteral("tree")), copy, [this](uint64_t bytes) { progress.store(bytes); }, {}, &renamed);
        } catch (...) {
            return std::current_exception();
        }
        return std::exception_ptr();
    });
    ASSERT_TRUE(waitFor([&] { return progress.load() > 0; }, 60000)) << "the download never got going";
    writeFile(copy + QStringLiteral("/a.bin"), "the user's own\n");
    ASSERT_LT(progress.load(), uint64_t(data.size())) << "the file was fetched before the user's was made";
    const std::exception_ptr failure = download.get();
    EXPECT_FALSE(failure) << describeError(failure).toStdString();
    EXPECT_EQ(readFile(copy + QStringLiteral("/a.bin")), "the user's own\n");
    EXPECT_EQ(readFile(copy + QStringLiteral("/a 2.bin")), data);
    EXPECT_EQ(readFile(copy + QStringLiteral("/b.txt")), "second\n");
    ASSERT_EQ(renamed.size(), 1u);
    EXPECT_EQ(renamed[0].remotePath, remote(QStringLiteral("tree/a.bin")));
    EXPECT_EQ(renamed[0].localPath, copy + QStringLiteral("/a 2.bin"));
}

TEST_F(SFTPSlowLinkTest, ACallerWaitingOnASlowLinkLeavesTheReaderThreadAsleep)
{
    // Ten replies a second, one request after another: the caller reads each reply
    // itself, and the reader thread has nothing to do meanwhile. Looking every 10 ms
    // whether the caller still reads would be some three hundred wakes; handed the
    // watch back when the caller lets go, it wakes a few times a reply.
    writeFile(remote(QStringLiteral("f")), "x");
    auto client = slowLink(100);
    client->connection().setAnswerTimeout(30s);
    constexpr int replies = 30;
    const uint64_t before = sleepsOf("orv-sftp-reader");
    for (int n = 0; n < replies; ++n)
        ASSERT_EQ(client->attributes(remote(QStringLiteral("f")), true).size, 1u);
    const uint64_t switches = sleepsOf("orv-sftp-reader") - before;
    EXPECT_LT(switches, uint64_t(4 * replies)) << "the reader thread kept waking while the caller read";
    // It still reads what nobody waits for once the caller has gone.
    client->connection().send(SFTPPacketType::stat, [] {
        SFTPWriter body;
        body.string(QStringLiteral("/"));
        return body.data;
    }());
    EXPECT_TRUE(waitFor([&] { return client->connection().pendingCount() == 0; }, 20000))
        << "a reply nobody waited for was never read";
}

TEST_F(SFTPSlowLinkTest, SilenceMidUploadIsToldAtTheLimitAfterTheLastReply)
{
    auto client = slowLink(50);
    constexpr auto limit = 3s;
    client->connection().setAnswerTimeout(limit);
    std::future<std::exception_ptr> upload = startUpload(*client);
    ASSERT_TRUE(waitFor([&] { return progress.load() > 0; }, 60000)) << "the upload never got going";
    // Silent right after an acknowledgement came: the last reply is then moments
    // old however long the proxy itself was held up before, so the limit counts
    // from about here.
    const uint64_t acknowledged = progress.load();
    ASSERT_TRUE(waitFor([&] { return progress.load() > acknowledged; }, 60000)) << "the upload stopped by itself";
    ASSERT_EQ(::kill(client->connection().processId(), SIGUSR1), 0);
    const auto silent = std::chrono::steady_clock::now();
    ASSERT_EQ(upload.wait_for(60s), std::future_status::ready);
    const auto told = std::chrono::steady_clock::now() - silent;
    const std::exception_ptr failure = upload.get();
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), SFTPNotAnsweringError);
    // Not before the limit: a busy machine only makes the wait longer.
    EXPECT_GE(told, limit - 500ms) << "told before the limit after the last reply";
    // Its clean-up (the CLOSE, the removal of the unfinished copy) did not wait as
    // long again: a step that did would be told at twice the limit at least, which
    // a clean-up that learns at once never reaches, however busy the machine.
    EXPECT_LT(told, 2 * limit) << "the clean-up waited for the silence again";
    // A request sent while the server still owes replies learns at once that it is
    // silent; one that waited for the silence itself would take the whole limit.
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_THROW(client->exists(remote(QStringLiteral("big.bin"))), SFTPNotAnsweringError);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, limit) << "the request waited for the silence itself";
}
