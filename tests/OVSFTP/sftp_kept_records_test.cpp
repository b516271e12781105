// The records of kept and hidden files are read from a folder on this machine, and
// a damaged or forged one must not make the next connection remove or move a file
// it merely names: only the hidden names a write makes beside its file, and copies
// in the application's own folder, are ever settled.

#include "tests/OVSFTP/KeptCopiesFixture.h"
#include "tests/OVSFTP/SFTPTestSupport.h"
#include "tests/support/SmallTmpfs.h"

#include "OVSFTP/SFTPFileUpdate.h"
#include "OVSFTP/SFTPKeptCopies.h"
#include "OVSFTP/SFTPStoppedWrites.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <chrono>

#include <signal.h>
#include <sys/stat.h>

using namespace SFTPTest;

namespace {

class SFTPKeptRecordsTest : public KeptCopiesFixture {
protected:
    // A record as a stopped write of the client's server would have left it.
    void writeRecord(const SFTPClient& client, const QString& name, const QJsonObject& fields)
    {
        const QString folder = SFTPKeptCopies::recordsFolder();
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner), true);
        ASSERT_EQ(QFile::setPermissions(kept.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner), true);
        QJsonObject record = fields;
        record.insert(QStringLiteral("server"), client.serverKey());
        QFile file(folder + QLatin1Char('/') + client.serverKey().left(16) + QLatin1Char('-') + name
                   + QStringLiteral(".json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(record).toJson());
    }
};

}  // namespace

TEST_F(SFTPKeptRecordsTest, ARecordNamingAFileNoWriteMadeNeverRemovesOrMovesIt)
{
    const QString target = r(QStringLiteral("target"));
    const QString unrelated = r(QStringLiteral("unrelated"));
    const QString elsewhere = r(QStringLiteral(".other.orv-1"));  // a write's name, but another file's
    const QString mine = local.filePath(QStringLiteral("mine"));
    writeFile(target, "the user's file");
    writeFile(unrelated, "someone's file");
    writeFile(elsewhere, "another file's hidden copy");
    writeFile(mine, "a file of this machine");
    auto client = connectLocal(remote.path());
    writeRecord(*client, QStringLiteral("temporary"),
                {{QStringLiteral("kind"), QStringLiteral("temporary")},
                 {QStringLiteral("target"), target},
                 {QStringLiteral("hidden"), unrelated},
                 {QStringLiteral("local"), mine}});
    writeRecord(*client, QStringLiteral("elsewhere"),
                {{QStringLiteral("kind"), QStringLiteral("temporary")},
                 {QStringLiteral("target"), target},
                 {QStringLiteral("hidden"), elsewhere}});
    // Nothing stands at `gone`: an original set aside would be renamed back there.
    writeRecord(*client, QStringLiteral("aside"),
                {{QStringLiteral("kind"), QStringLiteral("aside")},
                 {QStringLiteral("target"), r(QStringLiteral("gone"))},
                 {QStringLiteral("hidden"), unrelated},
                 {QStringLiteral("partner"), target}});
    // The kept copy of a file that was written whole since goes with its record.
    writeRecord(*client, QStringLiteral("copy"),
                {{QStringLiteral("kind"), QStringLiteral("copy")},
                 {QStringLiteral("target"), target},
                 {QStringLiteral("hidden"), unrelated},
                 {QStringLiteral("local"), mine}});

    SFTPKeptCopies::settle(*client);
    SFTPKeptCopies::settle(*client, target);
    EXPECT_EQ(readFile(target), QByteArray("the user's file"));
    EXPECT_EQ(readFile(unrelated), QByteArray("someone's file"));
    EXPECT_EQ(readFile(elsewhere), QByteArray("another file's hidden copy"));
    EXPECT_EQ(readFile(mine), QByteArray("a file of this machine"));
    EXPECT_FALSE(QFile::exists(r(QStringLiteral("gone"))));
    EXPECT_TRUE(SFTPKeptCopies::interruptedWrites().empty()) << "a forged copy is not offered either";
}

// This machine's disk fills while a write in place runs: its notes of what it has
// left stop reaching the record, and the last one on the disk grows old while the
// write goes on. Killed then, the file would look written by someone else since
// (its time well after that note), and the offer would default to Keep, removing
// the only whole copy of a file that is incomplete.
TEST_F(SFTPKeptRecordsTest, AWriteWhoseNotesNoLongerReachTheDiskIsNeverOfferedAsChangedSince)
{
    SmallTmpfs disk;
    ORV_REQUIRE_TMPFS(disk);
    SFTPKeptCopies::setFolder(disk.filePath(QStringLiteral("kept-copies")));
    ASSERT_FALSE(SFTPKeptCopies::localCopyFolder().isEmpty());
    ASSERT_TRUE(QDir().mkpath(SFTPKeptCopies::recordsFolder()));
    ::chmod(QFile::encodeName(SFTPKeptCopies::recordsFolder()).constData(), 0700);
    const QString theirs = r(QStringLiteral("theirs"));
    const QByteArray original = pseudoRandom(16 * 1024 * 1024, 61);
    const QByteArray replacement = pseudoRandom(16 * 1024 * 1024, 62);
    writeFile(theirs, original);

    // About 640 KB a second: the write runs well past the note's settling time.
    auto slow = connectFake(QStringLiteral("proxy"), local.filePath(QStringLiteral("proxy.log")),
                            {QStringLiteral("server=") + kServer, QStringLiteral("folder=") + remote.path(),
                             QStringLiteral("reply-every-ms=100")});
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> filled;
    SFTPFileUpdate::InPlaceWrite write;
    write.path = theirs;
    write.original = slow->attributes(theirs, false);
    write.size = uint64_t(replacement.size());
    write.source = [&](uint64_t offset, int64_t length) { return replacement.mid(qsizetype(offset), length); };
    write.progress = [&](uint64_t done) {
        if (!filled && done >= 2 * 1024 * 1024) {
            // Some notes are on the disk by now.
            ASSERT_TRUE(disk.fill());
            filled = Clock::now();
        }
        if (filled && Clock::now() - *filled > std::chrono::seconds(13))
            ::kill(slow->connection().processId(), SIGKILL);
    };
    QString message;
    try {
        SFTPFileUpdate::writeInPlace(*slow, write);
    } catch (const OVError& error) {
        message = error.description();
    }
    ASSERT_TRUE(filled);
    disk.release();

    const std::vector<SFTPKeptCopies::Entry> left = SFTPKeptCopies::interruptedWrites();
    if (left.empty()) {
        // The write stopped itself and put the original back.
        EXPECT_TRUE(readFile(theirs) == original);
        EXPECT_TRUE(message.contains(QStringLiteral("could not be kept up to date"))) << message.toStdString();
    } else {
        ASSERT_EQ(left.size(), 1u);
        EXPECT_TRUE(readFile(left[0].hidden) == original);
        EXPECT_NE(SFTPStoppedWrites::offeredFirst(SFTPStoppedWrites::look(*connectLocal(remote.path()), left[0])),
                  SFTPStoppedWrites::Answer::keep)
            << "an incomplete file taken for a newer version";
    }
    SFTPKeptCopies::setFolder(kept.path());
}
