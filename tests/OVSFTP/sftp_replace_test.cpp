// Uploads over existing files replace them only when complete, and downloads
// deliver exactly the file the server reported.

#include "tests/OVSFTP/KeptCopiesFixture.h"
#include "tests/OVSFTP/SFTPTestSupport.h"
#include "tests/support/SmallTmpfs.h"

#include "OVPlatform/Core/ScopeExit.h"
#include "OVSFTP/SFTPFileUpdate.h"
#include "OVSFTP/SFTPKeptCopies.h"
#include "OVSFTP/SFTPPutBack.h"
#include "OVSFTP/SFTPStoppedWrites.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include <fcntl.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace SFTPTest;

namespace {

class SFTPReplaceTest : public KeptCopiesFixture {
protected:
    void SetUp() override
    {
        KeptCopiesFixture::SetUp();
        log = local.filePath(QStringLiteral("server.log"));
    }

    // Everything in a folder, hidden files included.
    static QStringList entries(const QString& folder)
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Name);
    }
    static uint32_t mode(const QString& path)
    {
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
    }
    // A client of the real server, as it offers itself or without posix-rename.
    std::shared_ptr<SFTPClient> connect(bool posixRename, const QStringList& options = {})
    {
        if (posixRename)
            return connectLocal(remote.path());
        return connectFake(QStringLiteral("proxy"), log,
                           QStringList{QStringLiteral("server=") + kServer, QStringLiteral("folder=") + remote.path()}
                               + options);
    }

    // The real server as nobody behind a link that passes one reply every
    // `replyEveryMs`: requests reach the server at once, their replies come late.
    std::shared_ptr<SFTPClient> connectSlowAsNobody(int replyEveryMs)
    {
        ::chmod(QFile::encodeName(remote.path()).constData(), 0777);
        return SFTPClient::connect(QStringLiteral("/usr/bin/setpriv"),
                                   {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                    QStringLiteral("--clear-groups"), QStringLiteral(ORV_SFTP_FAKE_SERVER),
                                    QStringLiteral("proxy"), QStringLiteral("/dev/null"),
                                    QStringLiteral("server=") + kServer, QStringLiteral("folder=") + remote.path(),
                                    QStringLiteral("reply-every-ms=%1").arg(replyEveryMs)});
    }
    // Uploads `new` over root's `theirs` on `client` in a thread of its own, cuts
    // the connection with `cut` once `when` holds, and waits for the upload to end.
    void cutUploadWhen(const std::shared_ptr<SFTPClient>& client, const std::function<bool()>& when,
                       const std::function<void()>& cut, std::chrono::milliseconds answerLimit = {})
    {
        std::thread uploading([&] {
            std::optional<SFTPWaitScope> limit;
            if (answerLimit.count() > 0)
                limit.emplace(SFTPWait{CancellationToken(), answerLimit});
            messageOf([&] { client->upload(l(QStringLiteral("new")), r(QStringLiteral("theirs"))); });
        });
        EXPECT_TRUE(waitFor(when, 60000));
        cut();
        uploading.join();
    }

    // Root's file `theirs` in the remote folder, writable by anyone, written where it
    // stands by a server running as nobody, its copy kept beside it; the connection
    // is killed once `killAt` bytes of the new data are acknowledged. Returns the
    // record the stopped write left.
    std::optional<SFTPKeptCopies::Entry> killedWriteInPlace(const QByteArray& original, const QByteArray& replacement,
                                                            uint64_t killAt)
    {
        ::chmod(QFile::encodeName(remote.path()).constData(), 0777);
        writeFile(r(QStringLiteral("theirs")), original);
        ::chmod(QFile::encodeName(r(QStringLiteral("theirs"))).constData(), 0666);
        writeFile(l(QStringLiteral("new")), replacement);
        auto nobody = connectLocal(remote.path(), {QString(), true, {}});
        messageOf([&] {
            nobody->upload(l(QStringLiteral("new")), r(QStringLiteral("theirs")), [&](uint64_t done) {
                if (done >= killAt)
                    ::kill(nobody->connection().processId(), SIGKILL);
            });
        });
        const std::vector<SFTPKeptCopies::Entry> left = SFTPKeptCopies::interruptedWrites();
        if (left.size() != 1)
            return std::nullopt;
        return left.front();
    }
    enum class Answer { nobodyAsks, cancel, replace };
    // Uploads `new` over root's `theirs` as nobody. A write that asks whether to go
    // on without a copy of the original (or, with `record`, without a record of it
    // here) is answered from another thread, as the user's choice comes from the
    // window. Then checks what the user read and what became of the file.
    void expectAnsweredUpload(Answer answer, bool record, const QString& why)
    {
        const QString theirs = r(QStringLiteral("theirs"));
        auto control = std::make_shared<SFTPFileUpdate::InPlaceControl>();
        CancellationSource source;
        QStringList told;
        // The copies of the original on the server when the user is asked: none
        // yet, so that one cut off while it is made is never left unrecorded.
        QStringList copiesWhenAsked;
        std::thread answering;
        (record ? control->noRecordPossible : control->noCopyPossible) = [&](const SharedWording& wording) {
            const QString reason = wordedNow(wording);
            told << reason;
            if (reason.isEmpty())
                return;
            copiesWhenAsked << entries(remote.path()).filter(QStringLiteral(".orv-copy-"));
            answering = std::thread([&] {
                if (answer != Answer::replace)
                    source.cancel();
                else if (record)
                    control->writeWithoutRecord();
                else
                    control->writeWithoutCopy();
            });
        };
        std::optional<SFTPFileUpdate::InPlaceScope> scope;
        if (answer != Answer::nobodyAsks)
            scope.emplace(control);
        auto nobody = connectLocal(remote.path(), {QString(), true, {}});
        const QString message = messageOf([&] {
            nobody->upload(l(QStringLiteral("new")), theirs, {}, source.token());
            throw OVError(QStringLiteral("done"));
        });
        if (answering.joinable())
            answering.join();
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(theirs).constData(), &info), 0);
        EXPECT_EQ(info.st_uid, 0u);
        // Whatever the answer, nothing is left beside the file.
        EXPECT_EQ(entries(remote.path()).filter(QStringLiteral("theirs")), QStringList{"theirs"});
        EXPECT_EQ(copiesWhenAsked, QStringList());
        switch (answer) {
        case Answer::nobodyAsks:
            EXPECT_EQ(message, why);
            EXPECT_EQ(readFile(theirs), QByteArray("root's file"));
            break;
        case Answer::cancel:
            EXPECT_EQ(message, CancelledError().description());
            EXPECT_EQ(told, (QStringList{why, QString()}));
            EXPECT_EQ(readFile(theirs), QByteArray("root's file"));
            break;
        case Answer::replace:
            EXPECT_EQ(message, QStringLiteral("done"));
            EXPECT_EQ(told, (QStringList{why, QString()}));
            EXPECT_EQ(readFile(theirs), QByteArray("the new contents"));
            break;
        }
    }

    QString log;
};

}  // namespace

