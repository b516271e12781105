// Another program writes a file while this client writes it in place, or while a
// put back copies what it is about to write over: no mix of the two is ever taken
// for a whole version, neither said to be done nor kept as a version.

#include "tests/OVSFTP/OtherWriterFixture.h"
#include "tests/OVSFTP/SFTPTestSupport.h"

#include "OVSFTP/SFTPFileUpdate.h"
#include "OVSFTP/SFTPKeptCopies.h"
#include "OVSFTP/SFTPPutBack.h"
#include "OVSFTP/SFTPReadBack.h"
#include "OVSFTP/SFTPStoppedWrites.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <sys/time.h>

using namespace SFTPTest;

// Another owner's file written where it stands; 3 MiB in, its owner rewrites it at
// its size. The file is then partly the other program's and partly the new data:
// the write must not end as done, the whole copy of the original and its record
// stay, and the offer that follows puts nothing back or removes nothing unasked.
TEST_F(SFTPOtherWriterTest, AnotherProgramWritingTheFileDuringAWriteInPlaceFailsTheWriteAndKeepsTheOriginal)
{
    const QByteArray original = pseudoRandom(8 * 1024 * 1024, 91);
    const QByteArray replacement = pseudoRandom(8 * 1024 * 1024, 92);
    const QByteArray theirs = pseudoRandom(8 * 1024 * 1024, 93);
    for (const bool copyData : {true, false}) {
        SCOPED_TRACE(copyData ? "server with copy-data" : "server without copy-data");
        const QString path = r(QStringLiteral("theirs"));
        writeFile(path, original);
        ::chmod(QFile::encodeName(path).constData(), 0666);
        auto writer = client(copyData);
        SFTPFileUpdate::InPlaceWrite write;
        write.path = path;
        write.original = writer->attributes(path, false);
        write.size = uint64_t(replacement.size());
        write.source = [&](uint64_t offset, int64_t length) { return replacement.mid(qsizetype(offset), length); };
        bool rewritten = false;
        write.progress = [&](uint64_t done) {
            if (done >= 3 * 1024 * 1024 && !rewritten) {
                rewritten = true;
                rewrite(path, theirs);
            }
        };
        const QString message = messageOf([&] { SFTPFileUpdate::writeInPlace(*writer, write); });
        ASSERT_TRUE(rewritten);
        EXPECT_TRUE(message.contains(QStringLiteral("another program"), Qt::CaseInsensitive)) << message.toStdString();
        EXPECT_FALSE(readFile(path) == replacement);
        const QString copy = expectOriginalKept(original);
        EXPECT_TRUE(copy.isEmpty() || message.contains(copy)) << message.toStdString();
        clean();
    }
}

// On a "cannot tell" offer the user chose Put Back, which first copies the file as
// it is now. Another program rewrites the file at its size while that copy is made
// (or just after it), once or during every copy. What is kept as the version the
// put back wrote over must be a whole version, never one version's head and the
// next one's tail, and the newest version exists somewhere whole: the file is
// copied again once it holds still, and one that never does is not written over.
TEST_F(SFTPOtherWriterTest, AnotherProgramWritingTheFileWhileAPutBackCopiesItLeavesNoTornVersion)
{
    const qsizetype size = 6 * 1024 * 1024;
    const QByteArray original = pseudoRandom(size, 101);
    const std::vector<QByteArray> versions{pseudoRandom(size, 103), pseudoRandom(size, 104), pseudoRandom(size, 105)};
    struct Case {
        const char* name;
        bool copyData;
        bool keepsChanging;  // during every copy, not only the first
    };
    for (const Case& c : {Case{"server with copy-data", true, false}, Case{"server without copy-data", false, false},
                          Case{"server without copy-data, a file that keeps changing", false, true}}) {
        SCOPED_TRACE(c.name);
        const std::optional<SFTPKeptCopies::Entry> entry = stoppedWrite(original, pseudoRandom(size, 102),
                                                                        3 * 1024 * 1024);
        ASSERT_TRUE(entry && entry->left);
        const QString path = r(QStringLiteral("theirs"));
        writeFile(path, versions[0]);
        const timeval times[2] = {{entry->left->time + 2, 0}, {entry->left->time + 2, 0}};
        ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);

        // While the file as it is now is copied the first time, the progress counts
        // that copy's bytes (up to its size): the other program writes then. A file
        // that keeps changing is written again as every later copy begins, a second on.
        SFTPFileUpdate::PutBackChoice choice;
        choice.overNewer = true;
        int rewrites = 0;
        int copies = 0;
        auto control = std::make_shared<SFTPFileUpdate::InPlaceControl>();
        control->keepingCopy = [&](const QString& copy) {
            if (copy.isEmpty() || ++copies == 1 || !c.keepsChanging)
                return;
            rewrite(path, versions[size_t(++rewrites) % versions.size()]);
            const timeval later[2] = {{entry->left->time + 2 + copies, 0}, {entry->left->time + 2 + copies, 0}};
            ::utimes(QFile::encodeName(path).constData(), later);
        };
        // The bar never goes back, nor past the total measured before the put back.
        uint64_t last = 0;
        bool wentBack = false;
        choice.progress = [&](uint64_t done) {
            wentBack = wentBack || done < last;
            last = std::max(last, done);
            if (done >= 1024 * 1024 && done <= uint64_t(size) && rewrites == 0)
                rewrite(path, versions[size_t(++rewrites) % versions.size()]);
        };
        auto writer = client(c.copyData);
        const uint64_t total = SFTPFileUpdate::putBackBytes(*writer, *entry, choice);
        QString note;
        QString message;
        try {
            const SFTPFileUpdate::InPlaceScope scope(control);
            note = wordedNow(SFTPFileUpdate::putBack(*writer, *entry, choice));
        } catch (const OVError& error) {
            message = error.description();
        }
        ASSERT_GE(rewrites, 1);
        EXPECT_GE(copies, 2) << "the file was copied again";
        EXPECT_FALSE(wentBack) << "the bar went back";
        EXPECT_LE(last, total);
        const QByteArray newest = versions[size_t(rewrites) % versions.size()];
        QStringList newestAt;
        for (const QString& file : filesOfSize(size)) {
            const QByteArray bytes = readFile(file);
            EXPECT_TRUE(bytes == original || std::find(versions.begin(), versions.end(), bytes) != versions.end())
                << file.toStdString() << " is no whole version; " << message.toStdString() << " " << note.toStdString();
            if (bytes == newest)
                newestAt.append(file);
        }
        EXPECT_FALSE(newestAt.isEmpty()) << "the newest version exists nowhere: " << note.toStdString();
        if (c.keepsChanging) {
            // Nothing written over it; the copy of the original is still offered.
            EXPECT_TRUE(readFile(path) == newest);
            EXPECT_TRUE(message.contains(QStringLiteral("kept changing"))) << message.toStdString();
            EXPECT_EQ(SFTPKeptCopies::interruptedWrites().size(), 1u);
        } else {
            // Copied again once it held still: the original is back, and the
            // message names where the newest version is.
            EXPECT_TRUE(readFile(path) == original) << message.toStdString();
            if (!newestAt.isEmpty()) {
                EXPECT_TRUE(note.contains(newestAt.first())) << note.toStdString();
            }
        }
        clean();
    }
}

