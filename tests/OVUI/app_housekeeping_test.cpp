/*
 * Tests AppModel's start-up housekeeping and one library query: removal of askpass sockets and
 * banner files that processes no longer running left in the runtime directory, the model's refusal
 * to clean or open a socket in a runtime directory owned by another user, the order of recent
 * sessions, and the start-up warning about remote writes an earlier run left half done. A stale
 * file is made by naming a child process that has already exited and been reaped, while names that
 * do not read as a plain positive id must stay. Tests that capture log output install a
 * plain-function message handler that appends to a global list.
 */
#include "tests/OVUI/AppModelFixture.h"

#include "OVSFTP/SFTPKeptCopies.h"
#include "OVPlatform/Core/SpawnedChild.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The id of a process that has just ended and been reaped.
pid_t deadProcessID()
{
    // /bin/true exits at once; waitExit reaps it, so the returned id no longer names a running
    // child of this process.
    SpawnOptions options;
    options.program = "/bin/true";
    SpawnedChild child(options);
    child.waitExit();
    return child.pid();
}

void touch(const QString& path)
{
    QFile file(path);
    // Opening for writing creates the empty file; a failed ASSERT here returns from touch only,
    // not from the calling test.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

TEST(StaleAskpassSockets, OnlyFilesOfProcessesThatNoLongerExistAreRemoved)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Each call to deadProcessID spawns a new child, so the dead ids below may differ from one
    // another.
    const QString dead = QStringLiteral("askpass-%1.sock").arg(deadProcessID());
    // Every kept name must survive: living processes, ids that are zero, negative, signed, padded,
    // empty, not numeric or too wide for 32 bits, another letter case, another extension, and a
    // file of another kind.
    const QStringList kept{
        QStringLiteral("askpass-%1.sock").arg(getpid()),   // this process
        QStringLiteral("askpass-%1.sock").arg(getppid()),  // a living one
        QStringLiteral("askpass-1.sock"),
        QStringLiteral("askpass-0.sock"),                         // would probe our own process group
        QStringLiteral("askpass--1.sock"),                        // would probe every process
        QStringLiteral("askpass--%1.sock").arg(deadProcessID()),  // a process group that does not exist
        QStringLiteral("askpass-+%1.sock").arg(deadProcessID()),
        QStringLiteral("askpass- %1.sock").arg(deadProcessID()),
        QStringLiteral("askpass-.sock"),
        QStringLiteral("askpass-abc.sock"),
        QStringLiteral("askpass-99999999999.sock"),  // beyond 32 bits
        QStringLiteral("Askpass-%1.sock").arg(deadProcessID()),
        QStringLiteral("askpass-%1.socket").arg(deadProcessID()),
        QStringLiteral("cm-0123456789abcdef"),
    };
    touch(dir.filePath(dead));
    for (const QString& name : kept)
        touch(dir.filePath(name));

    // Called directly on a temporary directory, without any model.
    AppModel::removeStaleRuntimeFiles(dir.path());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(dead)));
    for (const QString& name : kept)
        EXPECT_TRUE(QFileInfo::exists(dir.filePath(name))) << name.toStdString();

    AppModel::removeStaleRuntimeFiles(dir.filePath(QStringLiteral("missing")));  // no directory: nothing happens
}

TEST_F(AppModelTest, CreationRemovesSocketsOfDeadInstancesBeforeOpeningItsOwn)
{
    // The runtime directory is created owner-only before the model exists, so the model finds it
    // in place with the stale socket already inside.
    ASSERT_TRUE(QDir().mkpath(runtimeDirectory()));
    ASSERT_EQ(chmod(QFile::encodeName(runtimeDirectory()).constData(), 0700), 0);
    const QString stale = runtimeDirectory() + QStringLiteral("/askpass-%1.sock").arg(deadProcessID());
    touch(stale);
    AppModel& model = makeModel();
    EXPECT_FALSE(QFileInfo::exists(stale));
    ASSERT_TRUE(model.broker());
    // The model's own socket still stands, so the clean-up spared the socket of this living
    // process.
    EXPECT_TRUE(QFileInfo::exists(model.broker()->socketPath()));
}