TEST_F(SFTPReplaceTest, AnUploadThatStopsLeavesTheOriginalWhole)
{
    const QByteArray original = pseudoRandom(3 * 1024 * 1024, 1);
    const QByteArray replacement = pseudoRandom(5 * 1024 * 1024 + 3, 2);
    writeFile(l(QStringLiteral("new")), replacement);
    struct Case {
        const char* name;
        bool posixRename;
        bool kill;  // the connection drops; otherwise the upload is cancelled
    };
    for (const Case c : {Case{"cancelled", true, false}, Case{"connection lost", true, true},
                         Case{"cancelled without posix-rename", false, false}}) {
        writeFile(r(QStringLiteral("target")), original);
        ::chmod(QFile::encodeName(r(QStringLiteral("target"))).constData(), 0640);
        auto client = connect(c.posixRename);
        CancellationSource source;
        // The first acknowledged WRITE: the upload is under way, far from its end.
        const SFTPProgress stop = [&](uint64_t) {
            if (c.kill)
                ::kill(client->connection().processId(), SIGKILL);
            else
                source.cancel();
        };
        EXPECT_ANY_THROW(client->upload(l(QStringLiteral("new")), r(QStringLiteral("target")), stop, source.token()))
            << c.name;
        EXPECT_EQ(readFile(r(QStringLiteral("target"))), original) << c.name;
        EXPECT_EQ(mode(r(QStringLiteral("target"))), 0640u) << c.name;
        if (c.kill) {
            // Nothing can remove the temporary file once the connection is gone; it is
            // hidden beside the target and never takes its name.
            EXPECT_EQ(entries(remote.path()).size(), 2) << entries(remote.path()).join(' ').toStdString();
        } else {
            EXPECT_EQ(entries(remote.path()), QStringList{"target"}) << c.name;
        }
        for (const QString& name : entries(remote.path()))
            if (name != QLatin1String("target"))
                QFile::remove(r(name));
    }

    // A new file that does not arrive whole is not there at all.
    auto client = connect(true);
    CancellationSource source;
    EXPECT_THROW(
        client->upload(
            l(QStringLiteral("new")), r(QStringLiteral("fresh")), [&](uint64_t) { source.cancel(); }, source.token()),
        CancelledError);
    EXPECT_EQ(entries(remote.path()), QStringList{"target"});
}

TEST_F(SFTPReplaceTest, ACancelAfterTheNewFileWasSentIntoPlaceEndsTheUploadAsTheServerDid)
{
    // The link holds the rename after the client sent it until the upload was
    // cancelled: the Cancel comes too late to stop it, and the upload ends as the
    // server did (the file replaced, or made), never as cancelled over a file it
    // replaced.
    const QByteArray original = pseudoRandom(64 * 1024, 1);
    const QByteArray replacement = pseudoRandom(256 * 1024 + 3, 2);
    writeFile(l(QStringLiteral("new")), replacement);
    for (const bool replacing : {true, false}) {
        SCOPED_TRACE(replacing ? "replacing a file" : "making a new file");
        if (replacing)
            writeFile(r(QStringLiteral("target")), original);
        else
            QFile::remove(r(QStringLiteral("target")));
        QFile::remove(log);
        const QString held = l(QStringLiteral("rename-held"));
        QFile::remove(held);
        QFile::remove(held + QStringLiteral(".go"));
        auto client = connect(false, {QStringLiteral("posix-rename=keep"), QStringLiteral("hold-rename=") + held});
        CancellationSource source;
        std::exception_ptr failure;
        std::thread uploading([&] {
            try {
                client->uploadItem(l(QStringLiteral("new")), r(QStringLiteral("target")), {}, source.token());
            } catch (...) {
                failure = std::current_exception();
            }
        });
        const bool renaming = waitFor([&] { return QFile::exists(held); }, 60000);
        EXPECT_TRUE(renaming) << "no rename was sent";
        source.cancel();
        writeFile(held + QStringLiteral(".go"), {});
        uploading.join();
        EXPECT_FALSE(failure) << describeError(failure).toStdString();
        EXPECT_EQ(readFile(r(QStringLiteral("target"))), replacement);
        EXPECT_EQ(entries(remote.path()), QStringList{"target"});
    }
}

