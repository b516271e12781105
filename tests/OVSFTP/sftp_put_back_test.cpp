// Putting back the original a stopped write in place kept: never through a link
// put in the file's place, never losing the whole copy when the put back itself
// stops, and with the original's times.

#include "tests/OVSFTP/KeptCopiesFixture.h"
#include "tests/OVSFTP/SFTPTestSupport.h"

#include "OVSFTP/SFTPFileUpdate.h"
#include "OVSFTP/SFTPKeptCopies.h"
#include "OVSFTP/SFTPPutBack.h"
#include "OVSFTP/SFTPStoppedWrites.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using namespace SFTPTest;

namespace {

class SFTPPutBackTest : public PutBackFixture {};

}  // namespace

// The file whose write stopped was replaced on the server by a symbolic link to
// another file: putting the original back must not write into that file unasked.
TEST_F(SFTPPutBackTest, APutBackNeverWritesThroughALinkPutInTheFilesPlace)
{
    const QByteArray original = pseudoRandom(3 * 1024 * 1024, 41);
    const std::optional<SFTPKeptCopies::Entry> entry = stoppedWrite(original, pseudoRandom(5 * 1024 * 1024, 42),
                                                                    2 * 1024 * 1024);
    ASSERT_TRUE(entry);
    const QString theirs = r(QStringLiteral("theirs"));
    const QString unrelated = r(QStringLiteral("unrelated"));
    writeFile(unrelated, "another file of someone's");
    ::chmod(QFile::encodeName(unrelated).constData(), 0666);
    ASSERT_TRUE(QFile::remove(theirs));
    ASSERT_EQ(::symlink("unrelated", QFile::encodeName(theirs).constData()), 0);

    // Asked or not whether to write over a newer file, a link is never followed;
    // what stops it names where the link leads, for the question.
    for (const bool overNewer : {false, true}) {
        SCOPED_TRACE(overNewer ? "put back over a newer file" : "put back");
        std::optional<QString> linkTarget;
        const QString message = messageOf([&] {
            try {
                SFTPFileUpdate::putBack(*asNobody(), *entry, overNewer);
            } catch (const SFTPLinkInPlaceError& error) {
                linkTarget = error.linkTarget;
                throw;
            }
        });
        EXPECT_EQ(linkTarget, QStringLiteral("unrelated")) << message.toStdString();
        EXPECT_EQ(readFile(unrelated), QByteArray("another file of someone's"));
        EXPECT_TRUE(QFileInfo(theirs).isSymLink());
        EXPECT_TRUE(readFile(entry->hidden) == original) << "the copy stays";
        EXPECT_EQ(SFTPKeptCopies::interruptedWrites().size(), 1u);
    }
    // A link to somewhere else than the user was told of is not followed either.
    SFTPFileUpdate::PutBackChoice elsewhere;
    elsewhere.throughLink = QStringLiteral("elsewhere");
    messageOf([&] { SFTPFileUpdate::putBack(*asNobody(), *entry, elsewhere); });
    EXPECT_EQ(readFile(unrelated), QByteArray("another file of someone's"));

    // The user, told where it leads, chose to write through it.
    SFTPFileUpdate::PutBackChoice through;
    through.throughLink = QStringLiteral("unrelated");
    const QString note = wordedNow(SFTPFileUpdate::putBack(*asNobody(), *entry, through));
    EXPECT_TRUE(QFileInfo(theirs).isSymLink());
    EXPECT_TRUE(readFile(unrelated) == original);
    EXPECT_FALSE(QFile::exists(entry->hidden));
    // The text the link led to is the user's, kept under a name of its own that
    // the message ends with.
    const QStringList files = QDir(remote.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    ASSERT_EQ(files.size(), 3) << files.join(QLatin1Char(' ')).toStdString();
    const QString keptName = files.filter(QStringLiteral("before put back")).value(0);
    ASSERT_FALSE(keptName.isEmpty()) << files.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(readFile(r(keptName)), QByteArray("another file of someone's"));
    EXPECT_TRUE(note.contains(r(keptName))) << note.toStdString();
    // What was written over is the link's target, and the message says so.
    EXPECT_TRUE(note.contains(QStringLiteral("“unrelated”"))) << note.toStdString();
    EXPECT_FALSE(note.contains(QStringLiteral("“theirs”"))) << note.toStdString();
    EXPECT_TRUE(QDir(kept.filePath(QStringLiteral("records"))).entryList(QDir::Files).isEmpty());
}

// A put back that stops half-way leaves a file that is neither version: its record
// says so, the next start offers it again with Put Back, and Keep never removes the
// only whole copy of the original.
TEST_F(SFTPPutBackTest, APutBackThatStoppedIsOfferedAgainWithItsCopy)
{
    const QByteArray original = pseudoRandom(20 * 1024 * 1024, 43);
    const std::optional<SFTPKeptCopies::Entry> entry = stoppedWrite(original, pseudoRandom(20 * 1024 * 1024, 44),
                                                                    19 * 1024 * 1024);
    ASSERT_TRUE(entry);
    ASSERT_TRUE(entry->left) << "noted what the write left";
    const QString theirs = r(QStringLiteral("theirs"));
    const QByteArray stopped = readFile(theirs);
    // The write stopped a minute before the put back.
    const int64_t stoppedAt = entry->left->time - 60;
    editRecord([&](QJsonObject& record) {
        QJsonObject left = record.value(QStringLiteral("left")).toObject();
        left.insert(QStringLiteral("time"), qint64(stoppedAt));
        record.insert(QStringLiteral("left"), left);
    });
    const timeval then[2] = {{stoppedAt, 0}, {stoppedAt, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(theirs).constData(), then), 0);
    std::vector<SFTPKeptCopies::Entry> found = SFTPKeptCopies::interruptedWrites();
    ASSERT_EQ(found.size(), 1u);
    ASSERT_EQ(SFTPStoppedWrites::judge(found[0], asNobody()->attributes(theirs, false)),
              SFTPStoppedWrites::Found::asLeft);

    // The put back goes over a link that passes a reply a second, and is killed once
    // some of the original is in place.
    auto slow = connectFake(QStringLiteral("proxy"), l(QStringLiteral("proxy.log")),
                            {QStringLiteral("server=") + kServer, QStringLiteral("folder=") + remote.path(),
                             QStringLiteral("reply-every-ms=1000")});
    std::atomic<bool> done{false};
    std::thread killer([&] {
        // The original's first bytes are back, the rest not yet. Only those are
        // read: reading the whole file at each look lets a busy machine miss the
        // seconds the rest takes.
        const auto head = [&] {
            QFile file(theirs);
            return file.open(QIODevice::ReadOnly) ? file.read(4096) : QByteArray();
        };
        waitFor([&] { return done || head() == original.left(4096); }, 60000);
        ::kill(slow->connection().processId(), SIGKILL);
    });
    const QString message = messageOf([&] { SFTPFileUpdate::putBack(*slow, found[0]); });
    done = true;
    killer.join();
    const QByteArray left = readFile(theirs);
    ASSERT_FALSE(left == original) << "stopped before it ended: " << message.toStdString();
    ASSERT_FALSE(left == stopped) << message.toStdString();
    EXPECT_TRUE(readFile(found[0].hidden) == original) << "the whole copy stays";

    // The next start: the same copy, and the file is as the put back left it.
    found = SFTPKeptCopies::interruptedWrites();
    ASSERT_EQ(found.size(), 1u);
    auto next = asNobody();
    ASSERT_TRUE(found[0].puttingBack);
    // Killed with WRITEs in flight after its last note: what landed since leaves the
    // marks a new version would, so the offer cannot tell, and loses nothing by default.
    const SFTPStoppedWrites::Found offer = SFTPStoppedWrites::judge(found[0], next->attributes(theirs, false));
    EXPECT_NE(offer, SFTPStoppedWrites::Found::changed) << "taken for a file another program wrote";
    EXPECT_NE(SFTPStoppedWrites::offeredFirst(offer), SFTPStoppedWrites::Answer::keep);
    EXPECT_TRUE(offer == SFTPStoppedWrites::Found::putBackAsLeft || offer == SFTPStoppedWrites::Found::unclear);
    // Keep would leave a file that is neither version without its original.
    EXPECT_TRUE(messageOf([&] {
                    SFTPFileUpdate::keepCurrent(*next, found[0]);
                }).contains(QStringLiteral("may still be incomplete")));
    ASSERT_TRUE(QFile::exists(found[0].hidden));
    EXPECT_TRUE(readFile(found[0].hidden) == original);
    ASSERT_EQ(SFTPKeptCopies::interruptedWrites().size(), 1u);

    // Put Back chosen: what is there is kept whole first, and goes once the
    // original is back whole.
    SFTPFileUpdate::putBack(*next, found[0], offer != SFTPStoppedWrites::Found::putBackAsLeft);
    EXPECT_TRUE(readFile(theirs) == original);
    EXPECT_FALSE(QFile::exists(found[0].hidden));
    EXPECT_TRUE(SFTPKeptCopies::interruptedWrites().empty());
}

// Put Back chosen over a file another program wrote since: that newer file is
// copied whole first, and its copy stays while the put back may leave the file
// neither version, through a second put back that stops too; it goes with the
// original's copy once a put back is whole.
TEST_F(SFTPPutBackTest, APutBackOverANewerFileKeepsACopyOfItUntilItEnds)
{
    const QByteArray original = pseudoRandom(20 * 1024 * 1024, 47);
    const std::optional<SFTPKeptCopies::Entry> entry = stoppedWrite(original, pseudoRandom(20 * 1024 * 1024, 48),
                                                                    19 * 1024 * 1024);
    ASSERT_TRUE(entry);
    const QString theirs = r(QStringLiteral("theirs"));
    const QByteArray newer = pseudoRandom(20 * 1024 * 1024, 49);
    writeFile(theirs, newer);
    const timeval later[2] = {{entry->left->time + 60, 0}, {entry->left->time + 60, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(theirs).constData(), later), 0);
    ASSERT_EQ(SFTPStoppedWrites::offeredFirst(SFTPStoppedWrites::judge(*entry, asNobody()->attributes(theirs, false))),
              SFTPStoppedWrites::Answer::keep);

    auto slow = connectFake(QStringLiteral("proxy"), l(QStringLiteral("proxy.log")),
                            {QStringLiteral("server=") + kServer, QStringLiteral("folder=") + remote.path(),
                             QStringLiteral("reply-every-ms=1000")});
    std::atomic<bool> done{false};
    std::thread killer([&] {
        waitFor([&] { return done || readFile(theirs).left(4096) == original.left(4096); }, 60000);
        ::kill(slow->connection().processId(), SIGKILL);
    });
    const QString message = messageOf([&] { SFTPFileUpdate::putBack(*slow, *entry, true); });
    done = true;
    killer.join();
    ASSERT_FALSE(readFile(theirs) == original) << message.toStdString();
    const std::vector<SFTPKeptCopies::Entry> found = SFTPKeptCopies::interruptedWrites();
    ASSERT_EQ(found.size(), 1u) << "the newer file's copy is not offered by itself";
    ASSERT_TRUE(found[0].puttingBack);
    const std::optional<SFTPKeptCopies::Entry> replaced = SFTPKeptCopies::find(found[0].puttingBack->replaced);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->partOf, found[0].id);
    EXPECT_TRUE(readFile(replaced->hidden) == newer);
    EXPECT_TRUE(message.contains(replaced->hidden)) << message.toStdString();

    // Chosen again over what it left, which its size and time cannot tell from a new
    // version, and stopped again: the newer file's whole copy still stays.
    auto slower = connectFake(QStringLiteral("proxy"), l(QStringLiteral("proxy2.log")),
                              {QStringLiteral("server=") + kServer, QStringLiteral("folder=") + remote.path(),
                               QStringLiteral("reply-every-ms=100")});
    SFTPFileUpdate::PutBackChoice again;
    again.overNewer = true;
    // Its progress counts the copy of the file as it is now first.
    again.progress = [&](uint64_t done) {
        if (done >= uint64_t(newer.size()) + 1024 * 1024)
            ::kill(slower->connection().processId(), SIGKILL);
    };
    const QString stoppedAgain = messageOf([&] { SFTPFileUpdate::putBack(*slower, found[0], again); });
    ASSERT_FALSE(readFile(theirs) == original) << stoppedAgain.toStdString();
    EXPECT_TRUE(readFile(replaced->hidden) == newer) << "the only whole copy of the newer file";
    EXPECT_TRUE(stoppedAgain.contains(replaced->hidden)) << stoppedAgain.toStdString();
    const std::vector<SFTPKeptCopies::Entry> left = SFTPKeptCopies::interruptedWrites();
    ASSERT_EQ(left.size(), 1u);

    const QString note = wordedNow(SFTPFileUpdate::putBack(*asNobody(), left[0], true));
    EXPECT_TRUE(readFile(theirs) == original);
    EXPECT_FALSE(QFile::exists(found[0].hidden));
    // Whole at last: the original's copy goes, and what the put backs wrote over is
    // the user's, under names of their own, and no record's.
    EXPECT_FALSE(QFile::exists(replaced->hidden));
    EXPECT_TRUE(QDir(kept.filePath(QStringLiteral("records"))).entryList(QDir::Files).isEmpty());
    const QStringList files = QDir(remote.path()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_TRUE(files.filter(QStringLiteral(".orv-")).isEmpty()) << files.join(QLatin1Char(' ')).toStdString();
    bool newerKept = false;
    for (const QString& name : files.filter(QStringLiteral("before put back"))) {
        if (readFile(r(name)) == newer) {
            newerKept = true;
            EXPECT_TRUE(note.contains(r(name))) << note.toStdString();
        }
    }
    EXPECT_TRUE(newerKept) << files.join(QLatin1Char(' ')).toStdString();
}

// The original comes back with its modification and access times where the server
// lets the user set them: on a file of its own, with its copy beside it on the
// server or on this machine.
TEST_F(SFTPPutBackTest, APutBackGivesTheOriginalItsTimesAgain)
{
    ASSERT_TRUE(QDir().mkpath(r(QStringLiteral("closed"))));
    ::chmod(QFile::encodeName(r(QStringLiteral("closed"))).constData(), 0755);
    const QByteArray original = pseudoRandom(2 * 1024 * 1024, 45);
    const QByteArray replacement = pseudoRandom(3 * 1024 * 1024, 46);
    constexpr time_t accessed = 1000000000;
    constexpr time_t modified = 1100000000;
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "copy on this machine" : "copy on the server");
        const QString file = r(closed ? QStringLiteral("closed/file") : QStringLiteral("file"));
        writeFile(file, original);
        ASSERT_EQ(::chown(QFile::encodeName(file).constData(), 65534, 65534), 0);
        const timeval times[2] = {{accessed, 0}, {modified, 0}};
        ASSERT_EQ(::utimes(QFile::encodeName(file).constData(), times), 0);
        auto nobody = asNobody();
        SFTPFileUpdate::InPlaceWrite write;
        write.path = file;
        write.original = nobody->attributes(file, false);
        write.size = uint64_t(replacement.size());
        write.source = [&](uint64_t offset, int64_t length) { return replacement.mid(qsizetype(offset), length); };
        write.progress = [&](uint64_t) { ::kill(nobody->connection().processId(), SIGKILL); };
        messageOf([&] { SFTPFileUpdate::writeInPlace(*nobody, write); });
        const std::vector<SFTPKeptCopies::Entry> found = SFTPKeptCopies::interruptedWrites();
        ASSERT_EQ(found.size(), 1u);
        ASSERT_EQ(found[0].hidden.isEmpty(), closed);
        ASSERT_NE(statOf(file).st_mtime, modified);

        // Chosen over what the write left, which its last note may not tell.
        SFTPFileUpdate::putBack(*asNobody(), found[0], true);
        EXPECT_EQ(statOf(file).st_mtime, modified);
        EXPECT_EQ(statOf(file).st_atime, accessed);
        EXPECT_TRUE(readFile(file) == original);
    }
}