// A plain function pointer carries no context, so the handler appends to this global, cleared
// before each use.
QStringList g_messages;
void recordMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    g_messages.append(message);
}

// A copy killed while its tabs were open leaves the banner files it wrote for ssh;
// a later start removes those whose writer is gone, and only those.
TEST_F(AppModelTest, CreationRemovesBannerFilesOfDeadInstancesOnly)
{
    ASSERT_TRUE(QDir().mkpath(runtimeDirectory()));
    ASSERT_EQ(chmod(QFile::encodeName(runtimeDirectory()).constData(), 0700), 0);
    const pid_t dead = deadProcessID();
    // Both files of the dead writer go, whatever hex part follows the id.
    const QStringList removed{QStringLiteral("banner-%1-0123abcd.txt").arg(dead),
                              QStringLiteral("banner-%1-ffffffff.txt").arg(dead)};
    // Besides living writers, names without an id part, with id 0 or a negative id, with a
    // trailing extension, without the hex part or with another prefix must stay.
    const QStringList kept{
        QStringLiteral("banner-%1-0123abcd.txt").arg(getpid()),   // this process
        QStringLiteral("banner-%1-0123abcd.txt").arg(getppid()),  // a living one
        QStringLiteral("banner-0123abcd.txt"),                    // names no process
        QStringLiteral("banner-0-0123abcd.txt"),
        QStringLiteral("banner--%1-0123abcd.txt").arg(dead),
        QStringLiteral("banner-%1-0123abcd.txt.keep").arg(dead),
        QStringLiteral("banner-%1.txt").arg(dead),
        QStringLiteral("notes-%1-0123abcd.txt").arg(dead),
    };
    for (const QString& name : removed + kept)
        touch(runtimeDirectory() + u'/' + name);
    makeModel();
    for (const QString& name : removed)
        EXPECT_FALSE(QFileInfo::exists(runtimeDirectory() + u'/' + name)) << name.toStdString();
    for (const QString& name : kept)
        EXPECT_TRUE(QFileInfo::exists(runtimeDirectory() + u'/' + name)) << name.toStdString();
}

TEST_F(AppModelTest, RuntimeDirectoryOfAnotherUserDisablesAskpassOnly)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to hand the directory to another user";
    ASSERT_TRUE(QDir().mkpath(runtimeDirectory()));
    // The directory is handed to a different uid and gid and made owner-only, so this process does
    // not own it.
    ASSERT_EQ(chown(QFile::encodeName(runtimeDirectory()).constData(), 65534, 65534), 0);
    ASSERT_EQ(chmod(QFile::encodeName(runtimeDirectory()).constData(), 0700), 0);
    const QString stale = runtimeDirectory() + QStringLiteral("/askpass-%1.sock").arg(deadProcessID());
    touch(stale);

    g_messages.clear();
    // The handler is in place only while the model is made, so only messages from its creation are
    // counted; the previous handler is restored at once.
    const QtMessageHandler previous = qInstallMessageHandler(recordMessage);
    AppModel& model = makeModel();
    qInstallMessageHandler(previous);

    ASSERT_EQ(g_messages.size(), 1);
    EXPECT_TRUE(g_messages.first().startsWith(QStringLiteral("Orvalis: askpass disabled: ")));
    EXPECT_FALSE(model.broker());
    // The launcher gets neither broker nor helper path, while the model still reports the helper
    // path it was given.
    EXPECT_FALSE(model.launcher().broker);
    EXPECT_FALSE(model.launcher().askpassHelperPath);
    EXPECT_EQ(model.askpassHelperPath(), QStringLiteral("/opt/orvalis/orv-askpass"));
    EXPECT_TRUE(QFileInfo::exists(stale));  // no clean-up in a directory we do not own
    // At most one askpass entry is there, so no socket was opened in this directory.
    EXPECT_TRUE(QDir(runtimeDirectory()).entryList({QStringLiteral("askpass-*")}, QDir::System).size() <= 1);
    // Shutdown must go through with no broker to stop.
    model.shutdown();  // no broker to stop
}

