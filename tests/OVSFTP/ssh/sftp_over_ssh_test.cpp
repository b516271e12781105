/*
 * Runs SFTPClient against a real sshd over a multiplexed ssh connection. Each test's fixture
 * starts an SSHMaster, connects the client through the master's "sftp" subsystem, and creates a
 * randomly named folder under the remote user's home. TearDown removes that folder while the
 * client is still open, then drops the client and stops the master. The tests cover a large file
 * and a thousand-file tree round-tripped and compared by SHA-256, an upload whose source changes
 * partway through, refusals as the remote user, and the master going away.
 */
#include "tests/OVSFTP/ssh/SSHMaster.h"
#include "tests/support/TestHarness.h"

#include "OVSFTP/SFTPClient.h"
#include "tests/OVSFTP/SFTPTestSupport.h"
#include "tests/support/FileChecksum.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class SFTPOverSSHTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ORV_REQUIRE_HARNESS();
        QString error;
        // The master must be up before the client connects, because muxSFTPArguments sets
        // ControlMaster=no and so can only reuse the master's socket.
        ASSERT_TRUE(master.start(&error)) << error.toStdString();
        client = SFTPClient::connect(QStringLiteral("/usr/bin/ssh"), master.muxSFTPArguments());
        // A random 64-bit number written in base 36 gives each run its own folder, so runs do not
        // meet each other's files.
        remoteRoot = SFTPClient::join(TestHarness::sshUserHome(),
                                      QStringLiteral("orv-sftp-")
                                          + QString::number(QRandomGenerator::global()->generate64(), 36));
        client->makeDirectory(remoteRoot, 0755);
    }
    void TearDown() override
    {
        // Once the connection has closed, nothing more can be removed, as in
        // MasterGoingAwayIsALostConnection, which removes the folder itself before stopping the
        // master.
        if (client && !client->isClosed())
            client->removeRecursively(remoteRoot);
        client.reset();
        master.stop();
    }

    SSHMaster master;
    std::shared_ptr<SFTPClient> client;
    QString remoteRoot;
    QTemporaryDir local;
};

// Writes size bytes of random data from seed in 1 MiB blocks, so the same seed always gives the
// same content. The last block is written only in part: 64 MiB + 12345 bytes is 64 full blocks
// followed by 12345 bytes. An ASSERT failing here returns from this helper only.
void writeRandomFile(const QString& path, qint64 size, uint32_t seed)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QRandomGenerator random(seed);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 left = size; left > 0;) {
        // fillRange counts quint32 values, so block.size() / 4 words fill the block's 1,048,576
        // bytes exactly.
        random.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        const qint64 n = std::min<qint64>(left, block.size());
        ASSERT_EQ(file.write(block.constData(), n), n);
        left -= n;
    }
}

// Maps each file's path relative to root to its SHA-256, recursing into folders and including
// hidden files. Folders themselves are not listed, so comparing two maps compares file names and
// contents only.
QMap<QString, QByteArray> treeHashes(const QString& root)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out.insert(QDir(root).relativeFilePath(path), sha256OfFile(path));
    }
    return out;
}

}  // namespace

TEST_F(SFTPOverSSHTest, LargeFileRoundTripsIntact)
{
    // Large enough to cross every chunk and window boundary many times, with an odd
    // tail; the 1 GiB case lives in the benchmark.
    const qint64 size = 64 * 1024 * 1024 + 12345;
    const QString source = local.filePath(QStringLiteral("big"));
    writeRandomFile(source, size, 99);
    const QString remote = SFTPClient::join(remoteRoot, QStringLiteral("big"));

    // The progress callback's last value is taken as the total number of bytes transferred.
    uint64_t lastUp = 0;
    client->upload(source, remote, [&](uint64_t n) { lastUp = n; });
    EXPECT_EQ(lastUp, uint64_t(size));
    EXPECT_EQ(client->attributes(remote, true).size, uint64_t(size));

    const QString back = local.filePath(QStringLiteral("big.back"));
    uint64_t lastDown = 0;
    client->download(remote, back, [&](uint64_t n) { lastDown = n; });
    EXPECT_EQ(lastDown, uint64_t(size));
    EXPECT_EQ(sha256OfFile(back), sha256OfFile(source));
}