// The copy of the original was cut short by someone after it was kept, on the
// server or on this machine. Put back, it would write a short "original" over the
// file (with the server's copy-data, a short one zero-filled to length) and the
// file's own tail of the original with it: the offer tells of it, and a put back,
// even chosen, writes nothing and removes nothing.
TEST_F(SFTPPutBackTest, ACopyCutShortSinceItWasKeptIsNeverPutBack)
{
    ASSERT_TRUE(QDir().mkpath(r(QStringLiteral("closed"))));
    ::chmod(QFile::encodeName(r(QStringLiteral("closed"))).constData(), 0755);
    const QByteArray original = pseudoRandom(4 * 1024 * 1024, 51);
    writeFile(l(QStringLiteral("new")), pseudoRandom(5 * 1024 * 1024, 52));
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "copy on this machine" : "copy on the server");
        const QString theirs = r(closed ? QStringLiteral("closed/theirs") : QStringLiteral("theirs"));
        writeFile(theirs, original);
        ::chmod(QFile::encodeName(theirs).constData(), 0666);
        auto nobody = asNobody();
        messageOf([&] {
            nobody->upload(l(QStringLiteral("new")), theirs, [&](uint64_t done) {
                if (done >= 1024 * 1024)
                    ::kill(nobody->connection().processId(), SIGKILL);
            });
        });
        const std::vector<SFTPKeptCopies::Entry> left = SFTPKeptCopies::interruptedWrites();
        ASSERT_EQ(left.size(), 1u);
        const QString copy = closed ? left[0].local : left[0].hidden;
        ASSERT_TRUE(readFile(copy) == original);
        const QByteArray stopped = readFile(theirs);
        ASSERT_FALSE(stopped == original);
        ASSERT_TRUE(stopped.mid(3 * 1024 * 1024) == original.mid(3 * 1024 * 1024))
            << "the file still holds the original's tail";
        const QByteArray cut = original.left(original.size() / 2);
        ASSERT_TRUE(QFile::resize(copy, cut.size()));

        auto next = asNobody();
        EXPECT_EQ(SFTPStoppedWrites::look(*next, left[0]), SFTPStoppedWrites::Found::copyDamaged);
        EXPECT_EQ(SFTPStoppedWrites::offeredFirst(SFTPStoppedWrites::Found::copyDamaged),
                  SFTPStoppedWrites::Answer::notNow);
        for (const bool overNewer : {false, true}) {
            const QString message = messageOf([&] { SFTPFileUpdate::putBack(*next, left[0], overNewer); });
            EXPECT_TRUE(message.contains(copy)) << message.toStdString();
            EXPECT_TRUE(readFile(theirs) == stopped) << "nothing written over the file";
            EXPECT_TRUE(readFile(copy) == cut) << "the copy stays as it is";
            EXPECT_EQ(SFTPKeptCopies::interruptedWrites().size(), 1u) << "and its record";
        }
        SFTPKeptCopies::forget(left[0].id);
    }
}

