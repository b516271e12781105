// What a put back writes over is kept for the user unless its bytes show it to be
// what the stopped write left, and a kept copy of an original is put back only
// while it is as it was made.

#include "tests/OVSFTP/KeptCopiesFixture.h"
#include "tests/OVSFTP/SFTPTestSupport.h"

#include "OVSFTP/SFTPFileUpdate.h"
#include "OVSFTP/SFTPKeptCopies.h"
#include "OVSFTP/SFTPPutBack.h"
#include "OVSFTP/SFTPStoppedWrites.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <ctime>
#include <sys/time.h>

using namespace SFTPTest;
using Found = SFTPStoppedWrites::Found;
using Answer = SFTPStoppedWrites::Answer;

namespace {

class SFTPPutBackKeepsTest : public PutBackFixture {
protected:
    // Every file under the server's folder and the application's that holds `bytes`.
    QStringList holding(const QByteArray& bytes) const
    {
        QStringList found;
        for (const QString& folder : {remote.path(), kept.path()}) {
            QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (files.hasNext()) {
                const QString path = files.next();
                if (QFileInfo(path).size() == bytes.size() && readFile(path) == bytes)
                    found.append(path);
            }
        }
        return found;
    }

    // The answer the offer gives first, carried out as Return on it would.
    QString answerFirst(const SFTPKeptCopies::Entry& entry, Found found)
    {
        switch (SFTPStoppedWrites::offeredFirst(found)) {
        case Answer::putBack:
            return wordedNow(SFTPFileUpdate::putBack(*asNobody(), entry, false));
        case Answer::keep:
            return wordedNow(SFTPFileUpdate::keepCurrent(*asNobody(), entry));
        case Answer::notNow:
        case Answer::forget:
            break;
        }
        return QString();
    }

    static void setTime(const QString& path, int64_t time)
    {
        const timeval times[2] = {{time, 0}, {time, 0}};
        ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
    }
};

}  // namespace

// On a "cannot tell" offer the user chose Put Back: the file as it is now (a newer
// version written at the same size) is copied first, and that copy stays once the
// original is back, under a name of its own beside the file, which the message
// gives in full. Nothing the next connection or the next write does removes it.
TEST_F(SFTPPutBackKeepsTest, APutBackOverAFileItCannotTellKeepsThatFileUnderTheNameItGives)
{
    const QByteArray original = pseudoRandom(4 * 1024 * 1024, 61);
    const std::optional<SFTPKeptCopies::Entry> entry = stoppedWrite(original, pseudoRandom(4 * 1024 * 1024, 62),
                                                                    2 * 1024 * 1024);
    ASSERT_TRUE(entry && entry->left);
    const QString theirs = r(QStringLiteral("theirs"));
    // Another program wrote the file again at its size two seconds after the note.
    const QByteArray newer = pseudoRandom(QFileInfo(theirs).size(), 63);
    writeFile(theirs, newer);
    setTime(theirs, entry->left->time + 2);
    const Found found = SFTPStoppedWrites::look(*asNobody(), *entry);
    ASSERT_EQ(found, Found::unclear);
    ASSERT_NE(SFTPStoppedWrites::offeredFirst(found), Answer::putBack);

    const QString note = wordedNow(SFTPFileUpdate::putBack(*asNobody(), *entry, true));
    EXPECT_TRUE(readFile(theirs) == original);
    const QStringList newerAt = holding(newer);
    ASSERT_EQ(newerAt.size(), 1) << "the newer version exists nowhere: " << note.toStdString();
    const QString keptAt = newerAt.first();
    EXPECT_EQ(QFileInfo(keptAt).absolutePath(), QFileInfo(theirs).absolutePath()) << "beside the file";
    EXPECT_FALSE(QFileInfo(keptAt).fileName().startsWith(QLatin1Char('.'))) << keptAt.toStdString();
    EXPECT_TRUE(note.contains(keptAt)) << note.toStdString();

    // The next connection settles what writes left, and a later write of the file
    // ends whole: the kept version is no write's file, and stays.
    SFTPKeptCopies::settle(*asNobody());
    auto writer = asNobody();
    SFTPFileUpdate::InPlaceWrite write;
    write.path = theirs;
    write.original = writer->attributes(theirs, false);
    const QByteArray latest = pseudoRandom(1024 * 1024, 64);
    write.size = uint64_t(latest.size());
    write.source = [&](uint64_t offset, int64_t length) { return latest.mid(qsizetype(offset), length); };
    SFTPFileUpdate::writeInPlace(*writer, write);
    EXPECT_TRUE(readFile(theirs) == latest);
    EXPECT_TRUE(readFile(keptAt) == newer);
    EXPECT_TRUE(QDir(kept.filePath(QStringLiteral("records"))).entryList(QDir::Files).isEmpty());
}