TEST_F(SFTPReplaceTest, AnUploadOntoAFifoIsRefusedBeforeAnythingIsOpened)
{
    // Opening a FIFO for writing blocks the server until something reads it, and
    // every later request of the connection waits behind it.
    writeFile(l(QStringLiteral("new")), "the new contents");
    const QString fifo = r(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    ASSERT_TRUE(QFile::link(fifo, r(QStringLiteral("link"))));
    for (const QString& name : {QStringLiteral("pipe"), QStringLiteral("link")}) {
        auto client = connect(true);
        auto uploading = std::async(std::launch::async, [&] {
            return sftpErrorOf([&] { client->upload(l(QStringLiteral("new")), r(name)); }).description();
        });
        if (uploading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Let the blocked server go, so the test ends.
            const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
            ADD_FAILURE() << "the upload waits on the FIFO: " << name.toStdString();
            uploading.wait();
            ::close(reader);
            continue;
        }
        EXPECT_EQ(uploading.get(), QStringLiteral("“%1” is not a regular file.").arg(name));
        EXPECT_TRUE(client->exists(r(QStringLiteral("pipe"))));
        EXPECT_EQ(entries(remote.path()), (QStringList{"link", "pipe"})) << "nothing made beside it";
    }
}

TEST_F(SFTPReplaceTest, ACompleteUploadReplacesTheFileAndKeepsItsModeAndLinks)
{
    const QByteArray replacement = pseudoRandom(300000, 3);
    writeFile(l(QStringLiteral("new")), replacement);
    ::chmod(QFile::encodeName(l(QStringLiteral("new"))).constData(), 0600);
    for (const bool posixRename : {true, false}) {
        writeFile(r(QStringLiteral("target")), "the old contents");
        ::chmod(QFile::encodeName(r(QStringLiteral("target"))).constData(), 0751);
        writeFile(r(QStringLiteral("pointed")), "pointed at");
        QFile::remove(r(QStringLiteral("link")));
        ASSERT_TRUE(QFile::link(r(QStringLiteral("pointed")), r(QStringLiteral("link"))));
        QFile::remove(log);
        auto client = connect(posixRename);

        client->upload(l(QStringLiteral("new")), r(QStringLiteral("target")));
        EXPECT_EQ(readFile(r(QStringLiteral("target"))), replacement) << posixRename;
        EXPECT_EQ(mode(r(QStringLiteral("target"))), 0751u) << "a replaced file keeps its mode";
        client->upload(l(QStringLiteral("new")), r(QStringLiteral("link")));
        EXPECT_TRUE(QFileInfo(r(QStringLiteral("link"))).isSymLink()) << "a link stays a link";
        EXPECT_EQ(readFile(r(QStringLiteral("pointed"))), replacement);
        client->upload(l(QStringLiteral("new")), r(QStringLiteral("fresh")));
        EXPECT_EQ(mode(r(QStringLiteral("fresh"))), 0600u) << "a new file takes the local mode";
        EXPECT_EQ(entries(remote.path()), (QStringList{"fresh", "link", "pointed", "target"}));
        QFile::remove(r(QStringLiteral("fresh")));
        if (!posixRename) {
            // A plain RENAME refuses the existing file; the original steps aside, the
            // new file takes its name, the original goes. A new file needs one RENAME.
            const QStringList renames = readLines(log).filter(QStringLiteral("RENAME "));
            ASSERT_EQ(renames.size(), 7) << renames.join('\n').toStdString();
            EXPECT_TRUE(renames[1].startsWith(QStringLiteral("RENAME ") + r(QStringLiteral("target")) + ' '));
            EXPECT_TRUE(renames[2].endsWith(' ' + r(QStringLiteral("target"))));
            EXPECT_TRUE(renames[6].endsWith(' ' + r(QStringLiteral("fresh"))));
        }
    }

    // The new file cannot take the original's place: the original goes back.
    writeFile(r(QStringLiteral("target")), "the old contents");
    auto refusing = connect(false, {QStringLiteral("refuse-rename=3")});
    const SFTPError refused = sftpErrorOf(
        [&] { refusing->upload(l(QStringLiteral("new")), r(QStringLiteral("target"))); });
    EXPECT_EQ(refused.path, r(QStringLiteral("target")));
    EXPECT_TRUE(readLines(log).contains(QStringLiteral("REFUSED")));
    EXPECT_EQ(readFile(r(QStringLiteral("target"))), QByteArray("the old contents"));
    EXPECT_EQ(entries(remote.path()), (QStringList{"link", "pointed", "target"}));
}

TEST_F(SFTPReplaceTest, WhereATemporaryFileCannotStandInTheFileIsWrittenInPlace)
{
    // The server runs as nobody; the files are root's, writable by anyone.
    ::chmod(QFile::encodeName(remote.path()).constData(), 0777);
    ASSERT_TRUE(QDir().mkpath(r(QStringLiteral("closed"))));
    ::chmod(QFile::encodeName(r(QStringLiteral("closed"))).constData(), 0755);
    writeFile(l(QStringLiteral("new")), "the new contents");
    auto nobody = connectLocal(remote.path(), {QString(), true, {}});
    // Someone else's file in an open folder: a new file could not be given its owner.
    // A folder that takes no new files.
    for (const QString& folder : {remote.path(), r(QStringLiteral("closed"))}) {
        const QString theirs = folder + QStringLiteral("/theirs");
        writeFile(theirs, "root's file");
        ::chmod(QFile::encodeName(theirs).constData(), 0666);
        nobody->upload(l(QStringLiteral("new")), theirs);
        EXPECT_EQ(readFile(theirs), QByteArray("the new contents")) << folder.toStdString();
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(theirs).constData(), &info), 0);
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(info.st_mode & 07777, 0666u);
        EXPECT_EQ(entries(folder).filter(QStringLiteral("theirs")), QStringList{"theirs"});
    }
}

