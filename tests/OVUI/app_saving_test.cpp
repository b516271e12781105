/*
 * Tests how AppModel loads and writes the session library through the fixture's store. The file is
 * read once, at start() and not at creation. A broken file is copied aside, while a failed read
 * holds every later save back. Edits are debounced into one write, and a new write never runs
 * alongside an earlier one. shutdown() flushes a pending save or waits for a running one. The
 * store's events(), writes() and written() show what reached disk; settle() and waitUntil() let
 * queued timers and writes finish before the checks.
 */
#include "tests/OVUI/AppModelFixture.h"
#include "OVL10n/L10n.h"
#include "OVStorage/SessionRepository.h"
#include "OVStorage/StorageError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// A file that cannot be opened reads as an empty array, so a missing file compares as empty
// instead of failing the test.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // The support directory may not exist yet in a fresh fixture, so the parent folder is created
    // first. A failed ASSERT here returns only from this helper, not from the calling test.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

TEST_F(AppModelTest, StartLoadsTheLibraryOnceOnly)
{
    SessionLibrary stored;
    stored.upsert(makeSession(QStringLiteral("db")));
    SessionRepository(sessionsFile()).save(stored);

    AppModel& model = makeModel();
    EXPECT_TRUE(model.library().sessions.isEmpty());  // nothing is loaded at creation
    model.start();
    EXPECT_EQ(model.library(), stored);

    model.setLibrary(SessionLibrary());
    // This second start does not reload the file, so the empty library set just before stays in
    // place.
    model.start();
    EXPECT_TRUE(model.library().sessions.isEmpty());
    EXPECT_FALSE(model.errorMessage());
}

TEST_F(AppModelTest, QuitBeforeStartLeavesTheLibraryFileAlone)
{
    // A quit during start-up (a signal before the window appeared) must not write
    // the empty library the model holds before it loaded the file.
    SessionLibrary stored;
    stored.upsert(makeSession(QStringLiteral("db")));
    SessionRepository(sessionsFile()).save(stored);
    // The exact bytes are kept so that any rewrite, even one with equal content, shows up.
    const QByteArray before = readFile(sessionsFile());

    AppModel& model = makeModel();
    model.shutdown();
    EXPECT_EQ(readFile(sessionsFile()), before);
    // An empty event list means the store never began a write.
    EXPECT_EQ(m_store->events(), QStringList());
}

TEST_F(AppModelTest, UndecodableFileIsReportedAndCopiedAsideBeforeQuitWritesTheEmptyLibrary)
{
    writeFile(sessionsFile(), "{ not json");
    AppModel& model = makeModel();
    model.start();
    ASSERT_TRUE(model.errorMessage());
    EXPECT_EQ(model.errorMessage()->title(), QStringLiteral("Could not load sessions"));
    // The broken file is expected under one name matching sessions.corrupt-*.json, and that name
    // also appears in the alert text.
    const QStringList copies =
        QDir(supportDirectory()).entryList({QStringLiteral("sessions.corrupt-*.json")}, QDir::Files);
    ASSERT_EQ(copies.size(), 1);
    EXPECT_TRUE(model.errorMessage()->message().contains(copies.first()));
    EXPECT_EQ(readFile(QDir(supportDirectory()).filePath(copies.first())), QByteArray("{ not json"));
    EXPECT_TRUE(model.library().sessions.isEmpty());

    model.start();  // not tried again
    model.shutdown();
    // The load is not retried, and quitting then writes the empty in-memory library over the
    // broken file.
    EXPECT_EQ(SessionRepository(sessionsFile()).load(), SessionLibrary());
}

TEST_F(AppModelTest, UnreadableFileIsNeverOverwritten)
{
    writeFile(sessionsFile(), "precious");
    // A read error, unlike undecodable content, leaves the file's content unknown, so the model
    // must hold all saves back rather than replace it.
    m_store->failLoadWith([this] { throw StorageError(sessionsFile(), EIO); });
    AppModel& model = makeModel();
    model.start();
    ASSERT_TRUE(model.errorMessage());
    EXPECT_EQ(model.errorMessage()->title(), QStringLiteral("Could not load sessions"));
    EXPECT_TRUE(model.savesHeldBack());

    EXPECT_FALSE(model.hasUnsavedLibrary());
    // While saves are held back, this edit starts no write but still marks the library as unsaved.
    model.saveSession(makeSession(QStringLiteral("new")), std::nullopt, sidebarState);
    EXPECT_FALSE(model.isSaving());
    EXPECT_TRUE(model.hasUnsavedLibrary()) << "the quit question names the edit that is not saved";
    model.shutdown();
    EXPECT_EQ(m_store->events(), QStringList());
    EXPECT_EQ(readFile(sessionsFile()), QByteArray("precious"));
}

