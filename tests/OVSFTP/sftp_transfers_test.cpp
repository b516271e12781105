#include "tests/OVSFTP/SFTPTestSupport.h"
#include "OVPlatform/Core/ScopeExit.h"
#include "OVSFTP/SFTPKeptCopies.h"
#include "tests/support/SmallTmpfs.h"
#include "tests/support/UnreplaceableFile.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

using namespace SFTPTest;

namespace {

class SFTPTransfersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(remote.isValid());
        ASSERT_TRUE(local.isValid());
        log = local.filePath(QStringLiteral("server.log"));
    }
    QString r(const QString& name) const { return remote.filePath(name); }
    QString l(const QString& name) const { return local.filePath(name); }

    QTemporaryDir remote;
    QTemporaryDir local;
    QString log;
};

QByteArray fakeContent(qsizetype size)
{
    // What the scripted server serves for a file of this size.
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char((uint64_t(i) * 7 + uint64_t(i) / 251) % 251);
    return data;
}

}  // namespace

TEST_F(SFTPTransfersTest, RoundTripsAcrossChunkAndWindowBoundaries)
{
    auto client = connectLocal(remote.path());
    const qsizetype sizes[] = {0, 1, 65535, 65536, 65537, 16 * 65536 + 1, 3 * 1024 * 1024 + 7};
    for (qsizetype size : sizes) {
        const QByteArray data = pseudoRandom(size, uint32_t(size));
        const QString name = QStringLiteral("f") + QString::number(size);
        writeFile(l(name), data);

        std::vector<uint64_t> sent;
        client->upload(l(name), r(name), [&](uint64_t n) { sent.push_back(n); });
        EXPECT_EQ(readFile(r(name)), data) << size;
        EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
        EXPECT_EQ(sent.empty() ? 0 : sent.back(), uint64_t(size));

        std::vector<uint64_t> received;
        client->download(r(name), l(name + QStringLiteral(".back")), [&](uint64_t n) { received.push_back(n); });
        EXPECT_EQ(readFile(l(name + QStringLiteral(".back"))), data) << size;
        EXPECT_EQ(received.empty() ? 0 : received.back(), uint64_t(size));
        if (size == 0) {
            EXPECT_TRUE(sent.empty() && received.empty());
        }

        const auto [contents, attrs] = client->readFile(r(name), 16 * 1024 * 1024);
        EXPECT_EQ(contents, data);
        EXPECT_EQ(attrs.size, uint64_t(size));
    }
    // Only regular files and names created by this test are in the local folder: no
    // temporary file is left behind.
    for (const QString& name : QDir(local.path()).entryList(QDir::Files | QDir::Hidden))
        EXPECT_FALSE(name.startsWith(QLatin1Char('.'))) << name.toStdString();
}

TEST_F(SFTPTransfersTest, ReadRequestsOnTheWire)
{
    writeFile(r(QStringLiteral("empty")), {});
    writeFile(r(QStringLiteral("chunk")), QByteArray(65536, 'c'));
    writeFile(r(QStringLiteral("limit")), QByteArray(1000, 'l'));
    auto client = connectLocal(remote.path(), {log});

    EXPECT_EQ(client->readFile(r(QStringLiteral("empty")), 10).first, QByteArray());
    EXPECT_EQ(client->readFile(r(QStringLiteral("chunk")), 65536).first.size(), 65536);
    EXPECT_EQ(client->readFile(r(QStringLiteral("limit")), 1000).first.size(), 1000);
    const SFTPError large = sftpErrorOf([&] { client->readFile(r(QStringLiteral("limit")), 999); });
    EXPECT_EQ(large.status, SFTPStatus::failure);
    EXPECT_TRUE(large.description().startsWith(QStringLiteral("File is too large (")));
    EXPECT_TRUE(large.description().endsWith(QStringLiteral("): ") + r(QStringLiteral("limit"))));
    client->close();

    const QStringList reads = serverRequests(log, QStringLiteral("read"));
    auto readsOf = [&](const QString& name) { return reads.filter(QLatin1Char('"') + r(name) + QLatin1Char('"')); };
    ASSERT_EQ(readsOf(QStringLiteral("empty")).size(), 1) << reads.join('\n').toStdString();
    EXPECT_TRUE(readsOf(QStringLiteral("empty"))[0].contains(QStringLiteral("off 0 len 65536")))
        << reads.join('\n').toStdString();
    EXPECT_EQ(readsOf(QStringLiteral("chunk")).size(), 1);
    EXPECT_EQ(readsOf(QStringLiteral("limit")).size(), 1);  // the refused read sent none
}