TEST_F(SFTPReplaceTest, AFileWrittenWhereItStandsIsPutBackOrKeptWhole)
{
    // The server runs as nobody; the files are root's, writable by anyone: a new file
    // could not be given their owner, and in `closed` no file can be made at all.
    ::chmod(QFile::encodeName(remote.path()).constData(), 0777);
    ASSERT_TRUE(QDir().mkpath(r(QStringLiteral("closed"))));
    ::chmod(QFile::encodeName(r(QStringLiteral("closed"))).constData(), 0755);
    const QByteArray original = pseudoRandom(3 * 1024 * 1024, 7);
    const QByteArray replacement = pseudoRandom(5 * 1024 * 1024 + 11, 8);
    writeFile(l(QStringLiteral("new")), replacement);
    const QString copies = kept.filePath(QStringLiteral("copies"));
    struct Case {
        const char* name;
        bool closed;
        bool kill;  // the connection drops; otherwise the upload is cancelled
    };
    for (const Case c :
         {Case{"cancelled", false, false}, Case{"connection lost", false, true},
          Case{"cancelled in a closed folder", true, false}, Case{"connection lost in a closed folder", true, true}}) {
        SCOPED_TRACE(c.name);
        const QString folder = c.closed ? r(QStringLiteral("closed")) : remote.path();
        const QString theirs = folder + QStringLiteral("/theirs");
        writeFile(theirs, original);
        ::chmod(QFile::encodeName(theirs).constData(), 0666);
        auto nobody = connectLocal(remote.path(), {QString(), true, {}});
        CancellationSource source;
        // The first acknowledged WRITE: the file itself is being written.
        const SFTPProgress stop = [&](uint64_t) {
            if (c.kill)
                ::kill(nobody->connection().processId(), SIGKILL);
            else
                source.cancel();
        };
        QString message;
        try {
            nobody->upload(l(QStringLiteral("new")), theirs, stop, source.token());
            ADD_FAILURE() << "the upload did not stop";
        } catch (const CancelledError&) {
            message = QStringLiteral("cancelled");
        } catch (const OVError& error) {
            message = error.description();
        }
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(theirs).constData(), &info), 0);
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(info.st_mode & 07777, 0666u);
        if (!c.kill) {
            // Put back as it was; no copy stays anywhere.
            EXPECT_EQ(message, QStringLiteral("cancelled")) << message.toStdString();
            EXPECT_TRUE(readFile(theirs) == original);
            EXPECT_EQ(entries(folder).filter(QStringLiteral("theirs")), QStringList{"theirs"});
            EXPECT_TRUE(entries(copies).isEmpty()) << entries(copies).join(' ').toStdString();
            continue;
        }
        // Never cut short, and a whole copy of the original is where the message says.
        EXPECT_GE(QFileInfo(theirs).size(), original.size());
        QStringList made = c.closed ? entries(copies) : entries(folder).filter(QStringLiteral(".theirs.orv-copy-"));
        ASSERT_EQ(made.size(), 1) << message.toStdString();
        const QString copy = (c.closed ? copies : folder) + QLatin1Char('/') + made.first();
        EXPECT_TRUE(readFile(copy) == original);
        EXPECT_TRUE(message.contains(copy)) << message.toStdString();
        EXPECT_TRUE(message.startsWith(QStringLiteral("Connection lost"))) << message.toStdString();

        // The next complete write of the file removes the copy.
        connectLocal(remote.path(), {QString(), true, {}})->upload(l(QStringLiteral("new")), theirs);
        EXPECT_TRUE(readFile(theirs) == replacement);
        EXPECT_FALSE(QFile::exists(copy));
        EXPECT_EQ(entries(folder).filter(QStringLiteral("theirs")), QStringList{"theirs"});
    }

    // The user chose not to wait for the copy: the copy stops and goes, the file is
    // written, and a write that then stops says that no copy was kept.
    const QString theirs = r(QStringLiteral("theirs"));
    for (const bool kill : {false, true}) {
        writeFile(theirs, original);
        auto control = std::make_shared<SFTPFileUpdate::InPlaceControl>();
        QStringList told;
        control->keepingCopy = [&](const QString& copy) {
            told << copy;
            control->skipCopy = true;
        };
        const SFTPFileUpdate::InPlaceScope scope(control);
        auto nobody = connectLocal(remote.path(), {QString(), true, {}});
        const SFTPProgress stop = [&](uint64_t) {
            if (kill)
                ::kill(nobody->connection().processId(), SIGKILL);
        };
        QString message;
        try {
            nobody->upload(l(QStringLiteral("new")), theirs, stop);
        } catch (const OVError& error) {
            message = error.description();
        }
        ASSERT_FALSE(told.isEmpty());
        EXPECT_TRUE(told.first().contains(QStringLiteral(".theirs.orv-copy-"))) << told.first().toStdString();
        EXPECT_EQ(entries(remote.path()).filter(QStringLiteral("theirs")), QStringList{"theirs"}) << kill;
        if (kill) {
            EXPECT_TRUE(message.contains(QStringLiteral("no copy of the original was kept"))) << message.toStdString();
        } else {
            EXPECT_TRUE(message.isEmpty()) << message.toStdString();
            EXPECT_TRUE(readFile(theirs) == replacement);
        }
    }
}

TEST_F(SFTPReplaceTest, AFileThatCanBeWrittenButNotReadIsReplacedWithoutACopyOnlyWhenChosen)
{
    // The server runs as nobody; root's file lets others write it, not read it: no
    // copy of it can be made, on the server or here.
    ::chmod(QFile::encodeName(remote.path()).constData(), 0777);
    const QString theirs = r(QStringLiteral("theirs"));
    writeFile(l(QStringLiteral("new")), "the new contents");
    const QString why = QStringLiteral("“theirs” can be written but not read on the server, so no copy of its "
                                       "original can be kept.");
    for (const Answer answer : {Answer::nobodyAsks, Answer::cancel, Answer::replace}) {
        SCOPED_TRACE(int(answer));
        writeFile(theirs, "root's file");
        ::chmod(QFile::encodeName(theirs).constData(), 0622);
        expectAnsweredUpload(answer, false, why);
        EXPECT_EQ(mode(theirs), 0622u);
    }
}

