#include "tests/OVSFTP/SFTPTestSupport.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <optional>
#include <signal.h>
#include <thread>

using namespace SFTPTest;

namespace {

class SFTPConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        log = dir.filePath(QStringLiteral("server.log"));
    }
    QTemporaryDir dir;
    QString log;
};

}  // namespace

TEST_F(SFTPConnectionTest, VersionExchangeAndIdsWithRealServer)
{
    auto client = connectLocal(dir.path(), {log});
    EXPECT_EQ(client->connection().serverVersion(), 3u);
    EXPECT_TRUE(client->connection().extensions().contains(QStringLiteral("posix-rename@openssh.com")));
    EXPECT_FALSE(client->isClosed());

    EXPECT_EQ(client->realPath(QStringLiteral(".")), dir.path());
    client->exists(QStringLiteral("nothing"));
    client->exists(QStringLiteral("nothing"));
    client->close();
    // The first request carries id 1, and ids go up by one.
    const QStringList lines = readLines(log);
    QStringList ids;
    for (const QString& line : lines) {
        const qsizetype at = line.indexOf(QStringLiteral("request "));
        if (at >= 0 && !line.contains(QStringLiteral(": sent ")))
            ids << line.mid(at + 8, line.indexOf(QLatin1Char(':'), at) - at - 8);
    }
    EXPECT_EQ(ids.mid(0, 3), (QStringList{"1", "2", "3"})) << lines.join('\n').toStdString();
}

