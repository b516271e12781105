// Another program writes the file at the moments around this client's own write
// rather than during it: appending while a write in place or a put back runs (a
// service's log), rewriting it while its original is copied, and writing just after
// a put back's start mark. None of it may end as done, nor lose what the other
// program wrote unseen, nor keep a mix of two versions as a whole copy.

#include "tests/OVSFTP/OtherWriterFixture.h"
#include "tests/OVSFTP/SFTPTestSupport.h"

#include "OVSFTP/SFTPFileUpdate.h"
#include "OVSFTP/SFTPKeptCopies.h"
#include "OVSFTP/SFTPPutBack.h"
#include "OVSFTP/SFTPStoppedWrites.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/time.h>

using namespace SFTPTest;

namespace {

// Lines as a service logs them, `count` of them.
QByteArray logLines(int count)
{
    QByteArray lines;
    for (int i = 0; i < count; ++i)
        lines += QByteArray("2026-12-16 15:00:") + QByteArray::number(10 + i) + " service: request served\n";
    return lines;
}

}  // namespace

// Another owner's file written where it stands; its owner appends to it with
// O_APPEND half-way through the write, or once every WRITE is acknowledged and
// before the write looks back. The appended lines must still be in the file, the
// write must fail saying another program changed it, and the copy of the original
// and its record stay for an offer that writes nothing by default.
TEST_F(SFTPOtherWriterTest, AnAppendDuringAWriteInPlaceFailsTheWriteAndCutsNothingOff)
{
    const qsizetype size = 8 * 1024 * 1024;
    const QByteArray original = pseudoRandom(size, 121);
    const QByteArray replacement = pseudoRandom(size, 122);
    const QByteArray appended = logLines(20);
    struct Case {
        const char* name;
        bool copyData;
        bool halfWay;  // else after the last WRITE is acknowledged
    };
    for (const Case& c :
         {Case{"copy-data, half-way", true, true}, Case{"copy-data, after the last write", true, false},
          Case{"no copy-data, half-way", false, true}, Case{"no copy-data, after the last write", false, false}}) {
        SCOPED_TRACE(c.name);
        const QString path = r(QStringLiteral("other.bin"));
        writeFile(path, original);
        ::chmod(QFile::encodeName(path).constData(), 0666);
        auto writer = client(c.copyData);
        SFTPFileUpdate::InPlaceWrite write;
        write.path = path;
        write.original = writer->attributes(path, false);
        write.size = uint64_t(size);
        write.source = [&](uint64_t offset, int64_t length) { return replacement.mid(qsizetype(offset), length); };
        bool appendedNow = false;
        write.progress = [&](uint64_t done) {
            if (c.halfWay && done >= uint64_t(size) / 2 && !appendedNow) {
                appendedNow = true;
                append(path, appended);
            }
        };
        write.verify = [&](uint64_t) {
            if (!c.halfWay && !appendedNow) {
                appendedNow = true;
                append(path, appended);
            }
        };
        const QString message = messageOf([&] { SFTPFileUpdate::writeInPlace(*writer, write); });
        ASSERT_TRUE(appendedNow);
        EXPECT_TRUE(message.contains(QStringLiteral("another program"), Qt::CaseInsensitive)) << message.toStdString();
        const QByteArray now = readFile(path);
        EXPECT_TRUE(now.endsWith(appended)) << "the appended lines are gone: the file has " << now.size() << " bytes";
        expectOriginalKept(original);
        clean();
    }
}

// On an offer over a file that changed since the write stopped, the user chose Put
// Back; once its start mark is in the record, the file's owner appends to it. The
// lines must still be somewhere, the put back must not say it is done, and the copy
// of the original and the copy of what it wrote over both stay.
TEST_F(SFTPOtherWriterTest, AnAppendDuringAPutBackFailsItAndCutsNothingOff)
{
    const qsizetype size = 12 * 1024 * 1024;
    const QByteArray original = pseudoRandom(size, 131);
    const QByteArray theirs = pseudoRandom(size, 133);
    const QByteArray appended = logLines(40);
    for (const bool copyData : {true, false}) {
        SCOPED_TRACE(copyData ? "server with copy-data" : "server without copy-data");
        const std::optional<SFTPKeptCopies::Entry> entry = stoppedWrite(original, pseudoRandom(size, 132),
                                                                        3 * 1024 * 1024);
        ASSERT_TRUE(entry && entry->left);
        const QString path = r(QStringLiteral("theirs"));
        writeFile(path, theirs);
        const timeval times[2] = {{entry->left->time + 2, 0}, {entry->left->time + 2, 0}};
        ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);

        // The progress counts the copy of the file as it is now first, then the
        // original going over it.
        SFTPFileUpdate::PutBackChoice choice;
        choice.overNewer = true;
        bool appendedNow = false;
        choice.progress = [&](uint64_t done) {
            if (done > uint64_t(size) + 1024 * 1024 && !appendedNow) {
                appendedNow = true;
                append(path, appended);
            }
        };
        auto writer = client(copyData);
        QString note;
        QString message;
        try {
            note = wordedNow(SFTPFileUpdate::putBack(*writer, *entry, choice));
        } catch (const OVError& error) {
            message = error.description();
        }
        ASSERT_TRUE(appendedNow) << message.toStdString();
        EXPECT_TRUE(note.isEmpty()) << "said done: " << note.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("another program"), Qt::CaseInsensitive)) << message.toStdString();
        EXPECT_TRUE(readFile(path).endsWith(appended)) << "the appended lines are gone";
        EXPECT_FALSE(filesOfSize(size).filter(QStringLiteral(".orv-")).isEmpty());
        bool theirsKept = false;
        for (const QString& file : filesOfSize(size))
            theirsKept = theirsKept || (file != path && readFile(file) == theirs);
        EXPECT_TRUE(theirsKept) << "the version the put back wrote over is kept nowhere";
        expectOriginalKept(original);
        clean();
    }
}