TEST_F(SFTPTransfersTest, WindowOfSixteenThenOneMore)
{
    const qsizetype size = 16 * 65536 + 1;
    auto client = connectFake(
        QStringLiteral("file"), log,
        {QStringLiteral("size=") + QString::number(size), QStringLiteral("read=hold"), QStringLiteral("held=16")});
    EXPECT_EQ(client->readFile(QStringLiteral("/f"), uint64_t(size)).first, fakeContent(size));
    const QStringList lines = readLines(log);
    const qsizetype held = lines.indexOf(QStringLiteral("HELD 16"));
    ASSERT_GE(held, 0) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.mid(0, held).filter(QStringLiteral("READ ")).size(), 16);
    const qsizetype last = lines.indexOf(QStringLiteral("READ 1048576 1"));
    EXPECT_GT(last, lines.indexOf(QStringLiteral("REPLY 0")));
}

TEST_F(SFTPTransfersTest, DownloadAsksForAMebibyteUntilItsFirstReply)
{
    // Until a reply shows what the link carries, a download keeps 1 MiB asked for
    // (sixteen READs of 64 KiB), the most it ever keeps being 2 MiB.
    const qsizetype size = 32 * 65536 + 1;
    auto client = connectFake(
        QStringLiteral("file"), log,
        {QStringLiteral("size=") + QString::number(size), QStringLiteral("read=hold"), QStringLiteral("held=16")});
    client->download(QStringLiteral("/f"), l(QStringLiteral("f")));
    EXPECT_EQ(readFile(l(QStringLiteral("f"))), fakeContent(size));
    const QStringList lines = readLines(log);
    const qsizetype held = lines.indexOf(QStringLiteral("HELD 16"));
    ASSERT_GE(held, 0) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.mid(0, held).filter(QStringLiteral("READ ")).size(), 16);
    EXPECT_GT(lines.indexOf(QStringLiteral("READ 2097152 1")), lines.indexOf(QStringLiteral("REPLY 0")));
}