// The same, but the server refuses to give the kept version a name of its own (a
// full disk, say): it stays under its hidden name, which the message gives, and
// the message says what that means. Nothing keeps a record of it, so nothing later
// takes it for a write's leftover and removes it.
TEST_F(SFTPPutBackKeepsTest, AKeptVersionThatCannotBeRenamedStaysUnderItsHiddenNameAsTheMessageSays)
{
    const QByteArray original = pseudoRandom(2 * 1024 * 1024, 65);
    const std::optional<SFTPKeptCopies::Entry> entry = stoppedWrite(original, pseudoRandom(2 * 1024 * 1024, 66),
                                                                    1024 * 1024);
    ASSERT_TRUE(entry && entry->left);
    const QString theirs = r(QStringLiteral("theirs"));
    const QByteArray newer = pseudoRandom(QFileInfo(theirs).size(), 67);
    writeFile(theirs, newer);
    setTime(theirs, entry->left->time + 2);

    auto refusing = connectFake(QStringLiteral("proxy"), l(QStringLiteral("proxy.log")),
                                {QStringLiteral("server=") + kServer, QStringLiteral("folder=") + remote.path(),
                                 QStringLiteral("refuse-rename=1")});
    const QString note = wordedNow(SFTPFileUpdate::putBack(*refusing, *entry, true));
    EXPECT_TRUE(readFile(theirs) == original);
    const QStringList newerAt = holding(newer);
    ASSERT_EQ(newerAt.size(), 1) << "the newer version exists nowhere: " << note.toStdString();
    EXPECT_TRUE(QFileInfo(newerAt.first()).fileName().startsWith(QLatin1Char('.'))) << "under its hidden name";
    EXPECT_TRUE(note.contains(newerAt.first())) << note.toStdString();
    EXPECT_TRUE(note.contains(QStringLiteral("nothing else will point to it"))) << note.toStdString();
    EXPECT_TRUE(QDir(kept.filePath(QStringLiteral("records"))).entryList(QDir::Files).isEmpty());
    SFTPKeptCopies::settle(*asNobody());
    EXPECT_TRUE(readFile(newerAt.first()) == newer) << "the next connection removed it";
}