TEST_F(AppModelTest, RecentSessionsAreTheSixNewestConnectedOnes)
{
    AppModel& model = makeModel();
    // A fixed base time makes the order independent of the clock.
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    SessionLibrary library;
    QList<QUuid> ids;
    // Connected at base+0 … base+6 in a shuffled library order; two share base+3.
    const int minutes[] = {3, 0, 6, 1, 3, 5, 4};
    for (int i = 0; i < 7; ++i) {
        Session s = makeSession(QStringLiteral("s%1").arg(i));
        s.lastConnectedAt = base.addSecs(60 * minutes[i]);
        library.upsert(s);
        ids.append(s.id);
    }
    // A session with no lastConnectedAt is never among the recent ones, so eight sessions give six
    // results.
    library.upsert(makeSession(QStringLiteral("never")));
    model.setLibrary(library);

    // Traced: i=2 at +6, i=5 at +5, i=6 at +4, i=0 and i=4 at +3, i=3 at +1; i=1 at +0 is seventh
    // newest and left out.
    QList<QUuid> recent;
    for (const Session& s : model.recentSessions())
        recent.append(s.id);
    // 6, 5, 4, then the two at 3 in library order (index 0 before 4), then 1.
    EXPECT_EQ(recent, (QList<QUuid>{ids[2], ids[5], ids[6], ids[0], ids[4], ids[3]}));
}

}  // namespace

TEST_F(AppModelTest, TheStartTellsOfWritesOverRemoteFilesThatAnEarlierRunLeftUnfinished)
{
    // A first model started over fresh files shows no message, so the later message comes only
    // from the records written below.
    AppModel& quiet = makeModel();
    quiet.start();
    EXPECT_FALSE(quiet.errorMessage());
    // The model is dropped before the records are written, so only the next model finds them.
    dropModel();

    // What a write over a file where it stands leaves when the application is
    // killed: the whole copy of the original, and its record.
    for (const bool local : {false, true}) {
        // One entry keeps its copy hidden on the server and the other in a local file under the
        // kept-copies directory.
        SFTPKeptCopies::Entry entry;
        entry.server = QStringLiteral("0123456789abcdef0123");
        entry.serverName = QStringLiteral("build server");
        entry.target = local ? QStringLiteral("/srv/closed/data.bin") : QStringLiteral("/srv/report.pdf");
        if (local)
            entry.local = keptCopiesDirectory() + QStringLiteral("/copies/data.bin.orv-copy-2");
        else
            entry.hidden = QStringLiteral("/srv/.report.pdf.orv-copy-1");
        // The record is noted, marked as a copy and released, staying on disk as a killed run
        // would leave it.
        const QString record = SFTPKeptCopies::note(entry);
        SFTPKeptCopies::setKind(record, SFTPKeptCopies::Kind::copy);
        SFTPKeptCopies::release(record);
    }
    AppModel& model = makeModel();
    model.start();
    // The warning shows once start() has run on the new model.
    ASSERT_TRUE(model.errorMessage());
    EXPECT_EQ(model.errorMessage()->title(), QStringLiteral("Remote files may be incomplete"));
    const QString message = model.errorMessage()->message();
    // The message names each target with its server's name and where its copy is kept, then tells
    // what the next connection offers.
    for (const QString& named :
         {QStringLiteral("• “/srv/report.pdf” on build server: the copy is kept on the server as "
                         "“/srv/.report.pdf.orv-copy-1”"),
          QStringLiteral("• “/srv/closed/data.bin” on build server: the copy is kept on this computer in “")
              + keptCopiesDirectory() + QStringLiteral("/copies/data.bin.orv-copy-2”"),
          QStringLiteral("The next connection to their server offers to put the originals back.")})
        EXPECT_TRUE(message.contains(named)) << message.toStdString();
}