TEST_F(AppModelTest, AFifoAtTheLibraryPathIsReportedInsteadOfFreezingTheStart)
{
    ASSERT_TRUE(QDir().mkpath(supportDirectory()));
    const QByteArray fifo = QFile::encodeName(sessionsFile());
    // A named pipe stands where the library file should be; opening it for reading would wait for
    // a writer.
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    AppModel& model = makeModel();
    // Should the start block on the FIFO, a writer that comes and goes releases
    // it, and the test fails instead of hanging.
    std::atomic<bool> started{false};
    // Polls up to 100 times at 100 ms, about 10 s. If start() is still running, a writer that
    // opens and closes the pipe at once gives a blocked reader end of file and frees it.
    std::thread watchdog([&] {
        for (int i = 0; i < 100 && !started.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!started.load())
            ::close(::open(fifo.constData(), O_WRONLY | O_NONBLOCK));
    });
    QElapsedTimer clock;
    clock.start();
    model.start();
    started = true;
    watchdog.join();
    // The 5 s limit is half the watchdog's wait, so a start that only the watchdog freed fails
    // here.
    EXPECT_LT(clock.elapsed(), 5000) << "the start waited on the FIFO";
    ASSERT_TRUE(model.errorMessage());
    EXPECT_EQ(model.errorMessage()->title(), QStringLiteral("Could not load sessions"));
    EXPECT_TRUE(model.errorMessage()->message().startsWith(L("%@ is not a regular file", sessionsFile())))
        << model.errorMessage()->message().toStdString();
    EXPECT_TRUE(model.savesHeldBack());
    model.shutdown();
    // The pipe is still there and shutdown put no regular file in its place.
    EXPECT_FALSE(QFileInfo(sessionsFile()).isFile()) << "left as it was";
}

TEST_F(AppModelTest, BurstOfEditsIsWrittenOnceWithTheLastState)
{
    AppModel& model = makeModel();
    model.start();
    const Session a = addSession(QStringLiteral("a"));
    model.toggleFavorite(a.id);
    model.moveSession(a.id, std::nullopt);
    model.duplicateSession(a.id, sidebarState);
    // The edits after start fall within one debounce delay, so only the final state is written.
    settle();
    ASSERT_EQ(m_store->writes(), 1);
    EXPECT_EQ(m_store->written().last(), model.library());
    EXPECT_EQ(SessionRepository(sessionsFile()).load(), model.library());

    // An edit after the write is written again.
    model.toggleFavorite(a.id);
    settle();
    EXPECT_EQ(m_store->writes(), 2);
    EXPECT_EQ(m_store->written().last(), model.library());
}

TEST_F(AppModelTest, EditDuringARunningWriteIsWrittenAfterItNeverAlongside)
{
    AppModel& model = makeModel();
    model.start();
    const Session a = addSession(QStringLiteral("a"));
    // While the store is closed, a write that has begun stays running until open().
    m_store->close();
    model.toggleFavorite(a.id);
    ASSERT_TRUE(waitUntil([this] { return m_store->isWriting(); }));
    const SessionLibrary first = model.library();

    model.toggleFavorite(a.id);
    const SessionLibrary second = model.library();
    // Well past the debounce delay the second save still waits for the first.
    waitUntil([] { return false; }, 600);
    // Only one "begin": the first write is still blocked and the second has not started.
    EXPECT_EQ(m_store->events(), QStringList{QStringLiteral("begin")});

    m_store->open();
    settle();
    EXPECT_EQ(m_store->events(), (QStringList{QStringLiteral("begin"), QStringLiteral("end"), QStringLiteral("begin"),
                                              QStringLiteral("end")}));
    ASSERT_EQ(m_store->writes(), 2);
    EXPECT_EQ(m_store->written()[0], first);
    // The writes land in edit order, so the newer state is the one left on disk.
    EXPECT_EQ(m_store->written()[1], second);
}