// SIGKILL in the middle of a write in place, and another program rewrites the file
// at the same size within the very second of the write's last note: size and
// whole-second times read "as left". Return on the offer must lose neither the
// original nor the newer version: the bytes the write noted tell the file apart,
// and a record without them (an older one) still keeps what Put Back writes over.
// The write's own file, unchanged, is put back without a needless copy.
TEST_F(SFTPPutBackKeepsTest, ReturnOnASameSizeRewriteWithinTheSecondOfTheLastNoteLosesNoVersion)
{
    struct Case {
        const char* name;
        bool rewritten;
        bool blocksNoted;  // false: the record as an older version wrote it
    };
    for (const Case& c : {Case{"rewritten, blocks noted", true, true}, Case{"rewritten, older record", true, false},
                          Case{"the write's own file", false, true}}) {
        SCOPED_TRACE(c.name);
        const QByteArray original = pseudoRandom(6 * 1024 * 1024, 71);
        const std::optional<SFTPKeptCopies::Entry> stopped = stoppedWrite(original, pseudoRandom(6 * 1024 * 1024, 72),
                                                                          3 * 1024 * 1024);
        ASSERT_TRUE(stopped && stopped->left);
        ASSERT_FALSE(stopped->left->blocks.empty()) << "the note names the blocks the write had landed";
        const QString theirs = r(QStringLiteral("theirs"));
        const QByteArray left = readFile(theirs);
        const QByteArray newer = pseudoRandom(left.size(), 73);
        if (c.rewritten)
            writeFile(theirs, newer);
        // Within the very second of the note (the write's own WRITEs in flight then
        // may have landed a second later).
        setTime(theirs, stopped->left->time);
        if (!c.blocksNoted) {
            editRecord([](QJsonObject& record) {
                QJsonObject note = record.value(QStringLiteral("left")).toObject();
                note.remove(QStringLiteral("blocks"));
                record.insert(QStringLiteral("left"), note);
            });
        }
        const std::vector<SFTPKeptCopies::Entry> offered = SFTPKeptCopies::interruptedWrites();
        ASSERT_EQ(offered.size(), 1u);
        ASSERT_EQ(SFTPStoppedWrites::judge(offered[0], asNobody()->attributes(theirs, false)), Found::asLeft)
            << "size and time alone read as the write left it";
        const Found found = SFTPStoppedWrites::look(*asNobody(), offered[0]);
        if (c.rewritten && c.blocksNoted) {
            EXPECT_EQ(found, Found::unclear) << "the bytes are not the write's";
        } else {
            EXPECT_EQ(found, Found::asLeft);
        }

        const QString note = answerFirst(offered[0], found);
        EXPECT_FALSE(holding(original).isEmpty()) << "the original is lost";
        if (c.rewritten) {
            const QStringList newerAt = holding(newer);
            EXPECT_FALSE(newerAt.isEmpty()) << "the newer version is lost";
            if (!newerAt.isEmpty() && !newerAt.contains(theirs)) {
                EXPECT_TRUE(note.contains(newerAt.first())) << note.toStdString();
            }
        } else {
            EXPECT_TRUE(readFile(theirs) == original);
            EXPECT_EQ(QDir(remote.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"theirs"})
                << "no copy of the write's own bytes is left";
            EXPECT_TRUE(note.isEmpty()) << note.toStdString();
        }
        // The next case starts clean.
        for (const SFTPKeptCopies::Entry& record : SFTPKeptCopies::interruptedWrites())
            SFTPKeptCopies::forget(record.id);
        for (const QString& name : QDir(remote.path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(r(name));
    }
}

// 4 KiB rewritten in the middle of the kept copy of the original, its size unchanged:
// on the server with its copy-data (no byte of it passes through here), on the server
// without copy-data, and on this machine. The copy is no longer the original: the
// offer tells of it as changed (Not Now only), and a put back, even chosen, writes
// nothing and removes nothing.
TEST_F(SFTPPutBackKeepsTest, ACopyChangedAtItsSizeIsNeverPutBack)
{
    ASSERT_TRUE(QDir().mkpath(r(QStringLiteral("closed"))));
    ::chmod(QFile::encodeName(r(QStringLiteral("closed"))).constData(), 0755);
    const QByteArray original = pseudoRandom(4 * 1024 * 1024, 81);
    struct Case {
        const char* name;
        bool closed;    // the server's folder takes no new file: the copy is kept here
        bool copyData;  // the server copies between its own files
    };
    for (const Case& c :
         {Case{"on the server with copy-data", false, true}, Case{"on the server without copy-data", false, false},
          Case{"on this computer", true, false}}) {
        SCOPED_TRACE(c.name);
        const QString theirs = r(c.closed ? QStringLiteral("closed/theirs") : QStringLiteral("theirs"));
        writeFile(theirs, original);
        ::chmod(QFile::encodeName(theirs).constData(), 0666);
        // A write in place, straight or behind a proxy that hides copy-data, killed
        // once 1 MiB of the new data is in.
        std::shared_ptr<SFTPClient> writer = c.copyData || c.closed
                                                 ? asNobody()
                                                 : connectFake(QStringLiteral("proxy"), l(QStringLiteral("proxy.log")),
                                                               {QStringLiteral("server=") + kServer,
                                                                QStringLiteral("folder=") + remote.path(),
                                                                QStringLiteral("copy-data=hide")});
        const QByteArray replacement = pseudoRandom(5 * 1024 * 1024, 82);
        SFTPFileUpdate::InPlaceWrite write;
        write.path = theirs;
        write.original = writer->attributes(theirs, false);
        write.size = uint64_t(replacement.size());
        write.source = [&](uint64_t offset, int64_t length) { return replacement.mid(qsizetype(offset), length); };
        write.progress = [&](uint64_t done) {
            if (done >= 1024 * 1024)
                ::kill(writer->connection().processId(), SIGKILL);
        };
        messageOf([&] { SFTPFileUpdate::writeInPlace(*writer, write); });
        const std::vector<SFTPKeptCopies::Entry> left = SFTPKeptCopies::interruptedWrites();
        ASSERT_EQ(left.size(), 1u);
        ASSERT_TRUE(left[0].copyMade) << "the copy was noted as it was made";
        EXPECT_EQ(left[0].copyMade->digest.isEmpty(), c.copyData) << "its digest where its bytes passed here";
        const QString copy = c.closed ? left[0].local : left[0].hidden;
        ASSERT_TRUE(readFile(copy) == original);
        const QByteArray stopped = readFile(theirs);
        ASSERT_FALSE(stopped == original);

        // Someone rewrites 4 KiB in its middle later on (a second after it was made).
        ASSERT_TRUE(waitFor([&] { return int64_t(std::time(nullptr)) > left[0].copyMade->time; }, 5000));
        QByteArray changed = original;
        changed.replace(2 * 1024 * 1024, 4096, pseudoRandom(4096, 83));
        {
            QFile file(copy);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.seek(2 * 1024 * 1024));
            ASSERT_EQ(file.write(changed.mid(2 * 1024 * 1024, 4096)), 4096);
        }
        ASSERT_EQ(QFileInfo(copy).size(), original.size());

        auto next = asNobody();
        EXPECT_EQ(SFTPStoppedWrites::look(*next, left[0]), Found::copyDamaged);
        for (const bool overNewer : {false, true}) {
            const QString message = messageOf([&] { SFTPFileUpdate::putBack(*next, left[0], overNewer); });
            EXPECT_TRUE(message.contains(copy)) << message.toStdString();
            EXPECT_TRUE(readFile(theirs) == stopped) << "nothing written over the file";
            EXPECT_TRUE(readFile(copy) == changed) << "the copy stays as it is";
            EXPECT_EQ(SFTPKeptCopies::interruptedWrites().size(), 1u) << "and its record";
        }
        // Its modification time set back to what was noted, on the server without
        // copy-data: only its bytes tell, once they have passed on their way into
        // the file. The put back stops, and says in one voice that the copy is no
        // longer the original and that it was not removed.
        if (!c.closed && !c.copyData) {
            setTime(copy, left[0].copyMade->time);
            auto passing = connectFake(QStringLiteral("proxy"), l(QStringLiteral("proxy.log")),
                                       {QStringLiteral("server=") + kServer, QStringLiteral("folder=") + remote.path(),
                                        QStringLiteral("copy-data=hide")});
            const QString message = messageOf([&] { SFTPFileUpdate::putBack(*passing, left[0], true); });
            EXPECT_TRUE(message.contains(QStringLiteral("no longer the original"))) << message.toStdString();
            EXPECT_FALSE(message.contains(QStringLiteral("whole copy of its original is still kept")))
                << message.toStdString();
            EXPECT_TRUE(readFile(copy) == changed) << "the copy stays as it is";
            EXPECT_EQ(SFTPKeptCopies::interruptedWrites().size(), 1u) << "and its record";
        }
        // Its modification time set back to what was noted: on this machine its
        // change time and its bytes still tell.
        if (c.closed) {
            setTime(copy, left[0].copyMade->time);
            EXPECT_EQ(SFTPStoppedWrites::look(*next, left[0]), Found::copyDamaged);
            messageOf([&] { SFTPFileUpdate::putBack(*next, left[0], true); });
            EXPECT_TRUE(readFile(theirs) == stopped) << "nothing written over the file";
        }
        SFTPKeptCopies::forget(left[0].id);
    }
}