TEST_F(SFTPConnectionTest, ConcurrentRequestsEachGetTheirOwnReply)
{
    constexpr int files = 16;
    for (int i = 0; i < files; ++i)
        writeFile(dir.filePath(QString::number(i)), QByteArray(i, 'x'));
    auto client = connectLocal(dir.path());
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < 150; ++n) {
                const int i = (t * 7 + n) % files;
                const auto attrs = client->attributes(dir.filePath(QString::number(i)), true);
                if (attrs.size != uint64_t(i))
                    ++mismatches;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(SFTPConnectionTest, WaitingCallersReadTheirRepliesThemselves)
{
    // A caller that waits anyway reads the replies itself: the reader thread must not
    // be woken for each of them, or every reply costs two thread switches. That holds
    // too once the caller paused (a busy machine stops it now and then): the reader
    // then took up the watch, and must leave it to the caller again.
    writeFile(dir.filePath(QStringLiteral("f")), QByteArray(10, 'x'));
    const QString file = dir.filePath(QStringLiteral("f"));
    constexpr int replies = 2000;
    for (const bool pausing : {false, true}) {
        SCOPED_TRACE(pausing ? "pausing now and then" : "reading on");
        auto client = connectLocal(dir.path());
        const uint64_t before = sleepsOf("orv-sftp-reader");
        const auto started = std::chrono::steady_clock::now();
        for (int n = 0; n < replies; ++n) {
            ASSERT_EQ(client->attributes(file, true).size, 10u);
            if (pausing && n % 100 == 99)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        const uint64_t switches = sleepsOf("orv-sftp-reader") - before;
        // While callers keep reading, the reader looks again once every 10 ms: on a
        // busy machine the same replies take longer, and those looks are its own, not
        // a reply's.
        const auto elapsed = std::chrono::steady_clock::now() - started;
        const uint64_t looks = uint64_t(elapsed / std::chrono::milliseconds(10)) + 1;
        EXPECT_LT(switches, looks + uint64_t(replies / 4))
            << "the reader thread woke for most replies: " << switches << " times in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";
        client->close();
    }
}

TEST_F(SFTPConnectionTest, ConcurrentDownloadsShareTheReadingIntact)
{
    // Several transfers wait on one connection at once, so the reading passes from
    // one caller to another in the middle of large replies read straight into their
    // buffers; every file must still arrive byte for byte.
    constexpr int transfers = 4;
    std::vector<QByteArray> contents;
    for (int i = 0; i < transfers; ++i) {
        contents.push_back(pseudoRandom(3 * 1024 * 1024 + i * 4099, uint32_t(40 + i)));
        writeFile(dir.filePath(QStringLiteral("src%1").arg(i)), contents.back());
    }
    auto client = connectLocal(dir.path());
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < transfers; ++i) {
        threads.emplace_back([&, i] {
            try {
                for (int round = 0; round < 3; ++round) {
                    const QString to = dir.filePath(QStringLiteral("dst%1-%2").arg(i).arg(round));
                    client->download(dir.filePath(QStringLiteral("src%1").arg(i)), to);
                    if (readFile(to) != contents[size_t(i)])
                        ++failures;
                    // Uploads too: the acknowledgements interleave with other data.
                    client->upload(to, to + QStringLiteral(".up"));
                }
            } catch (const std::exception&) {
                ++failures;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    for (int i = 0; i < transfers; ++i)
        EXPECT_EQ(readFile(dir.filePath(QStringLiteral("dst%1-2.up").arg(i))), contents[size_t(i)]) << i;
    EXPECT_FALSE(client->isClosed());
}

TEST_F(SFTPConnectionTest, ScriptedServersThatBreakTheProtocol)
{
    auto v4 = connectFake(QStringLiteral("version4"), log);
    EXPECT_EQ(v4->connection().serverVersion(), 4u);
    EXPECT_TRUE(v4->connection().extensions().isEmpty());
    // Without posix-rename the plain RENAME goes out.
    v4->rename(QStringLiteral("/a"), QStringLiteral("/b"));
    v4->close();
    EXPECT_TRUE(readLines(log).contains(QStringLiteral("RENAME /a /b")));

    const struct {
        const char* scenario;
        const char* message;
    } broken[] = {
        {"badversion", "malformed packet"},
        {"len0", "bad packet length 0"},
        {"lenbig", "bad packet length 67108864"},
    };
    for (const auto& b : broken) {
        const SFTPError e = sftpErrorOf([&] { connectFake(QString::fromLatin1(b.scenario), log); });
        EXPECT_EQ(e, SFTPError(SFTPStatus::badMessage, QString::fromLatin1(b.message))) << b.scenario;
    }

    // Unknown types, a stray id, many packets in one read and one packet over many
    // reads: the request still gets its own reply.
    auto junk = connectFake(QStringLiteral("junk"), log);
    EXPECT_NO_THROW(junk->removeFile(QStringLiteral("/x")));
    EXPECT_NO_THROW(junk->removeFile(QStringLiteral("/y")));
    EXPECT_FALSE(junk->isClosed());

    // A STATUS too short for its id fails the whole connection.
    auto shortStatus = connectFake(QStringLiteral("shortstatus"), log);
    EXPECT_EQ(sftpErrorOf([&] { shortStatus->removeFile(QStringLiteral("/x")); }),
              SFTPError(SFTPStatus::badMessage, QStringLiteral("malformed packet")));
    EXPECT_TRUE(shortStatus->isClosed());
}

TEST_F(SFTPConnectionTest, ClosedAndLostConnections)
{
    auto client = connectLocal(dir.path(), {log});
    client->close();
    client->close();
    EXPECT_TRUE(client->isClosed());
    const int requestsBefore = readLines(log).size();
    const SFTPError closed = sftpErrorOf([&] { client->exists(QStringLiteral("x")); });
    EXPECT_EQ(closed, SFTPError(SFTPStatus::connectionLost, QStringLiteral("closed")));
    EXPECT_EQ(closed.description(), QStringLiteral("Connection lost"));
    EXPECT_LE(readLines(log).size(), requestsBefore);

    // The server dies under a live client: every request reports the lost connection.
    auto victim = connectLocal(dir.path());
    ::kill(victim->connection().processId(), SIGKILL);
    ASSERT_TRUE(waitFor([&] { return victim->isClosed(); }));
    const SFTPError lost = sftpErrorOf([&] { victim->list(dir.path()); });
    EXPECT_EQ(lost.status, SFTPStatus::connectionLost);
    EXPECT_EQ(lost.description(), QStringLiteral("Connection lost"));
}

TEST_F(SFTPConnectionTest, ChildThatFailsToStartOrExitsAtOnce)
{
    EXPECT_THROW(SFTPClient::connect(dir.filePath(QStringLiteral("no-such-program")), {}), SFTPLaunchError);

    const SFTPError e = sftpErrorOf([] {
        SFTPClient::connect(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("echo 'mux_client_request_session: boom' >&2; exit 255")});
    });
    EXPECT_EQ(e.status, SFTPStatus::connectionLost);
    EXPECT_TRUE(e.message == QLatin1String("ssh exited")
                || e.message == QLatin1String("mux_client_request_session: boom"))
        << e.message.toStdString();

    // Output that ends without a word on standard error.
    const SFTPError quiet = sftpErrorOf([] {
        SFTPClient::connect(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec 1>&-; sleep 0.3")});
    });
    EXPECT_TRUE(quiet.message == QLatin1String("Connection closed") || quiet.message == QLatin1String("ssh exited"))
        << quiet.message.toStdString();
}

TEST_F(SFTPConnectionTest, DroppedClientEndsItsChildAndReaderThread)
{
    pid_t pid = -1;
    {
        auto client = connectLocal(dir.path());
        pid = client->connection().processId();
        EXPECT_TRUE(processAlive(pid));
        EXPECT_GE(threadsNamed("orv-sftp-reader"), 1);
    }
    EXPECT_TRUE(waitFor([&] { return !processAlive(pid); })) << "the server child outlived its client";
    EXPECT_TRUE(waitFor([] { return threadsNamed("orv-sftp-reader") == 0; })) << "a reader thread outlived its client";
}

TEST_F(SFTPConnectionTest, CloseReleasesAStalledTransfer)
{
    auto client = connectFake(QStringLiteral("stall"), log);
    std::optional<SFTPError> failure;
    std::thread writer([&] {
        try {
            client->writeFile(QStringLiteral("/f"), QByteArray(32 * 1024 * 1024, 'x'));
        } catch (const SFTPError& e) {
            failure = e;
        }
    });
    // Whether the writer waits in a full socket or for replies, close() ends it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    client->close();
    writer.join();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->status, SFTPStatus::connectionLost);
}

TEST_F(SFTPConnectionTest, WritingToAChildThatStoppedReadingRaisesNoSignal)
{
    // With the default action a SIGPIPE would end this test process.
    const auto previous = std::signal(SIGPIPE, SIG_DFL);
    // The server reads the request, then closes its input and lives on without a
    // word: the waiting request ends, and so does every later one, without a write.
    auto client = connectFake(QStringLiteral("closein"), log);
    const SFTPError e = sftpErrorOf([&] { client->removeFile(QStringLiteral("/x")); });
    EXPECT_EQ(e, SFTPError(SFTPStatus::connectionLost, QStringLiteral("server closed its input")));
    EXPECT_TRUE(readLines(log).contains(QStringLiteral("REQUEST 13")));
    EXPECT_TRUE(client->isClosed());
    EXPECT_EQ(sftpErrorOf([&] { client->removeFile(QStringLiteral("/y")); }), e);
    client->close();
    std::signal(SIGPIPE, previous);
}

TEST_F(SFTPConnectionTest, CancellingEndsAWaitForAReplyAtOnce)
{
    // The server takes the READs and never answers them: only the token can end the
    // download, and it must do so without waiting for a reply.
    auto client = connectFake(QStringLiteral("file"), log,
                              {QStringLiteral("size=1000000"), QStringLiteral("read=never")});
    CancellationSource source;
    std::thread canceller([&] {
        waitFor([&] { return !readLines(log).filter(QRegularExpression(QStringLiteral("^READ "))).isEmpty(); });
        source.cancel();
    });
    EXPECT_THROW(client->download(QStringLiteral("/f"), dir.filePath(QStringLiteral("f")), {}, source.token()),
                 CancelledError);
    canceller.join();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("f"))));
    EXPECT_FALSE(client->isClosed());
}