TEST_F(SFTPTransfersTest, DownloadReadsFollowTheServersLimits)
{
    // Each READ costs the server a request and this client a reply: a download asks
    // for as much as the server says it sends at once (whole pages of it), and keeps
    // as many READs in flight as hold the same bytes as 64 KiB ones would. The
    // server holds its replies until the client stops sending, so the log shows
    // what a download asks for before a reply has shown what the link carries:
    // 1 MiB, or two READs where they are larger; a tree download (whose first READ
    // goes out ahead) asks for the limits as a single file does.
    const qsizetype size = 3 * 1024 * 1024 + 7;
    const QString huge = QStringLiteral("18446744073709551615");
    const QString openSSH = QStringLiteral("limits=262144/261120/261120");
    struct Case {
        const char* name;
        QStringList options;
        bool tree;
        qsizetype largestRead;
        int held;
    };
    const Case cases[] = {
        {"no stated limits", {}, false, 65536, 16},
        {"OpenSSH's limits", {openSSH}, false, 258048, 4},
        {"a packet limit only", {QStringLiteral("limits=100000/0/0")}, false, 98304, 10},
        {"absurd limits", {QStringLiteral("limits=%1/%1/%1").arg(huge)}, false, SFTPClient::maximumWriteLength, 2},
        {"tiny limits", {QStringLiteral("limits=0/100/0")}, false, 32768, 32},
        {"tree, no stated limits", {}, true, 65536, 16},
        {"tree, OpenSSH's limits", {openSSH}, true, 258048, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(log);
        QDir(l(QStringLiteral("t"))).removeRecursively();
        auto client = connectFake(QStringLiteral("file"), log,
                                  c.options
                                      + QStringList{QStringLiteral("size=") + QString::number(size),
                                                    QStringLiteral("read=hold"),
                                                    QStringLiteral("held=%1").arg(c.held)});
        // The scripted folder holds one good file beside names no local file may take.
        const QString local = c.tree ? l(QStringLiteral("t/good.txt")) : l(QStringLiteral("f"));
        if (c.tree)
            client->downloadItem(QStringLiteral("/t"), l(QStringLiteral("t")));
        else
            client->download(QStringLiteral("/f"), local);
        EXPECT_EQ(readFile(local), fakeContent(size));
        client->close();

        const QStringList lines = readLines(log);
        qsizetype largest = 0;
        for (const QString& line : lines.filter(QStringLiteral("READ ")))
            largest = std::max(largest, line.section(QLatin1Char(' '), 2).toLongLong());
        EXPECT_EQ(largest, c.largestRead);
        EXPECT_TRUE(lines.contains(QStringLiteral("HELD ") + QString::number(c.held)))
            << lines.join('\n').toStdString();
        EXPECT_EQ(lines.filter(QStringLiteral("EXTENDED limits@openssh.com")).size(), c.options.isEmpty() ? 0 : 1);
    }
}

TEST_F(SFTPTransfersTest, UploadWindowFollowsTheRoundTripAndTheServersLimits)
{
    // The server holds its acknowledgements until the client stops sending, so the
    // log shows how much one upload sends before the link has shown what it carries:
    // a megabyte (two WRITEs where one is larger), however long the OPEN took, for
    // a slow OPEN may as well be a slow link as a distant one. A slow OPEN still
    // makes for WRITEs as large as the server allows, never larger than this
    // client's own bound.
    const qsizetype size = 20 * 1024 * 1024 + 7;
    const QByteArray data = pseudoRandom(size, 26);
    writeFile(l(QStringLiteral("src")), data);
    constexpr int64_t maximum = SFTPClient::maximumWriteLength;
    const QString huge = QStringLiteral("18446744073709551615");
    struct Case {
        const char* name;
        QStringList options;
        qsizetype largestWrite;
        int heldAtLeast;
        int heldAtMost;
    };
    const Case cases[] = {
        {"fast link, no stated limits", {}, 65536, 16, 16},
        // Few large WRITEs cost both sides less than many small ones, at any speed.
        {"fast link, OpenSSH's limits", {QStringLiteral("limits=262144/261120/261120")}, 258048, 4, 4},
        {"slow link, OpenSSH's limits",
         {QStringLiteral("limits=262144/261120/261120"), QStringLiteral("open-delay-ms=60")},
         258048,
         4,
         4},
        {"slow link, absurd limits",
         {QStringLiteral("limits=%1/%1/%1").arg(huge), QStringLiteral("open-delay-ms=60")},
         qsizetype(maximum),
         2,
         2},
        {"slow link, tiny limits",
         {QStringLiteral("limits=0/0/100"), QStringLiteral("open-delay-ms=60")},
         32768,
         32,
         32},
        {"slow link, packet limit only",
         {QStringLiteral("limits=40000/0/0"), QStringLiteral("open-delay-ms=60")},
         36864,
         28,
         28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(log);
        const QString stored = l(QStringLiteral("stored"));
        auto client = connectFake(QStringLiteral("file"), log,
                                  c.options
                                      + QStringList{QStringLiteral("write=hold"), QStringLiteral("store=") + stored,
                                                    QStringLiteral("held=%1").arg(c.heldAtLeast)});
        std::vector<uint64_t> reports;
        client->upload(l(QStringLiteral("src")), QStringLiteral("/up"), [&](uint64_t n) { reports.push_back(n); });
        EXPECT_EQ(readFile(stored), data);
        EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
        EXPECT_EQ(reports.empty() ? 0 : reports.back(), uint64_t(size));
        // The limits are asked for once per client.
        client->upload(l(QStringLiteral("src")), QStringLiteral("/up"));
        client->close();

        const QStringList lines = readLines(log);
        qsizetype largest = 0;
        for (const QString& line : lines.filter(QStringLiteral("WRITE ")))
            largest = std::max(largest, line.section(QLatin1Char(' '), 2).toLongLong());
        EXPECT_EQ(largest, c.largestWrite);
        EXPECT_LE(largest, maximum);
        const QStringList held = lines.filter(QStringLiteral("HELD WRITES "));
        ASSERT_EQ(held.size(), 1) << lines.join('\n').toStdString();
        const int inFlight = held.front().section(QLatin1Char(' '), 2).toInt();
        EXPECT_GE(inFlight, c.heldAtLeast);
        EXPECT_LE(inFlight, c.heldAtMost);
        EXPECT_EQ(lines.filter(QStringLiteral("EXTENDED limits@openssh.com")).size(), c.options.isEmpty() ? 0 : 1);
    }
}

TEST_F(SFTPTransfersTest, LengthsFromLimitsReplies)
{
    auto reply = [](std::initializer_list<uint64_t> values, SFTPPacketType type = SFTPPacketType::extendedReply) {
        SFTPWriter w;
        for (uint64_t value : values)
            w.u64(value);
        return SFTPResponse{type, w.data};
    };
    constexpr int64_t minimum = SFTPClient::minimumWriteLength;
    constexpr int64_t maximum = SFTPClient::maximumWriteLength;
    const struct {
        const char* name;
        SFTPResponse response;
        std::optional<int64_t> write;
        std::optional<int64_t> read;
    } cases[] = {
        {"OpenSSH", reply({262144, 261120, 261120, 0}), 261120, 261120},
        {"packet limit leaves room for the header", reply({100000, 0, 0, 0}), 100000 - 1024, 100000 - 1024},
        {"write limit below the packet limit", reply({262144, 0, 40000, 0}), 40000, 262144 - 1024},
        {"read limit below the packet limit", reply({262144, 50000, 0, 0}), 262144 - 1024, 50000},
        {"read limit only", reply({0, 70000, 0, 0}), std::nullopt, 70000},
        {"nothing stated", reply({0, 0, 0, 0}), std::nullopt, std::nullopt},
        {"beyond any bound", reply({~0ull, ~0ull, ~0ull, ~0ull}), maximum, maximum},
        {"a packet too small for any request", reply({10, 0, 0, 0}), minimum, minimum},
        {"too short", reply({262144}), std::nullopt, std::nullopt},
        {"a refusal", reply({0, 0, 0, 0}, SFTPPacketType::status), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SFTPClient::writeLengthFromLimits(c.response), c.write) << c.name;
        EXPECT_EQ(SFTPClient::readLengthFromLimits(c.response), c.read) << c.name;
    }
}

TEST_F(SFTPTransfersTest, AnAbandonedDownloadWritesNothingIntoFilesOpenedAfterIt)
{
    // Data replies go from the pipe straight into the download's file. Once a
    // cancelled download has closed that file, its descriptor may name the next file
    // opened: replies that arrive later must be dropped, not written there. The
    // server answers no READ until the test releases them, after the download has
    // ended and the next files are open, however fast or slow either side runs.
    const qsizetype size = 32 * 65536;
    const QString release = l(QStringLiteral("release"));
    auto client = connectFake(QStringLiteral("file"), log,
                              {QStringLiteral("size=") + QString::number(size), QStringLiteral("read=never"),
                               QStringLiteral("release=") + release});
    auto linesStarting = [&](const QString& start) {
        return readLines(log).filter(QRegularExpression(QStringLiteral("^") + start)).size();
    };
    CancellationSource source;
    std::thread canceller([&] {
        waitFor([&] { return linesStarting(QStringLiteral("READ ")) >= 1; });
        source.cancel();
    });
    EXPECT_THROW(client->download(QStringLiteral("/f"), l(QStringLiteral("f")), {}, source.token()), CancelledError);
    canceller.join();
    const qsizetype unanswered = linesStarting(QStringLiteral("READ "));
    ASSERT_GE(unanswered, 1);
    EXPECT_EQ(linesStarting(QStringLiteral("REPLY ")), 0) << "a READ was answered before the download ended";
    // The lowest free descriptors, the download's among them.
    std::vector<int> victims;
    for (int i = 0; i < 8; ++i) {
        const QByteArray path = QFile::encodeName(l(QStringLiteral("victim%1").arg(i)));
        victims.push_back(::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_GE(victims.back(), 0);
    }
    writeFile(release, {});
    ASSERT_TRUE(waitFor([&] { return linesStarting(QStringLiteral("REPLY ")) >= unanswered; }));
    // Answered after every data reply, so all of them have been read by now.
    client->attributes(QStringLiteral("/after"), false);
    for (const int fd : victims) {
        struct stat info {};
        ASSERT_EQ(::fstat(fd, &info), 0);
        EXPECT_EQ(info.st_size, 0) << "descriptor " << fd;
        ::close(fd);
    }
    EXPECT_FALSE(client->isClosed());
}

TEST_F(SFTPTransfersTest, OddServerReplies)
{
    const qsizetype size = 200000;
    const QString sizeOption = QStringLiteral("size=") + QString::number(size);
    // A short first reply is completed before the next chunk is consumed.
    {
        auto client = connectFake(QStringLiteral("file"), log, {sizeOption, QStringLiteral("read=short")});
        EXPECT_EQ(client->readFile(QStringLiteral("/f"), 1 << 20).first, fakeContent(size));
        client->close();
        EXPECT_TRUE(readLines(log).contains(QStringLiteral("READ 40000 25536")));
    }
    const struct {
        const char* read;
        const char* stat;
    } intact[] = {
        {"empty", "size"},   // an empty DATA reply is asked again
        {"long", "size"},    // replies longer than asked are cut to the request
        {"normal", "none"},  // no size: one request at a time until end of file
        {"normal", "zero"},  // size 0 with content, as files under /proc report
        // Every reply shorter than asked (a server sending less than the limits it
        // stated): the rest of each READ is asked again, leaving no hole.
        {"clamp", "size"},
    };
    for (const auto& c : intact) {
        const bool clamp = QLatin1String(c.read) == QLatin1String("clamp");
        auto client = connectFake(QStringLiteral("file"), log,
                                  {sizeOption, QStringLiteral("read=") + QLatin1String(clamp ? "normal" : c.read),
                                   QStringLiteral("stat=") + QLatin1String(c.stat),
                                   clamp ? QStringLiteral("clamp=40000") : QString(),
                                   clamp ? QStringLiteral("limits=262144/261120/261120") : QString()});
        EXPECT_EQ(client->readFile(QStringLiteral("/f"), 1 << 20).first, fakeContent(size)) << c.read << c.stat;
        client->download(QStringLiteral("/f"), l(QStringLiteral("d")));
        EXPECT_EQ(readFile(l(QStringLiteral("d"))), fakeContent(size)) << c.read << c.stat;
        // The limit holds for what arrives, whatever size the server reported.
        const SFTPError large = sftpErrorOf([&] { client->readFile(QStringLiteral("/f"), 100000); });
        EXPECT_TRUE(large.message.startsWith(QStringLiteral("File is too large"))) << c.read << c.stat;
    }

    auto ok = connectFake(QStringLiteral("file"), log, {sizeOption, QStringLiteral("read=statusok")});
    const SFTPError e = sftpErrorOf([&] { ok->readFile(QStringLiteral("/f"), 1 << 20); });
    EXPECT_EQ(e, SFTPError(SFTPStatus::ok, QStringLiteral("all good"), QStringLiteral("/f")));
}

TEST_F(SFTPTransfersTest, WritesAndPermissions)
{
    auto client = connectLocal(remote.path());
    client->writeFile(r(QStringLiteral("w")), "a longer first version");
    client->writeFile(r(QStringLiteral("w")), "short");
    EXPECT_EQ(readFile(r(QStringLiteral("w"))), QByteArray("short"));
    client->writeFile(r(QStringLiteral("empty")), {});
    EXPECT_TRUE(QFile::exists(r(QStringLiteral("empty"))));
    EXPECT_EQ(readFile(r(QStringLiteral("empty"))), QByteArray());

    writeFile(l(QStringLiteral("suid")), "#!/bin/sh\n");
    ::chmod(QFile::encodeName(l(QStringLiteral("suid"))).constData(), 04755);
    client->upload(l(QStringLiteral("suid")), r(QStringLiteral("suid")));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(r(QStringLiteral("suid"))).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);

    EXPECT_THROW(client->upload(l(QStringLiteral("missing")), r(QStringLiteral("x"))), SFTPLocalFileError);
    EXPECT_FALSE(QFile::exists(r(QStringLiteral("x"))));
}

TEST_F(SFTPTransfersTest, DownloadNeverDestroysWhatItReplaces)
{
    const QByteArray big = pseudoRandom(4 * 1024 * 1024, 7);
    writeFile(r(QStringLiteral("big")), big);
    auto client = connectLocal(remote.path());

    writeFile(l(QStringLiteral("old")), "the user's file");
    // Cancelled part-way: the old file stays as it was and no partial file remains.
    CancellationSource source;
    const SFTPProgress cancelSoon = [&](uint64_t n) {
        if (n >= 65536)
            source.cancel();
    };
    EXPECT_THROW(client->download(r(QStringLiteral("big")), l(QStringLiteral("old")), cancelSoon, source.token()),
                 CancelledError);
    EXPECT_EQ(readFile(l(QStringLiteral("old"))), QByteArray("the user's file"));

    // A missing remote file leaves the local one alone too.
    EXPECT_EQ(sftpErrorOf([&] { client->download(r(QStringLiteral("none")), l(QStringLiteral("old"))); }).status,
              SFTPStatus::noSuchFile);
    EXPECT_EQ(readFile(l(QStringLiteral("old"))), QByteArray("the user's file"));

    // A folder of that name is never replaced by a file.
    ASSERT_TRUE(QDir(local.path()).mkpath(QStringLiteral("folder/inside")));
    EXPECT_THROW(client->download(r(QStringLiteral("big")), l(QStringLiteral("folder"))), SFTPLocalFileError);
    EXPECT_TRUE(QFileInfo(l(QStringLiteral("folder/inside"))).isDir());

    EXPECT_EQ(QDir(local.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"folder", "old"}));

    // A successful download replaces the file and carries the modification time.
    const timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimes(QFile::encodeName(r(QStringLiteral("big"))).constData(), times);
    client->download(r(QStringLiteral("big")), l(QStringLiteral("old")));
    EXPECT_EQ(readFile(l(QStringLiteral("old"))), big);
    EXPECT_EQ(QFileInfo(l(QStringLiteral("old"))).lastModified().toSecsSinceEpoch(), 1000000000);

    EXPECT_THROW(client->download(r(QStringLiteral("big")), l(QStringLiteral("no/such/folder/f"))), SFTPLocalFileError);
}

TEST_F(SFTPTransfersTest, AFullDiskOrALinkInItsPlaceLeavesTheUsersFilesAsTheyWere)
{
    SmallTmpfs disk;  // 1 MiB
    ORV_REQUIRE_TMPFS(disk);
    writeFile(r(QStringLiteral("big")), pseudoRandom(2 * 1024 * 1024, 5));
    writeFile(r(QStringLiteral("small")), "the server's");
    auto client = connectLocal(remote.path());

    const QString mine = disk.filePath(QStringLiteral("mine"));
    writeFile(mine, "the user's file");
    EXPECT_THROW(client->download(r(QStringLiteral("big")), mine), SFTPLocalFileError);
    EXPECT_EQ(readFile(mine), QByteArray("the user's file"));
    EXPECT_EQ(QDir(disk.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("mine")});

    // A link where the file goes is replaced by the file; what it pointed at stays.
    writeFile(l(QStringLiteral("target")), "elsewhere");
    ASSERT_EQ(::symlink(QFile::encodeName(l(QStringLiteral("target"))).constData(),
                        QFile::encodeName(l(QStringLiteral("link"))).constData()),
              0);
    client->download(r(QStringLiteral("small")), l(QStringLiteral("link")));
    EXPECT_FALSE(QFileInfo(l(QStringLiteral("link"))).isSymLink());
    EXPECT_EQ(readFile(l(QStringLiteral("link"))), QByteArray("the server's"));
    EXPECT_EQ(readFile(l(QStringLiteral("target"))), QByteArray("elsewhere"));
}

// A file the user may write but not replace takes the download where it stands,
// keeping its own modes, once the download is whole in the application's folder;
// one that fails there leaves the file as it was. Before, such a download failed
// with "Permission denied" where sftp's get succeeds.
TEST_F(SFTPTransfersTest, AFileThatCannotBeReplacedTakesTheDownloadWhereItStands)
{
    SmallTmpfs disk;  // 1 MiB, for the application's folder
    ORV_REQUIRE_TMPFS(disk);
    SFTPKeptCopies::setFolder(disk.filePath(QStringLiteral("kept-copies")));
    ScopeExit resetFolder([] { SFTPKeptCopies::setFolder(QString()); });
    const QByteArray longer = pseudoRandom(300000, 7);
    writeFile(r(QStringLiteral("longer")), longer);
    writeFile(r(QStringLiteral("shorter")), "the server's");
    writeFile(r(QStringLiteral("too-big")), pseudoRandom(2 * 1024 * 1024, 8));
    const timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimes(QFile::encodeName(r(QStringLiteral("longer"))).constData(), times);
    auto client = connectLocal(remote.path());
    const QString mine = l(QStringLiteral("mine"));
    const auto leftInAppFolder = [&] {
        QStringList files;
        for (const QString& folder : {QStringLiteral("kept-copies"), QStringLiteral("kept-copies/copies")})
            for (const QString& name : QDir(disk.filePath(folder)).entryList(QDir::Files | QDir::Hidden))
                files.append(folder + QLatin1Char('/') + name);
        return files;
    };

    for (const auto way : {UnreplaceableFile::Way::folderTakesNoNewFiles, UnreplaceableFile::Way::mountedOnItself}) {
        SCOPED_TRACE(UnreplaceableFile::name(way));
        writeFile(mine, "the user's file");
        ASSERT_EQ(::chmod(QFile::encodeName(mine).constData(), 0640), 0);
        struct stat before;
        ASSERT_EQ(::stat(QFile::encodeName(mine).constData(), &before), 0);
        const UnreplaceableFile unreplaceable(mine, way);
        ORV_REQUIRE_UNREPLACEABLE(unreplaceable);

        if (way == UnreplaceableFile::Way::folderTakesNoNewFiles) {
            // The download goes to the application's folder first, which it fills.
            EXPECT_THROW(client->download(r(QStringLiteral("too-big")), mine), SFTPLocalFileError);
            EXPECT_EQ(readFile(mine), QByteArray("the user's file"));
            // A download that found the name free when it was chosen writes over
            // nothing that took the name since, not even where it stands.
            EXPECT_THROW(client->download(r(QStringLiteral("longer")), mine, {}, {}, false), SFTPLocalFileError);
            EXPECT_EQ(readFile(mine), QByteArray("the user's file"));
            EXPECT_EQ(leftInAppFolder(), QStringList());
        }

        ASSERT_NO_THROW(client->download(r(QStringLiteral("longer")), mine));
        EXPECT_EQ(readFile(mine), longer);
        EXPECT_EQ(QFileInfo(mine).lastModified().toSecsSinceEpoch(), 1000000000);
        ASSERT_NO_THROW(client->download(r(QStringLiteral("shorter")), mine));
        EXPECT_EQ(readFile(mine), QByteArray("the server's"));
        struct stat after;
        ASSERT_EQ(::stat(QFile::encodeName(mine).constData(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, written where it stands";
        EXPECT_EQ(after.st_mode & 07777, 0640u);
        EXPECT_EQ(leftInAppFolder(), QStringList()) << "nothing is left behind";
    }
    // Anything but a regular file is still refused, and nothing is made beside it.
    writeFile(l(QStringLiteral("target")), "elsewhere");
    ASSERT_EQ(::symlink("target", QFile::encodeName(l(QStringLiteral("link"))).constData()), 0);
    const UnreplaceableFile sealed(l(QStringLiteral("link")), UnreplaceableFile::Way::folderTakesNoNewFiles);
    ORV_REQUIRE_UNREPLACEABLE(sealed);
    EXPECT_THROW(client->download(r(QStringLiteral("shorter")), l(QStringLiteral("link"))), SFTPLocalFileError);
    EXPECT_EQ(readFile(l(QStringLiteral("target"))), QByteArray("elsewhere"));
    EXPECT_EQ(leftInAppFolder(), QStringList());

    // A whole download that the destination's disk has no room for leaves the file
    // as it was.
    SmallTmpfs destinationDisk;
    ORV_REQUIRE_TMPFS(destinationDisk);
    ASSERT_TRUE(QDir(destinationDisk.path()).mkdir(QStringLiteral("folder")));  // sealed, the disk's root not
    const QString onFullDisk = destinationDisk.filePath(QStringLiteral("folder/mine"));
    writeFile(onFullDisk, "the user's file");
    const UnreplaceableFile full(onFullDisk, UnreplaceableFile::Way::folderTakesNoNewFiles);
    ORV_REQUIRE_UNREPLACEABLE(full);
    ASSERT_TRUE(destinationDisk.fill());
    EXPECT_THROW(client->download(r(QStringLiteral("longer")), onFullDisk), SFTPLocalFileError);
    EXPECT_EQ(readFile(onFullDisk), QByteArray("the user's file"));
    EXPECT_EQ(leftInAppFolder(), QStringList());
}

TEST_F(SFTPTransfersTest, RefusedReadsAndWritesNameTheFile)
{
    writeFile(r(QStringLiteral("f")), pseudoRandom(300000, 5));
    writeFile(l(QStringLiteral("mine")), "mine");
    writeFile(l(QStringLiteral("src")), pseudoRandom(300000, 6));
    auto client = connectLocal(remote.path(), {QString(), false, {QStringLiteral("-P"), QStringLiteral("read,write")}});

    const SFTPError read = sftpErrorOf([&] { client->download(r(QStringLiteral("f")), l(QStringLiteral("mine"))); });
    EXPECT_EQ(read.path, r(QStringLiteral("f")));
    EXPECT_NE(read.status, SFTPStatus::ok);
    EXPECT_EQ(readFile(l(QStringLiteral("mine"))), QByteArray("mine"));

    const SFTPError write = sftpErrorOf([&] { client->upload(l(QStringLiteral("src")), r(QStringLiteral("up"))); });
    EXPECT_EQ(write.path, r(QStringLiteral("up")));
    // The connection is still good, the handles were closed, and the unfinished
    // file is gone.
    EXPECT_FALSE(client->exists(r(QStringLiteral("up"))));
    EXPECT_EQ(QDir(remote.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"f"});
    EXPECT_FALSE(client->isClosed());
    EXPECT_EQ(QDir(local.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"mine", "src"}));
}

TEST_F(SFTPTransfersTest, UploadClosesItsHandleOnceWhateverHappens)
{
    // The CLOSE goes out right behind the last WRITE, before the WRITEs are
    // acknowledged: a failed or cancelled upload must not close the handle again.
    // Several WRITEs whatever their length, so that a cancellation comes before the last.
    const QByteArray data = pseudoRandom(8 * SFTPClient::maximumWriteLength + 5, 9);
    writeFile(l(QStringLiteral("src")), data);
    auto client = connectLocal(remote.path(), {log, false, {}});
    const auto closes = [](const QString& path) { return serverRequests(path, QStringLiteral("close")).size(); };

    std::vector<uint64_t> reports;
    client->upload(l(QStringLiteral("src")), r(QStringLiteral("up")), [&](uint64_t n) { reports.push_back(n); });
    EXPECT_EQ(readFile(r(QStringLiteral("up"))), data);
    EXPECT_GT(reports.size(), size_t(1));
    EXPECT_TRUE(std::adjacent_find(reports.begin(), reports.end(), std::greater_equal<>()) == reports.end());
    EXPECT_EQ(reports.empty() ? 0 : reports.back(), uint64_t(data.size()));
    EXPECT_EQ(closes(log), 1);

    CancellationSource source;
    const SFTPProgress cancelAtFirst = [&](uint64_t) { source.cancel(); };
    EXPECT_THROW(
        client->upload(l(QStringLiteral("src")), r(QStringLiteral("cancelled")), cancelAtFirst, source.token()),
        CancelledError);
    EXPECT_EQ(closes(log), 2);

    const QString refusedLog = l(QStringLiteral("refused.log"));
    auto refusing = connectLocal(remote.path(), {refusedLog, false, {QStringLiteral("-P"), QStringLiteral("write")}});
    const SFTPError refused = sftpErrorOf(
        [&] { refusing->upload(l(QStringLiteral("src")), r(QStringLiteral("refused"))); });
    EXPECT_EQ(refused.description(), QStringLiteral("Permission denied: ") + r(QStringLiteral("refused")));
    EXPECT_EQ(closes(refusedLog), 1);
    // Nothing stray reached either server afterwards.
    client->writeFile(r(QStringLiteral("after")), "after");
    refusing->writeFile(r(QStringLiteral("after2")), {});
    EXPECT_EQ(closes(log), 3);
    EXPECT_EQ(closes(refusedLog), 2);
}