// The server copies the original beside it in slices; once the first is copied,
// the file's owner rewrites the file at its size, or cuts it shorter. The copy is
// then one version's head and the other's tail, or short: it must not be kept as
// the original (nor a copy of the other version made here instead), and the write
// must not go over the other program's version. It stops, saying why, with nothing
// written.
TEST_F(SFTPOtherWriterTest, AChangeWhileTheOriginalIsCopiedStopsTheWriteBeforeItWrites)
{
    const qsizetype size = 24 * 1024 * 1024;
    const QByteArray original = pseudoRandom(size, 141);
    const QByteArray replacement = pseudoRandom(size, 142);
    for (const bool shorter : {false, true}) {
        SCOPED_TRACE(shorter ? "cut shorter" : "rewritten at its size");
        const QByteArray theirs = shorter ? pseudoRandom(4 * 1024 * 1024, 144) : pseudoRandom(size, 143);
        const QString path = r(QStringLiteral("other.bin"));
        writeFile(path, original);
        ::chmod(QFile::encodeName(path).constData(), 0666);
        auto writer = holding(true, QStringLiteral("copy-data"), 1, [&] {
            if (shorter)
                writeFile(path, theirs);
            else
                rewrite(path, theirs);
        });
        SFTPFileUpdate::InPlaceWrite write;
        write.path = path;
        write.original = writer->attributes(path, false);
        write.size = uint64_t(size);
        write.source = [&](uint64_t offset, int64_t length) { return replacement.mid(qsizetype(offset), length); };
        uint64_t written = 0;
        write.progress = [&](uint64_t done) { written = done; };
        const QString message = messageOf([&] { SFTPFileUpdate::writeInPlace(*writer, write); });
        ASSERT_TRUE(heldDone()) << "the copy was not made in slices";
        EXPECT_TRUE(message.contains(QStringLiteral("another program"), Qt::CaseInsensitive)) << message.toStdString();
        EXPECT_EQ(written, 0u) << "the write went ahead";
        EXPECT_TRUE(readFile(path) == theirs) << "the other program's version was written over";
        for (const QString& file : filesOfSize(size)) {
            const QByteArray bytes = readFile(file);
            EXPECT_TRUE(bytes == theirs || bytes == original) << file.toStdString() << " is no whole version";
        }
        EXPECT_TRUE(QDir(kept.filePath(QStringLiteral("copies"))).isEmpty()) << "a copy was kept here instead";
        EXPECT_TRUE(SFTPKeptCopies::interruptedWrites().empty()) << "a copy is offered of a file nothing wrote over";
        clean();
    }
}

// Put Back over a file that changed since the write stopped: it keeps that file
// whole first, marks its start, and then writes. The file's owner rewrites its first
// MiB right after the start mark, before any of the original goes out. The put back
// must not say it is done (its message would call the version before it kept, but
// that copy is from before the rewrite), and every copy stays.
TEST_F(SFTPOtherWriterTest, AWriteJustAfterAPutBacksStartMarkFailsIt)
{
    const qsizetype size = 8 * 1024 * 1024;
    const QByteArray original = pseudoRandom(size, 151);
    const QByteArray theirs = pseudoRandom(size, 153);
    const QByteArray newerHead = pseudoRandom(1024 * 1024, 154);
    for (const bool copyData : {true, false}) {
        SCOPED_TRACE(copyData ? "server with copy-data" : "server without copy-data");
        const std::optional<SFTPKeptCopies::Entry> entry = stoppedWrite(original, pseudoRandom(size, 152),
                                                                        3 * 1024 * 1024);
        ASSERT_TRUE(entry && entry->left);
        const QString path = r(QStringLiteral("theirs"));
        writeFile(path, theirs);
        const timeval times[2] = {{entry->left->time + 2, 0}, {entry->left->time + 2, 0}};
        ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
        SFTPFileUpdate::PutBackChoice choice;
        choice.overNewer = true;
        auto writer = holding(copyData, QStringLiteral("mark"), 1, [&] { rewrite(path, newerHead); });
        QString note;
        QString message;
        try {
            note = wordedNow(SFTPFileUpdate::putBack(*writer, *entry, choice));
        } catch (const OVError& error) {
            message = error.description();
        }
        ASSERT_TRUE(heldDone()) << "no start mark: " << message.toStdString();
        EXPECT_TRUE(note.isEmpty()) << "said done: " << note.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("another program"), Qt::CaseInsensitive)) << message.toStdString();
        bool theirsKept = false;
        for (const QString& file : filesOfSize(size))
            theirsKept = theirsKept || (file != path && readFile(file) == theirs);
        EXPECT_TRUE(theirsKept) << "the version the put back wrote over is kept nowhere";
        const std::vector<SFTPKeptCopies::Entry> left = SFTPKeptCopies::interruptedWrites();
        ASSERT_EQ(left.size(), 1u) << "the record of the copy of the original is kept";
        EXPECT_TRUE(readFile(left[0].hidden.isEmpty() ? left[0].local : left[0].hidden) == original);
        clean();
    }
}