TEST_F(SFTPOverSSHTest, ThousandFileTreeRoundTripsIntact)
{
    const QString source = local.filePath(QStringLiteral("tree"));
    uint64_t total = 0;
    for (int d = 0; d < 10; ++d) {
        const QString folder = source + QStringLiteral("/d") + QString::number(d) + QStringLiteral("/sub");
        ASSERT_TRUE(QDir().mkpath(folder));
        for (int f = 0; f < 100; ++f) {
            // The sizes range from 0 to 8999 bytes and include an empty file: d=0, f=0 gives 0
            // bytes, d=1, f=0 gives 3700, and d=2, f=50 gives 9250 % 9000 = 250.
            const qint64 size = (d * 100 + f) * 37 % 9000;
            // d * 1000 + f gives every file its own seed, so no two files share content by
            // accident.
            writeRandomFile(folder + QStringLiteral("/f") + QString::number(f), size, uint32_t(d * 1000 + f));
            total += uint64_t(size);
        }
    }
    ASSERT_EQ(SFTPClient::localSize(source), total);

    const QString remote = SFTPClient::join(remoteRoot, QStringLiteral("tree"));
    uint64_t lastUp = 0;
    client->uploadItem(source, remote, [&](uint64_t n) { lastUp = n; });
    EXPECT_EQ(lastUp, total);
    EXPECT_EQ(client->totalSize(remote), total);

    const QString back = local.filePath(QStringLiteral("back"));
    uint64_t lastDown = 0;
    const auto skipped = client->downloadItem(remote, back, [&](uint64_t n) { lastDown = n; });
    // An empty result means downloadItem skipped no entry of the tree.
    EXPECT_TRUE(skipped.empty());
    EXPECT_EQ(lastDown, total);
    const auto expected = treeHashes(source);
    // 10 folders of 100 files each make 1000 entries, which confirms the local tree before it is
    // compared with the downloaded one.
    EXPECT_EQ(expected.size(), 1000);
    EXPECT_EQ(treeHashes(back), expected);
}

TEST_F(SFTPOverSSHTest, AnUploadWhoseLocalFileChangesMeanwhileFailsAndLeavesTheRemoteFileAsItWas)
{
    // The harness's sshd runs on this machine, so the remote files are set up here:
    // the user's own file (replaced through a temporary file), root's file the user
    // may write (written where it stands, over a kept copy), or nothing at all.
    struct stat folder {};
    // The remote folder was created over SFTP, so its owner and group are the remote user's, and
    // they are used below to hand the "own" target to that user.
    ASSERT_EQ(::stat(QFile::encodeName(remoteRoot).constData(), &folder), 0);
    enum class Target { none, own, theirs };
    struct Case {
        const char* name;
        Target target;
        bool grows;  // otherwise the file is cut short
    };
    const QString source = local.filePath(QStringLiteral("changing"));
    const QByteArray original = SFTPTest::pseudoRandom(3 * 1024 * 1024, 5);
    const qint64 size = 24 * 1024 * 1024;
    int n = 0;
    for (const Case c : {Case{"new file, cut short", Target::none, false}, Case{"own file, grows", Target::own, true},
                         Case{"own file, cut short", Target::own, false},
                         Case{"another owner's file, cut short", Target::theirs, false},
                         Case{"another owner's file, grows", Target::theirs, true}}) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh 24 MiB source with its own seed and a target name numbered after
        // the case: the first case writes target1.
        writeRandomFile(source, size, uint32_t(++n));
        const QString target = SFTPClient::join(remoteRoot, QStringLiteral("target") + QString::number(n));
        const QByteArray native = QFile::encodeName(target);
        if (c.target != Target::none) {
            SFTPTest::writeFile(target, original);
            // An "own" target gets mode 0644 and is given to the remote user. A "theirs" target
            // keeps this process's owner but gets mode 0666, so the remote user can write to it
            // but not replace it.
            ASSERT_EQ(::chmod(native.constData(), c.target == Target::theirs ? 0666 : 0644), 0);
            if (c.target == Target::own) {
                ASSERT_EQ(::chown(native.constData(), folder.st_uid, folder.st_gid), 0);
            }
        }
        // For the "none" case this stat fails and before stays zeroed; it is only compared when a
        // target exists.
        struct stat before {};
        ::stat(native.constData(), &before);

        // Changed once the first bytes are acknowledged: the upload is under way.
        bool changed = false;
        const SFTPProgress change = [&](uint64_t) {
            // std::exchange returns the old value, so only the first progress report changes the
            // source file and every later one returns at once.
            if (std::exchange(changed, true))
                return;
            if (c.grows) {
                QFile file(source);
                ASSERT_TRUE(file.open(QIODevice::Append));
                file.write(QByteArray(4096, 'x'));
            } else {
                // Truncating to 1 MiB leaves the source far shorter than the 24 MiB the upload
                // began with.
                ASSERT_EQ(::truncate(QFile::encodeName(source).constData(), 1024 * 1024), 0);
            }
        };
        const SFTPError error = SFTPTest::sftpErrorOf([&] { client->upload(source, target, change); });
        EXPECT_TRUE(changed);
        EXPECT_TRUE(
            error.description().startsWith(QStringLiteral("The file changed on this computer during the upload")))
            << error.description().toStdString();
        EXPECT_EQ(error.path, source);

        struct stat after {};
        if (c.target == Target::none) {
            // lstat is used so that anything left under the name, even a dangling symbolic link,
            // counts as something that arrived.
            EXPECT_NE(::lstat(native.constData(), &after), 0) << "nothing arrives under the name";
        } else {
            EXPECT_TRUE(SFTPTest::readFile(target) == original) << "the original stays, or is put back whole";
            ASSERT_EQ(::stat(native.constData(), &after), 0);
            // The same inode and owner show that the target was written where it stands rather
            // than replaced by a new file.
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_uid, before.st_uid);
        }
        // Nothing hidden is left beside it: no temporary file, no copy.
        QStringList names;
        for (const auto& entry : client->list(remoteRoot))
            names << entry.name;
        const QStringList expected = c.target == Target::none
                                         ? QStringList()
                                         : QStringList{QStringLiteral("target") + QString::number(n)};
        // filter keeps every name that contains "targetN", so a temporary file or a copy named
        // after the target would show up. For case 2, exactly {"target2"} must remain.
        EXPECT_EQ(names.filter(QStringLiteral("target") + QString::number(n)), expected)
            << names.join(' ').toStdString();
    }
}