// An offer taken before a put back ran elsewhere (another window, another copy of
// the application) still says what the record said then: the file "changed". Keep
// chosen on it after that put back stopped half-way would remove the only whole
// copies (of the original, and of the newer file the put back wrote over) of a file
// that is now neither version. The answer goes by the record as it is now.
TEST_F(SFTPPutBackTest, KeepOnAnOfferTakenBeforeAPutBackStoppedKeepsEveryCopy)
{
    const QByteArray original = pseudoRandom(20 * 1024 * 1024, 55);
    const std::optional<SFTPKeptCopies::Entry> entry = stoppedWrite(original, pseudoRandom(20 * 1024 * 1024, 56),
                                                                    2 * 1024 * 1024);
    ASSERT_TRUE(entry);
    ASSERT_TRUE(entry->left);
    // The write stopped a minute ago; another program wrote the file half a minute later.
    const int64_t stoppedAt = entry->left->time - 60;
    editRecord([&](QJsonObject& record) {
        QJsonObject left = record.value(QStringLiteral("left")).toObject();
        left.insert(QStringLiteral("time"), qint64(stoppedAt));
        record.insert(QStringLiteral("left"), left);
    });
    const QString theirs = r(QStringLiteral("theirs"));
    const QByteArray newer = pseudoRandom(20 * 1024 * 1024, 57);
    writeFile(theirs, newer);
    const timeval written[2] = {{stoppedAt + 30, 0}, {stoppedAt + 30, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(theirs).constData(), written), 0);
    const std::vector<SFTPKeptCopies::Entry> offered = SFTPKeptCopies::interruptedWrites();
    ASSERT_EQ(offered.size(), 1u);
    ASSERT_EQ(SFTPStoppedWrites::look(*asNobody(), offered[0]), SFTPStoppedWrites::Found::changed);

    // Put Back chosen elsewhere, over the newer file, and killed half-way.
    auto slow = connectFake(QStringLiteral("proxy"), l(QStringLiteral("proxy.log")),
                            {QStringLiteral("server=") + kServer, QStringLiteral("folder=") + remote.path(),
                             QStringLiteral("reply-every-ms=100")});
    SFTPFileUpdate::PutBackChoice choice;
    choice.overNewer = true;
    // Once some of the original is in place: its progress counts the copy of the
    // newer file first.
    choice.progress = [&](uint64_t done) {
        if (done >= uint64_t(newer.size()) + 1024 * 1024)
            ::kill(slow->connection().processId(), SIGKILL);
    };
    messageOf([&] { SFTPFileUpdate::putBack(*slow, offered[0], choice); });
    ASSERT_FALSE(readFile(theirs) == original);
    ASSERT_FALSE(readFile(theirs) == newer);
    const std::optional<SFTPKeptCopies::Entry> now = SFTPKeptCopies::find(offered[0].id);
    ASSERT_TRUE(now && now->puttingBack);
    const std::optional<SFTPKeptCopies::Entry> replaced = SFTPKeptCopies::find(now->puttingBack->replaced);
    ASSERT_TRUE(replaced);

    // Keep, answered on the offer from before.
    const QString message = messageOf([&] { SFTPFileUpdate::keepCurrent(*asNobody(), offered[0]); });
    EXPECT_TRUE(message.contains(entry->hidden)) << message.toStdString();
    EXPECT_TRUE(readFile(entry->hidden) == original) << "the whole copy of the original stays";
    EXPECT_TRUE(readFile(replaced->hidden) == newer) << "and that of the newer file";
    EXPECT_EQ(SFTPKeptCopies::interruptedWrites().size(), 1u);

    // The file written whole again, over the same server as the put back: the
    // original's copy goes with the stopped write's record, and the newer file the
    // put back wrote over is the user's, beside the file under a name of its own.
    auto writer = connectFake(QStringLiteral("proxy"), l(QStringLiteral("proxy.log")),
                              {QStringLiteral("server=") + kServer, QStringLiteral("folder=") + remote.path(),
                               QStringLiteral("reply-every-ms=100")});
    ASSERT_EQ(writer->serverKey(), slow->serverKey());
    SFTPFileUpdate::InPlaceWrite write;
    write.path = theirs;
    write.original = writer->attributes(theirs, false);
    const QByteArray latest = pseudoRandom(1024 * 1024, 58);
    write.size = uint64_t(latest.size());
    write.source = [&](uint64_t offset, int64_t length) { return latest.mid(qsizetype(offset), length); };
    SFTPFileUpdate::writeInPlace(*writer, write);
    const QStringList keptVersions = QDir(remote.path()).entryList({QStringLiteral("theirs (before put back*")});
    ASSERT_EQ(keptVersions.size(), 1)
        << QDir(remote.path()).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
    EXPECT_TRUE(readFile(r(keptVersions.first())) == newer);
    EXPECT_FALSE(QFile::exists(replaced->hidden));
}