// The same with a server that copies data itself, so that no byte of the copy
// passes through here, and a rewrite that neither size nor time can show: 4 KiB in
// the middle of the file, between the blocks the check reads, within the very
// second the file was last written. The version that holds that rewrite must still
// exist whole once the original is back.
TEST_F(SFTPOtherWriterTest, AMiddleRewriteWithinTheSecondOfTheLastWriteDuringAPutBacksCopyIsNotLost)
{
    const qsizetype size = 16 * 1024 * 1024;
    const QByteArray original = pseudoRandom(size, 111);
    const std::optional<SFTPKeptCopies::Entry> entry = stoppedWrite(original, pseudoRandom(size, 112), 3 * 1024 * 1024);
    ASSERT_TRUE(entry && entry->left);
    const QString path = r(QStringLiteral("theirs"));
    auto writer = client(true);
    // A block the check does not read, within the first slice the server copies.
    const int64_t piece = writer->chunkSize;
    const std::vector<uint64_t> sampled = SFTPReadBack::spread(uint64_t(size), piece);
    uint64_t middle = 0;
    for (uint64_t offset = uint64_t(piece); offset < 4 * 1024 * 1024; offset += uint64_t(piece)) {
        if (std::find(sampled.begin(), sampled.end(), offset) == sampled.end()) {
            middle = offset + uint64_t(piece) / 2;
            break;
        }
    }
    ASSERT_NE(middle, 0u);
    const QByteArray newer = pseudoRandom(size, 113);
    QByteArray newest = newer;
    newest.replace(qsizetype(middle), 4096, pseudoRandom(4096, 114));

    // The newer version is written just after a second begins, so that the put
    // back's copy and the rewrite during it fall within that second.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::this_thread::sleep_for(std::chrono::seconds(1) - (now % std::chrono::seconds(1))
                                + std::chrono::milliseconds(20));
    rewrite(path, newer);
    SFTPFileUpdate::PutBackChoice choice;
    choice.overNewer = true;
    bool rewritten = false;
    choice.progress = [&](uint64_t done) {
        if (done >= 8 * 1024 * 1024 && done < uint64_t(size) && !rewritten) {
            rewritten = true;
            QFile file(path);
            if (file.open(QIODevice::ReadWrite) && file.seek(qint64(middle)))
                file.write(newest.mid(qsizetype(middle), 4096));
        }
    };
    QString note;
    QString message;
    try {
        note = wordedNow(SFTPFileUpdate::putBack(*writer, *entry, choice));
    } catch (const OVError& error) {
        message = error.description();
    }
    ASSERT_TRUE(rewritten) << message.toStdString();
    QStringList newestAt;
    for (const QString& file : filesOfSize(size)) {
        if (readFile(file) == newest)
            newestAt.append(file);
    }
    EXPECT_FALSE(newestAt.isEmpty()) << "the newest version exists nowhere: " << note.toStdString();
    EXPECT_TRUE(readFile(path) == original) << "the original is back";
    clean();
}