TEST_F(SFTPReplaceTest, AWriteInPlaceThatStoppedIsToldOfAndItsOriginalPutBack)
{
    // The server runs as nobody; root's file, writable by anyone, is written where
    // it stands, with its copy beside it or, in `closed`, on this machine.
    ::chmod(QFile::encodeName(remote.path()).constData(), 0777);
    ASSERT_TRUE(QDir().mkpath(r(QStringLiteral("closed"))));
    ::chmod(QFile::encodeName(r(QStringLiteral("closed"))).constData(), 0755);
    const QByteArray original = pseudoRandom(3 * 1024 * 1024, 9);
    writeFile(l(QStringLiteral("new")), pseudoRandom(5 * 1024 * 1024, 10));
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "copy on this machine" : "copy on the server");
        const QString theirs = r(closed ? QStringLiteral("closed/theirs") : QStringLiteral("theirs"));
        writeFile(theirs, original);
        ::chmod(QFile::encodeName(theirs).constData(), 0666);
        struct stat before {};
        ASSERT_EQ(::stat(QFile::encodeName(theirs).constData(), &before), 0);
        auto nobody = connectLocal(remote.path(), {QString(), true, {}});
        SFTPKeptCopies::nameServer(nobody->serverKey(), QStringLiteral("build server"));
        messageOf([&] {
            nobody->upload(l(QStringLiteral("new")), theirs,
                           [&](uint64_t) { ::kill(nobody->connection().processId(), SIGKILL); });
        });
        ASSERT_FALSE(readFile(theirs) == original) << "the write began";

        const std::vector<SFTPKeptCopies::Entry> left = SFTPKeptCopies::interruptedWrites();
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].target, theirs);
        EXPECT_EQ(left[0].serverName, QStringLiteral("build server"));
        const QString copy = closed ? left[0].local : left[0].hidden;
        EXPECT_TRUE(readFile(copy) == original);

        auto next = connectLocal(remote.path(), {QString(), true, {}});
        ASSERT_EQ(SFTPKeptCopies::interruptedWrites(next->serverKey()).size(), 1u) << "the same server's";
        // Put back; over what its size and time cannot tell from a new version (its
        // first data landed a second after the note) only as chosen.
        const SFTPStoppedWrites::Found found = SFTPStoppedWrites::look(*next, left[0]);
        ASSERT_NE(found, SFTPStoppedWrites::Found::changed);
        SFTPFileUpdate::putBack(*next, left[0], found != SFTPStoppedWrites::Found::asLeft);
        EXPECT_TRUE(readFile(theirs) == original);
        struct stat after {};
        ASSERT_EQ(::stat(QFile::encodeName(theirs).constData(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the file itself, not a new one";
        EXPECT_EQ(after.st_uid, 0u);
        EXPECT_FALSE(QFile::exists(copy));
        EXPECT_TRUE(SFTPKeptCopies::interruptedWrites().empty());
    }
}

TEST_F(SFTPReplaceTest, WhatAStoppedReplaceLeftGoesLater)
{
    const QByteArray original = pseudoRandom(3 * 1024 * 1024, 4);
    const QByteArray replacement = pseudoRandom(5 * 1024 * 1024, 5);
    writeFile(l(QStringLiteral("new")), replacement);
    const QString target = r(QStringLiteral("target"));

    // A Replace killed half-way leaves its hidden new file; the next connection to
    // the server removes it, and so does the next complete upload of the file.
    for (const bool byUpload : {false, true}) {
        writeFile(target, original);
        auto client = connect(true);
        const QString killed = messageOf([&] {
            client->upload(l(QStringLiteral("new")), target,
                           [&](uint64_t) { ::kill(client->connection().processId(), SIGKILL); });
        });
        const QStringList left = entries(remote.path());
        ASSERT_EQ(left.size(), 2);
        // The message names what is left and what becomes of it.
        EXPECT_TRUE(killed.contains(r(left.first()))) << killed.toStdString();
        if (byUpload)
            connect(true)->upload(l(QStringLiteral("new")), target);
        else
            SFTPKeptCopies::settle(*connect(true));
        EXPECT_EQ(entries(remote.path()), QStringList{"target"}) << byUpload;
        EXPECT_TRUE(readFile(target) == (byUpload ? replacement : original)) << byUpload;
    }

    // Without posix-rename the original steps aside for the new file; the connection
    // drops between the two renames, leaving nothing under the file's name. The next
    // connection puts the original back and removes the new file.
    writeFile(target, original);
    const QStringList dropping{QStringLiteral("drop-at-rename=3")};
    const QString dropped = messageOf([&] { connect(false, dropping)->upload(l(QStringLiteral("new")), target); });
    ASSERT_TRUE(readLines(log).contains(QStringLiteral("DROPPED")));
    EXPECT_FALSE(QFile::exists(target));
    const QStringList hidden = entries(remote.path());
    ASSERT_EQ(hidden.size(), 2);
    for (const QString& name : hidden)
        EXPECT_TRUE(dropped.contains(r(name))) << dropped.toStdString();
    SFTPKeptCopies::settle(*connect(false, dropping));
    EXPECT_EQ(entries(remote.path()), QStringList{"target"});
    EXPECT_TRUE(readFile(target) == original);
}

TEST_F(SFTPReplaceTest, WhatACopyOnAnotherMachineLeftWaitsForIt)
{
    // The records' folder may be shared by two machines (a home on NFS): a record
    // written on the other one may belong to a write still running there, whose
    // process this machine cannot see.
    const QString target = r(QStringLiteral("target"));
    writeFile(target, pseudoRandom(2 * 1024 * 1024, 6));
    writeFile(l(QStringLiteral("new")), pseudoRandom(3 * 1024 * 1024, 7));
    auto client = connect(true);
    messageOf([&] {
        client->upload(l(QStringLiteral("new")), target,
                       [&](uint64_t) { ::kill(client->connection().processId(), SIGKILL); });
    });
    const QStringList left = entries(remote.path());
    ASSERT_EQ(left.size(), 2);
    const QDir records(kept.filePath(QStringLiteral("records")));
    const QStringList names = records.entryList({QStringLiteral("*.json")}, QDir::Files);
    ASSERT_EQ(names.size(), 1);
    const auto setMachine = [&](const std::optional<QString>& machine) {
        QFile file(records.filePath(names.first()));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        ASSERT_TRUE(record.contains(QStringLiteral("machine")));
        if (machine)
            record.insert(QStringLiteral("machine"), *machine);
        else
            record.remove(QStringLiteral("machine"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(record).toJson());
    };

    setMachine(QStringLiteral("another-machine"));
    SFTPKeptCopies::settle(*connect(true));
    EXPECT_EQ(entries(remote.path()), left) << "settled under the other machine's write";
    EXPECT_EQ(records.entryList({QStringLiteral("*.json")}, QDir::Files), names);

    // A record from before machines were noted is this machine's, as it was.
    setMachine(std::nullopt);
    SFTPKeptCopies::settle(*connect(true));
    EXPECT_EQ(entries(remote.path()), QStringList{"target"});
}

TEST_F(SFTPReplaceTest, AWriteInPlaceStartsOnlyOnceItsRecordIsOnTheDisk)
{
    // The application's data folder is full: the copy beside the file can be made
    // on the server, but no record of it here, and a write killed then would be
    // told of nowhere.
    SmallTmpfs disk;
    ORV_REQUIRE_TMPFS(disk);
    SFTPKeptCopies::setFolder(disk.filePath(QStringLiteral("kept-copies")));
    ASSERT_FALSE(SFTPKeptCopies::localCopyFolder().isEmpty());
    ASSERT_TRUE(QDir().mkpath(SFTPKeptCopies::recordsFolder()));
    ::chmod(QFile::encodeName(SFTPKeptCopies::recordsFolder()).constData(), 0700);
    ASSERT_TRUE(disk.fill());
    ::chmod(QFile::encodeName(remote.path()).constData(), 0777);
    const QString theirs = r(QStringLiteral("theirs"));
    writeFile(l(QStringLiteral("new")), "the new contents");
    const QString why = QStringLiteral("No record of the write over “theirs” can be kept on this computer (")
                        + QStringLiteral("No space left on device: ") + SFTPKeptCopies::recordsFolder()
                        + QStringLiteral("), so if the write stopped there, nothing would tell of the file or of the "
                                         "copy of its original later.");
    for (const Answer answer : {Answer::nobodyAsks, Answer::cancel, Answer::replace}) {
        SCOPED_TRACE(int(answer));
        writeFile(theirs, "root's file");
        ::chmod(QFile::encodeName(theirs).constData(), 0666);
        expectAnsweredUpload(answer, true, why);
    }
    SFTPKeptCopies::setFolder(kept.path());
}

// The process number of a stopped write may belong to another live process by the
// time its record is read (after a reboot, or once numbers wrap round).
TEST_F(SFTPReplaceTest, ARecordWhoseProcessNumberWasTakenAgainIsOffered)
{
    const char* argv[] = {"sleep", "600", nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    ScopeExit reap([child] {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    });
    // The child's start time, and this boot, as the kernel tells them.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
    ASSERT_TRUE(stat.open(QIODevice::ReadOnly));
    const QByteArray fields = stat.readAll();
    const qint64 started = fields.mid(fields.lastIndexOf(')') + 2).split(' ').value(19).toLongLong();
    ASSERT_GT(started, 0);
    QFile bootFile(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    ASSERT_TRUE(bootFile.open(QIODevice::ReadOnly));
    const QString boot = QString::fromLatin1(bootFile.readAll()).trimmed();

    SFTPKeptCopies::Entry entry;
    entry.server = QStringLiteral("0123456789abcdef0123");
    entry.target = QStringLiteral("/srv/report.pdf");
    entry.hidden = QStringLiteral("/srv/.report.pdf.orv-copy-1");
    const QString id = SFTPKeptCopies::note(entry);
    ASSERT_TRUE(SFTPKeptCopies::setKind(id, SFTPKeptCopies::Kind::copy).isEmpty());
    SFTPKeptCopies::release(id);
    struct Case {
        const char* what;
        std::optional<QString> boot;  // none: a record from before the boot was noted
        qint64 started;
        bool offered;
    };
    const Case cases[] = {
        {"the number taken by a process started later", boot, started + 1, true},
        {"the number taken after a reboot", QStringLiteral("5c1b3e0a-0000-4000-8000-000000000000"), started, true},
        {"the very process, still running", boot, started, false},
        {"an older record, by the number alone", std::nullopt, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        editRecord([&](QJsonObject& record) {
            record.insert(QStringLiteral("process"), qint64(child));
            if (c.boot) {
                record.insert(QStringLiteral("boot"), *c.boot);
                record.insert(QStringLiteral("started"), c.started);
            } else {
                record.remove(QStringLiteral("boot"));
                record.remove(QStringLiteral("started"));
            }
        });
        EXPECT_EQ(SFTPKeptCopies::interruptedWrites().size(), c.offered ? 1u : 0u);
    }
}

// Another program may write the file whole again after the write over it stopped:
// the copy of the original is then put back over it only when the user says so.
TEST_F(SFTPReplaceTest, AFileWrittenAgainSinceItsWriteStoppedIsNotPutBackOver)
{
    const QByteArray original = pseudoRandom(3 * 1024 * 1024, 21);
    const QByteArray replacement = pseudoRandom(5 * 1024 * 1024, 22);
    const QString theirs = r(QStringLiteral("theirs"));
    enum class Since {
        untouched,
        writtenSmaller,
        writtenSameSizeLater,
        writtenAndPutBackAnyway,
        sameSizeWithinSeconds
    };
    for (const Since since : {Since::untouched, Since::writtenSmaller, Since::writtenSameSizeLater,
                              Since::writtenAndPutBackAnyway, Since::sameSizeWithinSeconds}) {
        SCOPED_TRACE(int(since));
        // Killed well into the write, after the record noted what it left.
        const std::optional<SFTPKeptCopies::Entry> entry = killedWriteInPlace(original, replacement, 3 << 20);
        ASSERT_TRUE(entry);
        ASSERT_FALSE(readFile(theirs) == original) << "the write began";
        const QString copy = entry->hidden;
        const QByteArray newer = since == Since::untouched        ? readFile(theirs)
                                 : since == Since::writtenSmaller ? QByteArray("a whole new version")
                                                                  : pseudoRandom(QFileInfo(theirs).size(), 23);
        if (since != Since::untouched) {
            writeFile(theirs, newer);
            if (since == Since::writtenSameSizeLater) {
                // The same size, written a minute after the write stopped.
                struct stat info {};
                ASSERT_EQ(::stat(QFile::encodeName(theirs).constData(), &info), 0);
                const timeval later[2] = {{info.st_mtime + 60, 0}, {info.st_mtime + 60, 0}};
                ASSERT_EQ(::utimes(QFile::encodeName(theirs).constData(), later), 0);
            }
        }
        auto next = connectLocal(remote.path(), {QString(), true, {}});
        if (since == Since::sameSizeWithinSeconds) {
            // Written again with the same size two seconds after the last note: so
            // could the write's own requests still in flight have left it.
            ASSERT_TRUE(entry->left);
            const timeval soon[2] = {{entry->left->time + 2, 0}, {entry->left->time + 2, 0}};
            ASSERT_EQ(::utimes(QFile::encodeName(theirs).constData(), soon), 0);
            EXPECT_EQ(SFTPStoppedWrites::look(*next, *entry), SFTPStoppedWrites::Found::unclear);
            EXPECT_EQ(SFTPStoppedWrites::offeredFirst(SFTPStoppedWrites::Found::unclear),
                      SFTPStoppedWrites::Answer::notNow);
            // Keep, asked for all the same, never removes what may be the only whole
            // version of the file.
            EXPECT_TRUE(messageOf([&] {
                            SFTPFileUpdate::keepCurrent(*next, *entry);
                        }).contains(QStringLiteral("may still be incomplete")));
            EXPECT_TRUE(readFile(theirs) == newer);
            EXPECT_TRUE(readFile(copy) == original);
            SFTPKeptCopies::forget(entry->id);
            QFile::remove(copy);
            continue;
        }
        if (since == Since::untouched) {
            // As the write left it, or, where WRITEs in flight after its last note
            // landed a second later, what cannot be told from a new version: never
            // another program's, and put back (over what cannot be told only when
            // chosen, keeping a copy of it until the original is back whole).
            const SFTPStoppedWrites::Found found = SFTPStoppedWrites::look(*next, *entry);
            EXPECT_TRUE(found == SFTPStoppedWrites::Found::asLeft || found == SFTPStoppedWrites::Found::unclear);
            SFTPFileUpdate::putBack(*next, *entry, found != SFTPStoppedWrites::Found::asLeft);
            EXPECT_TRUE(readFile(theirs) == original);
            EXPECT_FALSE(QFile::exists(copy));
            continue;
        }
        if (since == Since::writtenAndPutBackAnyway) {
            SFTPFileUpdate::putBack(*next, *entry, true);
            EXPECT_TRUE(readFile(theirs) == original);
            EXPECT_FALSE(QFile::exists(copy));
            continue;
        }
        const QString message = messageOf([&] { SFTPFileUpdate::putBack(*next, *entry); });
        EXPECT_EQ(message, QStringLiteral("“theirs” changed on the server after the write over it stopped, so its "
                                          "original was not put back over it."));
        EXPECT_TRUE(readFile(theirs) == newer);
        EXPECT_TRUE(readFile(copy) == original) << "the copy stays until the user answers";
        ASSERT_EQ(SFTPKeptCopies::interruptedWrites().size(), 1u);
        // Kept as it is: the copy and its record go.
        SFTPFileUpdate::keepCurrent(*next, *entry);
        EXPECT_TRUE(readFile(theirs) == newer);
        EXPECT_FALSE(QFile::exists(copy));
        EXPECT_TRUE(SFTPKeptCopies::interruptedWrites().empty());
    }
}

// A write over a file stopped before the first reply to its data came back (a link
// that passes one reply a second): its record still tells what it may have left,
// so a new version put there since is told from it.
TEST_F(SFTPReplaceTest, AWriteStoppedBeforeItsFirstReplyLeftANoteOfWhatItMayLeave)
{
    const QByteArray original = pseudoRandom(1 << 20, 41);
    const QString theirs = r(QStringLiteral("theirs"));
    writeFile(theirs, original);
    ::chmod(QFile::encodeName(theirs).constData(), 0666);
    writeFile(l(QStringLiteral("new")), pseudoRandom(3 << 20, 42));
    auto slow = connectSlowAsNobody(1000);
    cutUploadWhen(
        slow, [&] { return readFile(theirs).left(65536) != original.left(65536); },
        [&] { ::kill(slow->connection().processId(), SIGKILL); });
    const std::vector<SFTPKeptCopies::Entry> stopped = SFTPKeptCopies::interruptedWrites();
    ASSERT_EQ(stopped.size(), 1u);
    const SFTPKeptCopies::Entry& entry = stopped.front();
    ASSERT_TRUE(readFile(entry.hidden) == original);
    ASSERT_TRUE(entry.left) << "no note of what the write may leave";
    EXPECT_EQ(entry.left->size, uint64_t(original.size()));
    EXPECT_EQ(entry.left->maxSize, uint64_t(3 << 20));
    EXPECT_TRUE(entry.left->beforeWrite);

    // As the write left it: its data landed after the note, and so would a new
    // version's. Nothing is written over it by default.
    using SFTPStoppedWrites::Found;
    auto next = connectLocal(remote.path(), {QString(), true, {}});
    EXPECT_EQ(SFTPStoppedWrites::look(*next, entry), Found::unclear);
    EXPECT_EQ(SFTPStoppedWrites::offeredFirst(Found::unclear), SFTPStoppedWrites::Answer::notNow);

    // Another tool puts a new version of 10 MiB there: more than the write could leave.
    writeFile(theirs, pseudoRandom(10 << 20, 43));
    EXPECT_TRUE(SFTPFileUpdate::changedSinceStopped(entry, next->attributes(theirs, false)));
    EXPECT_EQ(SFTPStoppedWrites::look(*next, entry), Found::changed);
    EXPECT_EQ(SFTPStoppedWrites::offeredFirst(Found::changed), SFTPStoppedWrites::Answer::keep);
}

// The copy of the original is being made when the connection is lost, or is made
// and nothing has been written yet: the copy left on the server has a record, is not
// offered as the guard of a file that may be incomplete, and the next connection
// removes it.
TEST_F(SFTPReplaceTest, ACopyCutOffBeforeTheWriteBeganIsRemovedByTheNextConnection)
{
    const QByteArray original = pseudoRandom(1 << 20, 51);
    const QString theirs = r(QStringLiteral("theirs"));
    writeFile(l(QStringLiteral("new")), "the new contents");
    const auto copyOnDisk = [&] {
        const QStringList copies = entries(remote.path()).filter(QStringLiteral(".theirs.orv-copy-"));
        return copies.size() == 1 ? r(copies.first()) : QString();
    };
    const auto copyWhole = [&] { return QFileInfo(copyOnDisk()).size() == original.size(); };
    // The first note is on the disk: the write is about to open the file.
    const auto writeBegins = [&] {
        const QDir records(kept.filePath(QStringLiteral("records")));
        for (const QString& name : records.entryList({QStringLiteral("*.json")}, QDir::Files)) {
            if (readFile(records.filePath(name)).contains("\"before\":true"))
                return true;
        }
        return false;
    };
    struct Case {
        const char* what;
        std::function<bool()> when;
        bool silent;  // the server stops answering; otherwise the connection drops
    };
    const Case cases[] = {
        {"dropped as the copy is opened", [&] { return !copyOnDisk().isEmpty(); }, false},
        {"dropped as the copy is filled", copyWhole, false},
        {"silent as the copy is opened", [&] { return !copyOnDisk().isEmpty(); }, true},
        {"dropped as the write opens the file", writeBegins, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& name : entries(remote.path()))
            QFile::remove(r(name));
        writeFile(theirs, original);
        ::chmod(QFile::encodeName(theirs).constData(), 0666);
        auto slow = connectSlowAsNobody(500);
        cutUploadWhen(
            slow, c.when, [&] { ::kill(slow->connection().processId(), c.silent ? SIGUSR1 : SIGKILL); },
            std::chrono::seconds(c.silent ? 2 : 0));
        slow->close();
        EXPECT_TRUE(readFile(theirs) == original) << "nothing was written over it";
        EXPECT_FALSE(copyOnDisk().isEmpty()) << "the copy left by the cut";
        EXPECT_TRUE(SFTPKeptCopies::interruptedWrites().empty()) << "offered as the guard of an incomplete file";
        SFTPKeptCopies::settle(*connectSlowAsNobody(500));
        EXPECT_EQ(entries(remote.path()), QStringList{"theirs"});
        EXPECT_TRUE(entries(kept.filePath(QStringLiteral("records"))).isEmpty());
    }
}

TEST_F(SFTPReplaceTest, AFolderRenamedDuringItsUploadNamesTheFileLeftInIt)
{
    ASSERT_TRUE(QDir().mkpath(r(QStringLiteral("site"))));
    writeFile(l(QStringLiteral("new")), pseudoRandom(4 * 1024 * 1024, 31));
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "over a file" : "a new file");
        if (replacing)
            writeFile(r(QStringLiteral("site/page")), "the original");
        auto client = connect(true);
        bool renamed = false;
        const QString message = messageOf([&] {
            client->upload(l(QStringLiteral("new")), r(QStringLiteral("site/page")), [&](uint64_t) {
                if (!std::exchange(renamed, true)) {
                    ASSERT_TRUE(QDir().rename(r(QStringLiteral("site")), r(QStringLiteral("moved"))));
                }
            });
        });
        // The unfinished new file went with the folder: the message names it.
        const QStringList left = entries(r(QStringLiteral("moved"))).filter(QStringLiteral(".page.orv-"));
        ASSERT_EQ(left.size(), 1) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("“") + left.first() + QStringLiteral("” is still in it")))
            << message.toStdString();
        EXPECT_TRUE(message.contains(r(QStringLiteral("site")))) << message.toStdString();
        // No record is left to look for it where it no longer is.
        EXPECT_TRUE(QDir(kept.filePath(QStringLiteral("records"))).entryList(QDir::Files).isEmpty());
        QFile::remove(r(QStringLiteral("moved/")) + left.first());
        ASSERT_TRUE(QDir().rename(r(QStringLiteral("moved")), r(QStringLiteral("site"))));
    }
}

TEST_F(SFTPReplaceTest, TreeUploadsReplaceEachFileWhole)
{
    // Small files go in batches, the large one alone; every one of them replaces a
    // file that is there already.
    const QString src = l(QStringLiteral("src"));
    ASSERT_TRUE(QDir().mkpath(src));
    ASSERT_TRUE(QDir().mkpath(r(QStringLiteral("dst"))));
    QList<QByteArray> contents;
    QList<QByteArray> originals;
    auto name = [](int i) { return QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0')); };
    for (int i = 0; i < 20; ++i) {
        contents << pseudoRandom(i == 3 ? 400000 : 100 + i, uint32_t(i + 1));
        originals << "original " + QByteArray::number(i);
        writeFile(src + '/' + name(i), contents.last());
    }
    auto restore = [&] {
        for (const QString& entry : entries(r(QStringLiteral("dst"))))
            QFile::remove(r(QStringLiteral("dst/") + entry));
        for (int i = 0; i < 20; ++i) {
            writeFile(r(QStringLiteral("dst/") + name(i)), originals[i]);
            ::chmod(QFile::encodeName(r(QStringLiteral("dst/") + name(i))).constData(), 0604);
        }
    };
    // Every file is its old or its new self, and nothing else is in the folder.
    auto whole = [&](int replaced) {
        QStringList names;
        for (int i = 0; i < 20; ++i) {
            names << name(i);
            const QByteArray now = readFile(r(QStringLiteral("dst/") + name(i)));
            if (now != (i < replaced ? contents[i] : originals[i]) && (i < replaced || now != contents[i]))
                return false;
        }
        return entries(r(QStringLiteral("dst"))) == names;
    };

    for (const bool posixRename : {true, false}) {
        restore();
        auto client = connect(posixRename);
        client->uploadItem(src, r(QStringLiteral("dst")));
        EXPECT_TRUE(whole(20)) << posixRename;
        EXPECT_EQ(mode(r(QStringLiteral("dst/f05"))), 0604u);

        restore();
        CancellationSource source;
        const SFTPProgress cancelAfterFive = [&](uint64_t n) {
            uint64_t five = 0;
            for (int i = 0; i < 5; ++i)
                five += uint64_t(contents[i].size());
            if (n >= five)
                source.cancel();
        };
        EXPECT_THROW(client->uploadItem(src, r(QStringLiteral("dst")), cancelAfterFive, source.token()),
                     CancelledError);
        EXPECT_TRUE(whole(5)) << entries(r(QStringLiteral("dst"))).join(' ').toStdString();
    }

    // The connection drops within the large file: the files before it are new, the
    // rest old, and only a hidden temporary file is left over.
    restore();
    auto client = connect(true);
    const uint64_t beforeLarge = uint64_t(contents[0].size() + contents[1].size() + contents[2].size());
    const SFTPProgress killInLarge = [&](uint64_t n) {
        if (n > beforeLarge && n < beforeLarge + uint64_t(contents[3].size()))
            ::kill(client->connection().processId(), SIGKILL);
    };
    EXPECT_ANY_THROW(client->uploadItem(src, r(QStringLiteral("dst")), killInLarge));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(readFile(r(QStringLiteral("dst/") + name(i))), i < 3 ? contents[i] : originals[i]) << i;
    EXPECT_EQ(entries(r(QStringLiteral("dst"))).size(), 21);
}

TEST_F(SFTPReplaceTest, DownloadsGetExactlyTheReportedSize)
{
    writeFile(l(QStringLiteral("mine")), "the user's file");
    struct Case {
        const char* name;
        QStringList options;
        const char* message;
    };
    const Case cases[] = {
        {"cut short while it is read", {"size=300000", "content=120000"}, "The file changed on the server"},
        {"cut short in the middle of a read",
         {"size=300000", "content=100001", "read=short"},
         "The file changed on the server"},
        {"endless, no size reported", {"size=0", "stat=none", "content=endless"}, "Download stopped"},
        {"endless, size 0 reported", {"size=0", "stat=zero", "content=endless"}, "Download stopped"},
    };
    for (const Case& c : cases) {
        QFile::remove(log);
        auto client = connectFake(QStringLiteral("file"), log, c.options);
        const SFTPError error = sftpErrorOf([&] { client->download(QStringLiteral("/f"), l(QStringLiteral("mine"))); });
        EXPECT_EQ(error.status, SFTPStatus::failure) << c.name;
        EXPECT_TRUE(error.description().startsWith(QLatin1String(c.message))) << error.description().toStdString();
        EXPECT_TRUE(error.description().endsWith(QStringLiteral(": /f"))) << error.description().toStdString();
        EXPECT_EQ(readFile(l(QStringLiteral("mine"))), QByteArray("the user's file")) << c.name;
        EXPECT_EQ(entries(local.path()), (QStringList{"mine", "server.log"})) << c.name;
        // An endless file is read no further than the allowance past what was reported.
        const qsizetype reads = readLines(log).filter(QStringLiteral("READ ")).size();
        EXPECT_LE(reads * 65536, 3 * SFTPClient::downloadOverrun(0)) << c.name;
    }
    EXPECT_TRUE(sftpErrorOf([&] {
                    connectFake(QStringLiteral("file"), log, {"size=300000", "content=120000"})
                        ->download(QStringLiteral("/f"), l(QStringLiteral("mine")));
                })
                    .description()
                    .contains(QStringLiteral("(%1 of %2 bytes received)")
                                  .arg(QLocale().toString(120000), QLocale().toString(300000))));

    // Within the allowance, a file without a size (as /proc files have) arrives whole.
    auto small = connectFake(QStringLiteral("file"), log, {"size=0", "stat=zero", "content=70000"});
    small->download(QStringLiteral("/f"), l(QStringLiteral("proc")));
    EXPECT_EQ(QFileInfo(l(QStringLiteral("proc"))).size(), 70000);
    EXPECT_EQ(SFTPClient::downloadOverrun(0), 1024u * 1024u);
    EXPECT_EQ(SFTPClient::downloadOverrun(1000u * 1024 * 1024), 10u * 1024 * 1024);
}