TEST_F(SFTPOverSSHTest, OperationsAndRefusalsAsTheRemoteUser)
{
    // "." resolves to the folder the session starts in, which must be the remote user's home.
    EXPECT_EQ(client->realPath(QStringLiteral(".")), TestHarness::sshUserHome());
    const QString file = SFTPClient::join(remoteRoot, QStringLiteral("note"));
    client->writeFile(file, "hello");
    client->createFile(SFTPClient::join(remoteRoot, QStringLiteral("other")), 0644);
    // The rename lands on an existing file. The read-back and the listing below show that "other"
    // now holds "hello" and that "note" is gone.
    client->rename(file, SFTPClient::join(remoteRoot, QStringLiteral("other")));
    EXPECT_EQ(client->readFile(SFTPClient::join(remoteRoot, QStringLiteral("other")), 100).first, QByteArray("hello"));
    QStringList names;
    for (const auto& e : client->list(remoteRoot))
        names << e.name;
    EXPECT_EQ(names, QStringList{QStringLiteral("other")});

    // Each refusal must come back as "Permission denied: " followed by the path that was asked
    // for.
    EXPECT_EQ(SFTPTest::sftpErrorOf([&] { client->readFile(QStringLiteral("/etc/shadow"), 1 << 20); }).description(),
              QStringLiteral("Permission denied: /etc/shadow"));
    EXPECT_EQ(
        SFTPTest::sftpErrorOf([&] { client->makeDirectory(QStringLiteral("/orv-forbidden"), 0755); }).description(),
        QStringLiteral("Permission denied: /orv-forbidden"));
    EXPECT_EQ(SFTPTest::sftpErrorOf([&] {
                  client->attributes(SFTPClient::join(remoteRoot, QStringLiteral("none")), true);
              }).status,
              SFTPStatus::noSuchFile);
}

TEST_F(SFTPOverSSHTest, MasterGoingAwayIsALostConnection)
{
    // The folder is removed now, because TearDown cannot remove it once the connection is lost.
    client->removeRecursively(remoteRoot);
    master.stop();
    // The client is polled every 20 ms for up to 20 s until it notices the closed connection.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!client->isClosed() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Even if the deadline passed, the next call must fail with connectionLost, and the client
    // must then count as closed.
    const SFTPError lost = SFTPTest::sftpErrorOf([&] { client->list(remoteRoot); });
    EXPECT_EQ(lost.status, SFTPStatus::connectionLost);
    EXPECT_EQ(lost.description(), QStringLiteral("Connection lost"));
    EXPECT_TRUE(client->isClosed());
}