TEST_F(AppModelTest, FailedSaveIsShownOnceAndTheNextEditTriesAgain)
{
    AppModel& model = makeModel();
    model.start();
    const Session a = addSession(QStringLiteral("a"));
    // Every save now fails with this text, which the alert shows as its message.
    m_store->failSavesWith(QStringLiteral("disk full"));
    QSignalSpy spy(&model, &AppModel::errorMessageChanged);
    model.toggleFavorite(a.id);
    settle();
    ASSERT_EQ(spy.count(), 1);
    ASSERT_TRUE(model.errorMessage());
    EXPECT_EQ(model.errorMessage()->title(), QStringLiteral("Could not save sessions"));
    EXPECT_EQ(model.errorMessage()->message(), QStringLiteral("disk full"));
    EXPECT_TRUE(model.library().session(a.id)->isFavorite);
    // The failed save keeps the edit in memory and marks it unsaved; the spy saw exactly one
    // alert.
    EXPECT_TRUE(model.hasUnsavedLibrary());

    m_store->failSavesWith(std::nullopt);
    // With failures off, the next edit writes the whole library, including the change that failed
    // before.
    model.toggleFavorite(a.id);
    settle();
    EXPECT_EQ(m_store->written().last(), model.library());
    EXPECT_FALSE(model.hasUnsavedLibrary());
}

TEST_F(AppModelTest, QuitDuringTheDebounceWritesOnlyTheFinalSave)
{
    AppModel& model = makeModel();
    model.start();
    const Session a = addSession(QStringLiteral("a"));
    model.toggleFavorite(a.id);
    // Quitting inside the debounce delay cancels the pending save and performs it as the final
    // save, so exactly one write happens.
    model.shutdown();
    EXPECT_FALSE(model.isSaving()) << "the cancelled save is still waiting to be resumed";
    settle();
    ASSERT_EQ(m_store->writes(), 1);
    EXPECT_EQ(m_store->written().last(), model.library());
}

TEST_F(AppModelTest, QuitWaitsForARunningWriteSoTheLastLibraryWins)
{
    AppModel& model = makeModel();
    model.start();
    const Session a = addSession(QStringLiteral("a"));
    m_store->close();
    model.toggleFavorite(a.id);
    ASSERT_TRUE(waitUntil([this] { return m_store->isWriting(); }));
    model.toggleFavorite(a.id);  // the newest state, only in memory

    // The stale write is released a moment after the quit began.
    std::thread release([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        m_store->open();
    });
    model.shutdown();
    release.join();
    settle();

    EXPECT_EQ(m_store->events(), (QStringList{QStringLiteral("begin"), QStringLiteral("end"), QStringLiteral("begin"),
                                              QStringLiteral("end")}));
    EXPECT_EQ(SessionRepository(sessionsFile()).load(), model.library());
    // The favourite was toggled twice, so "not favourite" on disk proves the newer in-memory state
    // was written after the stale one.
    EXPECT_FALSE(SessionRepository(sessionsFile()).load().session(a.id)->isFavorite);
}

TEST_F(AppModelTest, QuitStopsTheAskpassBrokerAndCountsNothingOpen)
{
    AppModel& model = makeModel();
    ASSERT_TRUE(model.broker());
    const QString socket = model.broker()->socketPath();
    // The socket name carries the process id, so two copies that share a runtime folder get
    // separate sockets.
    EXPECT_EQ(socket, runtimeDirectory() + QStringLiteral("/askpass-%1.sock").arg(QCoreApplication::applicationPid()));
    EXPECT_TRUE(QFileInfo::exists(socket));
    EXPECT_EQ(model.workspace().activeConnectionCount(), 0);
    EXPECT_FALSE(model.workspace().hasUnsavedWork());
    model.shutdown();
    // Quitting stops the broker and removes its socket file.
    EXPECT_FALSE(QFileInfo::exists(socket));
}

}  // namespace
